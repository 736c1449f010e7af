// dlrate-report's reading of a run: any bytes at all, never a crash, and every figure it derives
// stays a number. Each line also goes to the line reader directly: whatever it accepts as an
// announcement, an error line or the last line, the matching writer prints again as a line that
// reads back the same, so reader and writer agree on the grammar for any URL.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "lines/line_forms.h"
#include "report/figures/run_figures.h"
#include "report/model/run_report.h"

namespace {

void require(bool ok) {
    if (!ok) abort();
}

std::optional<dlrate::RunLine> reread(const std::string& written) {
    require(!written.empty() && written.back() == '\n');
    return dlrate::parseRunLine(std::string_view(written).substr(0, written.size() - 1));
}

void checkLine(std::string_view line) {
    auto parsed = dlrate::parseRunLine(line);
    if (!parsed) return;
    if (const auto* a = std::get_if<dlrate::Announcement>(&*parsed)) {
        require(a->index >= 1);
        auto again = reread(dlrate::announcementLine(a->url, a->index));
        const auto* b = again ? std::get_if<dlrate::Announcement>(&*again) : nullptr;
        require(b && b->url == a->url && b->index == a->index);
    } else if (const auto* e = std::get_if<dlrate::ErrorFor>(&*parsed)) {
        auto again = reread(dlrate::errorForLine(e->url));
        const auto* f = again ? std::get_if<dlrate::ErrorFor>(&*again) : nullptr;
        require(f && f->url == e->url);
    } else if (std::holds_alternative<dlrate::Finished>(*parsed)) {
        auto again = reread(dlrate::finishedLine());
        require(again && std::holds_alternative<dlrate::Finished>(*again));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    auto run = dlrate::report::readRun("fuzz", in);
    for (const auto& t : run.transfers) {
        if (t.index < 1) abort();
        for (const auto& s : dlrate::report::stretches(dlrate::report::bodyPoints(t, true)))
            if (!(s.to > s.from) || std::isnan(s.mbps)) abort();
    }
    if (std::isnan(run.totalBytes())) abort();

    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        checkLine(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
}
