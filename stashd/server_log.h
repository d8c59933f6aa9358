#pragma once
// The cache server's log: records with a severity, written to a replaceable sink.
// The program's start-up installs the sink that writes its log files; until then
// records at info level and above go to standard error. Tests install a capturing sink.

#include <functional>
#include <sstream>
#include <string>

namespace KRVD {

enum class Severity { trace = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };

using LogSink = std::function<void(Severity, const std::string&)>;

// Installs a sink (an empty one restores the default) and the lowest severity passed to it.
void SetLogSink(LogSink sink, Severity minimum = Severity::trace);
// Changes the lowest severity passed to the installed sink.
void SetLogMinimum(Severity minimum);
bool LogEnabled(Severity severity);
void WriteLog(Severity severity, const std::string& text);

// Collects one record; writes it when destroyed.
class LogRecord {
public:
    explicit LogRecord(Severity severity) : severity_(severity) {}
    ~LogRecord() { WriteLog(severity_, stream_.str()); }
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    template <typename T>
    LogRecord& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    Severity severity_;
    std::ostringstream stream_;
};

}  // namespace KRVD

// Formats and writes a record only when its severity passes; safe in an unbraced if.
#define KRVD_LOG(sev)                                                                     \
    for (bool krvd_log_once_ = ::KRVD::LogEnabled(::KRVD::Severity::sev); krvd_log_once_; \
         krvd_log_once_ = false)                                                          \
    ::KRVD::LogRecord(::KRVD::Severity::sev)
