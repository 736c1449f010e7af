/*
 * Turns the JSON lines of an events file into a run's figures. Each line is checked for nesting
 * depth, parsed without exceptions, and applied either to the run itself or to the transfer its
 * index names. Transfers gather in a map until finish() moves them into the run, so finish() has
 * to follow the last take(). Connection, head, progress and end figures are accepted only while a
 * transfer is Unfinished, and the end event closes it. The small getters give nothing for a
 * missing or mistyped field, which lets the event code fall back field by field.
 */
#include "report/model/events_reader.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "lines/escaped_text.h"

namespace dlrate::report {
namespace {

using Json = nlohmann::json;
using Status = TransferReport::Status;

// The pointer leads into `object` and is valid only while that object lives.
const Json* field(const Json& object, const char* name) {
    auto at = object.find(name);
    return at == object.end() ? nullptr : &*at;
}

std::optional<int64_t> integer(const Json& object, const char* name) {
    const Json* v = field(object, name);
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    // The parser stores integers without a minus sign as unsigned. One above int64 would turn
    // negative if read as int64_t, so 9223372036854775808 gives nothing instead.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return int64_t(u);
    }
    return v->get<int64_t>();
}

std::optional<uint64_t> unsignedInteger(const Json& object, const char* name) {
    const Json* v = field(object, name);
    // Negative numbers are stored as signed and floats as floats, so both -1 and 5.0 give nothing
    // here.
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

// Each phase is read by itself: one that is missing or of the wrong type stays empty without
// costing the others.
PhaseTimes phasesOf(const Json& end) {
    PhaseTimes p;
    const Json* phases = field(end, eventKey::phasesNs);
    if (phases == nullptr || !phases->is_object()) return p;
    p.queue = integer(*phases, eventPhase::queue);
    p.lookup = integer(*phases, eventPhase::lookup);
    p.connect = integer(*phases, eventPhase::connect);
    p.tls = integer(*phases, eventPhase::tls);
    p.pretransfer = integer(*phases, eventPhase::pretransfer);
    p.ttfb = integer(*phases, eventPhase::ttfb);
    p.total = integer(*phases, eventPhase::total);
    return p;
}

// Call this only for a transfer that is still open: the status it sets is never Unfinished, and
// that is what shuts out later events. An outcome other than the two tested here, a missing one
// included, counts as Error.
void readEnd(TransferReport& t, const Json& e, std::optional<int64_t> wall) {
    t.endWallNs = wall;
    t.outcome = text(e, eventKey::outcome).value_or("");
    t.status = t.outcome == eventOutcome::ok            ? Status::Done
               : t.outcome == eventOutcome::interrupted ? Status::Interrupted
                                                        : Status::Error;
    t.error = text(e, eventKey::error).value_or("");
    // Checked before narrowing to int; a status out of range leaves the one from the head event in
    // place.
    if (auto status = integer(e, eventKey::status); status && *status >= 0 && *status <= 999)
        t.httpStatus = int(*status);
    // Without a byte count the last progress figure stands.
    if (auto bytes = number(e, eventKey::bytes)) t.bytes = *bytes;
    if (auto wire = integer(e, eventKey::wireBytes)) t.wireBytes = *wire;
    t.elapsedNs = integer(e, eventKey::elapsedNs);
    t.phases = phasesOf(e);
    // An interrupted transfer's rate is its rate so far.
    if (t.status != Status::Done && t.status != Status::Interrupted) return;
    // Reached only by done and interrupted transfers; a failed one keeps its elapsed time and
    // phases but gets no rate or seconds. For example, 2500000000 ns becomes 2.5 s and 80000000
    // bit/s becomes 80 Mbit/s.
    t.rateBps = unsignedInteger(e, eventKey::rateBps);
    if (t.elapsedNs) t.seconds = double(*t.elapsedNs) / 1e9;
    if (t.rateBps) t.averageMbps = double(*t.rateBps) / 1e6;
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
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it stay uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Stops at the first bracket past the limit: with a limit of 16, sixteen open levels
            // pass and the seventeenth returns true.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // `depth` is unsigned; without the test for zero, stray closing brackets would wrap it
            // round to a huge value.
            depth--;
        }
    }
    return false;
}

