// The import host program with the installed importer module against the
// media-server stand-in: "qndci" URLs open through the media-server source,
// and what the host receives equals ffmpeg's decode of the same MXF file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/base/tests/host_frame_support.h"
#include "importer/sources/tests/server_media.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

class ImportHostQndci : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", folder_.Path().c_str(), 1);
        setenv("HOME", folder_.Path().c_str(), 1);
    }
    std::string Host(const std::string& arguments, int* status) {
        return kelix_test::CommandOutput("cd " + folder_.Path() + " && " + KELIX_IMPORTHOST +
                                             " --plugin " + KELIX_INGESTOR_MODULE + " " +
                                             arguments + " 2>&1",
                                         status);
    }
    std::string Ffmpeg(const std::string& arguments) {
        int status = 0;
        std::string out = kelix_test::CommandOutput(
            "ffmpeg -nostdin -hide_banner -v error " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments;
        return out;
    }

    kelix_test::TempFolder folder_{"importhost_qndci"};
};

TEST_F(ImportHostQndci, FfmpegClipFramesEqualFfmpegAlsoAfterSeeks) {
    const std::string expected =
        Ffmpeg("-i " + kelix_test::Quote(servertest::MakeClip("clip").path) +
               " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t bytes = 320 * 240 * 4;
    ASSERT_EQ(expected.size(), 250 * bytes);
    std::vector<int> all(250);
    for (int i = 0; i < 250; ++i) all[size_t(i)] = i;
    struct Case {
        std::string options;
        std::vector<int> order;
    };
    for (const Case& c : {Case{"--frames 250", all}, Case{"--seek 200,3,120", {200, 3, 120}}}) {
        SCOPED_TRACE(c.options);
        // A stand-in per run: its log holds this run's opens only.
        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
        const std::string video = folder_.Join("v.bgra");
        int status = 1;
        const std::string out = Host(
            "open '" + server.Url("media/clip.mxf") + "' " + c.options + " --dump-video " + video,
            &status);
        ASSERT_EQ(status, 0) << out;
        // 10 s: 250 frames at 25/1, 480,000 sound samples at 48 kHz.
        EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=250 audio_rate=48000 "
                           "channels=1 samples=480000"),
                  std::string::npos)
            << out;
        const std::string got = kelix_test::ReadFile(video);
        ASSERT_EQ(got.size(), c.order.size() * bytes);
        for (size_t i = 0; i < c.order.size(); ++i) {
            ASSERT_GE(hostframe::Psnr(got.substr(i * bytes, bytes),
                                      expected.substr(size_t(c.order[i]) * bytes, bytes)),
                      45.0)
                << "frame " << c.order[i];
        }
        // The first open asks for the video alone; the server's client
        // identifier, read then, goes into every later open of the process.
        const std::vector<std::string> opens = server.LogOf("SP-PROPERTIES ");
        ASSERT_GE(opens.size(), 2u);
        EXPECT_EQ(opens[0],
                  "FILENAME=media//clip.mxf/PLAYMODE=normal/SNKCAP=393216/ENCAP=sbp/VIDEO=yes/"
                  "AUDIO=no");
        for (size_t i = 1; i < opens.size(); ++i) {
            EXPECT_EQ(opens[i].rfind("FILENAME=media//clip.mxf/PLAYMODE=normal/", 0), 0u);
            EXPECT_TRUE(opens[i].ends_with("/CLIENTID=kx-client-7")) << opens[i];
        }
    }
}

}  // namespace
