// HLS-MP4 exports from the installation (build/install: egressor and its
// plug-in folder) through exporthost, judged by readers of their own: the
// WebVTT captions by the webvtt package's parser and by ffprobe, the media
// playlists by the m3u8 package, the files' modes by stat. One export runs
// into a 1 MiB tmpfs that fills up on the way.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "exporter/tests/anc_track.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/completion_claims.h"
#include "testing/support/small_disk.h"
#include "testing/support/test_support.h"

namespace {

const char* kSequence = " --rate 25/1 --size 640x360 --set ZELRDDScaleFactor=0";

// Runs exporthost under umask 022; its exit status and output.
int Host(const std::string& args, std::string* out) {
    return kelix_test::RunCommand(
        "umask 022; " + std::string(EXPORTHOST_PROGRAM) + kSequence + " " + args, out, true);
}

using kelix_test::Lines;

// "start end text" of every cue, as the webvtt package reads the file (it
// refuses a malformed header, timing line or cue).
std::vector<std::string> StrictCues(const std::string& vtt) {
    std::string out;
    const int status = kelix_test::RunCommand(
        "/usr/bin/python3 -c 'import sys, webvtt\n"
        "for c in webvtt.read(sys.argv[1]): print(c.start, c.end, c.text.strip())' " +
            kelix_test::Quote(vtt),
        &out, true);
    EXPECT_EQ(status, 0) << "the webvtt package refuses " << vtt << ":\n" << out;
    return Lines(out);
}

// Each media playlist read by the m3u8 package: "end list: True|False", then
// per segment "length offset" of its byte range.
std::vector<std::string> PlaylistRanges(const std::string& playlist) {
    std::string out;
    const int status = kelix_test::RunCommand(
        "/usr/bin/python3 -c 'import sys, m3u8\n"
        "p = m3u8.load(sys.argv[1])\n"
        "print(\"end list:\", p.is_endlist)\n"
        "for s in p.segments: print(s.byterange.replace(\"@\", \" \"))' " +
            kelix_test::Quote(playlist),
        &out, true);
    EXPECT_EQ(status, 0) << playlist << ":\n" << out;
    return Lines(out);
}

// The pop-on captions an MXF's ANC track shows, as "start end" in
// milliseconds.
std::vector<std::string> AncPopOnCues(const std::string& mxf, long endMs) {
    const std::vector<long> times = exporttest::AncCueTimes(mxf, endMs);
    std::vector<std::string> cues;
    for (std::size_t i = 0; i + 1 < times.size(); i += 2)
        cues.push_back(std::to_string(times[i]) + " " + std::to_string(times[i + 1]));
    return cues;
}

TEST(ExportInstalledHls, PopOnCaptionsEndWhenErasedAndWhenTheSequenceEnds) {
    kelix_test::TempFolder folder("export_hls_captions");
    std::string out;
    // 10 s with a pop-on caption every 4 s, erased 2 s after it is loaded;
    // the third is still shown when the sequence ends.
    ASSERT_EQ(
        Host("--format 1 --length 250 --caption-script 4 --export " + folder.Join("clip.m3u8"),
             &out),
        0)
        << out;
    const std::string vtt = folder.Join("clip_subtitle.vtt");
    EXPECT_EQ(StrictCues(vtt), (std::vector<std::string>{
                                   "00:00:00.440 00:00:02.000 CAPTION 1",
                                   "00:00:04.440 00:00:06.000 CAPTION 2",
                                   "00:00:08.440 00:00:10.000 CAPTION 3",
                               }))
        << kelix_test::ReadFile(vtt);
    // ffmpeg's reader sees the same times.
    std::vector<std::string> packets;
    for (std::string line : Lines(kelix_test::CommandOutput(
             "ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
             kelix_test::Quote(vtt)))) {
        while (!line.empty() && line.back() == ',') line.pop_back();
        packets.push_back(line);
    }
    EXPECT_EQ(packets, (std::vector<std::string>{"0.440000,1.560000", "4.440000,1.560000",
                                                 "8.440000,1.560000"}));

    // The MXF export of the same sequence shows and erases the same captions
    // at the same times (its ANC track read at the times ffmpeg gives the
    // data packets), the last one to the end of the sequence.
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    std::string mxfOut;
    ASSERT_EQ(Host("--format 0 --length 250 --caption-script 4 --set ZELRDDEnableServer=1 --set "
                   "ZELRDDServerAddress=127.0.0.1:" +
                       std::to_string(server.Port()) +
                       " --set ZELRDDServerFolder=news --export /o/cc.mxf",
                   &mxfOut),
              0)
        << mxfOut;
    const std::string mxf = folder.WriteFile("cc.mxf", server.ReadFile("news/cc"));
    const std::vector<std::string> anc = AncPopOnCues(mxf, 10000);
    EXPECT_EQ(anc, (std::vector<std::string>{"440 2000", "4440 6000", "8440 10000"}));
    std::filesystem::remove(mxf);

    // The presentation is complete, and every file of it readable by others.
    for (const char* name : {"clip_video.m3u8", "clip_audio0.m3u8"}) {
        const auto ranges = PlaylistRanges(folder.Join(name));
        ASSERT_FALSE(ranges.empty()) << name;
        EXPECT_EQ(ranges.front(), "end list: True") << name;
    }
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << entry.path();
        ++files;
    }
    EXPECT_GE(files, 10);
}

