/*
 * Collects log lines in memory for as long as an object lives, so that a test can search, count or
 * clear them. The constructor installs a sink that appends each line with its severity. Sink and
 * queries take the same mutex, so another thread may log while the test reads.
 */
#pragma once
// Captures the server log for a test and restores the default sink afterwards.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "stashd/server_log.h"

namespace KRVD::testing {

class LogCapture {
public:
    LogCapture() {
        // The sink holds `this`, so the object must outlive every call to it; the destructor takes
        // the sink out before the members go.
        SetLogSink([this](Severity s, const std::string& text) {
            std::lock_guard<std::mutex> g(lock_);
            lines_.push_back({s, text});
        });
    }
    ~LogCapture() { SetLogSink(nullptr); }

    // Looks within single lines, so a text spread over two is not found.
    bool Contains(const std::string& part) const {
        std::lock_guard<std::mutex> g(lock_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const auto& l) { return l.second.find(part) != std::string::npos; });
    }
    bool Contains(Severity s, const std::string& part) const {
        std::lock_guard<std::mutex> g(lock_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) {
            return l.first == s && l.second.find(part) != std::string::npos;
        });
    }
    // Lines of severity `s` or graver.
    std::size_t CountFrom(Severity s) const {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(),
                                                      [&](const auto& l) { return l.first >= s; }));
    }
    std::string All() const {
        std::lock_guard<std::mutex> g(lock_);
        std::string out;
        for (const auto& l : lines_) out += l.second + "\n";
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<Severity, std::string>> lines_;
};

}  // namespace KRVD::testing
