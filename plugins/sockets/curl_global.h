#pragma once

#include <cstdint>
#include <mutex>

namespace QXLibrary {

// Counts the live libcurl sockets of the process: the first one sets up
// libcurl's global state and the last one tears it down. Setting up and
// tearing down happen under the counter's lock, so a second first-time user
// on another thread waits until the state is ready, and a teardown can never
// overlap a new setup.
class CURLGLOBALUSERS {
public:
    using InitFunction = bool (*)();
    using CleanupFunction = void (*)();

    CURLGLOBALUSERS(InitFunction init, CleanupFunction cleanup) : init_(init), cleanup_(cleanup) {}
    CURLGLOBALUSERS(const CURLGLOBALUSERS&) = delete;
    CURLGLOBALUSERS& operator=(const CURLGLOBALUSERS&) = delete;

    // The counter tied to libcurl itself.
    static CURLGLOBALUSERS& Process();

    void Acquire();
    void Release();
    std::int32_t Users();
    std::int32_t HighMark();
    std::int32_t LowMark();
    // Whether the last setup succeeded (and the state is up).
    bool IsInitialised();

private:
    std::mutex mutex_;
    InitFunction init_;
    CleanupFunction cleanup_;
    std::int32_t users_ = 0;
    std::int32_t highMark_ = 0;
    std::int32_t lowMark_ = 0;
    bool initialised_ = false;
};

}  // namespace QXLibrary
