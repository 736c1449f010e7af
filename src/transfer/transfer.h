#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>
#include <string_view>

#include "http/gzip_body.h"
#include "http/planned_request.h"
#include "http/response_head.h"
#include "support/console.h"
#include "transfer/outcome.h"
#include "transfer/write_counter.h"

namespace dlrate {

struct TransferSettings {
    bool beQuiet = false;
    long receiveBuffer = 16384; // libcurl's read buffer per transfer, in bytes
    Console* console = nullptr; // where progress and final lines go
};

// A read buffer that keeps all transfers' buffers together near 16 MiB: large reads (fewer
// system calls) for a few transfers, small buffers when there are thousands.
long receiveBufferFor(size_t transfers);

// One measured GET, from request to the end of its body: its record, its libcurl handle (whose
// CURLOPT_PRIVATE points back here) and everything libcurl's callbacks feed. An event loop runs
// it; the callbacks only hand data to the record and turn failures into return codes.
class Transfer {
public:
    Transfer(int64_t index, std::string url, std::string shownURL, const PlannedRequest& plan,
             const TransferSettings& settings);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return easy_; }
    static Transfer* of(CURL* easy);

    // Called once libcurl has ended the transfer with `result`: stops the clock, prints the final
    // line of a completed body, and says how the transfer ended.
    TransferOutcome finish(CURLcode result) noexcept;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept;
    static int onConnected(void* self, char* remoteIP, char* localIP, int remotePort,
                           int localPort) noexcept;

    size_t takeHeader(std::string_view line);
    size_t takeBody(std::string_view data);
    void noteConnection(const char* remoteIP, int remotePort);
    std::string failureBeforeHead(CURLcode result) const;
    std::string bodyFailure(CURLcode result) const;

    WriteCounter counter_;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool https_ = false;
    ResponseHead head_;
    bool headDone_ = false;
    std::unique_ptr<GzipBody> gzip_;
    std::string headFailure_; // set when our own checks of the head refused it
    bool bodyCorrupt_ = false;
    char errorText_[CURL_ERROR_SIZE] = {};
};

// Builds the measured GET of the URL argument `url` (index `idx`, 0-based) as `plan` says. The
// event loop that runs it reports its duration, byte count or error as a TransferOutcome.
std::unique_ptr<Transfer> DownloadFile(std::string url, std::string shownURL, int64_t idx,
                                       const PlannedRequest& plan,
                                       const TransferSettings& settings);

} // namespace dlrate
