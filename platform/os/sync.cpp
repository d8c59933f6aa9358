#include "platform/os/sync.h"

namespace platform {

void RecursiveSection::Initialise() {
    if (live_) return;
    new (storage_) std::recursive_mutex();
    live_ = true;
}

void RecursiveSection::Delete() {
    if (!live_) return;
    Lock()->~recursive_mutex();
    live_ = false;
}

void RecursiveSection::Enter() {
    if (live_) Lock()->lock();
}

void RecursiveSection::Leave() {
    if (live_) Lock()->unlock();
}

bool RecursiveSection::TryEnter() {
    return live_ && Lock()->try_lock();
}

void PulseMonitor::WaitStep() {
    // The caller already holds the mutex: adopt it for the wait and hand it
    // back still held.
    std::unique_lock<std::mutex> hold(mutex_, std::adopt_lock);
    event_.wait_for(hold, step_);
    hold.release();
}

}  // namespace platform
