#pragma once

#include <cstdint>
#include <string>

// Whose an entry of an output's folder is. A file system that keeps owners
// shows each entry's real owner; one that keeps none (FAT, exFAT, NTFS through
// FUSE, an SMB share: mounted with uid=, every entry shows the mount's owner)
// shows the same owner on every entry, this account's new files included, and
// an owner there is no sign of another account.
namespace platform::file {

// What a file this account makes in `folder` shows there (told by making one
// owner-only, which is gone again at once): its owner, this process's user id
// where the file system keeps owners; and whether its owner-only permissions
// show (a file system that keeps none shows the mount's). 0, or the errno value
// of making it (EACCES, EROFS, ...).
struct NewFileLook {
    std::uint32_t owner = 0;
    bool keepsPermissions = true;
};
int LookOfNewFiles(const std::string& folder, NewFileLook* look);

// Whether the entry at `path` (not followed when a link), which shows `owner`,
// is this account's: it shows this process's user id, or the owner this
// account's new files in its folder show (a file system that keeps no owners,
// where every entry shows that owner). Where no file can be made in its folder
// to tell, only this process's user id counts.
bool IsOwnEntryOwner(const std::string& path, std::uint32_t owner);

}  // namespace platform::file
