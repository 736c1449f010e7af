#include "profile/heap_profile.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "profile/symbols.h"

#ifdef DLRATE_HAVE_JEMALLOC
#include <jemalloc/jemalloc.h>

// The allocator as the tool runs it, read by jemalloc at its first allocation (before main).
// One arena and no thread caches: by default jemalloc gives each new thread an arena of its own
// and a thread cache, both set up at the thread's first allocation. When that set-up fails for
// lack of address space (ulimit -v), jemalloc 5.3 does not return NULL: it binds the thread to a
// null arena, or keeps an empty cache it then fills, and the process dies of SIGSEGV. Arena 0
// exists from the start, so with these settings a thread has nothing left to set up and a failed
// allocation is a plain NULL (or a failed `new`), which the tool turns into its fatal stop.
// Heap profiling is built in but idle until asked for; cumulative counts keep sites whose
// objects are all freed.
extern "C" {
const char* malloc_conf =
    "narenas:1,tcache:false,prof:true,prof_active:false,lg_prof_sample:19,prof_accum:true";
}
#endif

namespace dlrate {

bool heapProfilingAvailable() {
#ifdef DLRATE_HAVE_JEMALLOC
    bool enabled = false;
    size_t size = sizeof enabled;
    return mallctl("opt.prof", &enabled, &size, nullptr, 0) == 0 && enabled;
#else
    return false;
#endif
}

void startHeapSampling() {
#ifdef DLRATE_HAVE_JEMALLOC
    bool on = true;
    mallctl("prof.active", nullptr, nullptr, &on, sizeof on);
#endif
}

Result<std::string> takeHeapDump() {
#ifdef DLRATE_HAVE_JEMALLOC
    if (!heapProfilingAvailable()) return Error{"heap profiling is not enabled in the allocator"};
    uint64_t epoch = 1;
    size_t size = sizeof epoch;
    mallctl("epoch", &epoch, &size, &epoch, size);

    // The dump goes to an anonymous in-memory file: nothing is left behind on disk.
    int fd = memfd_create("dlrate-heap", MFD_CLOEXEC);
    if (fd < 0) return Error{std::string("memfd_create: ") + strerror(errno)};
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    const char* name = path.c_str();
    int rc = mallctl("prof.dump", nullptr, nullptr, &name, sizeof name);
    if (rc != 0) {
        close(fd);
        return Error{std::string("prof.dump: ") + strerror(rc)};
    }
    std::string dump;
    char buf[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) dump.append(buf, static_cast<size_t>(n));
    close(fd);
    return dump;
#else
    return Error{"heap profiling is not built into this binary (sanitizer build)"};
#endif
}

std::pair<int64_t, int64_t> scaleHeapSample(int64_t objects, int64_t bytes) {
    if (objects == 0 || bytes == 0) return {objects, bytes};
    double average = static_cast<double>(bytes) / static_cast<double>(objects);
    double scale = 1 / (1 - std::exp(-average / static_cast<double>(heapSamplePeriod)));
    return {static_cast<int64_t>(static_cast<double>(objects) * scale),
            static_cast<int64_t>(static_cast<double>(bytes) * scale)};
}

namespace {

// "  t*: 13: 6688 [2: 1024]" → in-use (13, 6688), cumulative (2, 1024).
bool parseCounts(std::string_view line, int64_t v[4]) {
    long long a = 0, b = 0, c = 0, d = 0;
    std::string text(line);
    if (sscanf(text.c_str(), " t*: %lld: %lld [%lld: %lld]", &a, &b, &c, &d) != 4) return false;
    v[0] = a, v[1] = b, v[2] = c, v[3] = d;
    return true;
}

bool isAllocatorFrame(const Symbolizer::Frame& frame, const Symbolizer& symbols) {
    if (frame.mapping >= 0 && symbols.mappings()[static_cast<size_t>(frame.mapping)].file.find(
                                  "jemalloc") != std::string::npos)
        return true;
    return frame.function.rfind("operator new", 0) == 0;
}

} // namespace

Result<ProfileData> heapProfileFromDump(std::string_view dump, const Symbolizer& symbols) {
    if (dump.substr(0, 8) != "heap_v2/") return Error{"unexpected heap dump format"};
    ProfileData profile;
    profile.sampleTypes = {{"alloc_objects", "count"},
                           {"alloc_space", "bytes"},
                           {"inuse_objects", "count"},
                           {"inuse_space", "bytes"}};
    profile.periodType = {"space", "bytes"};
    profile.period = heapSamplePeriod;

    std::vector<uint64_t> stack;
    bool inStack = false;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        if (end == std::string_view::npos) end = dump.size();
        std::string_view line = dump.substr(at, end - at);
        at = end + 1;
        if (line.rfind("MAPPED_LIBRARIES", 0) == 0) break;
        if (!line.empty() && line[0] == '@') {
            stack.clear();
            std::string text(line.substr(1));
            char* p = text.data();
            while (*p != '\0') {
                char* next = nullptr;
                unsigned long long address = strtoull(p, &next, 16);
                if (next == p) break;
                if (address != 0) stack.push_back(address - 1); // return address → the call
                p = next;
            }
            // Drop the allocator's own frames from the top.
            size_t skip = 0;
            while (skip + 1 < stack.size() &&
                   isAllocatorFrame(symbols.resolve(stack[skip]), symbols))
                skip++;
            stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(skip));
            inStack = true;
            continue;
        }
        int64_t v[4];
        if (inStack && parseCounts(line, v)) {
            inStack = false;
            auto [inuseObjects, inuseBytes] = scaleHeapSample(v[0], v[1]);
            auto [allocObjects, allocBytes] = scaleHeapSample(v[2], v[3]);
            int64_t average = v[2] > 0 ? v[3] / v[2] : v[0] > 0 ? v[1] / v[0] : 0;
            profile.samples.push_back({stack,
                                       {allocObjects, allocBytes, inuseObjects, inuseBytes},
                                       {{"bytes", average}}});
        }
    }
    return profile;
}

} // namespace dlrate
