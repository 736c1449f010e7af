#include "events/events.h"

#include <csignal>
#include <type_traits>
#include <variant>

#include "events/json_line.h"
#include "lines/notation.h"

namespace dlrate {
namespace {

std::string_view outcomeName(const EndFacts& end) {
    using Ending = TransferEnding;
    if (end.timedOut) return "timeout";
    switch (end.ending) {
    case Ending::Completed: return "ok";
    case Ending::BodyFailed: return "body_failed";
    case Ending::FailedBeforeHead: return "failed_before_head";
    case Ending::BadStatus: return "bad_status";
    case Ending::NotParsed: return "invalid_url";
    case Ending::RedirectFailed: return "redirect_failed";
    case Ending::Interrupted: return "interrupted";
    }
    return "failed_before_head";
}

// The names of Phases' members in the file, in their order.
constexpr std::string_view phaseNames[Phases::Count] = {"queue",       "lookup", "connect", "tls",
                                                        "pretransfer", "ttfb",   "total"};

} // namespace

std::string runEvent(int64_t ts, const RunFacts& run) {
    JsonLine line(ts, "run");
    line.number("schema", 1)
        .text("tool", run.tool)
        .text("libcurl", run.libcurl)
        .text("host", run.host)
        .number("urls", run.urls)
        .texts("inputs", run.inputs)
        .open("options");
    for (const ShownOption& option : run.options) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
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
    line.close();
    return std::move(line).done();
}

std::string startEvent(int64_t ts, int64_t index, std::string_view shownURL) {
    return JsonLine(ts, "start").number("index", index).text("url", shownURL).done();
}

std::string resolvedEvent(int64_t ts, int64_t index, const LookupAnswer& answer) {
    JsonLine line(ts, "resolved");
    line.number("index", index)
        .text("host", answer.host)
        .texts("addresses", answer.addresses)
        .number("duration_ns", answer.durationNs)
        .flag("shared", answer.shared);
    if (!answer.error.empty()) line.text("error", answer.error);
    return std::move(line).done();
}

std::string connectedEvent(int64_t ts, int64_t index, const Connection& connection) {
    JsonLine line(ts, "connected");
    line.number("index", index)
        .number("attempt", connection.attempt)
        .text("remote", addressAndPort(connection.remoteAddress, connection.remotePort))
        .text("local", addressAndPort(connection.localAddress, connection.localPort))
        .flag("reused", connection.reused);
    if (connection.idleNs >= 0) line.number("idle_ns", connection.idleNs);
    line.text("http", connection.http);
    if (!connection.tls.empty()) line.text("tls", connection.tls);
    if (!connection.cipher.empty()) line.text("cipher", connection.cipher);
    return std::move(line).done();
}

std::string headEvent(int64_t ts, int64_t index, const HeadFacts& head) {
    JsonLine line(ts, "head");
    line.number("index", index).number("status", head.status).text("http", head.http);
    if (head.length >= 0) line.number("length", head.length);
    if (!head.encoding.empty()) line.text("encoding", head.encoding);
    return std::move(line).done();
}

std::string redirectEvent(int64_t ts, int64_t index, const RedirectFacts& redirect) {
    return JsonLine(ts, "redirect")
        .number("index", index)
        .number("hop", redirect.hop)
        .number("status", redirect.status)
        .text("target", redirect.target)
        .number("elapsed_ns", redirect.elapsedNs)
        .done();
}

std::string progressEvent(int64_t ts, int64_t index, int64_t second, int64_t bytes) {
    return JsonLine(ts, "progress")
        .number("index", index)
        .number("second", second)
        .number("bytes", bytes)
        .done();
}

std::string endEvent(int64_t ts, const EndFacts& end) {
    using Ending = TransferEnding;
    JsonLine line(ts, "end");
    line.number("index", end.index).text("outcome", outcomeName(end));
    if (end.ending != Ending::Completed || end.timedOut) line.text("error", end.error);
    if (end.status > 0) line.number("status", end.status);
    line.number("bytes", end.bytes).number("wire_bytes", end.wireBytes);
    if (end.status > 0) line.number("elapsed_ns", end.elapsedNs);
    // The final line's rate, by the same function; "unknown" there is no field here. An
    // interrupted body's rate so far, the same way.
    bool rated =
        end.ending == Ending::Completed || (end.ending == Ending::Interrupted && end.status > 0);
    if (rated && end.elapsedNs > 0)
        line.unsignedNumber("rate_bps", bitsPerSecond(end.bytes, end.elapsedNs));
    line.number("attempts", end.attempts);
    if (end.redirects >= 0) line.number("redirects", end.redirects);
    line.open("phases_ns");
    for (size_t i = 0; i < Phases::Count; i++)
        if (end.phases.ns[i] >= 0) line.number(phaseNames[i], end.phases.ns[i]);
    line.close();
    return std::move(line).done();
}

std::string finishEvent(int64_t ts, const FinishFacts& finish) {
    JsonLine line(ts, "finish");
    // A fatal stop during an interrupt's wind-down is still a stop: its exit status says so.
    line.text("status", finish.stopped       ? "stopped"
                        : finish.signal != 0 ? "interrupted"
                                             : "finished");
    line.number("exit", finish.exitStatus).number("ok", finish.ok).number("failed", finish.failed);
    if (finish.signal != 0)
        line.number("interrupted", finish.interrupted)
            .text("signal", finish.signal == SIGINT ? "SIGINT" : "SIGTERM");
    line.number("elapsed_ns", finish.elapsedNs);
    return std::move(line).done();
}

std::string addressAndPort(std::string_view address, long port) {
    bool v6 = address.find(':') != std::string_view::npos;
    std::string text = v6 ? "[" : "";
    text += address;
    text += v6 ? "]:" : ":";
    return text + std::to_string(port);
}

} // namespace dlrate
