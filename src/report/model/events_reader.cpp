#include "report/model/events_reader.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "lines/escaped_text.h"

namespace dlrate::report {
namespace {

using Json = nlohmann::json;
using Status = TransferReport::Status;

const Json* field(const Json& object, const char* name) {
    auto at = object.find(name);
    return at == object.end() ? nullptr : &*at;
}

std::optional<int64_t> integer(const Json& object, const char* name) {
    const Json* v = field(object, name);
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    return v->get<int64_t>();
}

std::optional<uint64_t> unsignedInteger(const Json& object, const char* name) {
    const Json* v = field(object, name);
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
}

// Byte counts are doubles in the model: a count past int64 (or written as a float) still reads.
std::optional<double> number(const Json& object, const char* name) {
    const Json* v = field(object, name);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> text(const Json& object, const char* name) {
    const Json* v = field(object, name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    // Text from the run is in its escaped form; the model holds the bytes the run had.
    return unescapedText(v->get<std::string>());
}

PhaseTimes phasesOf(const Json& end) {
    PhaseTimes p;
    const Json* phases = field(end, "phases_ns");
    if (phases == nullptr || !phases->is_object()) return p;
    p.queue = integer(*phases, "queue");
    p.lookup = integer(*phases, "lookup");
    p.connect = integer(*phases, "connect");
    p.tls = integer(*phases, "tls");
    p.pretransfer = integer(*phases, "pretransfer");
    p.ttfb = integer(*phases, "ttfb");
    p.total = integer(*phases, "total");
    return p;
}

void readEnd(TransferReport& t, const Json& e, std::optional<int64_t> wall) {
    t.endWallNs = wall;
    t.outcome = text(e, "outcome").value_or("");
    t.status = t.outcome == "ok"            ? Status::Done
               : t.outcome == "interrupted" ? Status::Interrupted
                                            : Status::Error;
    t.error = text(e, "error").value_or("");
    if (auto status = integer(e, "status"); status && *status >= 0 && *status <= 999)
        t.httpStatus = int(*status);
    if (auto bytes = number(e, "bytes")) t.bytes = *bytes;
    if (auto wire = integer(e, "wire_bytes")) t.wireBytes = *wire;
    t.elapsedNs = integer(e, "elapsed_ns");
    t.phases = phasesOf(e);
    // An interrupted transfer's rate is its rate so far.
    if (t.status != Status::Done && t.status != Status::Interrupted) return;
    t.rateBps = unsignedInteger(e, "rate_bps");
    if (t.elapsedNs) t.seconds = double(*t.elapsedNs) / 1e9;
    if (t.rateBps) t.averageMbps = double(*t.rateBps) / 1e6;
}

// Whole decimal digits of `text` from `at`, exactly `count` of them.
std::optional<int64_t> digits(std::string_view text, size_t at, size_t count) {
    if (at + count > text.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t i = at; i < at + count; i++) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Events nest two deep (an end's phases); a line nested far deeper is no event, and is turned
// away before it is parsed: the parser holds every level still open, some 70 bytes each, so
// one line of ten million "[" took 736 MiB.
constexpr size_t maxEventNesting = 16;

// Whether `line` has more than `limit` arrays and objects open at once, counted as the parser
// counts them (brackets inside strings do not count), in one pass without allocating.
bool nestsDeeperThan(std::string_view line, size_t limit) {
    size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : line) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return false;
}

// Discarded (not an object) when too deep or not JSON.
Json parseEvent(std::string_view line) {
    if (nestsDeeperThan(line, maxEventNesting)) return Json(Json::value_t::discarded);
    return Json::parse(line, nullptr, false);
}

} // namespace

std::optional<int64_t> parseTimestamp(std::string_view s) {
    auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
        s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    size_t at = 19;
    int64_t fraction = 0, scale = 1000000000;
    if (at < s.size() && s[at] == '.') {
        at++;
        size_t from = at;
        while (at < s.size() && at - from < 9 && s[at] >= '0' && s[at] <= '9') {
            scale /= 10;
            fraction += (s[at] - '0') * scale;
            at++;
        }
        if (at == from) return std::nullopt;
    }
    if (at + 1 != s.size() || s[at] != 'Z') return std::nullopt;
    int64_t seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                      *second; // a four-digit year keeps this far inside int64
    __int128 ns = __int128(seconds) * 1000000000 + fraction;
    if (ns < std::numeric_limits<int64_t>::min() || ns > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return int64_t(ns);
}

bool looksLikeEvent(std::string_view line) { return parseEvent(line).is_object(); }

bool EventsReader::take(std::string_view line) {
    Json e = parseEvent(line);
    if (!e.is_object()) return false;
    auto event = text(e, "event");
    if (!event) return false;
    std::optional<int64_t> wall;
    if (auto ts = text(e, "ts")) wall = parseTimestamp(*ts);

    if (*event == "run") {
        if (sawRun_) return true;
        sawRun_ = true;
        run_.startWallNs = wall;
        run_.host = text(e, "host").value_or("");
        run_.tool = text(e, "tool").value_or("");
        run_.libcurl = text(e, "libcurl").value_or("");
        return true;
    }
    if (*event == "finish") {
        if (sawFinish_) return true;
        sawFinish_ = true;
        run_.finishWallNs = wall;
        run_.finishStatus = text(e, "status").value_or("");
        if (auto exit = integer(e, "exit"); exit && *exit >= 0 && *exit <= 255)
            run_.exitStatus = int(*exit);
        run_.finished = run_.finishStatus == "finished";
        return true;
    }
    bool transferEvent = *event == "start" || *event == "resolved" || *event == "connected" ||
                         *event == "head" || *event == "progress" || *event == "end";
    if (!transferEvent) return true; // a later version's event
    auto index = integer(e, "index");
    if (!index || *index < 1) return false;
    auto [at, added] = byIndex_.try_emplace(*index);
    TransferReport& t = at->second;
    if (added) t.index = *index;
    bool open = t.status == Status::Unfinished;

    if (*event == "start") {
        if (!t.startWallNs) t.startWallNs = wall;
        if (t.url.empty()) t.url = text(e, "url").value_or("");
    } else if (*event == "connected") {
        if (!open) return true;
        t.remote = text(e, "remote").value_or(t.remote);
        t.httpVersion = text(e, "http").value_or(t.httpVersion);
        t.tlsVersion = text(e, "tls").value_or("");
    } else if (*event == "head") {
        if (!open) return true;
        t.headWallNs = wall;
        if (auto status = integer(e, "status"); status && *status >= 0 && *status <= 999)
            t.httpStatus = int(*status);
        t.httpVersion = text(e, "http").value_or(t.httpVersion);
    } else if (*event == "progress") {
        auto second = integer(e, "second");
        auto bytes = number(e, "bytes");
        if (!second || !bytes) return false;
        if (!open) return true;
        t.progress.emplace_back(*second, *bytes);
        if (wall) t.wallProgress.emplace_back(*wall, *bytes);
        t.bytes = *bytes;
    } else if (*event == "end") {
        if (open) readEnd(t, e, wall);
    }
    return true;
}

void EventsReader::finish() {
    for (auto& [index, t] : byIndex_) run_.transfers.push_back(std::move(t));
    byIndex_.clear();
}

} // namespace dlrate::report
