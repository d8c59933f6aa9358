#pragma once

#include <string>

namespace platform::file {

// Opens a file for writing that only this process's user may have put there: without
// following a final symbolic link, created with `permission` when missing, and checked on
// the descriptor itself (no second look-up by name another user could race): it must be a
// regular file owned by this process's user with no other name. What it is then grants no
// more than `permission` and it is cut to length 0. 0 and the descriptor, or an errno
// value: ELOOP a symbolic link, EINVAL not a regular file, EPERM another user's, EMLINK a
// file with other names (hard links).
int OpenOwnFileForWriting(const std::string& path, int permission, int* descriptor);

// Copies a file of this process's user to a new file: `from` is opened without following a
// symbolic link and must be a regular file owned by this user with no other name (the
// errors as above); `to` must not exist (EEXIST, also for a link there) and is created with
// `permission`. A copy that fails removes what it created. 0, or an errno value.
int CopyOwnFileToNew(const std::string& from, const std::string& to, int permission);

}  // namespace platform::file
