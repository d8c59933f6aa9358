#pragma once
// File calls of the importer's disk cache: an owner-only lock file held with an
// exclusive advisory lock and owner-only data files open for reading and writing (removal
// is locked_file.h's). Paths are native (UTF-8, "/"-separated).

#include <string>

#include "platform/os/locked_file.h"

namespace platform::file {

// Opens or creates the file (mode 0600) and takes an exclusive lock on it without
// waiting. 0 and the descriptor; EWOULDBLOCK when another open file description holds
// the lock (another process, or another holder in this one); else an errno value.
int OpenExclusiveLock(const std::string& path, int* descriptor);

// Opens the file for reading and writing, created (mode 0600) when missing and cut to
// length 0. 0 and the descriptor, or an errno value.
int OpenReadWriteTruncated(const std::string& path, int* descriptor);

}  // namespace platform::file
