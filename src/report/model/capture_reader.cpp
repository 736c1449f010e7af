#include "report/model/capture_reader.h"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "lines/line_forms.h"

namespace dlrate::report {
namespace {

// Each form's figures are finite numbers in dlrate's output; a figure too long for a double reads
// back as infinite, and such a line is not taken as dlrate's.
bool finite(double v) { return std::isfinite(v); }

} // namespace

// Takes in one line; false when its figures make no sense.
struct CaptureReader::Visitor {
    using Status = TransferReport::Status;

    std::map<int64_t, TransferReport> byIndex;
    RunReport& run;
    // The unfinished transfers of each URL, in index order: where an error line goes. Looking
    // through all transfers instead made a run of many failures take quadratic time.
    std::unordered_map<std::string, std::set<int64_t>> unfinished = {};
    int64_t lowestFree = 1; // no index below it is free; indices are only ever added

    TransferReport& transfer(int64_t index, const std::string& url) {
        auto [at, added] = byIndex.try_emplace(index);
        TransferReport& t = at->second;
        if (added) {
            t.index = index;
            unfinished[url].insert(index);
        }
        // A transfer first named without a URL takes the next one a line gives it.
        if (t.url.empty() && !url.empty()) {
            if (t.status == Status::Unfinished) {
                forget(t);
                unfinished[url].insert(index);
            }
            t.url = url;
        }
        return t;
    }
    void forget(const TransferReport& t) {
        auto urls = unfinished.find(t.url);
        if (urls == unfinished.end()) return;
        urls->second.erase(t.index);
        if (urls->second.empty()) unfinished.erase(urls);
    }
    void end(TransferReport& t, Status status) {
        if (t.status == Status::Unfinished) forget(t);
        t.status = status;
    }
    bool operator()(const Announcement& a) {
        transfer(a.index, a.url);
        return true;
    }
    bool operator()(const Progress& p) {
        if (!finite(p.bytesRead) || (p.total && !finite(*p.total))) return false;
        auto& t = transfer(p.index, p.url);
        t.progress.emplace_back(p.seconds, p.bytesRead);
        if (t.status == Status::Unfinished) t.bytes = p.bytesRead;
        return true;
    }
    bool operator()(const Final& f) {
        if (!finite(f.seconds)) return false;
        auto& t = transfer(f.index, f.url);
        end(t, Status::Done);
        t.bytes = double(f.bytes);
        t.seconds = f.seconds;
        t.rateBps = f.bitsPerSecond;
        if (f.bitsPerSecond) t.averageMbps = double(*f.bitsPerSecond) / 1e6;
        return true;
    }
    bool operator()(const ErrorFor& e) {
        // The line names no index: it belongs to the first unfinished transfer of that URL, or
        // else is a transfer of its own at the lowest index no line has named (the count of
        // transfers plus one may be taken, and one past the highest may not exist).
        auto urls = unfinished.find(e.url);
        if (urls != unfinished.end()) {
            end(byIndex.find(*urls->second.begin())->second, Status::Error);
            return true;
        }
        while (byIndex.count(lowestFree) != 0) lowestFree++;
        end(transfer(lowestFree, e.url), Status::Error);
        return true;
    }
    bool operator()(const Finished&) {
        run.finished = true;
        return true;
    }
};

CaptureReader::CaptureReader(RunReport& run) : visit_(new Visitor{{}, run}) {}

CaptureReader::~CaptureReader() = default;

bool CaptureReader::take(std::string_view line) {
    auto parsed = parseRunLine(line);
    return parsed && std::visit(*visit_, *parsed);
}

void CaptureReader::finish() {
    for (auto& [index, t] : visit_->byIndex) visit_->run.transfers.push_back(std::move(t));
    visit_->byIndex.clear();
}

} // namespace dlrate::report
