// Renditions written through the socket plug-in's sockets: WebDAV PUT to a
// real nginx (http, 61) and explicit FTPS to pyftpdlib (59), then read back
// by ffprobe over HTTP and from the FTP server's folder.
#include <gtest/gtest.h>

#include "framework/core/plugin_list.h"
#include "plugins/fmp4/tests/hls_rendition_support.h"
#include "testing/peers/peer_process.h"

namespace {

using namespace hlstest;

class HlsRenditionPeers : public RenditionTest {
protected:
    void SetUp() override {
        previous_ = KelixDLL::CurrentPluginList;
        KelixDLL::IKelixPluginList* host = KelixDLL::ModulePluginList();
        KelixDLL::SetPluginList(host);
        ASSERT_TRUE(host->AddFolder(KELIX_PLUGIN_FOLDER));
    }
    void TearDown() override { KelixDLL::SetPluginList(previous_); }

    KelixDLL::IKelixPluginList* previous_ = nullptr;
};

TEST_F(HlsRenditionPeers, WebDavAndFtpsTargetsReadBack) {
    const Clip& clip = TwentySeconds(temp_);
    ASSERT_EQ(clip.pictures.size(), 500u);

    auto nginx = testpeers::Peer::Start("nginx");
    ASSERT_TRUE(nginx) << testpeers::Peer::LastError();
    const std::string site = "http://127.0.0.1:" + nginx->Get("port") + "/dav/hls/";
    Write(clip, true, true, false, true, 0, site);
    Write(clip, false, false, false, false, 0, site);
    EXPECT_EQ(CountAt(site + "clip_video.m3u8", "v"), "500");
    EXPECT_EQ(CountAt(site + "clip_audio0.m3u8", "a"), std::to_string(clip.frames.size()));
    Playlist video = Parse(kelix_test::ReadFile(nginx->Get("dav_root") + "/hls/clip_video.m3u8"));
    CheckDurations(video, 20.0);

    auto ftps = testpeers::Peer::Start("ftps");
    ASSERT_TRUE(ftps) << testpeers::Peer::LastError();
    const std::string folder = "ftps://tester:secret@127.0.0.1:" + ftps->Get("port") + "/hls/";
    // The query follows every file name, so each file verifies the server.
    Write(clip, false, true, true, false, 0, folder + "?cafile=" + ftps->Get("ca"));
    const std::string root = ftps->Get("root") + "/hls/";
    EXPECT_EQ(CountAt(root + "clip_audio0.m3u8", "a"), std::to_string(clip.frames.size()));
    Playlist audio = Parse(kelix_test::ReadFile(root + "clip_audio0.m3u8"));
    CheckDurations(audio, clip.frames.size() * 1024 / 48000.0);
    EXPECT_EQ(audio.entries.front().uri, "clip_audio0.mp4");
}

}  // namespace
