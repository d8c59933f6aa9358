#include "framework/transport/seekable_file_io.h"

#include <cerrno>

#include "framework/core/result_codes.h"
#include "framework/core/stringbuffer.h"
#include "platform/os/file_io.h"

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

int PermissionBits(int permission) {
    // The run-time's read and write bits say only whether the file may be
    // read and changed; who else may is the folder's rule, which is the
    // umask here. Outputs must be readable by a server that runs as
    // another user.
    int bits = 0;
    if ((permission & kReadPermission) != 0) bits |= 0444;
    if ((permission & kWritePermission) != 0) bits |= 0222;
    return bits;
}

int Open(const char16_t* longPath, int openFlags, int /*shareFlags*/, int permission,
         int* descriptor) {
    std::string path;
    if (!NativePath(longPath, &path)) return ENOENT;
    platform::file::OpenMode mode;
    mode.write = (openFlags & kWriteOnly) != 0;
    mode.create = (openFlags & kCreate) != 0;
    mode.truncate = (openFlags & kTruncate) != 0;
    mode.exclusive = (openFlags & kExclusive) != 0;
    mode.permission = PermissionBits(permission);
    // An output is never written through a link: whoever may put a link into
    // the folder could otherwise make it overwrite any file this user may.
    mode.followLink = !mode.write;
    return platform::file::Open(path, mode, descriptor);
}

std::int64_t Read(int descriptor, void* buffer, std::uint64_t count) {
    return platform::file::Read(descriptor, buffer, count);
}

std::int64_t Write(int descriptor, const void* data, std::uint64_t count) {
    return platform::file::Write(descriptor, data, count);
}

std::int64_t SeekTo(int descriptor, std::int64_t offset) {
    return platform::file::SeekTo(descriptor, offset);
}

std::int64_t Length(int descriptor) {
    return platform::file::Length(descriptor);
}

int Close(int descriptor) {
    return platform::file::Close(descriptor);
}

int CreateDirectoryWide(const char16_t* longPath) {
    std::string path;
    // "\\?\" alone is the parent of a file in the root folder.
    if (longPath != nullptr && HasLongPrefix(longPath) && longPath[4] == 0)
        path = "/";
    else if (!NativePath(longPath, &path))
        return ENOENT;
    int result = platform::file::MakeDirectory(path);
    return result == EEXIST ? kErrorAlreadyExists : result;
}

int LastError() {
    return platform::file::LastError();
}

std::int32_t CauseOf(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return KelixResult::kSocketPermissionDenied;
        case ENOSPC:
        case EDQUOT:
            return KelixResult::kSocketDiskFull;
        case ELOOP:
            return KelixResult::kSocketOutputIsLink;
        default:
            return 0;
    }
}

}  // namespace crt
}  // namespace QXLibrary
