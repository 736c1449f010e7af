#include "run/downloads.h"

#include "http/planned_request.h"
#include "http/url.h"
#include "lines/line_forms.h"
#include "support/quote.h"

namespace dlrate {

void announceAndStart(const std::string& argument, int64_t idx, Engine& engine,
                      TransferListener& listener, const ProxySelector& proxies,
                      const RequestOptions& requests, const TransferSettings& settings) {
    auto url = parseURL(argument);
    std::string shown = url ? url->display : displayUnparsed(argument);
    settings.console->writeLine(announcementLine(shown, idx + 1));
    // The transfer's start: its start event's time stamp, and the zero of its phases.
    auto startedAt = MonoClock::now();
    settings.observer->started(idx + 1, shown);

    using Ending = TransferOutcome::Ending;
    if (!url) {
        // The reason may quote the argument, or a piece of its password: with a password, only
        // the URL as shown is named.
        std::string error =
            shown == argument ? url.error().text : "parse " + quoteText(shown) + ": invalid URL";
        listener.transferEnded({Ending::NotParsed, idx, std::move(shown), std::move(error)});
        return;
    }
    auto plan = planRequest(*url, proxies, requests);
    if (!plan) {
        listener.transferEnded(
            {Ending::FailedBeforeHead, idx, std::move(shown), plan.error().text});
        return;
    }
    std::unique_ptr<RedirectChain> redirects;
    if (settings.redirects != nullptr)
        redirects = std::make_unique<RedirectChain>(*settings.redirects, *url, *plan);
    engine.loopFor(*plan).start(DownloadFile(argument, std::move(shown), idx, *plan, settings,
                                             startedAt, std::move(redirects)));
}

} // namespace dlrate
