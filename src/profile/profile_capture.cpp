#include "profile/profile_capture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "profile/heap_profile.h"
#include "profile/pprof.h"
#include "profile/symbols.h"
#include "support/fatal.h"
#include "support/write_fully.h"

namespace dlrate {
namespace {

[[noreturn]] void heapProfileOutOfMemory() {
    fatalStop("could not write memory profile: out of memory");
}

// While it lives, running out of memory anywhere means that the heap profile cannot be written.
class HeapProfileMemory {
public:
    HeapProfileMemory() : previous_(std::set_new_handler(heapProfileOutOfMemory)) {}
    ~HeapProfileMemory() { std::set_new_handler(previous_); }
    HeapProfileMemory(const HeapProfileMemory&) = delete;
    HeapProfileMemory& operator=(const HeapProfileMemory&) = delete;

private:
    std::new_handler previous_;
};

} // namespace

int createProfileFile(const std::string& name, std::string& error) {
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int code = errno;
        error = "open " + name + ": " + (code == EISDIR ? "is a directory" : strerror(code));
    }
    return fd;
}

ProfileCapture::ProfileCapture(std::string cpuprofile, std::string memprofile)
    : cpuprofile_(std::move(cpuprofile)), memprofile_(std::move(memprofile)) {}

void ProfileCapture::startHeapSampling() {
    if (!memprofile_.empty()) dlrate::startHeapSampling();
}

void ProfileCapture::startCpuProfile() {
    if (cpuprofile_.empty()) return;
    std::string error;
    cpuFile_ = createProfileFile(cpuprofile_, error);
    if (cpuFile_ < 0) fatalStop(error);
    sampler_ = std::make_unique<CpuSampler>();
    if (!sampler_->start()) sampler_.reset(); // the run goes on without a CPU profile
}

void ProfileCapture::writeHeapProfile() {
    if (memprofile_.empty()) return;
    HeapProfileMemory outOfMemoryStops;
    std::string error;
    heapFile_ = createProfileFile(memprofile_, error);
    if (heapFile_ < 0) fatalStop("could not create memory profile: " + error);
    auto dump = takeHeapDump();
    if (!dump) fatalStop("could not write memory profile: " + dump.error().text);
    auto profile = heapProfileFromDump(*dump, symbols());
    if (!profile) fatalStop("could not write memory profile: " + profile.error().text);
    auto gzipped = gzipFastest(encodeProfile(*profile, symbols()));
    if (!gzipped) fatalStop("could not write memory profile: " + gzipped.error().text);
    if (!writeFully(heapFile_, *gzipped))
        fatalStop("could not write memory profile: " + std::string(strerror(errno)));
}

void ProfileCapture::finish() {
    if (heapFile_ >= 0) close(heapFile_); // a close error changes nothing now
    heapFile_ = -1;
    if (sampler_ == nullptr) return;
    ProfileData profile = sampler_->stop();
    sampler_.reset();
    // Running out of memory is still the fatal stop; any other failure leaves the file short.
    // Then cut where it ends: the same path named for -memprofile holds the heap profile by now,
    // whose tail would otherwise follow a shorter CPU profile. The last profile written wins.
    if (auto gzipped = gzipFastest(encodeProfile(profile, symbols()));
        gzipped && writeFully(cpuFile_, *gzipped))
        (void)ftruncate(cpuFile_, static_cast<off_t>(gzipped->size()));
}

const Symbolizer& ProfileCapture::symbols() {
    // One for both profiles: reading the loaded files' symbol tables is the costly part.
    if (symbols_ == nullptr) symbols_ = std::make_unique<Symbolizer>();
    return *symbols_;
}

} // namespace dlrate
