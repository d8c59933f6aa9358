#pragma once

#include <cstdint>
#include <string>

// Files that one process keeps to itself while it works on them, in the way a
// Windows program opens a file without sharing: an advisory whole-file lock
// that every opener here checks. A final symbolic link is never followed.
namespace platform::file {

// Opens for reading and writing, creating a missing file owner-only (0600),
// and takes the exclusive lock without waiting. 0 and the descriptor, or an
// errno value (EWOULDBLOCK: another opener holds it; ELOOP: a link; EISDIR
// or EINVAL: not a regular file).
int OpenExclusive(const std::string& path, int* descriptor);
// Opens an existing regular file read-only with the shared lock, without
// waiting; EWOULDBLOCK while another opener holds it exclusively.
int OpenSharedRead(const std::string& path, int* descriptor);
// Opens a lock file with `open` until the file held is the one the path names:
// a holder removes its file before it lets go, so a lock won on a file that
// has meanwhile left the folder is worthless. 0 and the descriptor;
// EWOULDBLOCK when another opener holds it; else open's errno value.
int OpenNamedLock(const std::string& path, int (*open)(const std::string&, int*), int* descriptor);
// The lock of an output (OpenNamedLock): opened read-only, created when
// missing with the mode an output file gets (0666 less the umask), so every
// account that may read the outputs beside it can check it; exclusive, never
// through a link, without waiting. Errors as OpenExclusive's.
int OpenOutputLock(const std::string& path, int* descriptor);

// Who holds the lock of a file (OpenOutputLock's, another process's): "<program>, process
// <pid>" as the system lists the lock's taker, "" where it lists none (a lock on a
// network or FUSE disk, one the system does not list).
std::string LockHolderText(const std::string& path);

struct EntryStatus {
    bool regular = false;
    bool link = false;
    std::uint32_t owner = 0;  // the owner's user id
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // last write, nanoseconds since 1970
};
// What the path itself is (a link is not followed); 0 or an errno value.
int StatusNoFollow(const std::string& path, EntryStatus* status);
// Deletes a file; 0 or an errno value.
int RemoveFile(const std::string& path);
// Whether this process may remove the entry (not followed when a link) from its
// folder, without removing it: 0, or the errno value the removal would give
// (EACCES without write and search on the folder, EROFS on a read-only file
// system, EPERM in a folder with the sticky bit where neither the entry nor
// the folder is this user's and the user is not root, EPERM for an immutable or
// append-only entry, EBUSY for one something is mounted on).
int MayRemove(const std::string& path);

// The one owner rule of every output step: an entry of another account is
// never replaced, moved or removed, whatever its folder allows (a folder a
// group shares without the sticky bit lets every member do all three), and a
// link counts as its own owner's (it is never followed into the file it
// names). An entry is this account's by IsOwnEntryOwner: its owner is this
// process's user, or on a file system that keeps no owners, the owner this
// account's new files show there. 0 when the path names nothing or an entry of
// this account; EPERM with *owner set for another account's; else lstat's
// errno value.
int CheckOwnEntry(const std::string& path, std::uint32_t* owner);
// Removes a file or link of this account (CheckOwnEntry first): 0,
// ENOENT, EPERM with *owner set for another account's (it stays), else the
// removal's errno value.
int RemoveOwnEntry(const std::string& path, std::uint32_t* owner = nullptr);
// Renames `from` to `to` when neither is another account's (CheckOwnEntry on
// both, `to` replaced when there): 0; EPERM with *owner and *whose (the path
// of the entry) set for another account's, nothing renamed; else rename's
// errno value.
int RenameOwnEntry(const std::string& from, const std::string& to, std::uint32_t* owner,
                   std::string* whose);

}  // namespace platform::file
