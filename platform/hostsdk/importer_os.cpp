/*
 * Provides operating-system services on Linux: text conversion, opening, checking, touching and
 * reading files, alerts and console input. Paths arrive as UTF-16, possibly null, and become UTF-8
 * before a system call sees them; the functions that open files share one helper that accepts
 * regular files only. Alerts go to a hook guarded by a mutex, or to standard error when none is
 * set.
 */
#include "platform/hostsdk/importer_os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace hostsdk {

std::string Utf8Of(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair and steps past its second half: D83D DE00 becomes 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

std::string NativePath(const char16_t* path) {
    return Utf8Of(path != nullptr ? path : u"");
}

// Opens a regular file without waiting: a FIFO would hold the open (and a read)
// until something writes to it, for ever when nothing does; a device or a folder
// is no file the host names either. -1 for those.
int OpenRegularFile(const std::string& native, int flags) {
    const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // Tests the opened descriptor rather than the path, so the file checked is the one returned
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if ((flags & O_PATH) != 0) return fd;  // a handle without rights has no status flags
    // O_NONBLOCK was needed only for the open; clearing it gives callers an ordinary blocking
    // descriptor.
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::mutex alertLock;
AlertHook alertHook;

}  // namespace

std::int64_t OpenHostFile(const char16_t* path, std::int32_t accessMode) {
    const std::string native = NativePath(path);
    if (native.empty()) return kInvalidFileHandle;
    // Mode 0 reads, 1 writes without creating or truncating, and any other value gives an O_PATH
    // descriptor, which cannot read or write the content.
    const int flags = accessMode == 0 ? O_RDONLY : accessMode == 1 ? O_WRONLY : O_PATH;
    const int fd = OpenRegularFile(native, flags);
    return fd < 0 ? kInvalidFileHandle : fd;
}

std::string HostFileProblem(const char16_t* path) {
    const std::string native = NativePath(path);
    struct stat st {};
    // This check comes first because OpenRegularFile returns the same -1 for a folder or a device
    // and does not say why.
    if (::stat(native.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    const int fd = OpenRegularFile(native, O_RDONLY);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "";
}

void CloseHostFile(std::int64_t handle) {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

bool TouchFile(const char16_t* path) {
    const std::string native = NativePath(path);
    // Null times set both access and modification time to now; a missing file is not created.
    return !native.empty() && ::utimensat(AT_FDCWD, native.c_str(), nullptr, 0) == 0;
}

// An empty file gives true with an empty line, and opened tells a failed open from a failed read.
// A line longer than maxBytes is cut there and still counts as success.
bool ReadFirstLine(const char16_t* path, std::string& line, bool* opened, std::size_t maxBytes) {
    line.clear();
    const std::string native = NativePath(path);
    const int fd = native.empty() ? -1 : OpenRegularFile(native, O_RDONLY);
    if (opened != nullptr) *opened = fd >= 0;
    if (fd < 0) return false;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        bool ended = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                ended = true;
                break;
            }
            if (line.size() < maxBytes) line.push_back(buffer[i]);
        }
        if (ended || line.size() >= maxBytes) break;
    }
    ::close(fd);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return ok;
}

void ShowAlert(const char16_t* title, const char16_t* text) {
    std::lock_guard<std::mutex> guard(alertLock);
    const std::u16string t = title != nullptr ? title : u"";
    const std::u16string m = text != nullptr ? text : u"";
    // The hook runs with alertLock held, so it must not call ShowAlert or SetAlertHook.
    if (alertHook) {
        alertHook(t, m);
        return;
    }
    std::fprintf(stderr, "[%s] %s\n", Utf8Of(t).c_str(), Utf8Of(m).c_str());
}

void SetAlertHook(AlertHook hook) {
    std::lock_guard<std::mutex> guard(alertLock);
    alertHook = std::move(hook);
}

void NameHostProgram(const std::string& path) {
    ::setenv("KELIX_HOST_PROGRAM", path.c_str(), 1);
}

void OpenConsole() {
    // Must run before anything else uses stdout, as setvbuf requires.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

void WaitForConsoleLine(const char* prompt, std::size_t maxChars) {
    std::fputs(prompt, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    // Characters past maxChars stay in stdin for the next reader; a maxChars of 0 does not wait.
    for (std::size_t n = 0; n < maxChars; ++n) {
        const int c = std::fgetc(stdin);
        if (c == EOF || c == '\n') break;
    }
}

}  // namespace hostsdk
