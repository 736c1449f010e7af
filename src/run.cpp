#include "run.h"

#include <csignal>
#include <curl/curl.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "cli/options.h"
#include "http/url.h"
#include "profile/profile_capture.h"
#include "support/console.h"
#include "support/fatal.h"
#include "transfer/completion_counter.h"
#include "transfer/download.h"
#include "transfer/engine.h"
#include "transfer/worker.h"

namespace dlrate {
namespace {

// Prints the option error (if any) and the usage text; the caller exits with status 2.
int refuseCommandLine(const Error& error, const char* programName) {
    std::string text = error.text.empty() ? "" : error.text + "\n";
    writeStderr(text + usageText(programName));
    return 2;
}

// Process-wide set-up before the first transfer.
void prepareProcess() {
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
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto options = parseOptions(args);
    if (!options) return refuseCommandLine(options.error(), argc > 0 ? argv[0] : "dlrate");
    ProfileCapture profiles(options->cpuprofile, options->memprofile);
    profiles.startHeapSampling();
    prepareProcess();

    profiles.startCpuProfile();

    CompletionCounter wg;
    wg.Add(static_cast<int64_t>(options->urls.size()));

    // Announce every URL and start its worker at once; early transfers may report in between.
    Engine engine(Engine::loopsFor(options->urls.size()));
    DownloadSettings settings{options->beQuiet, receiveBufferFor(options->urls.size())};
    for (size_t idx = 0; idx < options->urls.size(); idx++) {
        const std::string& url = options->urls[idx];
        printLine({"Spawning download of ", displayURL(url), "index", static_cast<int64_t>(idx + 1)});
        startWorker(engine.loopFor(url), url, static_cast<int64_t>(idx), wg, settings);
    }
    wg.Wait();

    profiles.writeHeapProfile();
    printLine({"Download Finished"});
    profiles.finish();
    return 0;
}

} // namespace dlrate
