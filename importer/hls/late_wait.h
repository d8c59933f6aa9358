#pragma once
// A stream manager's wait for a segment still downloading, looked at from its idle steps
// (never blocking, so a seek or a stop is taken meanwhile): a short grace first, as most
// segments come within moments; past it the decoder is told once that it may give out
// what it holds, where that is safe.

#include <cstdint>

namespace HLS {

class LateWait {
public:
    static constexpr std::int64_t kGraceMs = 1000;
    static constexpr std::uint32_t kPollMs = 50;

    // The wait goes on at `now_ms` (started at its first call): true once past the grace.
    bool PastGrace(std::int64_t now_ms);
    // True the first time the decoder is to be told (past the grace); once a wait.
    bool TellNow();
    // True once the wait passes `after_ms` (at `now_ms`): it is said to the user then.
    bool SayNow(std::int64_t now_ms, std::int64_t after_ms);
    // The seconds waited at `now_ms`.
    double Seconds(std::int64_t now_ms) const;
    // The segment came (or failed): whether the decoder had been told; the wait ends.
    bool End();
    bool Waiting() const { return since_ms_ >= 0; }

    static std::int64_t NowMs();

private:
    std::int64_t since_ms_ = -1;
    bool told_ = false;
    bool said_ = false;
};

}  // namespace HLS
