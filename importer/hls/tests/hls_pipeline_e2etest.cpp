// The HLS source at the head of whole decode pipelines over HTTP: ffmpeg's presentations
// served by nginx, opened by their master playlist through the end node; every picture
// and every audio sample against ffmpeg's own decode of the same URL, the declared frame
// rates, the initial metadata sidecar, and what the source tells its owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "importer/base/cache_nodes.h"
#include "importer/base/host_adapters.h"
#include "importer/hls/tests/ffmpeg_sound.h"
#include "importer/hls/tests/hls_pipeline_fixture.h"

namespace {

using namespace DPIPEL;
using hostframe::HostFrame;
using hostframe::kSuite;
using hostframe::Psnr;
using pltest::Server;

constexpr int kWidth = 640, kHeight = 360, kFrames = 250;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

class HlsPipelineOverHttp : public pltest::PipelineTest {
protected:
    // ffmpeg's pictures of a variant playlist, in presentation order, as BGRA.
    std::string FfmpegPictures(const std::string& url) {
        return pltest::Ffmpeg(
            "-i '" + url + "' -map 0:v:0 -fps_mode passthrough -pix_fmt bgra -f rawvideo",
            folder_.Path());
    }
    // Fetches the pictures in the given order through the host adapter and compares each
    // with ffmpeg's picture of that number; with a matte, its alpha with the matte's gray
    // picture, exactly.
    void ExpectPictures(const std::vector<int>& order, const std::string& expected, int width,
                        int height, const std::string& matte = "") {
        ASSERT_NE(owner_.output, nullptr);
        const size_t pixels = size_t(width) * height;
        PRIM::VideoAdapter adapter;
        uint32_t r = 0;
        adapter.Configure(r, &config_, owner_.output, 0, 0, owner_.properties->sampleDuration,
                          owner_.properties, nullptr, nullptr, &kSuite);
        for (int i : order) {
            HostFrame frame{width, height, std::string(pixels * 4, '\0')};
            adapter.FetchFrame(r, i, &frame, 10000);
            ASSERT_EQ(r, 0u) << "picture " << i;
            std::string wanted = expected.substr(size_t(i) * pixels * 4, pixels * 4);
            for (size_t p = 0; p < pixels && !matte.empty(); ++p) {
                ASSERT_EQ(frame.pixels[4 * p + 3], matte[size_t(i) * pixels + p])
                    << "picture " << i << " pixel " << p;
                wanted[4 * p + 3] = frame.pixels[4 * p + 3];
            }
            ASSERT_GE(Psnr(frame.pixels, wanted), 45.0) << "picture " << i;
        }
    }
    // Every picture of a presentation: ffmpeg's decode and the numbers 0 to 249.
    void LoadPictures(const std::string& presentation) {
        expected_ = FfmpegPictures(Server::Get().Url(presentation, "stream_0.m3u8"));
        ASSERT_EQ(expected_.size(), kFrames * kFrameBytes);
        all_.resize(kFrames);
        for (int i = 0; i < kFrames; ++i) all_[size_t(i)] = i;
    }

