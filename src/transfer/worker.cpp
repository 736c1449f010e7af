#include "transfer/worker.h"

#include "http/url.h"
#include "support/console.h"

namespace dlrate {
namespace {

struct WorkerTask {
    std::string fileURL;
    CompletionCounter* wg;
};

void workerEnded(void* context, const DownloadResult& result) {
    auto* task = static_cast<WorkerTask*>(context);
    // The error's own text is not shown: the line names the URL only.
    if (result.error) printLine({"error for ", displayURL(task->fileURL)});
    task->wg->Done();
    delete task;
}

} // namespace

void startWorker(EventLoop& loop, const std::string& fileURL, int64_t idx, CompletionCounter& wg,
                 const DownloadSettings& settings) {
    auto* task = new WorkerTask{fileURL, &wg};
    loop.post([&loop, task, idx, settings] {
        DownloadFile(loop, task->fileURL, idx, settings, &workerEnded, task);
    });
}

} // namespace dlrate
