#pragma once

#include <memory>
#include <string>

#include "profile/cpu_sampler.h"
#include "profile/symbols.h"

namespace dlrate {

// The tool's profiles of itself, at the run's three profile points. Failures to create a file
// or to write the heap profile whole are fatal stops, and so is running out of memory anywhere;
// other failures while writing the CPU profile are not reported.
class ProfileCapture {
public:
    ProfileCapture(std::string cpuprofile, std::string memprofile);

    // Right after option parsing: sample allocations for the whole run when a heap profile is
    // asked for.
    void startHeapSampling();
    // Point one: create the CPU profile's file and start sampling.
    void startCpuProfile();
    // Point two: write the heap profile after all transfers.
    void writeHeapProfile();
    // Point three: close the heap profile's file, then stop sampling and write the CPU profile.
    void finish();

private:
    const Symbolizer& symbols();

    std::string cpuprofile_, memprofile_;
    int cpuFile_ = -1;
    int heapFile_ = -1;
    std::unique_ptr<CpuSampler> sampler_;
    std::unique_ptr<Symbolizer> symbols_;
};

// Creates (or truncates) a profile file with mode 0666. The error reads "open NAME: reason".
int createProfileFile(const std::string& name, std::string& error);

} // namespace dlrate
