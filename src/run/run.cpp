#include "run/run.h"

#include <csignal>
#include <cstring>
#include <curl/curl.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "cli/options.h"
#include "cli/url_list.h"
#include "events/event_record.h"
#include "http/proxy.h"
#include "lines/line_forms.h"
#include "profile/profile_capture.h"
#include "run/downloads.h"
#include "run/interrupt_watch.h"
#include "run/live_status.h"
#include "run/run_events.h"
#include "run/run_policy.h"
#include "run/settings.h"
#include "run/versions.h"
#include "support/console.h"
#include "support/fatal.h"
#include "transfer/engine.h"
#include "transfer/transfer.h"

namespace dlrate {
namespace {

// Prints the option error (if any) and the usage text; the caller exits with status 2.
int refuseCommandLine(const Error* error, const char* programName) {
    writeStderr((error != nullptr ? error->text + "\n" : "") + usageText(programName));
    return 2;
}

int showVersions() {
    standardOutput().writeLine(versionText());
    return 0;
}

// The stack every thread started from here on reserves: the event loops, the CPU profiler's and
// libcurl's resolver threads. glibc's default is the stack limit, 8 MiB each, which under an
// address-space limit (ulimit -v) costs more than all else a run needs; these threads use a
// small part of 1 MiB (libcurl, OpenSSL and nghttp2 keep their buffers on the heap).
constexpr size_t threadStackBytes = 1 << 20;

// Process-wide set-up before the first transfer.
void prepareProcess() {
    pthread_attr_t threads;
    if (pthread_attr_init(&threads) == 0) {
        if (pthread_attr_setstacksize(&threads, threadStackBytes) == 0)
            pthread_setattr_default_np(&threads);
        pthread_attr_destroy(&threads);
    }
    // A closed output pipe must not end the run: write errors are ignored instead.
    signal(SIGPIPE, SIG_IGN);
    // Every concurrent transfer needs its own socket.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) fatalStop("cannot initialise libcurl");
}

} // namespace

int run(int argc, char** argv) {
    const char* programName = argc > 0 ? argv[0] : "dlrate";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine commandLine = parseOptions(args);
    if (std::holds_alternative<VersionRequest>(commandLine)) return showVersions();
    Options* options = std::get_if<Options>(&commandLine);
    if (options == nullptr) return refuseCommandLine(std::get_if<Error>(&commandLine), programName);
    if (auto listed = readInputList(*options); !listed)
        return refuseCommandLine(&listed.error(), programName);
    if (!options->inputs.empty() && options->urls.empty()) {
        writeStderr(noURLsText(options->inputs) + "\n");
        return 2;
    }
    // With an events file, an interrupt ends the run with a record of what it measured.
    const bool keepInterrupted = !options->events.empty();
    if (keepInterrupted) InterruptWatch::blockSignals();
    ProfileCapture profiles(options->cpuprofile, options->memprofile);
    profiles.startHeapSampling();
    prepareProcess();

    profiles.startCpuProfile();
    const RunEvents events = startEvents(*options);
    EventRecord record(events.log.get());

    // Announce every URL and start its transfer at once (or, with -parallel, as many as it
    // allows, the next one as soon as one ends); early transfers may report in between.
    const size_t count = options->urls.size();
    RunPolicy policy(standardOutput(), static_cast<int64_t>(count), policyRulesFor(*options),
                     record, events.start);
    // A run that tells about failures must not go on unseen: a closed output ends it.
    if (options->keepGoing || options->fail)
        stopOnOutputFailure([&policy](int error) {
            policy.stopRun(std::string("write standard output: ") + strerror(error));
        });
    LiveTally tally;
    LiveStatus live(options->live, tally, policy, static_cast<int64_t>(count));
    const RequestOptions requests = requestOptionsFor(*options);
    const RequestOptions otherOrigins = otherOriginRequestsFor(*options);
    const RedirectRules redirects =
        redirectRulesFor(*options, processProxySelector(), requests, otherOrigins);
    const TransferSettings settings =
        transferSettingsFor(*options, standardOutput(), &record, &redirects, &tally);
    Engine engine(Engine::loopsFor(count), policy, Engine::limitCheckFor(settings));
    std::optional<InterruptWatch> interrupts;
    if (keepInterrupted)
        interrupts.emplace([&policy, &engine](int signal) {
            policy.interrupt(signal);
            engine.interrupt(std::string("interrupted by ") +
                             (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        });
    for (size_t idx = 0; idx < count; idx++) {
        if (options->parallel > 0 && static_cast<int64_t>(idx) >= options->parallel)
            policy.waitForRoom(static_cast<int64_t>(idx), options->parallel);
        if (policy.interruptedBy() != 0) {
            policy.forgetUnstarted(static_cast<int64_t>(count - idx));
            break;
        }
        tally.started.fetch_add(1, std::memory_order_relaxed);
        announceAndStart(options->urls[idx], static_cast<int64_t>(idx), engine, policy,
                         processProxySelector(), requests, settings);
    }
    policy.waitForAll();
    if (interrupts) interrupts->stop();

    if (policy.interruptedBy() != 0) {
        // What was measured is kept: the CPU profile and the events file end properly; the
        // console says no more, as it would not for a process the signal ended (a status line
        // is erased).
        live.erase();
        profiles.finish();
        policy.recordFinish();
        return policy.exitStatus();
    }
    live.finish();
    profiles.writeHeapProfile();
    standardOutput().writeLine(finishedLine());
    profiles.finish();
    policy.recordFinish();
    return policy.exitStatus();
}

} // namespace dlrate
