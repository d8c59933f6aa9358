/*
 * Writes diagnostic lines to a borrowed stream; a null stream turns every WriteLine into a no-op.
 */
#include "framework/transport/seekable_file_log.h"

namespace QXLibrary {

SEEKABLEFILELOG::SEEKABLEFILELOG(std::FILE* stream)
    : stream_(stream), start_(std::chrono::steady_clock::now()) {}

std::uint64_t SEEKABLEFILELOG::ElapsedMilliseconds() const {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void SEEKABLEFILELOG::WriteLine(const char* identification, const char* message) {
    if (stream_ == nullptr) return;
    // The time is read under the lock, so stamps in the file never run backwards, and the flush
    // happens before another thread's line can start.
    std::lock_guard<std::mutex> hold(mutex_);
    std::fprintf(stream_, "[%llu:%s] %s\n", static_cast<unsigned long long>(ElapsedMilliseconds()),
                 identification != nullptr ? identification : "",
                 message != nullptr ? message : "");
    std::fflush(stream_);
}

}  // namespace QXLibrary
