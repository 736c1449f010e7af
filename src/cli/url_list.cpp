/*
 * Reads lists of URLs from files or standard input and appends their entries to the caller's
 * vector. A source is read whole into memory before it is split into lines, so one that fails to
 * open or to read adds nothing, while the entries of sources before it stay in the vector. The
 * reading step words the system's reason, and the step over the -input files puts the option's
 * name in front of it.
 */
#include "cli/url_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/ascii.h"
#include "support/quote.h"

namespace dlrate {
namespace {

Result<std::string> readAll(const std::string& path) {
    bool standardInput = path == "-";
    int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error{"open " + path + ": " + strerror(errno)};
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal that arrives before any byte was read is no failure: the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Kept before close, which may overwrite errno.
            int err = errno;
            if (!standardInput) close(fd);
            return Error{"read " + path + ": " + strerror(err)};
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (!standardInput) close(fd);
    return text;
}

// The line without its comment: from the first "#" that follows a blank.
std::string_view withoutComment(std::string_view line) {
    // Starts at 1 because the "#" needs a character before it: "u#a # note" gives "u#a ", its last
    // blank left for the caller to trim.
    for (size_t i = 1; i < line.size(); i++)
        if (line[i] == '#' && (line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    return line;
}

} // namespace

void appendURLText(std::string_view text, std::vector<std::string>& urls) {
    // Editors on some systems start a UTF-8 file with a byte order mark; it is no part of a URL.
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::string_view rest = text.starts_with(byteOrderMark) ? text.substr(3) : text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = trimBlanks(rest.substr(0, end));
        // A last line without a line feed leaves end at npos; end + 1 would wrap to 0 and give the
        // same text again without end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        line = trimBlanks(withoutComment(line));
        urls.emplace_back(line);
    }
}

Result<void> appendURLList(const std::string& path, std::vector<std::string>& urls) {
    auto text = readAll(path);
    if (!text) return text.error();
    appendURLText(*text, urls);
    return {};
}

Result<void> readInputList(Options& options) {
    for (const std::string& file : options.inputs) {
        // The first failure stops the loop, so later files are not opened.
        auto added = appendURLList(file, options.urls);
        if (!added)
            return Error{"invalid value " + quoteText(file) +
                         " for flag -input: " + added.error().text};
    }
    return {};
}

std::string noURLsText(const std::vector<std::string>& files) {
    std::string text = "no URLs in ";
    for (size_t i = 0; i < files.size(); i++) {
        if (i > 0) text += ", ";
        // A name that could break the line is quoted, as option errors quote a word.
        bool plain = std::none_of(files[i].begin(), files[i].end(),
                                  [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        text += files[i] == "-" ? "standard input" : plain ? files[i] : quoteText(files[i]);
    }
    return text;
}

} // namespace dlrate
