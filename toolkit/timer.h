#pragma once

#include <chrono>
#include <cstdint>

namespace TK {

// A stopwatch over the steady high-resolution clock; Divisor names the unit
// of ElapsedUnits (1000000 microseconds, 1000 milliseconds).
template <uint64_t Divisor>
class Timer {
public:
    void Start() {
        start_ = Clock::now();
        started_ = true;
    }
    bool IsStarted() const { return started_; }
    // Seconds since Start, 0 when never started; reading does not stop it.
    double Elapsed() const {
        if (!started_) return 0.0;
        return std::chrono::duration<double>(Clock::now() - start_).count();
    }
    uint64_t ElapsedUnits() const {
        if (!started_) return 0;
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
        return static_cast<uint64_t>(ns) / (1000000000ull / Divisor);
    }

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start_{};
    bool started_ = false;
};

using MicrosecondTimer = Timer<1000000>;
using MillisecondTimer = Timer<1000>;

}  // namespace TK
