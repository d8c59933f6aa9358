#pragma once
// While a call the host waits on runs long (an open against a silent server, a frame that
// does not come), says on a stream what it waits for and how long it will wait: first after
// `first`, then every `every`, until the wait ends.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace importhost {

class WaitNotice {
public:
    WaitNotice(std::FILE* out, std::chrono::milliseconds first, std::chrono::milliseconds every);
    ~WaitNotice();
    WaitNotice(const WaitNotice&) = delete;
    WaitNotice& operator=(const WaitNotice&) = delete;

    // A wait begins: `what` is what it waits for ("the importer to open URL"), `limit` how
    // long it will wait ("it gives up after 60 s"). A wait begun while another runs
    // replaces it.
    void Begin(std::string what, std::string limit);
    // The wait ended: nothing more is said of it.
    void End();

    // Begin on construction, End on destruction.
    class Scope {
    public:
        Scope(WaitNotice& notice, std::string what, std::string limit) : notice_(notice) {
            notice_.Begin(std::move(what), std::move(limit));
        }
        ~Scope() { notice_.End(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        WaitNotice& notice_;
    };

private:
    using Clock = std::chrono::steady_clock;
    void Run();

    std::FILE* out_;
    const std::chrono::milliseconds first_;
    const std::chrono::milliseconds every_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool waiting_ = false;
    bool stopping_ = false;
    unsigned long generation_ = 0;
    std::string what_;
    std::string limit_;
    Clock::time_point began_;
    std::thread thread_;
};

}  // namespace importhost
