/*
 * Prints the notices from one background thread, which runs as long as the object does. Begin and
 * End change only the state under lock_ and wake that thread. Both raise generation_, so Run can
 * tell that the wait it is timing was ended or replaced.
 */
#include "hosts/importhost/progress/wait_notice.h"

namespace importhost {

WaitNotice::WaitNotice(std::FILE* out, std::chrono::milliseconds first,
                       std::chrono::milliseconds every)
    : out_(out), first_(first), every_(every), thread_([this] { Run(); }) {}

WaitNotice::~WaitNotice() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WaitNotice::Begin(std::string what, std::string limit) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        what_ = std::move(what);
        limit_ = std::move(limit);
        began_ = Clock::now();
        waiting_ = true;
        ++generation_;
    }
    wake_.notify_all();
}

void WaitNotice::End() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        waiting_ = false;
        ++generation_;
    }
    wake_.notify_all();
}

void WaitNotice::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
        if (!waiting_) {
            wake_.wait(guard, [this] { return stopping_ || waiting_; });
            continue;
        }
        const unsigned long generation = generation_;
        Clock::time_point next = began_ + first_;
        while (!stopping_ && generation == generation_) {
            // True means the wait ended, was replaced or the object is going away, so nothing is
            // printed; false means the due time came first.
            if (wake_.wait_until(guard, next, [&] { return stopping_ || generation != generation_; }))
                break;
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began_).count();
            std::fprintf(out_, "importhost: waiting %lld s so far for %s (%s)\n",
                         static_cast<long long>(seconds), what_.c_str(), limit_.c_str());
            std::fflush(out_);
            // Counted from the last due time, not from now, so printing adds no drift: 50 ms and
            // 100 ms give 50, 150, 250.
            next += every_;
        }
    }
}

}  // namespace importhost
