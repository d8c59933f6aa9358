// hlsprobe's stream views against nginx: --inspect equals ffprobe's format of each
// rendition, and --samples lists ffprobe's packets (fragmented MP4: time, duration,
// size and key flag; transport stream: the packet count on the 25 fps grid), of each track
// of a muxed presentation in every track and run layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "importer/hls/tests/probe_packets.h"
#include "importer/hls/tests/track_layouts.h"
#include "importer/net/tests/hls_media.h"
#include "testing/peers/peer_process.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using kelix_test::Lines;

class HlsProbeStreams : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("nginx");
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
    }
    void Serve(const std::string& presentation) {
        fs::copy(hlstest::HlsMedia::Get().Folder(presentation),
                 peer_->Get("root") + "/" + presentation, fs::copy_options::recursive);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + peer_->Get("port") + "/" + path;
    }
    static std::string Probe(const std::string& args) {
        return hlstest::Shell(std::string(HLSPROBE_PROGRAM) + " " + args + " 2>/dev/null");
    }
    // ffprobe's value of a stream entry (the first line: HLS lists streams per program too).
    static std::string FfProbe(const std::string& entry, const std::string& url,
                               const std::string& select) {
        const std::string out = hlstest::Shell("ffprobe -v error -select_streams " + select +
                                               " -show_entries stream=" + entry +
                                               " -of default=nw=1:nk=1 '" + url + "'");
        return out.substr(0, out.find('\n'));
    }
    std::unique_ptr<testpeers::Peer> peer_;
};

TEST_F(HlsProbeStreams, InspectEqualsFfprobe) {
    for (const std::string presentation : {"ts", "fmp4"}) {
        SCOPED_TRACE(presentation);
        Serve(presentation);
        const std::string master = "'" + Url(presentation + "/master.m3u8") + "'";
        const std::string video = Url(presentation + "/stream_0.m3u8");
        const std::string expected_video = "width=" + FfProbe("width", video, "v:0") +
                                           " height=" + FfProbe("height", video, "v:0") + " coded=";
        const std::string rate = " rate=" + FfProbe("r_frame_rate", video, "v:0") + " rotation=0";
        const std::string out = Probe(master + " --rendition Vn0 --inspect");
        EXPECT_EQ(out.rfind(expected_video, 0), 0u) << out << " vs " << expected_video;
        EXPECT_NE(out.find(rate), std::string::npos) << out << " vs " << rate;
        for (const std::string name : {"An00", "An01"}) {
            const std::string audio =
                Url(presentation + (name == "An00" ? "/stream_1.m3u8" : "/stream_2.m3u8"));
            EXPECT_EQ(Probe(master + " --rendition " + name + " --inspect"),
                      "sample_rate=" + FfProbe("sample_rate", audio, "a:0") +
                          " channels=" + FfProbe("channels", audio, "a:0") +
                          " bits=16 adts=" + (presentation == "ts" ? "1" : "0") + "\n")
                << name;
        }
    }
}

TEST_F(HlsProbeStreams, SamplesListFfprobesPackets) {
    Serve("fmp4");
    const std::string url = Url("fmp4/stream_0.m3u8");
    const auto ours = Lines(Probe("'" + Url("fmp4/master.m3u8") + "' --rendition Vn0 --samples"));
    const auto packets = probetest::ProbePackets(url, "v:0");
    ASSERT_EQ(ours.size(), packets.size() + 1);
    EXPECT_EQ(ours.back(), "end");
    for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(ours[i], "sample " + std::to_string(packets[i].start) + " " +
                               std::to_string(packets[i].duration) + " " +
                               std::to_string(packets[i].size) + " " + (packets[i].key ? "K" : "_"))
            << i;
    }

    // Transport streams: one sample per packet, on the 25 fps grid of the playlist.
    Serve("ts");
    const auto ts = Lines(Probe("'" + Url("ts/master.m3u8") + "' --rendition Vn0 --samples"));
    const std::string count = hlstest::Shell(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets "
        "-of csv=p=0 '" +
        Url("ts/stream_0.m3u8") + "'");
    ASSERT_EQ(std::to_string(ts.size() - 1) + "\n", count.substr(0, count.find('\n') + 1));
    for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
        ASSERT_EQ(ts[i].rfind("sample " + std::to_string(i * 400000) + " 400000 ", 0), 0u) << ts[i];
    }
    EXPECT_EQ(ts[0].back(), 'K');
}

// ffmpeg's muxed fragments, the sound's track first, and the same rewritten into other
// track and run layouts: --list names the picture and the sound, and --samples lists every
// packet ffprobe finds in ffmpeg's own of each track, in order (the picture's with its
// times and key flags; the sound's sizes, its times being placed against the picture's).
TEST_F(HlsProbeStreams, SamplesOfEachTrackInEveryLayout) {
    fs::copy(tracklayouts::Folder(), peer_->Get("root") + "/layouts", fs::copy_options::recursive);
    const std::string source = Url("layouts/sound_first/index.m3u8");
    const auto pictures = probetest::ProbePackets(source, "v:0");
    const auto sound = probetest::ProbePackets(source, "a:0");
    ASSERT_EQ(pictures.size(), std::size_t(tracklayouts::kFrames));
    ASSERT_GT(sound.size(), 300u);
    for (const std::string& layout : tracklayouts::kLayouts) {
        SCOPED_TRACE(layout);
        const std::string master = "'" + Url("layouts/" + layout + "/master.m3u8") + "'";
        const std::string list = Probe(master + " --list");
        EXPECT_NE(list.find("Vn0 video " + Url("layouts/" + layout + "/index.m3u8")),
                  std::string::npos)
            << list;
        EXPECT_NE(list.find("An00 audio \"audio\" default uri="), std::string::npos) << list;

        const auto ours = Lines(Probe(master + " --rendition Vn0 --samples"));
        ASSERT_EQ(ours.size(), pictures.size() + 1);
        EXPECT_EQ(ours.back(), "end");
        for (std::size_t i = 0; i < pictures.size(); ++i)
            ASSERT_EQ(ours[i], "sample " + std::to_string(pictures[i].start) + " " +
                                   std::to_string(pictures[i].duration) + " " +
                                   std::to_string(pictures[i].size) + " " +
                                   (pictures[i].key ? "K" : "_"))
                << i;

        const auto heard = Lines(Probe(master + " --rendition An00 --samples"));
        ASSERT_EQ(heard.size(), sound.size() + 1);
        EXPECT_EQ(heard.back(), "end");
        for (std::size_t i = 0; i < sound.size(); ++i) {
            std::istringstream fields(heard[i]);
            std::string word;
            std::int64_t start = 0, duration = 0;
            std::uint64_t size = 0;
            fields >> word >> start >> duration >> size;
            ASSERT_EQ(size, sound[i].size) << i << ": " << heard[i];
        }
    }
}

}  // namespace
