#pragma once
// Media-server test clips: ffmpeg-made MXF (H.264 without B pictures, GOP
// 25, with PCM sound) and its frame table from ffprobe's packet positions,
// written into the stand-in's folder; made once per test process.

#include <string>

#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace servertest {

struct Clip {
    std::string path;   // the MXF file
    std::string table;  // one byte position per frame
};

// The frame table of an MXF file: the byte position of each video packet.
inline std::string FrameTable(const std::string& path) {
    return kelix_test::CommandOutput(
        "ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 " +
        kelix_test::Quote(path));
}

// name: "clip" (10 s, 320x240, 25/1, PCM) or "sound" (2 s, sound only, OP-Atom).
inline const Clip& MakeClip(const std::string& name) {
    static kelix_test::TempFolder folder{"server_media"};
    static Clip clip;
    static Clip sound;
    Clip& c = name == "sound" ? sound : clip;
    if (!c.path.empty()) return c;
    const std::string out = folder.Join(name + ".mxf");
    const std::string ff = "ffmpeg -hide_banner -v error -y ";
    const std::string sine = " -f lavfi -i sine=frequency=1000:sample_rate=48000 ";
    std::string cmd = name == "sound"
                          ? ff + sine + "-t 2 -c:a pcm_s16le -f mxf_opatom "
                          : ff + "-f lavfi -i testsrc2=size=320x240:rate=25" + sine +
                                "-t 10 -map 0:v -map 1:a -c:v libx264 -bf 0 -g 25 "
                                "-preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le -f mxf ";
    if (kelix_test::RunCommand(cmd + kelix_test::Quote(out)) != 0) return c;
    c.table = FrameTable(out);
    c.path = out;
    return c;
}

// Puts a file into the stand-in's folder at path, with its frame table and
// the table's extra lines (first, rate, timecode) in front.
inline void PlaceFile(const qxtest::FakeMediaServer& server, const std::string& path,
                      const std::string& file, const std::string& table,
                      const std::string& header = "") {
    server.WriteFile(path, kelix_test::ReadFile(file));
    if (!table.empty() || !header.empty()) server.WriteFile(path + ".frames", header + table);
}

// PlaceFile for one of the clips above.
inline bool PlaceClip(const qxtest::FakeMediaServer& server, const std::string& path,
                      const std::string& name = "clip", const std::string& header = "") {
    const Clip& c = MakeClip(name);
    if (c.path.empty()) return false;
    PlaceFile(server, path, c.path, c.table, header);
    return true;
}

}  // namespace servertest
