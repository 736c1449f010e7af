#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct Dwfl;

namespace dlrate {

// Names the code addresses of this process: the loaded files (with build IDs) and, per address,
// the demangled function, with its source file and line in the tool's own code.
class Symbolizer {
public:
    struct Mapping {
        uint64_t start = 0, limit = 0;
        std::string file;
        std::string buildID; // hex
    };
    struct Frame {
        std::string function; // demangled; empty when unknown
        std::string file;
        int line = 0;
        int mapping = -1; // index into mappings(), -1 outside every loaded file
    };

    Symbolizer();
    ~Symbolizer();
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    const std::vector<Mapping>& mappings() const { return mappings_; }
    // Remembers every answer: stacks repeat the same addresses many times.
    const Frame& resolve(uint64_t address) const;

private:
    Frame lookUp(uint64_t address) const;

    Dwfl* dwfl_ = nullptr;
    mutable std::unordered_map<uint64_t, Frame> resolved_;
    std::vector<Mapping> mappings_;
    std::string executable_;
};

std::string demangle(const char* name);

} // namespace dlrate
