#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Tells what a program still waits for once a wait has run past its bound (a
// stop that takes longer than a second to end the work): on a thread of its
// own, after the bound, it asks what is being waited for and says it, and
// says it again each time that changes, until Finish. A thread started while
// stop signals are held keeps them held.
namespace platform {

class WaitNotice {
public:
    // What is waited for now ("" for nothing worth a word).
    using Waiting = std::function<std::string()>;
    using Say = std::function<void(const std::string& waitingFor)>;

    WaitNotice() = default;
    ~WaitNotice() { Finish(); }
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

    // Starts the timing: false when it runs or ran already (one wait is timed
    // once) or no thread could start.
    bool Start(std::chrono::milliseconds after, Waiting waiting, Say say);
    // The wait is over: nothing more is said once it returns.
    void Finish();

private:
    void Watch(std::chrono::milliseconds after);

    Waiting waiting_;
    Say say_;
    std::thread watcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
};

}  // namespace platform
