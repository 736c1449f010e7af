/*
 * Sets up a libcurl share handle for DNS data alone and supplies the mutexes libcurl takes around
 * it, as loops on several threads use it.
 */
#include "transfer/name_cache.h"

#include "support/fatal.h"

namespace dlrate {

NameCache::NameCache() {
    share_ = curl_share_init();
    if (share_ == nullptr) fatalStop("cannot set up the name cache: out of memory");
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &NameCache::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &NameCache::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
        fatalStop("cannot set up the name cache: out of memory");
}

NameCache::~NameCache() { curl_share_cleanup(share_); }

void NameCache::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) noexcept {
    // Shared access locks exclusively too; libcurl also asks for CURL_LOCK_DATA_SHARE, to guard
    // the handle itself.
    static_cast<NameCache*>(self)->locks_[data].lock();
}

void NameCache::unlock(CURL*, curl_lock_data data, void* self) noexcept {
    static_cast<NameCache*>(self)->locks_[data].unlock();
}

} // namespace dlrate
