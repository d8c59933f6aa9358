#pragma once
// The sign-in trace files. A log is switched on only by the existence of its folder
// (Documents/HLSLogs/AuthManager in the user's profile); the importer never creates
// that folder. Each log is a file of its own, opened once, with one time-stamped
// line per event. Lines are written whole under the log's own lock, so several
// threads may write to one log.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace TLOG {

class BaseLogging {
public:
    BaseLogging() = default;
    virtual ~BaseLogging();
    BaseLogging(const BaseLogging&) = delete;
    BaseLogging& operator=(const BaseLogging&) = delete;

    // Tries "threadlog_<category>_<pid>_<tid>[_i].txt" for i = 0..9 in the folder (when it
    // is a folder) and takes the first name that is free. Marks the log as attempted,
    // whatever happens; true when a file is open.
    virtual bool Open(std::uint32_t processId, std::uint32_t threadId, const std::string& folder,
                      const char* category);
    // Writes the closing line and closes the file, when one is open.
    virtual void Close();
    // "[" + microseconds since opening + "] ".
    virtual std::string LinePrefix();
    // "[" + microseconds since opening + ":" + the object's address + "] ".
    virtual std::string ObjectLinePrefix(const void* object);

    // One whole line: the object prefix, the text and a flushed line end. Nothing when
    // the log is closed.
    void WriteLine(const void* object, std::string_view text);

    bool IsOpen();
    bool OpenAttempted() const { return attempted_.load(std::memory_order_acquire); }
    std::string FilePath();

protected:
    std::uint32_t processId_ = 0;
    std::uint32_t threadId_ = 0;
    std::string folder_;

private:
    std::mutex lineLock_;  // guards the file and every line written to it
    std::string path_;
    std::uint64_t startNs_ = 0;
    std::FILE* file_ = nullptr;
    std::atomic<bool> attempted_{false};
};

// The current UTC time as "2026-Dec-13 23:04:05.123456".
std::string UtcTimeText();
// An address as fixed-width upper-case hexadecimal digits, without a prefix.
std::string AddressText(const void* address);
// A token as it may appear in a log: its length and, for a token long enough that the
// rest stays secret, its last four characters. Never the token itself.
std::string RedactedToken(std::string_view token);

}  // namespace TLOG

namespace HLS {

// The folder of the sign-in logs: the user's profile + Documents/HLSLogs/AuthManager;
// "" when no profile folder is known (the logs then stay closed).
class AuthInstrumentationBase : public TLOG::BaseLogging {
public:
    AuthInstrumentationBase();
    const std::string& LogFolder() const { return logFolder_; }

private:
    std::string logFolder_;
};

// The manager's log ("AuthorityManager").
class AuthThreadInstrumentation final : public AuthInstrumentationBase {};

// The client log ("AuthClient"), opened by the first thread that needs it.
class AuthClientThreadInstrumentation final : public AuthInstrumentationBase {
public:
    // Opens the log once, under the open lock; later calls answer whether it is open.
    bool EnsureAuthClientLog(std::uint32_t processId, std::uint32_t threadId);

private:
    std::mutex openLock_;
};

}  // namespace HLS
