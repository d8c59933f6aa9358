#pragma once

#include <cstdint>
#include <string>

namespace QXLibrary {

// The C run-time file calls of the file sockets, in the shape the sockets use
// them: flags are the run-time's own values, paths are UTF-16 in the long-path
// form ("\\?\" + path, "\\?\UNC" + share path). Only long-path names open;
// anything else counts as a missing path, so a relative name never resolves
// against the current folder.
namespace crt {

// Open flags.
constexpr int kWriteOnly = 0x0001;
constexpr int kCreate = 0x0100;
constexpr int kTruncate = 0x0200;
constexpr int kExclusive = 0x0400;  // with kCreate: only a new file
constexpr int kBinary = 0x8000;
// Share flags: there are no share modes here, every file is shared.
constexpr int kShareDenyWrite = 0x20;
constexpr int kShareDenyNone = 0x40;
// The permission argument: read and write allowed.
constexpr int kReadPermission = 256;
constexpr int kWritePermission = 128;
constexpr int kReadWritePermission = kReadPermission | kWritePermission;

// The error numbers CreateDirectoryWide reports beside errno values.
constexpr int kErrorAlreadyExists = 183;

// The native path of a long-path name, or false when the name is not an
// absolute long-path name ("\\?\" followed by an absolute path, or "\\?\UNC"
// followed by a share path). "\" and "/" both separate.
bool NativePath(const char16_t* longPath, std::string* native);

// The mode bits of a created file for a permission argument: read and write
// for everyone, less the process umask (0644 under 022).
int PermissionBits(int permission);
// Opens a file; 0 and the descriptor, or an errno value. A file opened for
// writing is never reached through a final link (ELOOP).
int Open(const char16_t* longPath, int openFlags, int shareFlags, int permission, int* descriptor);
// Bytes read or written (at most INT32_MAX per call), or -1 with errno set.
std::int64_t Read(int descriptor, void* buffer, std::uint64_t count);
std::int64_t Write(int descriptor, const void* data, std::uint64_t count);
// The new offset, or -1.
std::int64_t SeekTo(int descriptor, std::int64_t offset);
// The file's length, or -1 with errno set.
std::int64_t Length(int descriptor);
int Close(int descriptor);
// 0 when made, kErrorAlreadyExists when the folder is there, else an errno value.
int CreateDirectoryWide(const char16_t* longPath);
// The error number of the last failed call of this thread.
int LastError();
// The socket cause a system error names (KelixResult: permission denied for
// EACCES, EPERM, EROFS; disk full for ENOSPC, EDQUOT; a link for ELOOP), or 0.
std::int32_t CauseOf(int error);

}  // namespace crt
}  // namespace QXLibrary
