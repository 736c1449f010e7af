/*
 * Turns the facts of a run and its transfers into the lines of the events file, one function for
 * each kind of event. Each starts a JsonLine from the time stamp and the event's name, adds its
 * fields in a fixed order and returns the finished text, keeping nothing between calls. Several
 * fields are optional: an empty text, a negative number or a status of 0 in the facts leaves the
 * field out, so a reader must test for its presence.
 */
#include "events/events.h"

#include <csignal>
#include <type_traits>
#include <variant>

#include "events/json_line.h"
#include "lines/event_schema.h"
#include "lines/notation.h"

namespace dlrate {
namespace {

std::string_view outcomeName(const EndFacts& end) {
    using Ending = TransferEnding;
    // Looked at before the ending, so a body that failed by running out of time is reported as a
    // timeout and not as a failed body.
    if (end.timedOut) return eventOutcome::timeout;
    switch (end.ending) {
    case Ending::Completed: return eventOutcome::ok;
    case Ending::BodyFailed: return eventOutcome::bodyFailed;
    case Ending::FailedBeforeHead: return eventOutcome::failedBeforeHead;
    case Ending::BadStatus: return eventOutcome::badStatus;
    case Ending::NotParsed: return eventOutcome::invalidURL;
    case Ending::RedirectFailed: return eventOutcome::redirectFailed;
    case Ending::Interrupted: return eventOutcome::interrupted;
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new ending has no case.
    return eventOutcome::failedBeforeHead;
}

// The names of Phases' members in the file, in their order.
constexpr const char* phaseNames[Phases::Count] = {
    eventPhase::queue,       eventPhase::lookup, eventPhase::connect, eventPhase::tls,
    eventPhase::pretransfer, eventPhase::ttfb,   eventPhase::total};

} // namespace

std::string runEvent(int64_t ts, const RunFacts& run) {
    JsonLine line(ts, eventName::run);
    line.number(eventKey::schema, 1)
        .text(eventKey::tool, run.tool)
        .text(eventKey::libcurl, run.libcurl)
        .text(eventKey::host, run.host)
        .number(eventKey::urls, run.urls)
        .texts(eventKey::inputs, run.inputs)
        .open(eventKey::options);
    // One field per option, under the option's own name and in the order given, inside the object
    // opened above.
    for (const ShownOption& option : run.options) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // The JSON type follows the variant's alternative. The test is made at compile
                // time because each alternative fits only its own JsonLine call; the last branch
                // is left with the list of strings.
                if constexpr (std::is_same_v<T, bool>)
                    line.flag(option.name, value);
                else if constexpr (std::is_same_v<T, int64_t>)
                    line.number(option.name, value);
                else if constexpr (std::is_same_v<T, std::string>)
                    line.text(option.name, value);
                else
                    line.texts(option.name, value);
            },
            option.value);
    }
    // Ends the options object, which has to happen before the line itself is finished.
    line.close();
    return std::move(line).done();
}

std::string startEvent(int64_t ts, int64_t index, std::string_view shownURL) {
    return JsonLine(ts, eventName::start)
        .number(eventKey::index, index)
        .text(eventKey::url, shownURL)
        .done();
}

std::string resolvedEvent(int64_t ts, int64_t index, const LookupAnswer& answer) {
    JsonLine line(ts, eventName::resolved);
    line.number(eventKey::index, index)
        .text(eventKey::host, answer.host)
        .texts(eventKey::addresses, answer.addresses)
        .number(eventKey::durationNs, answer.durationNs)
        .flag(eventKey::shared, answer.shared);
    // The address list is written even when it is empty; the error field appears only when there
    // is an error text.
    if (!answer.error.empty()) line.text(eventKey::error, answer.error);
    return std::move(line).done();
}

std::string connectedEvent(int64_t ts, int64_t index, const Connection& connection) {
    JsonLine line(ts, eventName::connected);
    line.number(eventKey::index, index)
        .number(eventKey::attempt, connection.attempt)
        .text(eventKey::remote, addressAndPort(connection.remoteAddress, connection.remotePort))
        .text(eventKey::local, addressAndPort(connection.localAddress, connection.localPort))
        .flag(eventKey::reused, connection.reused);
    // 0 is a real idle time and is written; only a negative value leaves the field out.
    if (connection.idleNs >= 0) line.number(eventKey::idleNs, connection.idleNs);
    line.text(eventKey::http, connection.http);
    if (!connection.tls.empty()) line.text(eventKey::tls, connection.tls);
    if (!connection.cipher.empty()) line.text(eventKey::cipher, connection.cipher);
    return std::move(line).done();
}

