#pragma once

namespace dlrate {

// The whole run of the tool; returns the exit status.
int run(int argc, char** argv);

} // namespace dlrate
