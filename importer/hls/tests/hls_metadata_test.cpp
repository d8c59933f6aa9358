// Per-frame metadata in user-data SEI: the HLS source putting every picture's frame
// number, flag and timecode onto its sample, for
// transport-stream and fragmented-MP4 presentations that ffmpeg copied from a stream
// carrying the SEI; the clip's start timecode (message 212) onto the stream set; and a
// matte left out when the end node makes no end node for it.
#include <gtest/gtest.h>

#include <memory>

#include "importer/base/pipeline_configuration.h"
#include "importer/base/sample_meta.h"
#include "importer/hls/hls_source.h"
#include "importer/hls/tests/hls_metadata_nodes.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/frame_metadata_media.h"

namespace {

using namespace DPIPEL;

constexpr uint32_t kFirst = 1000;

// 100 pictures carrying the SEI, frame numbers from kFirst, in HLS.
std::string Media() {
    return hlstest::HlsMedia::Get().Folder("frame_metadata", [](const std::string& dir) {
        kelix_test::FrameMetadataMedia media;
        media.first_frame = kFirst;
        kelix_test::MakeFrameMetadataHls(dir, media);
    });
}

class HlsSourceOverEndNode : public ::testing::Test {
protected:
    // Opens the video of a presentation through a source whose end node keeps the samples.
    uint32_t Open(const std::string& master) {
        source_ = new HLSSource();
        auto* end = new hlstest::SampleEnd(seen_);
        end->SetUpstream(source_->Queue());
        const std::u16string url(master.begin(), master.end());
        uint32_t result = 0;
        source_->Open(result, &config_, nullptr, end->Queue(), TK::StringW::Create(url.c_str()),
                      KIND_VIDEO, 0, 5, HLSSource::kNoPacing);
        return result;
    }
    void TearDown() override {
        if (source_ == nullptr) return;
        uint32_t r = 0;
        source_->Stop(r);  // tears down the end node too
    }

    PipelineConfiguration config_;
    std::shared_ptr<hlstest::SamplesSeen> seen_ = std::make_shared<hlstest::SamplesSeen>();
    HLSSource* source_ = nullptr;
};

TEST_F(HlsSourceOverEndNode, EveryPictureCarriesItsFrameNumberFlagAndTimecode) {
    for (const std::string kind : {"ts", "fmp4"}) {
        SCOPED_TRACE(kind);
        seen_ = std::make_shared<hlstest::SamplesSeen>();
        ASSERT_EQ(Open("file://" + Media() + "/" + kind + "/master.m3u8"), Result::kSuccess);
        ASSERT_TRUE(seen_->WaitForEnd());
        std::lock_guard<std::mutex> hold(seen_->mutex);
        ASSERT_EQ(seen_->samples.size(), 100u);
        for (uint32_t n = 0; n < 100; ++n) {
            const hlstest::SampleSeen& s = seen_->samples[n];
            ASSERT_EQ(s.time, int64_t(n) * 400000) << n;
            EXPECT_EQ(s.index, int64_t(kFirst + n)) << n;
            EXPECT_EQ((s.flags & SAMPLE_USER_FLAG) != 0, kelix_test::FrameMetadataFlag(n)) << n;
            ASSERT_NE(s.flags & SAMPLE_TIMECODE, 0u) << n;
            EXPECT_EQ(s.bcd, kelix_test::FrameMetadataTimecode(n)) << n;
            EXPECT_EQ(s.rate, 25u);
            EXPECT_FALSE(s.drop);
            // Key pictures every 50, each depending on the last key's number.
            EXPECT_EQ((s.flags & SAMPLE_SYNC) != 0, n % 50 == 0) << n;
        }
        TearDown();
        source_ = nullptr;
    }
}

TEST_F(HlsSourceOverEndNode, TheStartTimecodeGoesOntoTheFirstVideoStreamOfTheSet) {
    ASSERT_EQ(Open("file://" + Media() + "/ts/master.m3u8"), Result::kSuccess);
    uint32_t r = 0;
    StreamSet_Env before;
    source_->GetStreamSet(r, before);
    ASSERT_EQ(r, Result::kSuccess);
    TK::Timecode start = TK::Timecode::Create();
    start.SetRate(25, false);
    start.SetFromHMSF(1, 2, 3, 4, 0);
    ASSERT_TRUE(source_->Queue()->Send(
        MSG_FIRST_TIMECODE, reinterpret_cast<uint64_t>(start.Handle().Detach()), 0, nullptr));
    StreamSet_Env after;
    source_->GetStreamSet(r, after);
    ASSERT_EQ(r, Result::kSuccess);
    StreamProperties_Env video;
    ASSERT_TRUE(after->FindStream(MEDIA_VIDEO, 0, video));
    ASSERT_TRUE(video->Has(PROP_TIMECODE));
    EXPECT_EQ(video->startTimecode.GetBCD(), 0x01020304u);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(after->Count(), before->Count());
    // Copied on write: the set handed out before and the pipeline's record keep theirs.
    StreamProperties_Env old;
    ASSERT_TRUE(before->FindStream(MEDIA_VIDEO, 0, old));
    EXPECT_FALSE(old->Has(PROP_TIMECODE));
    std::lock_guard<std::mutex> hold(seen_->mutex);
    EXPECT_FALSE(seen_->properties->Has(PROP_TIMECODE));
}

TEST_F(HlsSourceOverEndNode, AnEndNodeThatMakesNoMatteEndLeavesTheMatteOut) {
    // This end node takes message 255 without making a second end node.
    ASSERT_EQ(Open("file://" + hlstest::HlsMedia::Get().Folder("matte") + "/master.m3u8"),
              Result::kSuccess);
    EXPECT_FALSE(source_->HasMatte());
    EXPECT_EQ(HLSSource::Alive(), 1);  // the child made for the matte is gone
    std::lock_guard<std::mutex> hold(seen_->mutex);
    EXPECT_FALSE(seen_->properties->Has(PROP_ALPHA));
    EXPECT_EQ(seen_->properties->width, 320);
}

TEST(HlsSourceTimecode, ANodeWithoutAStreamSetGetsAnEmptyOne) {
    auto* source = new HLSSource();
    uint32_t r = 0;
    StreamSet_Env set;
    source->GetStreamSet(r, set);
    EXPECT_EQ(r, Result::kMissingInformation);
    TK::Timecode start = TK::Timecode::Create();
    ASSERT_TRUE(source->Queue()->Send(
        MSG_FIRST_TIMECODE, reinterpret_cast<uint64_t>(start.Handle().Detach()), 0, nullptr));
    source->GetStreamSet(r, set);
    ASSERT_EQ(r, Result::kSuccess);
    EXPECT_EQ(set->Count(), 0u);
    delete source;
}

}  // namespace
