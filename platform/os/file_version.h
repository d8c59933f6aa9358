#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The four 16-bit parts of a file's version, most significant first.
struct FileVersionParts {
    std::uint16_t part[4] = {0, 0, 0, 0};
};

// Linux files carry no version resource. A file's version is read from a
// sidecar text file beside it, "<file>.version", holding "a.b.c.d"; without a
// sidecar the version is the one this build was given (KELIX_FILE_VERSION,
// set in platform/os/CMakeLists.txt). False when the file does not exist or a
// sidecar is present but malformed.
bool ReadFileVersion(const std::string& path, FileVersionParts* version);

// Parses "a.b.c.d" (four decimal numbers up to 65535); false otherwise.
bool ParseFileVersion(const std::string& text, FileVersionParts* version);

}  // namespace platform
