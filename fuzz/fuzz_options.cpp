// Option syntax: arguments separated by NUL bytes. Parsing never fails silently, and the URLs
// are always the tail of the arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(current);
    dlrate::CommandLine parsed = dlrate::parseOptions(args);
    const auto* options = std::get_if<dlrate::Options>(&parsed);
    if (options == nullptr) return 0;
    const auto& urls = options->urls;
    if (urls.size() > args.size()) abort();
    for (size_t i = 0; i < urls.size(); i++)
        if (urls[urls.size() - 1 - i] != args[args.size() - 1 - i]) abort();
    return 0;
}
