/*
 * Opens, measures, seeks and closes the file behind a "file" URL, as the common base of a reader
 * and a writer. Open takes the socket lock, closes what was open and calls OpenUrl, which gets the
 * options checked, builds the long-path name, lets a writer make missing folders, opens the
 * descriptor and, for a reader, measures the file. The write-only bit of openFlags_ decides which
 * side an object is on. lastError_ carries the system error from the failing step to OpenFailure,
 * which turns it into a result code and a text. OpenUrl, SeekTo and CloseFile take no lock
 * themselves.
 */
#include "framework/transport/seekable_file_handler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "framework/core/result_codes.h"
#include "framework/core/text_util.h"
#include "framework/transport/output_target.h"
#include "framework/transport/seekable_file_io.h"
#include "framework/transport/seekable_file_log.h"
#include "platform/os/file_io.h"
#include "platform/os/thread.h"

namespace QXLibrary {

namespace {

// Options that may be given once.
enum SeenOption : unsigned {
    // Each option has its own bit, so one unsigned records what was given and ParseOptions can
    // test timeout and headroom together.
    kSeenFileMode = 1u << 0,
    kSeenTimeout = 1u << 1,
    kSeenHeadroom = 1u << 2,
    kSeenBufferBytes = 1u << 3,
    kSeenBufferCount = 1u << 4,
    kSeenThrottleDelay = 1u << 5,
    kSeenThrottleBytes = 1u << 6,
};

// A ':' is part of a name here ("a:b.m3u8"), as for the system: no folder
// "a" is made for it.
bool IsFolderSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Position of the last "/" or "\", or npos.
std::size_t LastSeparator(const std::u16string& text) {
    // i runs one ahead of the index because the type is unsigned: an empty text skips the loop
    // instead of wrapping. For "\\?\/a/b" the result is 6.
    for (std::size_t i = text.size(); i > 0; --i)
        if (IsFolderSeparator(text[i - 1])) return i - 1;
    return std::u16string::npos;
}

bool ReadDigits(const char* value, std::uint64_t* out) {
    return ParseByteCount(value, out, false);
}
bool ReadSize(const char* value, std::uint64_t* out) {
    return ParseByteCount(value, out, true);
}

// Marks an option as given and refuses it the second time: with seen at 0, timeout (bit 2) sets
// seen to 2 and passes; a repeat finds the bit set and fails.
bool Once(unsigned* seen, unsigned bit) {
    if ((*seen & bit) != 0) return false;
    *seen |= bit;
    return true;
}

}  // namespace

SEEKABLEFILEHANDLER::SEEKABLEFILEHANDLER(int openFlags, int createFlags, int shareFlags)
    : openFlags_(openFlags), createFlags_(createFlags), shareFlags_(shareFlags) {
    ResetDefaults();
}

SEEKABLEFILEHANDLER::~SEEKABLEFILEHANDLER() {
    if (descriptor_ >= 0) crt::Close(descriptor_);
}

bool SEEKABLEFILEHANDLER::IsReader() const {
    return (openFlags_ & crt::kWriteOnly) == 0;
}

// Hands out a copy, so OpenFile can change the separators without touching path_.
std::u16string SEEKABLEFILEHANDLER::LongPath() const {
    return path_.Count() > 0 ? std::u16string(path_.CStr()) : std::u16string();
}

// Leaves lastError_, failureText_ and log_ alone: a failed open is still explained after the
// reset, and an attached log survives closing and reopening. The descriptor is not closed here, so
// CloseAndReset does that first.
void SEEKABLEFILEHANDLER::ResetDefaults() {
    open_ = false;
    createMissingDirs_ = true;
    createNew_ = false;
    growing_ = synchronous_ = dump_ = false;
    timeout_ = headroom_ = 0;
    fileLength_ = readLimit_ = position_ = transferred_ = 0;
    writeBufferBytes_ = kWriteBufferBytes;
    writeBufferCount_ = kWriteBufferCount;
    throttleDelay_ = throttleBytes_ = pacedBytes_ = 0;
    drain_ = endOfFile_ = false;
}

void SEEKABLEFILEHANDLER::Log(const char* format, ...) {
    if (log_ == nullptr) return;
    char message[1024];
    // A message longer than 1023 characters is cut, not refused; vsnprintf still terminates it.
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char identification[64];
    std::snprintf(identification, sizeof identification, "%s@%p", LogName(),
                  static_cast<const void*>(this));
    log_->WriteLine(identification, message);
}

// Sleeps once pacedBytes_ has reached throttleBytes_, then counts from 0 again. With a delay of 50
// and 65536 bytes, a count of 65535 returns at once and 65536 pauses for 50 ms. A delay without
// throttlebytes leaves the threshold at 0, so every call pauses.
void SEEKABLEFILEHANDLER::Pace(const char* warning) {
    if (throttleDelay_ == 0 || pacedBytes_ < throttleBytes_) return;
    if (warning != nullptr) Log("%s", warning);
    platform::SleepMilliseconds(static_cast<unsigned>(throttleDelay_));
    pacedBytes_ = 0;
}

// Applies one option; false makes ParseOptions reject the whole URL. That covers unknown names,
// options of the other side, bad values and repeats of those that have a bit in seen. The names
// dump, createmissingdirs and createnew have no bit, so they may be repeated.
bool SEEKABLEFILEHANDLER::ApplyOption(const char* name, const char* value, unsigned* seen) {
    const bool reader = IsReader();
    std::uint64_t number = 0;
    if (std::strcmp(name, "dump") == 0) {
        if (!reader) return false;
        dump_ = true;
        return true;
    }
    if (std::strcmp(name, "createmissingdirs") == 0)
        return !reader && ParseBool(value, &createMissingDirs_);
    if (std::strcmp(name, "createnew") == 0) return !reader && ParseBool(value, &createNew_);
    if (std::strcmp(name, "filemode") == 0) {
        // One bit covers the three modes, so growing and synchronous cannot both be set by one
        // URL.
        if (!Once(seen, kSeenFileMode) || value == nullptr) return false;
        if (std::strcmp(value, "growing") == 0) {
            growing_ = true;
        } else if (std::strcmp(value, "synchronous") == 0) {
            synchronous_ = true;
        } else if (std::strcmp(value, "normal") != 0) {
            return false;
        }
        return true;
    }
    struct Numeric {
        const char* name;
        unsigned bit;
        bool size;
        std::uint64_t minimum;
        std::uint64_t* target;
    } numerics[] = {
        {"timeout", kSeenTimeout, false, 1, &timeout_},
        {"headroom", kSeenHeadroom, true, 0, &headroom_},
        {"writebufferbytes", kSeenBufferBytes, true, 1, &writeBufferBytes_},
        {"writebuffercount", kSeenBufferCount, false, 1, &writeBufferCount_},
        {"throttledelay", kSeenThrottleDelay, false, 1, &throttleDelay_},
        {"throttlebytes", kSeenThrottleBytes, true, 0, &throttleBytes_},
    };
    for (const Numeric& n : numerics) {
        if (std::strcmp(name, n.name) != 0) continue;
        if (!Once(seen, n.bit)) return false;
        // The value goes into number first, so a malformed or too small one leaves the target
        // field as it was.
        if (!(n.size ? ReadSize(value, &number) : ReadDigits(value, &number))) return false;
        if (number < n.minimum) return false;
        *n.target = number;
        return true;
    }
    return false;
}

// Returns the text unchanged to accept the options, or null to refuse them. The buffer limit is
// checked by division because a product of two 64-bit values could wrap: with 4 buffers each may
// have up to 268435456 bytes, and a count above the limit gives 0, which refuses every size of 1
// or more.
char* SEEKABLEFILEHANDLER::ParseOptions(char* text) {
    // The buffer, throttle and dump settings are not reset here; they have their defaults from the
    // CloseFile that Open runs before OpenUrl.
    createMissingDirs_ = true;
    createNew_ = false;
    growing_ = synchronous_ = false;
    timeout_ = headroom_ = 0;
    unsigned seen = 0;
    for (std::int32_t i = 0; i < GetOptionCount(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        GetOption(i, &name, &value);
        if (name == nullptr || !ApplyOption(name, value, &seen)) return nullptr;
        // The mode decides which options may follow, so it comes first.
        if (!growing_ && (seen & (kSeenTimeout | kSeenHeadroom)) != 0) return nullptr;
        if ((growing_ && !IsReader()) || (synchronous_ && IsReader())) return nullptr;
        // Repeated after each option, so the defaults hold when filemode comes last. The seen
        // bits, not the values, tell whether an option was given, so an explicit headroom of 0 is
        // kept.
        if (growing_) {
            if ((seen & kSeenTimeout) == 0) timeout_ = kGrowingTimeoutSeconds;
            if ((seen & kSeenHeadroom) == 0) headroom_ = kGrowingHeadroom;
        }
    }
    // A writer reserves all its buffers when it opens: a URL may not ask for
    // more than kMostWriteBufferTotal bytes of them.
    if (writeBufferCount_ == 0 || writeBufferBytes_ > kMostWriteBufferTotal / writeBufferCount_)
        return nullptr;
    return text;
}

// Tries the folder itself first, so an existing tree costs one call. On any error it goes up one
// level, makes the parent the same way and tries again: for "/a/b" with neither there, "/a/b"
// fails, "/a" is made, then "/a/b" succeeds.
bool SEEKABLEFILEHANDLER::CreateFolders(const std::u16string& folder, int* error) {
    int made = crt::CreateDirectoryWide(folder.c_str());
    if (made == 0 || made == crt::kErrorAlreadyExists) return true;
    std::size_t cut = LastSeparator(folder);
    if (cut != std::u16string::npos && cut != 0) {
        // The parent first; its own error stands when it cannot be made.
        if (!CreateFolders(folder.substr(0, cut), error)) return false;
        // A folder that another process made in the meantime counts as made, too.
        made = crt::CreateDirectoryWide(folder.c_str());
        if (made == 0 || made == crt::kErrorAlreadyExists) return true;
    }
    *error = made;
    return false;
}

// Reads the path from the URL, not from path_, because CloseAndReset has cleared path_ by the time
// a failed open gets here. Without a system error the text stays empty.
std::int32_t SEEKABLEFILEHANDLER::OpenFailure() {
    const char* path = GetPath();
    if (*path != 0 && lastError_ != 0) {
        // Another account's folder or link where the file goes is named with its owner.
        failureText_ =
            QXLibrary::NamedWithOwner(path) + ": " + platform::file::ErrorText(lastError_);
    }
    const std::int32_t cause = crt::CauseOf(lastError_);
    // A reader follows links: its ELOOP is a loop of them, not a refusal.
    if (cause == KelixResult::kSocketOutputIsLink && IsReader())
        return KelixResult::kSocketOpenFailed;
    return cause != 0 ? cause : KelixResult::kSocketOpenFailed;
}

std::string SEEKABLEFILEHANDLER::FailureText() {
    CriticalSectionGuard hold(socketLock_);
    return failureText_;
}

std::int32_t SEEKABLEFILEHANDLER::OpenUrl(const char* url) {
    path_.Clear();
    lastError_ = 0;
    failureText_.clear();
    // With a previous length of 0, the first RefreshLength cannot take the file for one that
    // shrank.
    fileLength_ = readLimit_ = 0;
    if (!Parse(url)) {
        // The URL as given: it names the file the user meant, and the cause.
        failureText_ = std::string(url != nullptr ? url : "") + ": " + ParseFailure();
        return KelixResult::kSocketOpenFailed;
    }

    // Two leading separators mean a share. Its first one is dropped because the UNC prefix stands
    // in for it: "//server/share" becomes "\\?\UNC/server/share", while "/x/out.mxf" becomes
    // "\\?\/x/out.mxf".
    const char* decoded = GetPath();
    const bool share =
        (decoded[0] == '/' || decoded[0] == '\\') && (decoded[1] == '/' || decoded[1] == '\\');
    if (!path_.AppendText(share ? u"\\\\?\\UNC" : u"\\\\?\\") ||
        !path_.AppendUtf8(share ? decoded + 1 : decoded,
                          TextLength(share ? decoded + 1 : decoded)) ||
        !path_.AppendNul()) {
        path_.Clear();
        return KelixResult::kSocketOpenFailed;
    }

    if (!IsReader() && createMissingDirs_) {
        std::u16string longPath = LongPath();
        std::size_t cut = LastSeparator(longPath);
        if (cut != std::u16string::npos && cut != 0 &&
            !CreateFolders(longPath.substr(0, cut), &lastError_))
            return OpenFailure();
    }

    Log("SFH: Fetching initial file length.");
    bool opened = OpenFile(false) && (!IsReader() || RefreshLength());
    if (opened) return KelixResult::kOk;
    // lastError_ outlives this reset, so OpenFailure can still name the cause.
    CloseAndReset();
    return OpenFailure();
}

// Any old descriptor is closed first, so a failed reopen leaves none open. position_ is not
// changed, though the new descriptor starts at the beginning of the file.
bool SEEKABLEFILEHANDLER::OpenFile(bool reopen) {
    if (descriptor_ >= 0) {
        crt::Close(descriptor_);
        descriptor_ = -1;
    }
    open_ = false;
    std::u16string name = LongPath();
    for (char16_t& unit : name)
        if (unit == u'/') unit = u'\\';
    // Creation, truncation and createnew apply to the first open only; on a reopen they could
    // empty the file or refuse it because it exists.
    int flags = openFlags_ | (reopen ? 0 : createFlags_);
    if (!reopen && createNew_) flags |= crt::kExclusive;
    int fd = -1;
    lastError_ = crt::Open(name.c_str(), flags, shareFlags_, crt::kReadWritePermission, &fd);
    open_ = lastError_ == 0;
    descriptor_ = open_ ? fd : -1;
    drain_ = endOfFile_ = false;
    return open_;
}

std::int64_t SEEKABLEFILEHANDLER::QueryLength() {
    return crt::Length(descriptor_);
}

bool SEEKABLEFILEHANDLER::RefreshLength() {
    if (!open_) return false;
    const std::int64_t previous = fileLength_;
    const std::int64_t length = QueryLength();
    if (length < 0) {
        // An unknown length is a failure, not a file that shrank to nothing.
        lastError_ = crt::LastError();
        Log("SFH: ERROR: _filelengthi64() failed. errno is %d", lastError_);
        return false;
    }
    fileLength_ = length;
    if (length < previous) {
        Log("SFH: WARNING: file bytes has dropped to %lld", static_cast<long long>(length));
        // A drop within the headroom leaves position and limit alone: with headroom 32768, going
        // from 100000 to 90000 keeps the limit at 67232. A drop to 50000 is larger than the
        // headroom and moves both to 50000.
        if (previous - length > static_cast<std::int64_t>(headroom_)) {
            position_ = length;
            readLimit_ = length;
        }
        // Set by a drop of any size; later growth does not clear it here, but OpenFile does.
        drain_ = true;
        return true;
    }
    const auto room = static_cast<std::int64_t>(headroom_);
    // Keeps reading the headroom behind the end: 100000 bytes with headroom 32768 give 67232, and
    // 20000 bytes give 0 rather than a negative limit. Without headroom the limit is the length.
    readLimit_ = length > room ? length - room : 0;
    if (length == previous)
        Log("SFH: file bytes is still %lld", static_cast<long long>(length));
    else
        Log("SFH: file bytes has grown to %lld. Reading to %lld", static_cast<long long>(length),
            static_cast<long long>(readLimit_));
    return true;
}

std::int32_t SEEKABLEFILEHANDLER::SeekTo(std::int64_t offset) {
    if (!open_ || growing_) return KelixResult::kSocketSeekFailed;
    // The range is checked before the descriptor moves, and the limit itself is a valid target. A
    // failure here keeps position_ but marks the end of the file.
    if (offset < 0 || offset > readLimit_ || crt::SeekTo(descriptor_, offset) != offset) {
        endOfFile_ = true;
        return KelixResult::kSocketSeekFailed;
    }
    position_ = offset;
    endOfFile_ = false;
    return KelixResult::kOk;
}

void SEEKABLEFILEHANDLER::CloseAndReset() {
    if (descriptor_ >= 0) {
        Log("SFH: Closing file descriptor.");
        crt::Close(descriptor_);
        descriptor_ = -1;
    }
    path_.Clear();
    ResetDefaults();
}

std::int32_t SEEKABLEFILEHANDLER::CloseFile() {
    CloseAndReset();
    return KelixResult::kOk;
}

std::int32_t SEEKABLEFILEHANDLER::Open(const char* url) {
    CriticalSectionGuard hold(socketLock_);
    Log("SFH: Opening url '%s'", url != nullptr ? url : "");
    // CloseFile rather than Close, which would take the lock again. The old file is closed even
    // when the new URL turns out to be bad.
    CloseFile();
    std::int32_t result = OpenUrl(url);
    if (result != KelixResult::kOk) Log("SFH: ERROR: Open failed. RC=0x%08X", result);
    return result;
}

std::int32_t SEEKABLEFILEHANDLER::Recv(void*, std::uint64_t, std::uint64_t*) {
    CriticalSectionGuard hold(socketLock_);
    Log("SFH: ERRROR: Base class ::recv() called.");
    return KelixResult::kSocketRecvFailed;
}

std::int32_t SEEKABLEFILEHANDLER::Close() {
    CriticalSectionGuard hold(socketLock_);
    return CloseFile();
}

std::int32_t SEEKABLEFILEHANDLER::Seek(std::int64_t position) {
    CriticalSectionGuard hold(socketLock_);
    if (!open_) return KelixResult::kSocketSeekFailed;
    return SeekTo(position);
}

// Answers from the tracked position_ without asking the system; a null pointer just tests whether
// the file is open.
std::int32_t SEEKABLEFILEHANDLER::Tell(std::int64_t* position) {
    CriticalSectionGuard hold(socketLock_);
    if (!open_) return KelixResult::kSocketTellFailed;
    if (position != nullptr) *position = position_;
    return KelixResult::kOk;
}

bool SEEKABLEFILEHANDLER::Query(std::uint32_t kind) {
    const bool reader = IsReader();
    switch (kind) {
        case kSocketQueryGrowing:
            return open_ && growing_;
        case kSocketQueryReceiver:
            return open_ && reader;
        case kSocketQuerySender:
        case kSocketQueryKind11:
        case kSocketQueryKind12:
            return open_ && !reader;
        // Matches SeekTo, which refuses to move in a growing file.
        case kSocketQueryRewindable:
            return open_ && !growing_;
        case kSocketQueryOpen:
            return open_;
        case kSocketQueryFile:
            return true;
        case kSocketQueryDump:
            return dump_;
        default:
            return false;
    }
}

bool SEEKABLEFILEHANDLER::SetOption(int kind, std::uint64_t value) {
    if (kind != kSocketOptionLog) return false;
    // The log is borrowed: it is not deleted here or in the destructor, so it must live until it
    // is detached or this object is gone.
    log_ = reinterpret_cast<SEEKABLEFILELOG*>(static_cast<std::uintptr_t>(value));
    return true;
}

}  // namespace QXLibrary
