/*
 * Creates the events log and writes the run's opening record to it, or hands back a null log when
 * no events path is given.
 */
#include "run/run_events.h"

#include <climits>
#include <curl/curl.h>
#include <unistd.h>

#include "events/events.h"
#include "support/fatal.h"

namespace dlrate {
namespace {

std::string hostName() {
    // The zeroed array and the length one short of it keep the name null-terminated even when
    // gethostname cuts it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

} // namespace

RunEvents startEvents(const Options& options) {
    RunEvents events;
    if (options.events.empty()) return events;
    auto created = EventLog::create(options.events);
    if (!created) fatalStop(created.error().text);
    events.log = std::move(*created);
    RunFacts run;
    run.tool = "dlrate " DLRATE_VERSION;
    run.libcurl = curl_version_info(CURLVERSION_NOW)->version;
    run.host = hostName();
    run.urls = static_cast<int64_t>(options.urls.size());
    run.inputs = options.inputs;
    run.options = optionsInForce(options);
    events.start = std::chrono::steady_clock::now();
    events.log->write(runEvent(EventLog::now(), run));
    return events;
}

} // namespace dlrate
