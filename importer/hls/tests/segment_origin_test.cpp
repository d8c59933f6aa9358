// The segment a picture came from, as the decoder node's damage report names it: the
// stream, the segment's time, URL and byte range, and the frames, runs joined.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "importer/hls/segment_origin.h"
#include "importer/hls/stream_manager.h"
#include "importer/net/segment.h"
#include "toolkit/utf.h"

namespace {

TEST(SegmentOriginTest, TheReportNamesTheSegmentAndTheFrames) {
    HLS::Segment_Impl segment;
    segment.SetURI("http://h/v/seg2.ts");
    segment.start_time = 4.0;
    segment.range_offset = 100;
    segment.range_length = 100;
    const HLS::SegmentOrigin origin(segment, 2, 0, 7);
    std::uint64_t p1 = 0, p2 = 0;
    origin.DamageReport({52, 57, 58, 59, 60, 70}, p1, p2);
    auto* report = reinterpret_cast<HLS::StreamSegmentError*>(p1);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(p2, 7u);
    EXPECT_EQ(report->result, HLS::kPicturesDamaged);
    EXPECT_EQ(TK::Utf16ToUtf8(report->detail),
              "Video Stream 0. Segment PTS: 4.000000 Segment: http://h/v/seg2.ts (bytes "
              "100-199)");
    EXPECT_EQ(report->frames, (std::vector<std::int64_t>{52, 57, 58, 59, 60, 70}));
    EXPECT_EQ(TK::Utf16ToUtf8(report->message)
                  .rfind("The decoder found pictures of a segment "
                         "damaged",
                         0),
              0u);
    origin.DropReport(p1);

    // The same bytes named again; another range of the resource is another segment.
    EXPECT_TRUE(origin.Names(segment));
    EXPECT_TRUE(origin.Same(HLS::SegmentOrigin(segment, 2, 0, 7)));
    segment.range_offset = 200;
    EXPECT_FALSE(origin.Names(segment));
    EXPECT_FALSE(origin.Same(HLS::SegmentOrigin(segment, 2, 0, 7)));
}

TEST(SegmentOriginTest, FramesAsAReaderTakesThemIn) {
    const struct {
        std::vector<std::int64_t> frames;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{5}, "5"},
        {{5, 6}, "5-6"},
        {{0, 2, 3, 4, 9, 11, 12}, "0, 2-4, 9, 11-12"},
    };
    for (const auto& c : cases) EXPECT_EQ(HLS::SegmentOrigin::FrameList(c.frames), c.text);
}

}  // namespace
