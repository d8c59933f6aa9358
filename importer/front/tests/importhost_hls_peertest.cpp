// The import host program with the installed importer module against HLS
// presentations served by nginx on 127.0.0.1: information, frames and audio
// equal to ffmpeg's decode of the same URL, seeks, asynchronous frames and
// padded rows, audio-only clips, a missing presentation, and segments served by
// the cache server on a second open.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "importer/sources/tests/hls_media.h"
#include "stashd/server/tests/stashd_process.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

double Psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

class ImportHostHls : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CACHE_HOME", folder_.Path().c_str(), 1);
        setenv("HOME", folder_.Path().c_str(), 1);
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
    }
    std::string Serve(const std::string& presentation) {
        const std::string dir = peer_->Get("root") + "/" + presentation;
        fs::copy(hlstest::HlsMedia::Get().Folder(presentation), dir, fs::copy_options::recursive);
        return dir;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }
    std::string Host(const std::string& arguments, int* status) {
        return kelix_test::CommandOutput(
            "cd " + folder_.Path() + " && " + KELIX_IMPORTHOST + " " + arguments + " 2>&1", status);
    }
    std::string Ffmpeg(const std::string& arguments) {
        int status = 0;
        std::string out = kelix_test::CommandOutput(
            "ffmpeg -nostdin -hide_banner -v error " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments;
        return out;
    }

    kelix_test::TempFolder folder_{"importhost_hls"};
    std::unique_ptr<testpeers::Peer> peer_;
};

TEST_F(ImportHostHls, FramesAndAudioEqualFfmpeg) {
    for (const std::string presentation : {"ts"}) {
        SCOPED_TRACE(presentation);
        Serve(presentation);
        const std::string url = Url(presentation + "/master.m3u8");
        // The master's video rendition and its default audio rendition, as
        // ffmpeg decodes them from the same server.
        const std::string expected = Ffmpeg("-i '" + Url(presentation + "/stream_0.m3u8") +
                                            "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        const size_t bytes = 640 * 360 * 4;
        ASSERT_EQ(expected.size(), 250 * bytes);
        const std::string pcm =
            Ffmpeg("-i '" + Url(presentation + "/stream_1.m3u8") + "' -f s16le -");
        struct Case {
            std::string options;
            std::vector<int> order;
        };
        std::vector<int> all(250);
        for (int i = 0; i < 250; ++i) all[size_t(i)] = i;
        for (const Case& c :
             {Case{"--frames 250", all}, Case{"--frames 250 --async", all},
              Case{"--frames 250 --row-pad 64", all}, Case{"--seek 200,3,120", {200, 3, 120}}}) {
            SCOPED_TRACE(c.options);
            const std::string video = folder_.Join("v.bgra");
            const std::string audio = folder_.Join("a.f32");
            int status = 1;
            // One second of audio: the first block of the stream.
            const std::string out = Host("open '" + url + "' " + c.options + " --dump-video " +
                                             video + " --audio-seconds 1 --dump-audio " + audio,
                                         &status);
            ASSERT_EQ(status, 0) << out;
            EXPECT_NE(
                out.find(
                    "info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 channels=2 "),
                std::string::npos)
                << out;
            const std::string got = kelix_test::ReadFile(video);
            ASSERT_EQ(got.size(), c.order.size() * bytes);
            for (size_t i = 0; i < c.order.size(); ++i) {
                ASSERT_GE(Psnr(got.substr(i * bytes, bytes),
                               expected.substr(size_t(c.order[i]) * bytes, bytes)),
                          45.0)
                    << "frame " << c.order[i];
            }
            const std::string floats = kelix_test::ReadFile(audio);
            const auto* f = reinterpret_cast<const float*>(floats.data());
            const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
            const size_t values = std::min(floats.size() / 4, pcm.size() / 2);
            ASSERT_EQ(values, 96000u);
            for (size_t i = 0; i < values; ++i) ASSERT_EQ(f[i], s[i] / 32768.0f) << i;
        }
    }
}

TEST_F(ImportHostHls, AudioOnlyAndMissingPresentations) {
    Serve("ts");
    const std::string zsu = folder_.Join("a.zsu");
    kelix_test::WriteFile(zsu, Url("ts/master.m3u8") + "?assetId=AB12&novideo\n");
    int status = 1;
    std::string out = Host("open " + zsu + " --audio-seconds 1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=0 height=0"), std::string::npos) << out;
    EXPECT_NE(out.find("audio_rate=48000 channels=2"), std::string::npos) << out;

    const std::string missing = Url("gone/master.m3u8");
    out = Host("open '" + missing + "'", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(
        out.find(
            "event type=1 title=\"ZEL Importer message\" text=\"Failed to open a primary stream "
            "for the URI:\\n'" +
            missing + "'\""),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an error "
                 "[HTTP 404: Not Found]\""),
        std::string::npos)
        << out;
}

TEST_F(ImportHostHls, FormatRecordsOfTheInstalledModule) {
    int status = 1;
    const std::string out = Host("formats", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("format index=0 type=ZLSU flags=0xD008 third=1 name=\"ZEL Server URL\" "
                       "short=\"ZELSRC\" extension=\"zsu\""),
              std::string::npos)
        << out;
}

TEST_F(ImportHostHls, WithTheCacheServerRunningASecondOpenSendsNginxNoSegmentRequest) {
    Serve("ts");
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80);
    tree.Enter();  // importhost finds the cache server's configuration through the same profile
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    const auto segment_requests = [&] {
        const std::string log = kelix_test::ReadFile(peer_->Get("access_log"));
        size_t count = 0;
        for (size_t at = log.find(".ts HTTP"); at != std::string::npos;
             at = log.find(".ts HTTP", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::string url = Url("ts/master.m3u8");
    const std::string first = folder_.Join("first.bgra");
    const std::string second = folder_.Join("second.bgra");
    int status = 1;
    std::string out = Host("open '" + url + "' --frames 250 --dump-video " + first, &status);
    ASSERT_EQ(status, 0) << out;
    const size_t after_first = segment_requests();
    EXPECT_GT(after_first, 0u);
    out = Host("open '" + url + "' --frames 250 --dump-video " + second, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(segment_requests(), after_first);
    EXPECT_EQ(kelix_test::ReadFile(first), kelix_test::ReadFile(second));
}

}  // namespace
