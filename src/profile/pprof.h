#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace dlrate {

class Symbolizer;

struct ValueType {
    std::string type, unit;
};

struct ProfileSample {
    std::vector<uint64_t> stack; // code addresses, innermost first, already pointing into the call
    std::vector<int64_t> values; // one per sample type
    std::vector<std::pair<std::string, int64_t>> numLabels;
};

// The contents of one pprof Profile message before symbols are attached.
struct ProfileData {
    std::vector<ValueType> sampleTypes;
    ValueType periodType;
    int64_t period = 0;
    int64_t timeNanos = 0;
    int64_t durationNanos = 0;
    std::vector<ProfileSample> samples;
};

// The Profile message (profile.proto), with mappings, locations and functions resolved by
// `symbols`, so that a reader needs nothing but the file.
std::string encodeProfile(const ProfileData& profile, const Symbolizer& symbols);

// One gzip member at the fastest level. Out of memory while compressing calls the new handler
// (with none set, it is an error).
Result<std::string> gzipFastest(std::string_view data);

} // namespace dlrate
