// The video handler's rate table and the bytes of its metadata messages.
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/h264_support.h"
#include "framework/media/zel_metadata.h"
#include "jobengine/mud_video_handler.h"

namespace {

// The rows pin how the rate codes, caption triples and timecode rates fit together: in each row
// triples times timecodeRate is 600, as in 24 * 25 for code 1 or 10 * 60 for code 8.
TEST(VideoHandlerRates, TableGivesCdpTriplesAndTimecodeRates) {
    const struct {
        std::int32_t code;
        std::uint32_t triples;
        std::uint32_t timecodeRate;
        bool fractional;
        std::uint8_t cdpRate;
    } cases[] = {
        {1, 24, 25, false, 3}, {2, 20, 30, true, 4},  {3, 20, 30, false, 5}, {4, 25, 24, true, 1},
        {5, 25, 24, false, 2}, {6, 12, 50, false, 6}, {7, 10, 60, true, 7},  {8, 10, 60, false, 8},
    };
    for (const auto& c : cases) {
        const MUDVIDEOHANDLER::Rate* rate = MUDVIDEOHANDLER::RateOf(c.code);
        ASSERT_NE(rate, nullptr) << c.code;
        // Each triple carries two data bytes, so both byte counts are halved before they are
        // added. Only the sum is checked, not how it is split between 608 and 708.
        EXPECT_EQ(rate->bytes608 / 2 + rate->bytes708 / 2, c.triples) << c.code;
        EXPECT_EQ(rate->timecodeRate, c.timecodeRate) << c.code;
        EXPECT_EQ(rate->fractional, c.fractional) << c.code;
        EXPECT_EQ(rate->cdpRate, c.cdpRate) << c.code;
    }
    // Codes just outside 1 to 8, and well beyond, give null, so a caller has to test the pointer
    // before using it.
    for (std::int32_t code : {-1, 0, 9, 100}) EXPECT_EQ(MUDVIDEOHANDLER::RateOf(code), nullptr);
}

// No emulation prevention is written into the message: the format's marker
// bits must keep every byte after two zero bytes above 3 (what a NAL unit
// may not hold unescaped), whatever the values.
TEST(VideoHandlerMessages, NeedNoEmulationPrevention) {
    // The values put zero bytes in different places: 65535 starts with two, 0x01000000 ends with
    // three, and 65536 has them on both sides of a 1.
    const struct {
        std::uint32_t frame;
        std::uint32_t timecode;
        std::uint8_t statistic;
        bool fractional;
    } cases[] = {
        {0, 0x00000000, 0, false},          {65535, 0x00000000, 0, false},
        {65536, 0x00000000, 0, true},       {65537, 0x23595924, 100, false},
        {0x00FF0000, 0x00000100, 0, false}, {0x01000000, 0x00010000, 50, true},
        {0xFFFFFFFF, 0x00000000, 0, false},
    };
    for (const auto& c : cases) {
        METADATASAMPLE metadata;
        metadata.SetFrameNumber(c.frame);
        metadata.SetNibbleValue(0);
        metadata.SetNibbleFlag(0);
        KELIX::TIMECODEENTRY entry;
        METADATASAMPLE::InitTimecodeEntry(entry, c.timecode, 0, c.fractional ? 1 : 0, 0, 0, 0, 0,
                                          0);
        metadata.SetTimecode(0, entry);
        // A statistic of 0 makes all nine values zero, the longest run of zeros this input can ask
        // for.
        const std::uint8_t statistics[9] = {c.statistic, c.statistic, c.statistic,
                                            c.statistic, c.statistic, c.statistic,
                                            c.statistic, c.statistic, c.statistic};
        metadata.SetPlaneStatistics(0, statistics);
        const void* packet = nullptr;
        std::uint64_t length = 0;
        ASSERT_TRUE(metadata.EncodeUserData(packet, length)) << c.frame;
        std::vector<std::uint8_t> message;
        H264SUPPORT::BuildSei(static_cast<const std::uint8_t*>(packet),
                              static_cast<std::uint32_t>(length), &message);
        // After the start code and the NAL header; the trailing 0x80 ends it.
        ASSERT_EQ(message.back(), 0x80);
        // Index 5 skips the four-byte start code and one header byte. Writing the bound as i + 2 <
        // size keeps the three-byte window inside the message: 0, 0, 3 fails the check while 0, 0,
        // 4 passes.
        for (std::size_t i = 5; i + 2 < message.size(); ++i)
            EXPECT_FALSE(message[i] == 0 && message[i + 1] == 0 && message[i + 2] <= 3)
                << "frame " << c.frame << " at " << i;
        // And it reads back.
        KELIX::ZELMETADATA back;
        // Decoding starts from the packet and not from the built message, so the round trip covers
        // the metadata format without its SEI wrapping.
        back.DecodeUserData(packet, length);
        std::uint32_t frame = 0;
        ASSERT_TRUE(back.GetFrameNumber(frame));
        EXPECT_EQ(frame, c.frame);
        std::uint8_t planes[9];
        ASSERT_TRUE(back.GetPlaneStatistics(planes));
        // All nine planes were set to the same value, so one from the middle stands for the rest.
        EXPECT_EQ(planes[4], c.statistic);
    }
}

}  // namespace
