// The HLS source node at the head of whole decode pipelines: ffmpeg's transport-stream
// and fragmented-MP4 presentations opened by their master playlist through the end
// node, pictures read through the host adapter against ffmpeg's own decode, audio
// against ffmpeg's PCM, and what the node tells its owner.
#include "importer/base/tests/host_frame_support.h"
#include "importer/hls/hls_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>

#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/hls/tests/ffmpeg_sound.h"
#include "importer/net/curl_downloader.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

using namespace DPIPEL;
using PRIM::Extruder;

using hostframe::HostFrame;
using hostframe::kSuite;
using hostframe::Psnr;

// Returns what ffmpeg writes to standard output as raw bytes, so callers check size() and index
// the string as pictures or PCM. With -nostdin ffmpeg does not read the test runner's input.
std::string Ffmpeg(const std::string& arguments) {
    return kelix_test::CommandOutput("ffmpeg -nostdin -v error " + arguments);
}

// The owner: keeps the end node's output and the messages the source posts upstream.
class Owner : public TK::MessageQueue {
public:
    // Claims each message by returning true and answers success through r when the sender passes
    // one. The lock serialises calls, so messages from different threads cannot corrupt the vector
    // or the counter.
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        if (r) *r = Result::kSuccess;
        std::lock_guard<std::mutex> guard(mutex_);
        if (type == MSG_OUTPUT_READY) {
            // For this message p1 carries the end node's output as an integer and p2 the stream
            // properties. The pointer is only borrowed here: nothing in Owner releases it, and the
            // next open replaces it.
            output = reinterpret_cast<RawSampleInterface*>(p1);
            properties = StreamProperties_Env::FromMessage(p2);
        } else if (type == MSG_SOURCE_ACTIVITY) {
            activity.push_back(p2);
        } else if (type == MSG_SOURCE_STOPPED) {
            ++stopped;
        }
        return true;
    }
    RawSampleInterface* output = nullptr;
    StreamProperties_Env properties;
    // Kept in order of arrival, because the tests judge the first announcement by front(). A test
    // that opens several presentations clears it between them.
    std::vector<uint64_t> activity;
    // Counts stop messages from all source nodes under this owner, so a source with a matte adds
    // two.
    int stopped = 0;

private:
    std::mutex mutex_;
};

// Gives each test its own cache folder, configuration and owner. A test calls Open, reads through
// owner_.output, then calls Close before it checks stop messages or live nodes.
class HlsSourcePipeline : public ::testing::Test {
protected:
    // Codec folder and node registration are process-wide, so once before the first test is
    // enough; Open depends on both.
    static void SetUpTestSuite() {
        SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
        HLSSource::Register();
    }
    void SetUp() override {
        // Widens the path one char at a time, which is right only for ASCII paths.
        const std::u16string folder(folder_.Path().begin(), folder_.Path().end());
        config_.SetCacheDiskFolder(folder.c_str());
        config_.SetCacheStatInterval(0);
    }
    // Also stops the source when a failed ASSERT has left the test body early.
    void TearDown() override { Close(); }
    // Can be called repeatedly: the pointer is cleared after Stop, so the TearDown call does
    // nothing once a test has closed the source itself. Do not use source_ or owner_.output after
    // it, since the tests expect no node to be alive by then.
    void Close() {
        if (source_ != nullptr) {
            uint32_t r = 0;
            source_->Stop(r);
            source_ = nullptr;
        }
    }
    // Builds the whole pipeline; the extruder fills in end_ and source_. The tests expect source_
    // to stay null when the open fails, which makes the later Close harmless.
    uint32_t Open(const std::string& url, int32_t kind, int32_t index, uint32_t flags) {
        const std::u16string wide(url.begin(), url.end());
        uint32_t result = 0;
        Extruder::Open(result, TK::StringW::Create(wide.c_str()), end_, source_, &owner_, &config_,
                       kind, index, 5, flags);
        return result;
    }

    // Declared first, so it is destroyed last, after the configuration and owner that were set up
    // around its path.
    kelix_test::TempFolder folder_{"hls_source"};
    PipelineConfiguration config_;
    Owner owner_;
    QueueHandle end_ = nullptr;
    StreamSource* source_ = nullptr;
};

