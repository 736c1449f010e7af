// dlrate-report's reading of a run: any bytes at all, never a crash, and every figure it derives
// stays a number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "report/run_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    auto run = dlrate::report::readRun("fuzz", in);
    for (const auto& t : run.transfers) {
        if (t.index < 1) abort();
        for (const auto& s : t.throughput())
            if (!(s.to > s.from) || std::isnan(s.mbps)) abort();
    }
    if (std::isnan(run.totalBytes())) abort();
    return 0;
}
