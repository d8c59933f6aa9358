#pragma once

#include <atomic>

// The editor's cancel of an export under way (its Cancel button; a stop
// signal in the export host), asked from any thread. The exporter hears of it
// through the host: the export loop ends with kExportAborted before its next
// frame, and a progress report is answered kExportAborted. Either the stop or
// the exporter's claim that its work is done comes first, never both: an
// exporter that reports its work done (progress 1) before the stop puts its
// output in place, and one told of the stop leaves it unfinished.
namespace hostsdk {

class ExportStop {
public:
    // true when the stop came in time (also when it had come before); false
    // once the exporter has reported its work done.
    bool Request() {
        int state = kRunning;
        return state_.compare_exchange_strong(state, kStopping) || state == kStopping;
    }
    bool Requested() const { return state_.load() == kStopping; }
    // The exporter reports its work done: false when a stop came first.
    bool ClaimDone() {
        int state = kRunning;
        return state_.compare_exchange_strong(state, kDone) || state == kDone;
    }
    // The exporter has reported its work done: a stop from here on is too late.
    bool Done() const { return state_.load() == kDone; }

private:
    enum State : int { kRunning, kStopping, kDone };
    std::atomic<int> state_{kRunning};
};

}  // namespace hostsdk
