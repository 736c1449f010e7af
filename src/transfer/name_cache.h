#pragma once

#include <array>
#include <curl/curl.h>
#include <mutex>

namespace dlrate {

// The run's one cache of looked-up names, shared by the transfers of every event loop through
// a libcurl share handle: a name found for one loop's transfer is found for all of them.
class NameCache {
public:
    NameCache();
    ~NameCache();
    NameCache(const NameCache&) = delete;
    NameCache& operator=(const NameCache&) = delete;

    // Makes `easy` look names up through this cache. Its handle must end before the cache.
    void use(CURL* easy) const { curl_easy_setopt(easy, CURLOPT_SHARE, share_); }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept;
    static void unlock(CURL*, curl_lock_data data, void* self) noexcept;

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_; // one per kind of shared data
};

} // namespace dlrate
