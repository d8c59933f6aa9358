#pragma once
// Two ended media playlists past the importer's bounds, written into a folder:
// "named.m3u8" grows past 32 MiB once its 16,000-byte variable is substituted into
// 20,000 segment lines, and "many.m3u8" lists 100,000 segments.

#include <string>

#include "testing/support/test_support.h"

namespace hlstest {

inline void WriteBoundsPlaylists(const std::string& dir) {
    std::string named = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-DEFINE:NAME=\"v\",VALUE=\"" +
                        std::string(16000, 'v') + "\"\n";
    std::string many = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 100000; ++i) {
        if (i < 20000) named += "#EXTINF:2.0,\ns" + std::to_string(i) + ".ts?x={$v}\n";
        many += "#EXTINF:2.0,\ns" + std::to_string(i) + ".ts\n";
    }
    kelix_test::WriteFile(dir + "/named.m3u8", named + "#EXT-X-ENDLIST\n");
    kelix_test::WriteFile(dir + "/many.m3u8", many + "#EXT-X-ENDLIST\n");
}

}  // namespace hlstest
