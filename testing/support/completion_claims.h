#pragma once
// What the files of an output folder claim about an export's end: a
// metadata record with state="complete", a media playlist's end line, an
// index with its closing element, an MXF footer partition or random index
// pack. A failed export may leave none of them.
#include <filesystem>
#include <string>

#include "testing/support/test_support.h"

namespace kelix_test {

// "file: claim" lines, one for each claim found under the folder; "" when none.
inline std::string CompletionClaims(const std::string& folder) {
    // Partition pack and random index pack keys up to the byte that tells
    // the kind (0x04 footer, 0x11 random index pack).
    static const std::string kMxfPack("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01", 13);
    std::string claims;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const std::string bytes = ReadFile(entry.path().string());
        for (const char* text : {"state=\"complete\"", "#EXT-X-ENDLIST", "</index>"})
            if (bytes.find(text) != std::string::npos) claims += name + ": " + text + "\n";
        for (std::size_t at = bytes.find(kMxfPack); at != std::string::npos;
             at = bytes.find(kMxfPack, at + 1)) {
            const std::size_t kind = at + kMxfPack.size();
            if (kind < bytes.size() && bytes[kind] == '\x04')
                claims += name + ": MXF footer partition\n";
            if (kind < bytes.size() && bytes[kind] == '\x11')
                claims += name + ": MXF random index pack\n";
        }
    }
    return claims;
}

}  // namespace kelix_test