TEST_F(HlsSourcePipeline, PicturesMatchFfmpegInOrderAndAfterSeeks) {
    for (const std::string presentation : {"fmp4", "ts"}) {
        SCOPED_TRACE(presentation);
        const std::string folder = hlstest::HlsMedia::Get().Folder(presentation);
        const std::string master = "file://" + folder + "/master.m3u8";
        // Every 25th picture of ffmpeg's decode of the first variant.
        const std::string expected = Ffmpeg(
            "-i '" + folder +
            "/stream_0.m3u8' -map 0:v:0 -fps_mode passthrough -vf \"select='not(mod(n\\,25))'\" "
            "-pix_fmt bgra -f rawvideo -");
        const size_t frame_bytes = 640 * 360 * 4;
        // The 250 pictures give ten selected ones, 0, 25 and so on to 225. This must hold before
        // the substr calls below cut the string by picture.
        ASSERT_EQ(expected.size(), 10 * frame_bytes);
        ASSERT_EQ(Open(master, KIND_VIDEO, 0, HLSSource::kNoPacing), Result::kSuccess);
        ASSERT_NE(owner_.output, nullptr);
        EXPECT_EQ(owner_.properties->width, 640);
        PRIM::VideoAdapter adapter;
        uint32_t r = 0;
        // 400000 is one picture's duration in 100 ns units: 10,000,000 / 25 fps.
        adapter.Configure(r, &config_, owner_.output, 0, 0, 400000, owner_.properties, nullptr,
                          nullptr, &kSuite);
        std::vector<int> order;
        // Reads the ten pictures forwards first, then the same ten shuffled, which forces jumps
        // both ways. The fixed seed repeats the same order on each run, so a failure can be
        // reproduced.
        for (int i = 0; i < 10; ++i) order.push_back(i * 25);
        std::vector<int> shuffled = order;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        for (int i : order) {
            // A new zeroed buffer per fetch, so a picture that was never written cannot pass on
            // the pixels of the one before.
            HostFrame frame{640, 360, std::string(frame_bytes, '\0')};
            adapter.FetchFrame(r, i, &frame, 10000);
            ASSERT_EQ(r, 0u) << "frame " << i;
            // Maps the picture number back to its place in the expected bytes: picture 75 is entry
            // 3, at 3 * 921600 = 2764800. A PSNR floor is used because two colour conversions to
            // BGRA may round differently.
            ASSERT_GE(
                Psnr(frame.pixels, expected.substr(size_t(i / 25) * frame_bytes, frame_bytes)),
                45.0)
                << "frame " << i;
        }
        // The stream set lists the video and both audio renditions.
        StreamSet_Env set;
        source_->GetStreamSet(r, set);
        ASSERT_EQ(r, Result::kSuccess);
        EXPECT_EQ(set->Count(), 3u);
        ASSERT_FALSE(owner_.activity.empty());
        EXPECT_EQ(owner_.activity.front(), kPresentationComplete);
        int64_t ms = 0;
        EXPECT_TRUE(source_->GetDuration(ms));
        // 250 pictures of 40 ms each.
        EXPECT_EQ(ms, 10000);
        Close();
        // The transport-stream presentation has an (opaque) matte, whose node stops too.
        EXPECT_EQ(owner_.stopped, presentation == "ts" ? 2 : 1);
        // The owner outlives the loop pass, so its records are emptied for the next presentation's
        // counts.
        owner_.stopped = 0;
        owner_.activity.clear();
    }
}

