#include "run/downloads.h"

#include "http/planned_request.h"
#include "http/url.h"
#include "lines/line_forms.h"

namespace dlrate {

void announceAndStart(const std::string& argument, int64_t idx, Engine& engine,
                      TransferListener& listener, const ProxySelector& proxies,
                      const RequestOptions& requests, const TransferSettings& settings) {
    auto url = parseURL(argument);
    std::string shown = url ? url->display : displayUnparsed(argument);
    settings.console->writeLine(announcementLine(shown, idx + 1));

    using Ending = TransferOutcome::Ending;
    if (!url) {
        listener.transferEnded({Ending::NotParsed, idx, std::move(shown), url.error().text});
        return;
    }
    auto plan = planRequest(*url, proxies, requests);
    if (!plan) {
        listener.transferEnded(
            {Ending::FailedBeforeHead, idx, std::move(shown), plan.error().text});
        return;
    }
    engine.loopFor(*plan).start(DownloadFile(argument, std::move(shown), idx, *plan, settings));
}

} // namespace dlrate
