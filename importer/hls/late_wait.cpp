/*
 * Times one wait from `since_ms_`, negative while none runs: PastGrace starts it, TellNow and
 * SayNow each answer true at most once, and End resets all for the next.
 */
#include "importer/hls/late_wait.h"

#include <chrono>

namespace HLS {

bool LateWait::PastGrace(std::int64_t now_ms) {
    if (since_ms_ < 0) since_ms_ = now_ms;
    return now_ms - since_ms_ >= kGraceMs;
}

// Does not check the grace itself; the caller asks PastGrace first.
bool LateWait::TellNow() {
    if (told_ || since_ms_ < 0) return false;
    told_ = true;
    return true;
}

bool LateWait::SayNow(std::int64_t now_ms, std::int64_t after_ms) {
    if (said_ || since_ms_ < 0 || now_ms - since_ms_ < after_ms) return false;
    said_ = true;
    return true;
}

double LateWait::Seconds(std::int64_t now_ms) const {
    return since_ms_ < 0 ? 0.0 : double(now_ms - since_ms_) / 1000.0;
}

bool LateWait::End() {
    const bool told = told_;
    since_ms_ = -1;
    told_ = false;
    said_ = false;
    return told;
}

// Steady, so clock adjustments cannot stretch or cut a wait.
std::int64_t LateWait::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace HLS
