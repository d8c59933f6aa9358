#include "framework/transport/seekable_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "framework/core/stringbuffer.h"

namespace QXLibrary {
namespace crt {

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// "\\?\" as written by the long-path rule.
bool HasLongPrefix(const char16_t* p) {
    return p[0] == u'\\' && p[1] == u'\\' && p[2] == u'?' && p[3] == u'\\';
}

bool HasUncMarker(const char16_t* p) {
    return p[0] == u'U' && p[1] == u'N' && p[2] == u'C' && IsSeparator(p[3]);
}

std::size_t Clamp(std::uint64_t count) {
    return count > static_cast<std::uint64_t>(INT32_MAX) ? static_cast<std::size_t>(INT32_MAX)
                                                         : static_cast<std::size_t>(count);
}

}  // namespace

bool NativePath(const char16_t* longPath, std::string* native) {
    if (longPath == nullptr || !HasLongPrefix(longPath)) return false;
    const char16_t* rest = longPath + 4;
    STRINGBUFFER text;
    if (HasUncMarker(rest)) {
        // "\\?\UNC\server\share" names "//server/share".
        rest += 4;
        if (!text.AppendText("//")) return false;
    } else if (!IsSeparator(rest[0])) {
        return false;  // relative, or a drive letter: no such thing here
    }
    std::u16string units(rest);
    for (char16_t& unit : units)
        if (unit == u'\\') unit = u'/';
    if (!text.AppendWide(units.data(), units.size())) return false;
    if (!text.AppendNul()) return false;
    if (native != nullptr) *native = text.CStr();
    return text.CStr()[0] == '/';
}

int Open(const char16_t* longPath, int openFlags, int /*shareFlags*/, int permission,
         int* descriptor) {
    std::string path;
    if (!NativePath(longPath, &path)) return ENOENT;
    int flags = O_CLOEXEC;
    flags |= (openFlags & kWriteOnly) != 0 ? O_WRONLY : O_RDONLY;
    if ((openFlags & kCreate) != 0) flags |= O_CREAT;
    if ((openFlags & kTruncate) != 0) flags |= O_TRUNC;
    int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permission));
    if (fd < 0) return errno;
    // A folder is not a file, as the run-time's open says too.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    if (descriptor != nullptr) *descriptor = fd;
    return 0;
}

std::int64_t Read(int descriptor, void* buffer, std::uint64_t count) {
    for (;;) {
        ssize_t n = ::read(descriptor, buffer, Clamp(count));
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t Write(int descriptor, const void* data, std::uint64_t count) {
    for (;;) {
        ssize_t n = ::write(descriptor, data, Clamp(count));
        if (n >= 0 || errno != EINTR) return n;
    }
}

std::int64_t SeekTo(int descriptor, std::int64_t offset) {
    return ::lseek(descriptor, static_cast<off_t>(offset), SEEK_SET);
}

std::int64_t Length(int descriptor) {
    struct stat st;
    if (::fstat(descriptor, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

int Close(int descriptor) {
    return ::close(descriptor);
}

int CreateDirectoryWide(const char16_t* longPath) {
    std::string path;
    // "\\?\" alone is the parent of a file in the root folder.
    if (longPath != nullptr && HasLongPrefix(longPath) && longPath[4] == 0)
        path = "/";
    else if (!NativePath(longPath, &path))
        return ENOENT;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    return errno == EEXIST ? kErrorAlreadyExists : errno;
}

int LastError() {
    return errno;
}

}  // namespace crt
}  // namespace QXLibrary
