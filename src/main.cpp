#include <cerrno>
#include <fcntl.h>
#include <new>

#include "run/run.h"
#include "support/fatal.h"

namespace {

// A standard stream that was closed is opened on /dev/null, before anything else opens a file:
// otherwise the first file opened (an -input pipe, the events file) takes its number, and
// standard input is read from it or the fatal line lands in it.
void keepStandardStreams() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is `fd` itself: the streams below it are open by now.
        (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY); // NOLINT: kept open for the run
    }
}

} // namespace

int main(int argc, char** argv) {
    keepStandardStreams();
    // A failed `new` on any thread, at any point of the run, is the fatal stop for running out of
    // memory, not std::bad_alloc escaping to std::terminate and SIGABRT.
    std::set_new_handler([] { dlrate::fatalStop("out of memory"); });
    return dlrate::run(argc, argv);
}
