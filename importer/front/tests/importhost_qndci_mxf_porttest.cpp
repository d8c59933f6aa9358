// ffmpeg-made MXF files imported by the import host over qndci from the
// media-server stand-in, judged by ffmpeg and ffprobe on the same file: a
// picture whose size is not a whole number of macroblocks opens at the size
// ffmpeg decodes, pictures keep the colour their stream states, the host reads the file's start timecode and rate, and the
// demo's frame table gives the stand-in the file's rate.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "importer/front/tests/importhost_run.h"
#include "importer/mediaserver/tests/server_media.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

using importhosttest::Ffmpeg;

std::string Probe(const std::string& entries, const std::string& path) {
    std::string out = kelix_test::CommandOutput(
        "ffprobe -v error -select_streams v:0 "
        "-show_entries " +
        entries + " -of default=nw=1:nk=1 " + kelix_test::Quote(path));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class ImportHostQndciMxf : public ::testing::Test {
protected:
    void SetUp() override { importhosttest::UsePrivateFolders(folder_.Path()); }
    std::string Host(const std::string& arguments, int* status) {
        return importhosttest::RunHost({folder_.Path(), KELIX_INGESTOR_MODULE, true}, arguments,
                                       status);
    }
    // An ffmpeg-made H.264 MXF file in the test's folder (PCM sound, which
    // ffmpeg's MXF writer takes).
    std::string Make(const std::string& name, const std::string& input,
                     const std::string& options) {
        const std::string path = folder_.Join(name);
        Ffmpeg("-f lavfi -i " + input + " -f lavfi -i sine=frequency=1000:sample_rate=48000 " +
               "-map 0:v -map 1:a -c:v libx264 -preset ultrafast -bf 0 -g 25 -pix_fmt yuv420p "
               "-c:a pcm_s16le " +
               options + " -f mxf -y " + kelix_test::Quote(path));
        return path;
    }
    kelix_test::TempFolder folder_{"importhost_qndci_mxf"};
};

// 854x480 is stored 864 wide (and says so as its display width), 640x360 is
// stored 368 high: each opens at ffprobe's size and every frame is ffmpeg's.
TEST_F(ImportHostQndciMxf, PicturesOpenAtTheSizeFfmpegDecodes) {
    for (const std::string size : {"854x480", "640x360"}) {
        SCOPED_TRACE(size);
        const std::string path = Make(size + ".mxf", "testsrc2=size=" + size + ":rate=25", "-t 2");
        const std::string probed = Probe("stream=width,height", path);
        ASSERT_EQ(probed, size.substr(0, size.find('x')) + "\n" + size.substr(size.find('x') + 1));
        const std::string expected = Ffmpeg("-i " + kelix_test::Quote(path) +
                                            " -fps_mode passthrough -pix_fmt bgra -f "
                                            "rawvideo -");
        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        servertest::PlaceFile(server, "media/clip.mxf", path, servertest::FrameTable(path));
        const std::string video = folder_.Join("v.bgra");
        int status = 1;
        const std::string out =
            Host("open '" + server.Url("media/clip.mxf") + "' --frames 50 --dump-video " + video,
                 &status);
        ASSERT_EQ(status, 0) << out;
        const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
        EXPECT_NE(out.find("info width=" + w + " height=" + h + " rate=25/1 frames=50 "),
                  std::string::npos)
            << out;
        const std::string got = kelix_test::ReadFile(video);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "the frames differ from ffmpeg's decode";
    }
}

// H.264 in MXF that states its colour (BT.709; BT.2020 at full range by the VUI's flag on
// yuv420p) reaches the host converted with it: every frame is ffmpeg's decode as tagged,
// and none is the picture read as BT.601.
TEST_F(ImportHostQndciMxf, PicturesAreConvertedWithTheColourTheStreamStates) {
    for (const std::string colour :
         {"-colorspace bt709 -color_primaries bt709 -color_trc bt709",
          "-color_range pc -colorspace bt2020nc -color_primaries bt2020 -color_trc bt2020-10"}) {
        SCOPED_TRACE(colour);
        const std::string path = Make("colour.mxf", "testsrc2=size=320x240:rate=25",
                                      "-t 2 " + colour);
        const std::string tagged = Ffmpeg("-i " + kelix_test::Quote(path) +
                                          " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        const std::string asBt601 = Ffmpeg("-i " + kelix_test::Quote(path) +
                                           " -fps_mode passthrough -vf scale=in_color_matrix=bt601 "
                                           "-pix_fmt bgra -f rawvideo -");
        ASSERT_NE(tagged, asBt601);
        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        servertest::PlaceFile(server, "media/colour.mxf", path, servertest::FrameTable(path));
        const std::string video = folder_.Join("colour.bgra");
        int status = 1;
        const std::string out = Host(
            "open '" + server.Url("media/colour.mxf") + "' --frames 50 --dump-video " + video,
            &status);
        ASSERT_EQ(status, 0) << out;
        const std::string got = kelix_test::ReadFile(video);
        ASSERT_EQ(got.size(), tagged.size());
        EXPECT_TRUE(got == tagged) << "the frames differ from ffmpeg's decode as tagged";
    }
}

// The host reads the start timecode and the rate ffprobe shows, at 25p and
// at 29.97 drop-frame, without any frame being played.
TEST_F(ImportHostQndciMxf, TheHostGetsTheFilesStartTimecodeAndRate) {
    struct Case {
        std::string rate, timecode;
    };
    for (const Case& c : {Case{"25", "01:02:03:04"}, Case{"30000/1001", "00:59:59;28"}}) {
        SCOPED_TRACE(c.timecode);
        const std::string path = Make("tc.mxf", "testsrc2=size=320x240:rate=" + c.rate,
                                      "-t 1 -timecode '" + c.timecode + "'");
        ASSERT_EQ(Probe("format_tags=timecode", path), c.timecode);
        const std::string rate = Probe("stream=r_frame_rate", path);
        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        servertest::PlaceFile(server, "media/tc.mxf", path, servertest::FrameTable(path),
                              "rate " + rate + "\n");
        int status = 1;
        const std::string out =
            Host("open '" + server.Url("media/tc.mxf") + "' --frames 0 --timecode", &status);
        ASSERT_EQ(status, 0) << out;
        // The host's text separates every field of a drop-frame timecode by ';'.
        std::string text = c.timecode;
        if (text.find(';') != std::string::npos)
            for (char& ch : text)
                if (ch == ':') ch = ';';
        EXPECT_NE(out.find("timecode " + text + " rate=" + rate + " "), std::string::npos) << out;
        EXPECT_NE(out.find(" valid=1"), std::string::npos) << out;
    }
}

// scripts/demo-import's frame table of a 10 s 50p file tells the stand-in
// its rate: the clip is 500 frames and 10 s of sound (ffprobe's duration),
// not 20 s as at the stand-in's default 25/1.
TEST_F(ImportHostQndciMxf, TheDemosFrameTableCarriesTheFilesRate) {
    const std::string path = Make("p50.mxf", "testsrc2=size=320x240:rate=50", "-t 10");
    ASSERT_EQ(Probe("stream=r_frame_rate", path), "50/1");
    int status = 1;
    const std::string table = kelix_test::CommandOutput(std::string(KELIX_SOURCE_ROOT) +
                                                            "/scripts/demo-import --frame-table " +
                                                            kelix_test::Quote(path),
                                                        &status);
    ASSERT_EQ(status, 0) << table;
    ASSERT_EQ(table.rfind("rate 50/1\n", 0), 0u) << table.substr(0, 40);
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    servertest::PlaceFile(server, "media/p50.mxf", path, "", table);
    const std::string out = Host("open '" + server.Url("media/p50.mxf") + "' --frames 1", &status);
    ASSERT_EQ(status, 0) << out;
    const double seconds = std::stod(kelix_test::CommandOutput(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 " + kelix_test::Quote(path)));
    const long samples = std::lround(seconds * 48000);
    EXPECT_EQ(samples, 480000);
    EXPECT_NE(out.find("info width=320 height=240 rate=50/1 frames=500 audio_rate=48000 "
                       "channels=1 samples=" +
                       std::to_string(samples) + "\n"),
              std::string::npos)
        << out;
}

}  // namespace
