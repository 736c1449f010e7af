// An allocation pattern of known size, profiled with the tool's own heap profile code, so that
// the test can hold the estimates against the truth: 200000 objects of 4096 bytes kept in use,
// 1000000 objects of 1000 bytes allocated and freed.
#include <cstdlib>
#include <vector>

#include "profile/profile_capture.h"

namespace {

std::vector<char*> kept;

__attribute__((noinline)) void keepObjects() {
    kept.reserve(200000);
    for (int i = 0; i < 200000; i++) kept.push_back(new char[4096]);
}

__attribute__((noinline)) void churnObjects() {
    for (int i = 0; i < 1000000; i++) {
        char* volatile p = static_cast<char*>(malloc(1000));
        free(p);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    dlrate::ProfileCapture profiles("", argv[1]);
    profiles.startHeapSampling();
    keepObjects();
    churnObjects();
    profiles.writeHeapProfile();
    profiles.finish();
    return 0;
}