std::string headEvent(int64_t ts, int64_t index, const HeadFacts& head) {
    JsonLine line(ts, eventName::head);
    line.number(eventKey::index, index)
        .number(eventKey::status, head.status)
        .text(eventKey::http, head.http);
    // A length of 0 is written, so an empty body differs from a length that is not known, which is
    // negative.
    if (head.length >= 0) line.number(eventKey::length, head.length);
    if (!head.encoding.empty()) line.text(eventKey::encoding, head.encoding);
    return std::move(line).done();
}

std::string redirectEvent(int64_t ts, int64_t index, const RedirectFacts& redirect) {
    return JsonLine(ts, eventName::redirect)
        .number(eventKey::index, index)
        .number(eventKey::hop, redirect.hop)
        .number(eventKey::status, redirect.status)
        .text(eventKey::target, redirect.target)
        .number(eventKey::elapsedNs, redirect.elapsedNs)
        .done();
}

std::string progressEvent(int64_t ts, int64_t index, int64_t second, int64_t bytes) {
    return JsonLine(ts, eventName::progress)
        .number(eventKey::index, index)
        .number(eventKey::second, second)
        .number(eventKey::bytes, bytes)
        .done();
}

std::string endEvent(int64_t ts, const EndFacts& end) {
    using Ending = TransferEnding;
    JsonLine line(ts, eventName::end);
    line.number(eventKey::index, end.index).text(eventKey::outcome, outcomeName(end));
    // A timeout carries its error text whatever the ending says, in step with outcomeName, which
    // puts the timeout first.
    if (end.ending != Ending::Completed || end.timedOut) line.text(eventKey::error, end.error);
    // Without a status, both this field and the elapsed time below are left out, while the byte
    // counts are written in either case.
    if (end.status > 0) line.number(eventKey::status, end.status);
    line.number(eventKey::bytes, end.bytes).number(eventKey::wireBytes, end.wireBytes);
    if (end.status > 0) line.number(eventKey::elapsedNs, end.elapsedNs);
    // The final line's rate, by the same function; "unknown" there is no field here. An
    // interrupted body's rate so far, the same way.
    bool rated =
        end.ending == Ending::Completed || (end.ending == Ending::Interrupted && end.status > 0);
    // An elapsed time of 0 gives no rate, and neither does an interrupt that came before any
    // status.
    if (rated && end.elapsedNs > 0)
        line.unsignedNumber(eventKey::rateBps, bitsPerSecond(end.bytes, end.elapsedNs));
    line.number(eventKey::attempts, end.attempts);
    // 0 is written and means that no redirect was followed; a negative count leaves the field out.
    if (end.redirects >= 0) line.number(eventKey::redirects, end.redirects);
    line.open(eventKey::phasesNs);
    // The index ties each time to its name, so phaseNames must keep the order of Phases' members.
    // A negative time is skipped, which may leave the object with few fields or none.
    for (size_t i = 0; i < Phases::Count; i++)
        if (end.phases.ns[i] >= 0) line.number(phaseNames[i], end.phases.ns[i]);
    line.close();
    return std::move(line).done();
}

std::string finishEvent(int64_t ts, const FinishFacts& finish) {
    JsonLine line(ts, eventName::finish);
    // A fatal stop during an interrupt's wind-down is still a stop: its exit status says so.
    line.text(eventKey::status, finish.stopped       ? eventFinish::stopped
                                : finish.signal != 0 ? eventFinish::interrupted
                                                     : eventFinish::finished);
    line.number(eventKey::exit, finish.exitStatus)
        .number(eventKey::ok, finish.ok)
        .number(eventKey::failed, finish.failed);
    // Tests the signal and not the status word, so a run that was stopped after a signal has
    // status "stopped" and still these two fields. SIGINT is told by its number; any other nonzero
    // value is written as SIGTERM.
    if (finish.signal != 0)
        line.number(eventKey::interrupted, finish.interrupted)
            .text(eventKey::signal, finish.signal == SIGINT ? "SIGINT" : "SIGTERM");
    line.number(eventKey::elapsedNs, finish.elapsedNs);
    return std::move(line).done();
}

// A colon in the address marks it as IPv6, and the brackets keep its colons apart from the port's:
// "::1" with port 443 gives "[::1]:443". An address without a colon gets only the colon and the
// port after it.
std::string addressAndPort(std::string_view address, long port) {
    bool v6 = address.find(':') != std::string_view::npos;
    std::string text = v6 ? "[" : "";
    text += address;
    text += v6 ? "]:" : ":";
    return text + std::to_string(port);
}

} // namespace dlrate
