#include <fcntl.h>
#include <new>

#include "run/run.h"
#include "support/fatal.h"

namespace {

// A standard stream that was closed is opened on /dev/null before anything else opens a file:
// otherwise the first file opened takes its number, and standard input is read from it (an
// -input of /dev/stdin) or the fatal line lands in it (the events file). It runs from the
// executable's pre-initialisation array, before any library's initialiser: one of those already
// makes a pipe (the heap sampler's first backtrace), which would take fd 0 before main.
void keepStandardStreams(int, char**, char**) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        // The lowest free number is `fd` itself: the streams below it are open by now.
        (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY); // NOLINT: kept for the run
    }
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const keepStreamsFirst)(int, char**, char**) = keepStandardStreams;

} // namespace

int main(int argc, char** argv) {
    // A failed `new` on any thread, at any point of the run, is the fatal stop for running out of
    // memory, not std::bad_alloc escaping to std::terminate and SIGABRT.
    std::set_new_handler([] { dlrate::fatalStop("out of memory"); });
    return dlrate::run(argc, argv);
}