TEST_F(HlsSourcePipeline, AudioMatchesFfmpegSampleForSample) {
    for (const std::string presentation : {"fmp4", "ts"}) {
        SCOPED_TRACE(presentation);
        const std::string folder = hlstest::HlsMedia::Get().Folder(presentation);
        const std::string master = "file://" + folder + "/master.m3u8";
        // From the first picture on, as ffmpeg places the sound by both renditions'
        // timestamps (fragmented MP4: the tracks' edit lists applied, aligned to the
        // host's within a sample; the transport stream's priming frame lies before it).
        std::string pcm = Ffmpeg(hlstest::SoundFromFirstPictureArguments(
                                     folder + "/stream_0.m3u8", folder + "/stream_1.m3u8",
                                     presentation == "ts" ? 0 : 1) +
                                 "-f s16le -");
        ASSERT_EQ(Open(master, KIND_AUDIO, 0, HLSSource::kNoPacing), Result::kSuccess);
        ASSERT_NE(owner_.output, nullptr);
        PRIM::AudioAdapter adapter(owner_.output, owner_.properties);
        const uint32_t n = 65536;  // two blocks a call, as the adapter counts them
        std::vector<float> left(n), right(n);
        float* buffers[2] = {left.data(), right.data()};
        std::vector<float> got;  // interleaved, whole calls while ffmpeg's decode lasts
        // Both sides count stereo frames: got holds two floats a frame, pcm four bytes. A call is
        // made only if ffmpeg's sound covers all of its 65536 frames.
        for (int64_t call = 0; got.size() / 2 + n <= pcm.size() / 4; ++call) {
            uint32_t r = 0;
            // Only the first call names a position; the later ones pass -1 and must carry on where
            // the last ended, since the buffers are joined and compared as one run.
            adapter.GetAudio(r, call == 0 ? 0 : -1, n, buffers);
            ASSERT_EQ(r, Result::kSuccess);
            for (uint32_t j = 0; j < n; ++j) {
                got.push_back(left[j]);
                got.push_back(right[j]);
            }
        }
        if (presentation != "ts") {
            // The floats are handed over as bytes, four to a value. This replaces pcm, so pointers
            // into it may be taken only afterwards.
            pcm = hlstest::AlignToHost(
                std::string(reinterpret_cast<const char*>(got.data()), got.size() * 4), pcm, 2);
        }
        const auto* values = reinterpret_cast<const int16_t*>(pcm.data());
        // Takes the shorter side in single values, floats against 16-bit integers, then halves it
        // to stereo frames.
        const size_t frames = std::min(got.size(), pcm.size() / 2) / 2;
        for (size_t frame = 0; frame < frames; ++frame) {
            // Exact equality is sound here: a 16-bit integer divided by 32768 fits a float without
            // rounding, for example 16384 becomes 0.5.
            ASSERT_EQ(got[2 * frame], values[2 * frame] / 32768.0f) << frame;
            ASSERT_EQ(got[2 * frame + 1], values[2 * frame + 1] / 32768.0f) << frame;
        }
        // Keeps a short or empty decode from passing unnoticed. Six calls give only 393216 frames,
        // so at least seven are needed.
        EXPECT_GT(frames, 400000u);
        Close();
    }
}

TEST_F(HlsSourcePipeline, AGrowingPlaylistIsAnnouncedAsGrowing) {
    // The variant's playlist as an EVENT playlist without its end; no audio allowed.
    const std::string folder = folder_.Join("event");
    // Edits a copy, because the generated media is shared with other tests.
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("fmp4"), folder,
                          std::filesystem::copy_options::recursive);
    std::string text = hlstest::FileText(folder + "/stream_0.m3u8");
    // If either marker is absent, find returns npos and replace or erase throws, so the test
    // cannot run on an unedited playlist.
    text.replace(text.find("VOD"), 3, "EVENT");
    text.erase(text.find("#EXT-X-ENDLIST"));
    kelix_test::WriteFile(folder + "/stream_0.m3u8", text);
    config_.SetPipelineActiveUpdate(1);
    config_.SetDebugMaxAudio(0);
    ASSERT_EQ(Open("file://" + folder + "/master.m3u8", KIND_VIDEO, 0, HLSSource::kNoPacing),
              Result::kSuccess);
    ASSERT_FALSE(owner_.activity.empty());
    EXPECT_EQ(owner_.activity.front(), kPresentationGrowing);
    StreamSet_Env set;
    uint32_t r = 0;
    source_->GetStreamSet(r, set);
    ASSERT_EQ(r, Result::kSuccess);
    EXPECT_EQ(set->Count(), 1u);  // the video only
}

