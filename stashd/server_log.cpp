/*
 * Passes log records to one process-wide sink, or to std::clog while none is installed. LogEnabled
 * reads an atomic threshold without the lock; WriteLog does no filtering itself, so the threshold
 * works only for callers that ask LogEnabled first, as KRVD_LOG does.
 */
#include "stashd/server_log.h"

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>

namespace KRVD {

namespace {

const char* const kNames[] = {"trace", "debug", "info", "warning", "error", "fatal"};

struct LogState {
    std::mutex lock;
    std::shared_ptr<const LogSink> sink;
    std::atomic<int> minimum{static_cast<int>(Severity::info)};
};

LogState& State() {
    static LogState state;
    return state;
}

void DefaultSink(Severity severity, const std::string& text) {
    std::clog << "[" << kNames[static_cast<int>(severity)] << "]: " << text << '\n';
}

}  // namespace

void SetLogSink(LogSink sink, Severity minimum) {
    LogState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (sink) {
        state.sink = std::make_shared<const LogSink>(std::move(sink));
        state.minimum = static_cast<int>(minimum);
    } else {
        // An empty sink ignores the minimum passed in and goes back to info.
        state.sink.reset();
        state.minimum = static_cast<int>(Severity::info);
    }
}

void SetLogMinimum(Severity minimum) {
    State().minimum = static_cast<int>(minimum);
}

bool LogEnabled(Severity severity) {
    return static_cast<int>(severity) >= State().minimum.load(std::memory_order_relaxed);
}

void WriteLog(Severity severity, const std::string& text) {
    LogState& state = State();
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Copying the pointer keeps the sink alive if SetLogSink replaces it meanwhile, and
        // calling it after the lock is released lets a sink log or install another without
        // deadlock.
        sink = state.sink;
    }
    if (sink) {
        (*sink)(severity, text);
    } else {
        DefaultSink(severity, text);
    }
}

}  // namespace KRVD
