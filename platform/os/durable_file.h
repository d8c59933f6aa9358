#pragma once
// File calls for writers that must not lose what they saved: room held ahead of the
// writes that need it, whole writes at a position, and syncs of a file and of the
// folder that names it.
#include <cstdint>
#include <string>

namespace platform::file {

// Holds room for the first `length` bytes of the file without changing its length, so
// that writing them later cannot fail for want of space. 0, or an errno value: ENOSPC
// when the disk lacks the room, EOPNOTSUPP when the file system cannot hold room.
int HoldRoom(int descriptor, std::uint64_t length);
// Writes all `count` bytes at `position`. 0, or an errno value.
int WriteAllAt(int descriptor, const void* data, std::uint64_t count, std::uint64_t position);
// Cuts or extends the file to `length` bytes. 0, or an errno value.
int SetLength(int descriptor, std::uint64_t length);
// Puts the file's data and length on the disk. 0, or an errno value.
int SyncFile(int descriptor);
// Puts a folder's names on the disk (after a file in it was created or renamed).
// 0, or an errno value.
int SyncFolder(const std::string& folder);
// Renames `from` over `to` and syncs the folder of `to`, so that after a power cut the
// name holds the new file, never an empty one. 0, or an errno value (of the rename;
// a failed folder sync is reported as well, after the rename took place).
int RenameDurably(const std::string& from, const std::string& to);

}  // namespace platform::file