// The pictures of a matte presentation through the adapter, in order and after seeks.
struct Pictures {
    // Runs parallel to frames: frames[k] holds the pixels of picture order[k]. Each picture number
    // occurs twice, once in order and once shuffled.
    std::vector<int> order;
    std::vector<std::string> frames;
};

// Needs an owner that has already received its output. It checks with EXPECT, since ASSERT cannot
// be used in a function that returns a value; a failed fetch still adds its buffer, which keeps
// both vectors the same length.
Pictures ReadPictures(PipelineConfiguration& config, Owner& owner, int width, int height) {
    Pictures got;
    PRIM::VideoAdapter adapter;
    uint32_t r = 0;
    adapter.Configure(r, &config, owner.output, 0, 0, 400000, owner.properties, nullptr, nullptr,
                      &kSuite);
    // First and last of the 100 pictures, plus neighbours at the start and around the middle,
    // where an off-by-one would show.
    got.order = {0, 1, 49, 50, 51, 99};
    std::vector<int> shuffled = got.order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    got.order.insert(got.order.end(), shuffled.begin(), shuffled.end());
    for (int i : got.order) {
        HostFrame frame{width, height, std::string(size_t(width) * height * 4, '\0')};
        adapter.FetchFrame(r, i, &frame, 10000);
        EXPECT_EQ(r, 0u) << "frame " << i;
        got.frames.push_back(frame.pixels);
    }
    return got;
}

// Takes the fourth byte of each BGRA pixel: bytes 3, 7, 11 and so on.
std::string AlphaOf(const std::string& bgra) {
    std::string alpha(bgra.size() / 4, '\0');
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = bgra[4 * i + 3];
    return alpha;
}

TEST_F(HlsSourcePipeline, TheMatteRenditionBecomesTheAlpha) {
    for (const std::string presentation : {"matte", "matte_fmp4"}) {
        SCOPED_TRACE(presentation);
        const std::string folder = hlstest::HlsMedia::Get().Folder(presentation);
        const size_t pixels = 320 * 180;
        const std::string gray = Ffmpeg("-i '" + folder +
                                        "/matte.m3u8' -fps_mode passthrough -pix_fmt gray "
                                        "-f rawvideo -");
        const std::string bgra = Ffmpeg("-i '" + folder +
                                        "/stream.m3u8' -fps_mode passthrough -pix_fmt bgra "
                                        "-f rawvideo -");
        // One byte a pixel for gray and four for BGRA, 100 pictures each; the offsets below rely
        // on it.
        ASSERT_EQ(gray.size(), 100 * pixels);
        ASSERT_EQ(bgra.size(), 100 * pixels * 4);
        ASSERT_EQ(Open("file://" + folder + "/master.m3u8", KIND_VIDEO, 0, HLSSource::kNoPacing),
                  Result::kSuccess);
        EXPECT_TRUE(static_cast<HLSSource*>(source_)->HasMatte());
        // The parent and its matte are both HLSSource nodes.
        EXPECT_EQ(HLSSource::Alive(), 2);
        ASSERT_NE(owner_.output, nullptr);
        EXPECT_TRUE(owner_.properties->Has(PROP_ALPHA));
        const Pictures got = ReadPictures(config_, owner_, 320, 180);
        for (size_t k = 0; k < got.order.size(); ++k) {
            const auto i = size_t(got.order[k]);
            SCOPED_TRACE(i);
            // The matte's luma exactly, the picture's colours as ffmpeg decodes them.
            ASSERT_EQ(AlphaOf(got.frames[k]), gray.substr(i * pixels, pixels));
            std::string expected = bgra.substr(i * pixels * 4, pixels * 4);
            // Copies our alpha into the expected picture so that the PSNR measures colour alone;
            // alpha was already compared exactly.
            for (size_t p = 0; p < pixels; ++p) expected[4 * p + 3] = got.frames[k][4 * p + 3];
            ASSERT_GE(Psnr(got.frames[k], expected), 45.0);
        }
        Close();
        // Parent and matte each report their stop, and neither outlives it.
        EXPECT_EQ(owner_.stopped, 2);
        EXPECT_EQ(HLSSource::Alive(), 0);
        owner_.stopped = 0;
        owner_.activity.clear();
    }
}

