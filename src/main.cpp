#include <new>

#include "run/run.h"
#include "support/fatal.h"

int main(int argc, char** argv) {
    // A failed `new` on any thread, at any point of the run, is the fatal stop for running out of
    // memory, not std::bad_alloc escaping to std::terminate and SIGABRT.
    std::set_new_handler([] { dlrate::fatalStop("out of memory"); });
    return dlrate::run(argc, argv);
}
