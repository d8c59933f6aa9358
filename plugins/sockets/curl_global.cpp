/*
 * Runs libcurl's global setup and cleanup from a user count: sockets call Acquire and Release on
 * the one counter that Process returns, and the count, its marks and the setup flag are read and
 * written under one mutex.
 */
#include "plugins/sockets/curl_global.h"

#include <curl/curl.h>

namespace QXLibrary {

namespace {
bool InitLibcurl() {
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}
void CleanupLibcurl() {
    curl_global_cleanup();
}
}  // namespace

CURLGLOBALUSERS& CURLGLOBALUSERS::Process() {
    static CURLGLOBALUSERS users(&InitLibcurl, &CleanupLibcurl);
    return users;
}

void CURLGLOBALUSERS::Acquire() {
    std::lock_guard<std::mutex> hold(mutex_);
    // A failed setup still counts its user and is not retried while the count stays above 0;
    // initialised_ is then false, so the last Release skips the cleanup.
    if (users_++ == 0) initialised_ = init_ != nullptr && init_();
    if (users_ > highMark_) highMark_ = users_;
}

void CURLGLOBALUSERS::Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (users_ == 0) return;
    if (--users_ < lowMark_) lowMark_ = users_;
    if (users_ == 0 && initialised_) {
        initialised_ = false;
        if (cleanup_ != nullptr) cleanup_();
    }
}

std::int32_t CURLGLOBALUSERS::Users() {
    std::lock_guard<std::mutex> hold(mutex_);
    return users_;
}

std::int32_t CURLGLOBALUSERS::HighMark() {
    std::lock_guard<std::mutex> hold(mutex_);
    return highMark_;
}

std::int32_t CURLGLOBALUSERS::LowMark() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lowMark_;
}

bool CURLGLOBALUSERS::IsInitialised() {
    std::lock_guard<std::mutex> hold(mutex_);
    return initialised_;
}

}  // namespace QXLibrary