TEST_F(HlsSourcePipeline, WithAlphaDisabledNoMatteOpens) {
    config_.SetPipelineDisableAlpha(1);
    const std::string folder = hlstest::HlsMedia::Get().Folder("matte");
    ASSERT_EQ(Open("file://" + folder + "/master.m3u8", KIND_VIDEO, 0, HLSSource::kNoPacing),
              Result::kSuccess);
    EXPECT_FALSE(static_cast<HLSSource*>(source_)->HasMatte());
    EXPECT_EQ(HLSSource::Alive(), 1);
    EXPECT_FALSE(owner_.properties->Has(PROP_ALPHA));
    const Pictures got = ReadPictures(config_, owner_, 320, 180);
    // Without a matte the alpha must be fully opaque, 255 in all pixels.
    for (const std::string& frame : got.frames)
        EXPECT_EQ(AlphaOf(frame), std::string(320 * 180, '\xFF'));
    Close();
    EXPECT_EQ(owner_.stopped, 1);
    EXPECT_EQ(HLSSource::Alive(), 0);
}

TEST_F(HlsSourcePipeline, AMatteThatFailsFailsTheOpenWithItsCode) {
    const std::string folder = folder_.Join("broken");
    std::filesystem::copy(hlstest::HlsMedia::Get().Folder("matte"), folder,
                          std::filesystem::copy_options::recursive);
    // The master playlist still names the matte, so the failure comes only when the matte itself
    // is opened.
    std::filesystem::remove(folder + "/matte.m3u8");
    const std::string master = "file://" + folder + "/master.m3u8";
    // What opening the matte's session gives, asked of the download manager directly.
    uint32_t missing = Result::kSuccess;
    {
        PropertyBag bag;
        HLS::CURLDownloader* downloader = HLS::AcquireSharedDownloader(bag);
        ASSERT_NE(downloader, nullptr);
        HLS::CountedRef<HLS::DownloadManager_Impl> manager;
        ASSERT_EQ(downloader->GetDownloadManager(*HLS::MakeURI(master), manager),
                  HLS::kDownloadSuccess);
        HLS::SessionManager_Impl* found = nullptr;
        ASSERT_EQ(manager->GetSessionManager(2, "Mn0", found), HLS::kDownloadSuccess);
        HLS::CountedRef<HLS::SessionManager_Impl> session(found);
        missing = session->Open();
        // The session goes before its manager, and both before the shared downloader is released,
        // so no reference outlasts what it came from.
        session.Reset();
        manager.Reset();
        HLS::ReleaseSharedDownloader();
    }
    // Makes sure the code compared below is a real failure; otherwise a successful open could
    // match it.
    ASSERT_TRUE(Result::Failed(missing));
    EXPECT_EQ(Open(master, KIND_VIDEO, 0, HLSSource::kNoPacing), missing);
    EXPECT_EQ(source_, nullptr);
    // The parent must be gone too, not just the matte that failed.
    EXPECT_EQ(HLSSource::Alive(), 0);
}

TEST_F(HlsSourcePipeline, TheStandingWebSourceOpensNothing) {
    // Used directly rather than through the fixture's Open, so source_ stays null and Close has
    // nothing to stop. The URL is a bare scheme and there is no owner: Open still succeeds, but
    // duration and stream set are unavailable.
    HLSSource source;
    uint32_t result = 0;
    source.Open(result, &config_, nullptr, nullptr, TK::StringW::Create(u"http://"), KIND_VIDEO, 0,
                5, 0);
    EXPECT_EQ(result, Result::kSuccess);
    EXPECT_TRUE(source.IsStandingWebSource());
    int64_t ms = 0;
    EXPECT_FALSE(source.GetDuration(ms));
    StreamSet_Env set;
    source.GetStreamSet(result, set);
    EXPECT_EQ(result, Result::kMissingInformation);
}

}  // namespace