    std::string expected_;
    std::vector<int> all_;
};

// The segment layouts: transport stream, fragmented MP4, and one fragmented-MP4 file per
// rendition read by byte ranges.
class EveryPresentation : public HlsPipelineOverHttp,
                          public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(HlsPipelineOverHttp, EveryPresentation,
                         ::testing::Values("pl_ts", "pl_fmp4", "pl_single"));

TEST_P(EveryPresentation, EveryPictureInOrderMatchesFfmpeg) {
    LoadPictures(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(
        Open(Server::Get().Url(GetParam(), "master.m3u8"), KIND_VIDEO, 0, HLSSource::kNoPacing),
        Result::kSuccess);
    EXPECT_EQ(owner_.properties->width, kWidth);
    EXPECT_EQ(owner_.properties->height, kHeight);
    ExpectPictures(all_, expected_, kWidth, kHeight);
}

// A fresh pipeline read at 60 random pictures, so that reads seek the source and the
// caches behind it. A seek that cuts a reordered group short must not leave pictures kept
// under numbers one or two below their own.
TEST_P(EveryPresentation, EveryPictureAfterRandomSeeksMatchesFfmpeg) {
    LoadPictures(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    std::shuffle(all_.begin(), all_.end(), std::mt19937(38));
    all_.resize(60);
    ASSERT_EQ(
        Open(Server::Get().Url(GetParam(), "master.m3u8"), KIND_VIDEO, 0, HLSSource::kNoPacing),
        Result::kSuccess);
    ExpectPictures(all_, expected_, kWidth, kHeight);
}

TEST_P(EveryPresentation, AudioMatchesFfmpegAndCarriesTheSidecar) {
    // From the first picture on, as ffmpeg places the sound by both renditions'
    // timestamps (fragmented MP4: the tracks' edit lists applied; the transport stream's
    // priming frame lies before it).
    const std::string sound = Server::Get().Url(GetParam(), "stream_1.m3u8");
    const std::string pcm =
        pltest::Ffmpeg(hlstest::SoundFromFirstPictureArguments(
                           Server::Get().Url(GetParam(), "stream_0.m3u8"), sound) +
                           "-f s16le",
                       folder_.Path());
    const auto* values = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t frames = pcm.size() / 4;
    ASSERT_GT(frames, 479000u);
    ASSERT_EQ(Open(Server::Get().Url(GetParam(), "master.m3u8"), KIND_AUDIO, 0,
                   HLSSource::kNoPacing | HLSSource::kInitialMetadata),
              Result::kSuccess);
    ASSERT_NE(owner_.output, nullptr);

    // The sidecar beside the playlist: 01:00:00;00 at 29.97 drop-frame, tick 12.
    const StreamProperties_I& p = *owner_.properties;
    EXPECT_EQ(p.sampleRate, 48000);
    EXPECT_EQ(p.channels, 2);
    ASSERT_TRUE(p.Has(PROP_STREAM_INDEX));
    EXPECT_EQ(p.streamIndex, 0);
    EXPECT_EQ(p.timecodeRate, 30);
    EXPECT_EQ(p.timecodeDropFrame, 1);
    ASSERT_TRUE(p.Has(PROP_AUDIO_TIMECODE));
    EXPECT_TRUE(p.audioStartTimecode.IsValid());
    EXPECT_TRUE(p.audioStartTimecode.IsDropFrame());
    EXPECT_EQ(p.audioStartTimecode.GetFrameCount(), 107892);
    ASSERT_TRUE(p.Has(PROP_START_TICK));
    EXPECT_EQ(p.startTick, 12);
    // This open lists both audio renditions, its own first.
    StreamSet_Env set = StreamSet();
    ASSERT_TRUE(set);
    ASSERT_EQ(set->Count(), 2u);
    StreamProperties_Env audio;
    ASSERT_TRUE(set->FindStream(MEDIA_AUDIO, 1, audio));
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->trackNumber, 2);

    // Every sample of ffmpeg's decode, as the adapter's floats (value / 32768).
    PRIM::AudioAdapter adapter(owner_.output, owner_.properties);
    const uint32_t n = 65536;  // two blocks a call, as the adapter counts them
    std::vector<float> left(n), right(n);
    float* buffers[2] = {left.data(), right.data()};
    for (size_t frame = 0, call = 0; frame < frames; ++call) {
        uint32_t r = 0;
        adapter.GetAudio(r, call == 0 ? 0 : -1, n, buffers);
        ASSERT_EQ(r, Result::kSuccess);
        for (uint32_t j = 0; j < n && frame < frames; ++j, ++frame) {
            ASSERT_EQ(left[j], values[2 * frame] / 32768.0f) << frame;
            ASSERT_EQ(right[j], values[2 * frame + 1] / 32768.0f) << frame;
        }
    }
}

// The sound read first from the middle of the clip, with blocks that begin within an
// AAC frame (3,000 frames of stereo a block): the caches serve the seek from the frame
// that holds the block's start, as they serve a block re-read after an eviction (which
// for 5.1 sound, 65,536 values a block, always begins within a frame). Then read on to
// the end, and from the middle again: the stream's end (a short last frame) leaves
// nothing behind that takes the later seek's place. Compared with ffmpeg's decode from
// the third frame the decoder takes on after each seek, as a decoder that starts at a
// frame lacks the frame before it.
class SoundFromWithinAFrame : public HlsPipelineOverHttp,
                              public ::testing::WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(HlsPipelineOverHttp, SoundFromWithinAFrame,
                         ::testing::Values("pl_fmp4", "pl_single"));

TEST_P(SoundFromWithinAFrame, MatchesFfmpeg) {
    const std::string pcm = pltest::Ffmpeg(
        hlstest::SoundFromFirstPictureArguments(Server::Get().Url(GetParam(), "stream_0.m3u8"),
                                                Server::Get().Url(GetParam(), "stream_1.m3u8")) +
            "-f s16le",
        folder_.Path());
    const auto* values = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t frames = pcm.size() / 4;
    constexpr uint32_t n = 6000;        // frames a call: two blocks of 6,000 values
    constexpr size_t kMiddle = 40 * n;  // block 80: sample 240,000, within frame 234
    ASSERT_GT(frames, kMiddle + 10 * n);
    config_.SetPipelineAudioBlockSamples(n);
    // Eight blocks in memory: the decoder pauses long before the block read first, and
    // what was read is gone when it is read again.
    config_.SetRawCacheAudioMemoryLimit(102400);
    ASSERT_EQ(
        Open(Server::Get().Url(GetParam(), "master.m3u8"), KIND_AUDIO, 0, HLSSource::kNoPacing),
        Result::kSuccess);
    ASSERT_NE(owner_.output, nullptr);
    ASSERT_EQ(owner_.properties->channels, 2);
    // A block that never comes fails the read in 10 s instead of the host's 30 s.
    auto* raw = dynamic_cast<RawCache*>(owner_.output);
    ASSERT_NE(raw, nullptr);
    raw->SetSampleWaitLimit(std::chrono::seconds(10));

    PRIM::AudioAdapter adapter(owner_.output, owner_.properties);
    std::vector<float> left(n), right(n);
    float* buffers[2] = {left.data(), right.data()};
    // A decoder started at a frame differs from one that ran through it in the noise it
    // substitutes (its seed), by a few steps of 16 bits at most for this tone.
    constexpr float kSteps = 16.0f;
    // `calls` reads from `from` on (0: to the end), each against ffmpeg's values.
    auto read = [&](size_t from, size_t calls) {
        for (size_t call = 0, frame = from; frame < frames && (calls == 0 || call < calls);
             ++call) {
            uint32_t r = 0;
            adapter.GetAudio(r, call == 0 ? int64_t(from) : -1, n, buffers);
            ASSERT_EQ(r, Result::kSuccess) << "from " << from << ", call " << call;
            for (uint32_t j = 0; j < n && frame < frames; ++j, ++frame) {
                if (frame < from + 2048) continue;
                ASSERT_NEAR(left[j] * 32768.0f, values[2 * frame], kSteps) << frame;
                ASSERT_NEAR(right[j] * 32768.0f, values[2 * frame + 1], kSteps) << frame;
            }
        }
    };
    read(kMiddle, 10);
    ASSERT_FALSE(HasFatalFailure());
    read(kMiddle + 10 * n, 0);
    ASSERT_FALSE(HasFatalFailure());
    read(kMiddle, 10);
}

// A presentation with an alpha matte: the alpha of every picture is the matte rendition's
// gray decode, exactly, and the colours stay ffmpeg's.
TEST_F(HlsPipelineOverHttp, TheMatteIsTheAlphaOfEveryPicture) {
    const std::string gray = pltest::Ffmpeg("-i '" + Server::Get().Url("pl_matte", "matte.m3u8") +
                                                "' -fps_mode passthrough -pix_fmt gray -f rawvideo",
                                            folder_.Path());
    ASSERT_EQ(gray.size(), kFrames * size_t(kWidth) * kHeight);
    LoadPictures("pl_matte");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(
        Open(Server::Get().Url("pl_matte", "master.m3u8"), KIND_VIDEO, 0, HLSSource::kNoPacing),
        Result::kSuccess);
    ASSERT_NE(owner_.output, nullptr);
    EXPECT_TRUE(owner_.properties->Has(PROP_ALPHA));
    ExpectPictures(all_, expected_, kWidth, kHeight, gray);
}

// The frame grid is the stream's own rate, which a declared rate that differs does not
// change (pl_ts is 25 frames a second whatever its master says); 29.97 is timed as
// 30000/1001 with its 2.002 s segments starting at frames 60, 120 and 180.
TEST_F(HlsPipelineOverHttp, TheDeclaredRateTimesThePictures) {
    const struct {
        const char* presentation;
        const char* master;
        uint32_t result;
        int numerator, denominator, width, height;
        std::vector<int> pictures;
    } cases[] = {
        {"pl_ts", "master_23976.m3u8", Result::kSuccess, 25, 1, 640, 360, {0, 49, 50, 124, 249}},
        {"pl_2997",
         "master.m3u8",
         Result::kSuccess,
         30000,
         1001,
         320,
         180,
         {0, 59, 60, 179, 180, 181, 239}},
        // A rate no decoder takes, over a stream whose own timing is 25 frames a second.
        {"pl_ts", "master_48.m3u8", Result::kSuccess, 25, 1, 640, 360, {0, 49, 50, 124, 249}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.presentation) + "/" + c.master);
        const uint32_t result =
            Open(Server::Get().Url(c.presentation, c.master), KIND_VIDEO, 0, HLSSource::kNoPacing);
        ASSERT_EQ(result, c.result);
        if (result != Result::kSuccess) {
            EXPECT_EQ(source_, nullptr);
            EXPECT_EQ(owner_.output, nullptr);
            continue;
        }
        EXPECT_EQ(owner_.properties->editRateNumerator, c.numerator);
        EXPECT_EQ(owner_.properties->editRateDenominator, c.denominator);
        ExpectPictures(c.pictures,
                       FfmpegPictures(Server::Get().Url(c.presentation, "stream_0.m3u8")), c.width,
                       c.height);
        if (HasFatalFailure()) return;
    }
}

// What the source posts to its owner (236 and 218, in both directions), the stream set of a
// video open, and the 237 of a stop; the standing "http://" source opens and posts nothing.
TEST_F(HlsPipelineOverHttp, TheSourceTellsItsOwnerWhatThePresentationIs) {
    const struct {
        const char* name;
        const char* master;
        uint32_t active_update, force_active;
        uint64_t activity;
        size_t growing_notes;  // 218 with 2: one from each side of the source
    } cases[] = {
        {"VOD", "master.m3u8", 0, 0, kPresentationComplete, 0},
        {"VOD, active update", "master.m3u8", 1, 0, kPresentationComplete, 0},
        {"VOD, forced active", "master.m3u8", 0, 1, kPresentationGrowing, 0},
        {"EVENT", "master_event.m3u8", 0, 0, kPresentationGrowing, 0},
        {"EVENT, active update", "master_event.m3u8", 1, 0, kPresentationGrowing, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.SetPipelineActiveUpdate(c.active_update);
        config_.SetDebugForceActive(c.force_active);
        ASSERT_EQ(Open(Server::Get().Url("pl_ts", c.master), KIND_VIDEO, 0, HLSSource::kNoPacing),
                  Result::kSuccess);
        EXPECT_EQ(owner_.activity, std::vector<uint64_t>{c.activity});
        EXPECT_EQ(owner_.complete, std::vector<uint64_t>(c.growing_notes, kPresentationGrowing));
        // The video and both audio renditions, in order.
        StreamSet_Env set = StreamSet();
        ASSERT_TRUE(set);
        ASSERT_EQ(set->Count(), 3u);
        StreamProperties_Env video, audio0, audio1;
        ASSERT_TRUE(set->FindStream(MEDIA_VIDEO, 0, video));
        ASSERT_TRUE(set->FindStream(MEDIA_AUDIO, 0, audio0));
        ASSERT_TRUE(set->FindStream(MEDIA_AUDIO, 1, audio1));
        EXPECT_EQ(video->width, kWidth);
        EXPECT_EQ(video->trackNumber, 0);
        EXPECT_EQ(audio0->sampleRate, 48000);
        EXPECT_EQ(audio0->trackNumber, 1);
        EXPECT_EQ(audio1->sampleRate, 44100);
        EXPECT_EQ(audio1->trackNumber, 2);
        Close();
        EXPECT_EQ(owner_.stopped, 1);
    }

    // The importer's standing web source: the process's downloader and nothing else.
    owner_.Clear();
    uint32_t result = 0;
    PRIM::DummyExtruder::Open(result, TK::StringW::Create(u"http://"), end_, source_, &owner_,
                              &config_);
    ASSERT_EQ(result, Result::kSuccess);
    ASSERT_NE(source_, nullptr);
    EXPECT_TRUE(static_cast<HLSSource*>(source_)->IsStandingWebSource());
    int64_t ms = 0;
    EXPECT_FALSE(source_->GetDuration(ms));
    EXPECT_FALSE(StreamSet());
    end_->Post(MSG_SET_DOWNSTREAM, 0, 0);  // as the importer lets it go
    Close();
    EXPECT_EQ(owner_.output, nullptr);
    EXPECT_TRUE(owner_.activity.empty());
    EXPECT_EQ(owner_.stopped, 0);
}

}  // namespace