TEST(ExportInstalledHls, AFullDiskLeavesNoPlaylistThatLooksComplete) {
    kelix_test::TempFolder folder("export_hls_full");
    const std::string disk = folder.Join("disk");
    std::filesystem::create_directory(disk);
    kelix_test::SmallDisk small(disk);
    ASSERT_TRUE(small.Mounted()) << "this test mounts a 1 MiB tmpfs and needs root for it: "
                                 << small.Error();
    std::string out;
    // 20 s: about twice what the tmpfs holds.
    const int status = Host("--format 1 --length 500 --export " + disk + "/clip.m3u8", &out);
    EXPECT_EQ(status, 3) << out;
    EXPECT_EQ(out.find("export: 0x00000000"), std::string::npos) << out;

    int playlists = 0;
    for (const char* name : {"clip_video", "clip_audio0"}) {
        const std::string playlist = disk + "/" + name + ".m3u8";
        if (!std::filesystem::exists(playlist)) continue;
        ++playlists;
        const std::string text = kelix_test::ReadFile(playlist);
        EXPECT_EQ(text.find("#EXT-X-ENDLIST"), std::string::npos) << name << "\n" << text;
        // Every range listed lies inside what reached the segment file.
        std::error_code ec;
        const auto size = std::filesystem::file_size(disk + "/" + name + ".mp4", ec);
        std::size_t at = 0;
        while ((at = text.find("BYTERANGE", at)) != std::string::npos) {
            at = text.find_first_of("0123456789", at);
            const std::size_t length = std::stoull(text.substr(at));
            const std::size_t offset = std::stoull(text.substr(text.find('@', at) + 1));
            EXPECT_LE(offset + length, ec ? 0u : size) << name << "\n" << text;
            ++at;
        }
    }
    EXPECT_GE(playlists, 1) << out;
}

// Pictures of 256:1 and more (either way up) are exported whole: ffprobe
// reads every picture at the size given, and the thumbnail sheet holds tiles
// whose pixel aspect the cue gives, so they show in the picture's shape.
TEST(ExportInstalledHls, ThinShapesAreExportedWithThumbnailsThatFit) {
    struct Case {
        int width, height;
        int sheetWidth, sheetHeight;  // 5 x 5 tiles
        const char* aspect;
    } cases[] = {
        {512, 2, 5 * 256, 5 * 2, "\"parX\": 2,\n \"parY\": 1"},
        {16384, 2, 5 * 398, 5 * 2, "\"parX\": 41,\n \"parY\": 1"},
        {2, 16384, 5 * 2, 5 * 8192, "\"parX\": 1,\n \"parY\": 2"},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        kelix_test::TempFolder folder("export_hls_thin");
        std::string out;
        // 60 frames: the first thumbnail is decided some pictures after its own.
        ASSERT_EQ(
            Host("--format 1 --length 60 --size " + size + " --export " + folder.Join("clip.m3u8"),
                 &out),
            0)
            << out;
        EXPECT_EQ(kelix_test::CommandOutput(
                      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=width,height,nb_read_frames -of csv=p=0 " +
                      kelix_test::Quote(folder.Join("clip_video.mp4"))),
                  std::to_string(c.width) + "," + std::to_string(c.height) + ",60\n");
        EXPECT_EQ(kelix_test::CommandOutput(
                      "ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                      kelix_test::Quote(folder.Join("clip_thumbnail_0.jpg"))),
                  std::to_string(c.sheetWidth) + "," + std::to_string(c.sheetHeight) + "\n");
        const std::string vtt = kelix_test::ReadFile(folder.Join("clip_thumbnail.vtt"));
        EXPECT_NE(vtt.find(c.aspect), std::string::npos) << vtt;
        EXPECT_NE(kelix_test::CompletionClaims(folder.Path()).find("state=\"complete\""),
                  std::string::npos);
    }
}

}  // namespace