// Discarded (not an object) when too deep or not JSON.
Json parseEvent(std::string_view line) {
    if (nestsDeeperThan(line, maxEventNesting)) return Json(Json::value_t::discarded);
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // which fails the callers' is_object() test.
    return Json::parse(line, nullptr, false);
}

} // namespace

bool looksLikeEvent(std::string_view line) { return parseEvent(line).is_object(); }

bool EventsReader::take(std::string_view line) {
    Json e = parseEvent(line);
    if (!e.is_object()) return false;
    auto event = text(e, eventKey::event);
    if (!event) return false;
    // Stays empty when the event has no text timestamp; its other figures are still read.
    std::optional<int64_t> wall;
    if (auto ts = text(e, eventKey::ts)) wall = parseTimestamp(*ts);

    if (*event == eventName::run) {
        // A repeated run event is still a recognised line, hence true, but changes nothing, not
        // even fields the first one lacked.
        if (sawRun_) return true;
        sawRun_ = true;
        run_.startWallNs = wall;
        run_.host = text(e, eventKey::host).value_or("");
        run_.tool = text(e, eventKey::tool).value_or("");
        run_.libcurl = text(e, eventKey::libcurl).value_or("");
        return true;
    }
    if (*event == eventName::finish) {
        if (sawFinish_) return true;
        sawFinish_ = true;
        run_.finishWallNs = wall;
        run_.finishStatus = text(e, eventKey::status).value_or("");
        if (auto exit = integer(e, eventKey::exit); exit && *exit >= 0 && *exit <= 255)
            run_.exitStatus = int(*exit);
        run_.finished = run_.finishStatus == eventFinish::finished;
        return true;
    }
    bool transferEvent = *event == eventName::start || *event == eventName::resolved ||
                         *event == eventName::connected || *event == eventName::head ||
                         *event == eventName::progress || *event == eventName::end;
    if (!transferEvent) return true; // a later version's event
    auto index = integer(e, eventKey::index);
    // Rejected before the map is touched, so a bad index creates no transfer.
    if (!index || *index < 1) return false;
    // Whichever event names an index first creates its transfer, so one whose start event is
    // absent is still reported, with an empty URL.
    auto [at, added] = byIndex_.try_emplace(*index);
    TransferReport& t = at->second;
    if (added) t.index = *index;
    bool open = t.status == Status::Unfinished;

    if (*event == eventName::start) {
        // Not tied to `open`: a start that comes after the end still fills in a missing time or
        // URL, each separately.
        if (!t.startWallNs) t.startWallNs = wall;
        if (t.url.empty()) t.url = text(e, eventKey::url).value_or("");
    } else if (*event == eventName::connected) {
        if (!open) return true;
        t.remote = text(e, eventKey::remote).value_or(t.remote);
        t.httpVersion = text(e, eventKey::http).value_or(t.httpVersion);
        // Unlike the address and HTTP version, which keep their old values, a missing TLS version
        // clears the earlier one: the newest connection may be plain http.
        t.tlsVersion = text(e, eventKey::tls).value_or("");
    } else if (*event == eventName::head) {
        if (!open) return true;
        // A later head replaces an earlier one until the transfer ends.
        t.headWallNs = wall;
        if (auto status = integer(e, eventKey::status); status && *status >= 0 && *status <= 999)
            t.httpStatus = int(*status);
        t.httpVersion = text(e, eventKey::http).value_or(t.httpVersion);
    } else if (*event == eventName::progress) {
        auto second = integer(e, eventKey::second);
        auto bytes = number(e, eventKey::bytes);
        // Tested before `open`, so a malformed progress line is refused even after the end, while
        // a well-formed late one is accepted and ignored.
        if (!second || !bytes) return false;
        if (!open) return true;
        t.progress.emplace_back(*second, *bytes);
        // Events without a time are left out here, so this list can be shorter than `progress` and
        // the two must not be paired by position.
        if (wall) t.wallProgress.emplace_back(*wall, *bytes);
        t.bytes = *bytes;
    } else if (*event == eventName::end) {
        if (open) readEnd(t, e, wall);
    }
    return true;
}

void EventsReader::finish() {
    // The map yields ascending indices whatever order the events came in. Clearing it afterwards
    // makes a second call add nothing.
    for (auto& [index, t] : byIndex_) run_.transfers.push_back(std::move(t));
    byIndex_.clear();
}

} // namespace dlrate::report
