#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Low-level file calls on native (UTF-8, "/"-separated) paths, in the shape of
// the C run-time calls the file sockets were written against.
namespace platform::file {

struct OpenMode {
    bool write = false;      // write only, else read only
    bool create = false;     // create when missing
    bool truncate = false;   // cut to length 0
    int permission = 0600;   // mode bits of a created file
    bool followLink = true;  // false: a final link is refused (ELOOP), not opened
    bool exclusive = false;  // with create: only a new file (EEXIST when the name is taken)
};

// 0 and the descriptor, or an errno value; a folder is refused (EISDIR). An
// exclusive open names what takes the name as a plain open would: a folder
// EISDIR, a link ELOOP when links are not followed, anything else EEXIST.
int Open(const std::string& path, const OpenMode& mode, int* descriptor);
// Opens a regular file for reading without waiting: 0 and the descriptor, or an
// errno value. Anything else is refused with EINVAL (a FIFO, whose open and reads
// would wait for a writer, for ever when there is none; a device; a folder).
int OpenRegularForReading(const std::string& path, int* descriptor);
// Creates a file that does not exist yet (never opens or replaces one that does) with
// the given mode bits and opens it for writing as a C stream; null with errno set when
// it cannot.
std::FILE* CreateNewStream(const std::string& path, int permission);
// Bytes read or written (at most INT32_MAX per call), or -1 with errno set.
std::int64_t Read(int descriptor, void* buffer, std::uint64_t count);
std::int64_t Write(int descriptor, const void* data, std::uint64_t count);
// The new offset, or -1.
std::int64_t SeekTo(int descriptor, std::int64_t offset);
// The file's length, or -1 with errno set.
std::int64_t Length(int descriptor);
int Close(int descriptor);
// 0 when made, EEXIST when something is there, else an errno value.
int MakeDirectory(const std::string& path);
// Makes a new folder, owner-only, named `prefix` and six characters that no
// entry of its folder bears: 0 and its path in *made, or an errno value.
int MakeUniqueDirectory(const std::string& prefix, std::string* made);
// Removes a folder only when it is empty: 0, or an errno value (ENOTEMPTY).
int RemoveEmptyDirectory(const std::string& path);
// The system's text for an errno value ("Is a directory"), for a user's message.
std::string ErrorText(int error);
// Gives the file `from` the name `to` in the same file system, replacing a file of
// that name; it needs no room on the disk. 0, or an errno value.
int Rename(const std::string& from, const std::string& to);
// Cuts a regular file back to `length` bytes when it is longer; a shorter one keeps
// its length. A link is not followed, and another account's file is not cut (EPERM):
// it may have taken the name since this process wrote there. 0, or an errno value.
int CutBack(const std::string& path, std::uint64_t length);
// The error number of the last failed call of this thread.
int LastError();

}  // namespace platform::file
