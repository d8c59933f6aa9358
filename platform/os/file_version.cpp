/*
 * Finds a file's four-part version by reading the text beside it, or the built-in default when
 * that text cannot be opened, and passes either through the same strict parser. The caller's
 * result is written only after the whole text has parsed.
 */
#include "platform/os/file_version.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#ifndef KELIX_FILE_VERSION
#define KELIX_FILE_VERSION "1.0.0.0"
#endif

namespace platform {

bool ParseFileVersion(const std::string& text, FileVersionParts* version) {
    FileVersionParts parsed;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        std::size_t start = pos;
        std::uint32_t value = 0;
        // Six digits at most keep the value far from overflow; a seventh stays unread and fails
        // the next check.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 6) {
            value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++pos;
        }
        // An empty part fails, as does 65536, while 65535 passes.
        if (pos == start || value > 0xFFFF) return false;
        parsed.part[i] = static_cast<std::uint16_t>(value);
    }
    // Allow one trailing line end, as editors leave it.
    while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
    if (pos != text.size()) return false;
    if (version != nullptr) *version = parsed;
    return true;
}

bool ReadFileVersion(const std::string& path, FileVersionParts* version) {
    struct stat st {};
    // Checked first, so a missing file never gets the default version.
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    std::ifstream sidecar(path + ".version", std::ios::binary);
    if (!sidecar) return ParseFileVersion(KELIX_FILE_VERSION, version);
    std::ostringstream text;
    text << sidecar.rdbuf();
    return ParseFileVersion(text.str(), version);
}

}  // namespace platform
