#include "importer/hls/late_wait.h"

#include <chrono>

namespace HLS {

bool LateWait::PastGrace(std::int64_t now_ms) {
    if (since_ms_ < 0) since_ms_ = now_ms;
    return now_ms - since_ms_ >= kGraceMs;
}

bool LateWait::TellNow() {
    if (told_ || since_ms_ < 0) return false;
    told_ = true;
    return true;
}

bool LateWait::End() {
    const bool told = told_;
    since_ms_ = -1;
    told_ = false;
    return told;
}

std::int64_t LateWait::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace HLS
