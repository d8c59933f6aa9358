// The import host program against fragmented MP4 whose tracks and runs lie as ISO BMFF
// allows beyond what the usual writers make, served by nginx on 127.0.0.1: ffmpeg's muxed
// HLS with the sound's track first in the init section (as any input with its sound first
// gives), the same with its track_IDs swapped or the picture's track_ID 7, each track's run
// split in two in every fragment (the later run with its own data offset, and without one:
// it follows the run before), and runs without data offsets under an explicit base data
// offset. Every picture must be the source picture of its number, read in order and by a
// seek list; the muxed sound read as an AUDIO rendition must hold its 1 kHz bursts at
// their samples; a media playlist alone reads the pictures and says that the muxed sound
// is not read.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/track_layouts.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr long kRate = 48000;
constexpr long kTolerance = 48;  // samples

class ImportHostTrackLayouts : public importhosttest::ImportHostHls,
                               public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        importhosttest::ImportHostHls::SetUp();
        fs::copy(tracklayouts::Folder(),
                 peer_->Get("root") + "/layouts", fs::copy_options::recursive);
    }
    std::string Playlist(const std::string& name) {
        return Url("layouts/" + GetParam() + "/" + name);
    }
    // The source pictures, as ffmpeg decodes them.
    std::string Sources() {
        return Ffmpeg("-i '" + peer_->Get("root") +
                      "/layouts/v.mp4' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    }
    static constexpr std::size_t kBytes = 320 * 180 * 4;
};

// The media playlist alone: every picture in order, and the muxed sound said not to be read.
TEST_P(ImportHostTrackLayouts, PicturesInOrderFromTheMuxedPlaylist) {
    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    const std::string out =
        Host("open '" + Playlist("index.m3u8") + "' --frames " + std::to_string(tracklayouts::kFrames) +
                 " --dump-video " + video,
             &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=200 audio_rate=0 channels=0 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("text=\"The sound muxed into the video segments is not imported: only "
                       "sound in an AUDIO rendition of a master playlist is read\""),
              std::string::npos)
        << out;
    // That event alone: nothing lost, nothing else to report.
    EXPECT_EQ(out.find("event "), out.rfind("event ")) << out;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), Sources(),
                                            importhosttest::FirstFrames(tracklayouts::kFrames), kBytes));
}

// The master with the muxed sound as its AUDIO rendition: pictures by a seek list, the
// sound's bursts on their samples, nothing reported.
TEST_P(ImportHostTrackLayouts, PicturesBySeeksAndTheMuxedSoundAsARendition) {
    const std::vector<int> order = {0, 150, 37, 199, 100, 101, 62, 49, 50, 175, 3};
    std::string seeks;
    for (int f : order) seeks += (seeks.empty() ? "" : ",") + std::to_string(f);
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out = Host("open '" + Playlist("master.m3u8") + "' --seek " + seeks +
                                     " --dump-video " + video + " --dump-audio " + audio,
                                 &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("info width=320 height=180 rate=25/1 frames=200 audio_rate=48000 "
                       "channels=2 "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("event "), std::string::npos) << out;
    EXPECT_TRUE(
        importhosttest::PicturesAre(kelix_test::ReadFile(video), Sources(), order, kBytes));
    std::vector<long> wanted;
    for (double burst : tracklayouts::kBursts) wanted.push_back(std::lround(burst * kRate));
    importhosttest::ExpectBurstsAt(kelix_test::ReadFile(audio), wanted, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostTrackLayouts,
                         ::testing::ValuesIn(tracklayouts::kLayouts),
                         [](const auto& info) { return info.param; });

}  // namespace
