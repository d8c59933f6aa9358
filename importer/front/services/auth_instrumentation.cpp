/*
 * Writes time-stamped trace lines to a file that is created only when its folder already exists,
 * and supplies the text helpers those lines use. Open creates the file and sets the start time,
 * the prefix methods count microseconds from that time, and WriteLine joins prefix and text and
 * flushes them. Opening, writing and closing share lineLock_, which is not recursive.
 * EnsureAuthClientLog adds a second lock around the first opening, taken before lineLock_.
 */
#include "importer/front/services/auth_instrumentation.h"

#include <chrono>
#include <cinttypes>
#include <ctime>

#include "platform/os/calendar_time.h"
#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
#include "platform/os/known_folders.h"

namespace TLOG {

namespace {

// The steady clock does not jump when the system time is changed, so differences between two
// readings cannot go backwards.
std::uint64_t MonotonicNs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// A path whose access cannot be determined counts as no folder, which leaves the log closed.
bool IsFolder(const std::string& path) {
    const auto access = platform::GetAccess(path);
    return access && access->folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

std::string UtcTimeText() {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // Splits one reading into whole seconds and a remainder, so the two parts cannot disagree:
    // 1500250 microseconds give second 1 and the fraction 500250.
    const std::int64_t seconds = us / 1000000;
    std::tm parts{};
    if (!platform::UtcCalendar(seconds, parts)) return "not-a-date-time";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d.%06d", parts.tm_year + 1900,
                  kMonths[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<int>(us % 1000000));
    return text;
}

// Pads with zeros to 16 digits so that prefixes line up: 0x7F12 becomes 0000000000007F12.
std::string AddressText(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(address));
    return text;
}

std::string RedactedToken(std::string_view token) {
    // Below this length the last four characters would give away too much of it.
    constexpr std::size_t kShowTailFrom = 12;
    // An 11-character token gives "[11 chars]", and a 12-character one ending in wxyz gives "[12
    // chars, ends 'wxyz']".
    std::string text = "[" + std::to_string(token.size()) + " chars";
    if (token.size() >= kShowTailFrom) {
        text += ", ends '";
        text += token.substr(token.size() - 4);
        text += "'";
    }
    return text + "]";
}

BaseLogging::~BaseLogging() {
    // During destruction this call reaches BaseLogging's own Close, not an override in a derived
    // class.
    Close();
}

bool BaseLogging::Open(std::uint32_t processId, std::uint32_t threadId, const std::string& folder,
                       const char* category) {
    std::lock_guard<std::mutex> hold(lineLock_);
    processId_ = processId;
    threadId_ = threadId;
    folder_ = folder;
    // A log that is already open keeps its file, and the call then returns true.
    if (file_ == nullptr && !folder.empty() && IsFolder(folder)) {
        for (int i = 0; i < 10 && file_ == nullptr; ++i) {
            std::string name = std::string("threadlog_") + category + "_" +
                               std::to_string(processId) + "_" + std::to_string(threadId);
            if (i != 0) name += "_" + std::to_string(i);
            name += ".txt";
            const std::string path = JoinPath(folder, name);
            // An existing file is never reused or overwritten. The log holds URLs and
            // user names: only its owner may read it.
            std::FILE* file = platform::file::CreateNewStream(path, 0600);
            if (file == nullptr) continue;
            file_ = file;
            path_ = path;
            std::fprintf(file_,
                         "Instrumentation (%s) initialised at %s. timer started (microseconds)\n",
                         category, UtcTimeText().c_str());
            std::fflush(file_);
            // Taken after the opening line is written, so line times do not include the work of
            // creating the file.
            startNs_ = MonotonicNs();
        }
    }
    // Set on failure too, so that EnsureAuthClientLog does not search the folder again for each
    // caller. The release store pairs with the acquire load in OpenAttempted.
    attempted_.store(true, std::memory_order_release);
    return file_ != nullptr;
}

void BaseLogging::Close() {
    std::lock_guard<std::mutex> hold(lineLock_);
    if (file_ == nullptr) return;
    std::fprintf(file_, "Instrumentation shutting down at %s.\n", UtcTimeText().c_str());
    std::fclose(file_);
    // Makes a second Close do nothing and later WriteLine calls return early. path_ and attempted_
    // keep their values.
    file_ = nullptr;
}

std::string BaseLogging::LinePrefix() {
    return "[" + std::to_string((MonotonicNs() - startNs_) / 1000) + "] ";
}

// WriteLine calls this with lineLock_ held, so neither this method nor an override may call
// IsOpen, FilePath or anything else that takes that lock. 1234567 ns after opening, the number is
// 1234.
std::string BaseLogging::ObjectLinePrefix(const void* object) {
    return "[" + std::to_string((MonotonicNs() - startNs_) / 1000) + ":" + AddressText(object) +
           "] ";
}

void BaseLogging::WriteLine(const void* object, std::string_view text) {
    std::lock_guard<std::mutex> hold(lineLock_);
    if (file_ == nullptr) return;
    const std::string line = ObjectLinePrefix(object) + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushed line by line so that the lines before a crash have already left the process's
    // buffer.
    std::fflush(file_);
}

bool BaseLogging::IsOpen() {
    std::lock_guard<std::mutex> hold(lineLock_);
    return file_ != nullptr;
}

std::string BaseLogging::FilePath() {
    std::lock_guard<std::mutex> hold(lineLock_);
    return path_;
}

}  // namespace TLOG

namespace HLS {

AuthInstrumentationBase::AuthInstrumentationBase() {
    const std::string profile = platform::KnownFolderPath(platform::KnownFolder::UserProfile);
    if (!profile.empty()) logFolder_ = profile + "/Documents/HLSLogs/AuthManager";
}

bool AuthClientThreadInstrumentation::EnsureAuthClientLog(std::uint32_t processId,
                                                          std::uint32_t threadId) {
    // A second thread waits here until the first attempt is over and then gets its result. The
    // file name carries the ids of the thread that came first.
    std::lock_guard<std::mutex> hold(openLock_);
    if (OpenAttempted()) return IsOpen();
    return Open(processId, threadId, LogFolder(), "AuthClient");
}

}  // namespace HLS
