/*
 * Checks the plain functions and records by which stream managers sort their input and report
 * trouble, without opening a session or starting a manager. Most tests run a table of inputs
 * through one function and print the failing row's input. The first ones settle which frame rates,
 * pictures and sounds are accepted; later ones follow a failure from its recorded code to the text
 * and reference-counted record sent to the owner. The rest cover telling a transport stream by its
 * bytes and carrying doubles in integer message parameters.
 */
#include "importer/hls/stream_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "importer/net/curl_downloader.h"
#include "importer/net/segment.h"

namespace {

// Declared rates are loose decimals, so near values are matched to a grid: 23.976 gives
// 24000/1001, and 25.999 still gives 25/1 rather than being rounded up to an unsupported 26. Zero,
// negative and huge rates are refused; 1e300 fits no integer type, so converting it without a
// range check would be undefined behaviour.
TEST(StreamManager, DeclaredRatesMapToTheDecodersGrids) {
    struct Case {
        double declared;
        bool supported;
        std::uint64_t numerator, denominator;
    };
    const Case cases[] = {
        {23.976, true, 24000, 1001}, {24.0, true, 24, 1},  {25.0, true, 25, 1},
        {29.97, true, 30000, 1001},  {30.0, true, 30, 1},  {50.0, true, 50, 1},
        {59.94, true, 60000, 1001},  {60.0, true, 60, 1},  {48.0, false, 1, 1},
        {0.0, false, 1, 1},          {-25.0, false, 1, 1}, {120.0, false, 1, 1},
        {1e300, false, 1, 1},        {22.99, false, 1, 1}, {25.999, true, 25, 1},
    };
    for (const Case& c : cases) {
        // A fresh grid for each row keeps a refused rate's expected 1/1 from being confused with
        // the result of the row before.
        HLS::FrameGrid grid;
        EXPECT_EQ(HLS::FrameGridFromDeclaredRate(c.declared, grid), c.supported) << c.declared;
        EXPECT_EQ(grid.numerator, c.numerator) << c.declared;
        EXPECT_EQ(grid.denominator, c.denominator) << c.declared;
    }
    HLS::FrameGrid grid;
    EXPECT_FALSE(HLS::FrameGridOfSession(nullptr, grid));
    // A rate read from the stream counts only when it is one of these grids exactly.
    const struct {
        std::uint64_t numerator, denominator;
        bool supported;
        std::uint64_t grid_numerator, grid_denominator;
    } rates[] = {
        {48000, 2002, true, 24000, 1001},
        {50, 2, true, 25, 1},
        {120, 2, true, 60, 1},
        {60000, 2002, true, 30000, 1001},
        {30, 2, false, 0, 0},
        {25, 0, false, 0, 0},
        {0, 2, false, 0, 0},
        {24000, 1000, true, 24, 1},
        {23976, 1000, false, 0, 0},
    };
    // Equal fractions count as the same rate: 48000/2002 is 24000/1001 with both terms doubled.
    // 23976/1000 is refused although it is close, since 23976 * 1001 differs from 24000 * 1000.
    // 30/2 is 15 a second, which has no grid, and a zero in either term is refused.
    for (const auto& r : rates) {
        HLS::FrameGrid found{0, 0};
        EXPECT_EQ(HLS::FrameGridFromRate(r.numerator, r.denominator, found), r.supported)
            << r.numerator << "/" << r.denominator;
        // For a refused rate only the return value is checked, so what the grid then holds is left
        // open.
        if (r.supported) {
            EXPECT_EQ(found.numerator, r.grid_numerator);
            EXPECT_EQ(found.denominator, r.grid_denominator);
        }
    }
}

// Zero means no objection. The sound's stream type also gives zero here, because this check speaks
// only about pictures; sound has its own below.
TEST(StreamManager, VideoThatIsNotH264IsNamed) {
    EXPECT_EQ(HLS::RefusalOfStreamType(0x24), HLS::kVideoHevc);
    EXPECT_EQ(HLS::RefusalOfStreamType(0x02), HLS::kVideoMpeg2);
    EXPECT_EQ(HLS::RefusalOfStreamType(0x1B), 0u);  // H.264
    EXPECT_EQ(HLS::RefusalOfStreamType(0x0F), 0u);  // sound
    // Sample entry types are four bare bytes with no terminator, so the function may read exactly
    // four.
    const std::uint8_t hvc1[] = {'h', 'v', 'c', '1'}, avc1[] = {'a', 'v', 'c', '1'};
    EXPECT_EQ(HLS::RefusalOfSampleEntry(hvc1), HLS::kVideoHevc);
    EXPECT_EQ(HLS::RefusalOfSampleEntry(avc1), 0u);
    EXPECT_TRUE(HLS::IsVideoRefusal(HLS::kVideoHevc));
    EXPECT_TRUE(HLS::IsVideoRefusal(HLS::kNoFrameRate));
    EXPECT_FALSE(HLS::IsVideoRefusal(HLS::kUnsupportedMedia));
    EXPECT_FALSE(HLS::IsVideoRefusal(HLS::kMuxedSoundNotRead));
}

// The mirror of the picture check: H.264's 0x1B gives zero here, as it is not sound.
TEST(StreamManager, SoundThatIsNotAacIsNamed) {
    const struct {
        std::uint8_t stream_type;
        std::uint32_t refusal;
    } types[] = {{0x0F, 0u},
                 {0x1B, 0u},
                 {0x03, HLS::kSoundMpegAudio},
                 {0x04, HLS::kSoundMpegAudio},
                 {0x81, HLS::kSoundAc3},
                 {0x87, HLS::kSoundEac3},
                 {0x11, HLS::kSoundOther}};
    for (const auto& t : types)
        EXPECT_EQ(HLS::SoundRefusalOfStreamType(t.stream_type), t.refusal) << int(t.stream_type);
    const struct {
        const char* type;
        std::uint8_t object_type;
        std::uint32_t refusal;
    } entries[] = {
        {"mp4a", 0x40, 0u},
        {"mp4a", 0x67, 0u},
        {"mp4a", 0x6B, HLS::kSoundMpegAudio},
        {"mp4a", 0x69, HLS::kSoundMpegAudio},
        {"mp4a", 0xA5, HLS::kSoundOther},
        {"ac-3", 0, HLS::kSoundAc3},
        {"ec-3", 0, HLS::kSoundEac3},
        {".mp3", 0, HLS::kSoundMpegAudio},
        {"Opus", 0, HLS::kSoundOther},
        {"fLaC", 0, HLS::kSoundOther},
    };
    // The entry type alone does not settle an mp4a sound: with object type 0x40 or 0x67 it passes,
    // with 0x6B it is refused as MPEG audio, and with 0xA5 as another coding. The other entries
    // are refused by their four characters, with 0 passed as object type.
    for (const auto& e : entries) {
        EXPECT_EQ(HLS::SoundRefusalOfSampleEntry(reinterpret_cast<const std::uint8_t*>(e.type),
                                                 e.object_type),
                  e.refusal)
            << e.type << " " << int(e.object_type);
    }
    EXPECT_TRUE(HLS::IsSoundCodingRefusal(HLS::kSoundAc3));
    EXPECT_TRUE(HLS::IsSoundCodingRefusal(HLS::kSoundOther));
    EXPECT_FALSE(HLS::IsSoundCodingRefusal(0xB2E70070u));
}

TEST(StreamManager, SegmentErrorRecordNamesTheStreamAndTime) {
    struct Case {
        std::int32_t kind, index;
        double start;
        const char16_t* detail;
    };
    const Case cases[] = {
        {2, 0, 4.0, u"Video Stream 0. Segment PTS: 4.000000"},
        {1, 3, 12.0, u"Audio Stream 3. Segment PTS: 12.000000"},
        {3, 1, 6.006, u"Subtitle Stream 1. Segment PTS: 6.006000"},
        {4, 0, 0.5, u"Caption Stream 0. Segment PTS: 0.500000"},
        {9, 2, 1.0, u"Unknown Stream 2. Segment PTS: 1.000000"},
    };
    // The kind number picks the first word of the detail, and a number outside 1 to 4 reads
    // "Unknown" instead of failing. The time is written with six decimals.
    for (const Case& c : cases) {
        HLS::StreamSegmentError* record =
            HLS::MakeSegmentError(HLS::kSegmentLoadFailed, c.kind, c.index, c.start);
        // The record is born with one reference, which belongs to the caller; Release gives it up,
        // so every field is read before that.
        EXPECT_EQ(record->RefCount(), 1);
        EXPECT_EQ(record->result, HLS::kSegmentLoadFailed);
        EXPECT_EQ(record->message, u"HLS Segment load failed");
        EXPECT_EQ(record->detail, c.detail);
        record->Release();
    }
    // With the segment, the detail names it: its URI and byte range; a long URI is cut.
    struct Named {
        std::string uri;
        std::uint64_t offset, length;
        std::u16string tail;
    } named[] = {
        {"http://h/a/s1.ts", 0, 0, u" Segment: http://h/a/s1.ts"},
        {"http://h/a/s1.ts", 100, 50, u" Segment: http://h/a/s1.ts (bytes 100-149)"},
        {"http://h/" + std::string(2000, 'x'), 0, 0,
         u" Segment: http://h/" + std::u16string(1024 - 9, u'x') + u"..."},
    };
    for (const Named& n : named) {
        HLS::CountedRef<HLS::Segment_Impl> segment(new HLS::Segment_Impl());
        segment->SetURI(n.uri);
        segment->range_offset = n.offset;
        segment->range_length = n.length;
        HLS::StreamSegmentError* record =
            HLS::MakeSegmentError(HLS::kTransferTimedOut, 2, 0, 4.0, segment.Get());
        EXPECT_EQ(record->detail, u"Video Stream 0. Segment PTS: 4.000000" + n.tail);
        // Only the setting's name is looked for, so the rest of the sentence can be reworded
        // freely.
        EXPECT_NE(record->message.find(u"HTTP/TransferTimeoutSeconds"), std::u16string::npos);
        record->Release();
    }
    // A transfer failure keeps the downloader's own text.
    HLS::StreamSegmentError* record = HLS::MakeSegmentError(0xB2E90194u, 2, 0, 0.0);
    EXPECT_EQ(record->message, u"HTTP 404: Not Found");
    record->Release();
}

// A transport stream is told by its sync bytes, wherever its first packet starts within
// the first 188 bytes; other bytes are not.
TEST(StreamManager, TransportStreamsAreToldByTheirSyncBytes) {
    // Builds `lead` zero bytes and then `count` packets of 188 bytes that are zero but for the
    // sync byte. With a lead of 187 the sync bytes fall at 187, 375 and 563.
    auto packets = [](std::size_t lead, std::size_t count) {
        std::vector<std::uint8_t> bytes(lead + count * 188, 0x00);
        for (std::size_t i = 0; i < count; ++i) bytes[lead + i * 188] = 0x47;
        return bytes;
    };
    std::vector<std::uint8_t> broken = packets(0, 3);
    // Byte 376 is 2 * 188, the third packet's sync byte: two good packets do not make up for a bad
    // third one, although a lone packet is enough when nothing follows it.
    broken[376] = 0x48;
    const std::vector<std::uint8_t> text = {'<', 'h', 't', 'm', 'l', '>'};
    const struct {
        std::vector<std::uint8_t> bytes;
        bool ts;
    } cases[] = {
        {packets(0, 3), true},
        {packets(0, 1), true},
        {packets(187, 3), true},
        {packets(188, 3), false},  // a whole packet's worth of something else first
        {packets(0, 0), false},
        {broken, false},
        {text, false},
        {std::vector<std::uint8_t>(4000, 0x47), true},  // sync bytes only: still a stream
        {std::vector<std::uint8_t>(4000, 0x00), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HLS::LooksLikeTransportStream(c.bytes.data(), std::int64_t(c.bytes.size())), c.ts)
            << c.bytes.size();
    }
    // A null pointer is refused even with a length above zero, so it must be tested before any
    // byte is read.
    EXPECT_FALSE(HLS::LooksLikeTransportStream(nullptr, 10));
}

// A first segment that did not come is reported with the download's cause; libcurl's
// time-out and HTTP 416 in the user's terms, anything unrecorded as a failed load.
TEST(StreamManager, AFirstSegmentFailureKeepsItsCause) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0xB2E80007u, 0xB2E80007u},          {0xB2E90194u, 0xB2E90194u},
        {0xB2E8001Cu, HLS::kServerTimedOut}, {0xB2E901A0u, HLS::kRangePastEnd},
        {0u, HLS::kSegmentLoadFailed},       {0xB2E7000Fu, HLS::kSegmentLoadFailed},
    };
    // Each reported code must also satisfy IsSegmentFailure, so a new target in the mapping has to
    // be added to that predicate as well.
    for (const auto& [recorded, reported] : cases) {
        EXPECT_EQ(HLS::SegmentFailure(recorded), reported) << std::hex << recorded;
        EXPECT_TRUE(HLS::IsSegmentFailure(reported)) << std::hex << reported;
    }
    EXPECT_TRUE(HLS::NamesItsCause(HLS::kNotTransportStream));
    EXPECT_FALSE(HLS::NamesItsCause(HLS::kBadInitSection));
    EXPECT_FALSE(HLS::NamesItsCause(0xB2E80030u));
}

TEST(StreamManager, DoublesTravelInMessageParameters) {
    // Compared with ==, not within a tolerance: the bits must come back unchanged, for very small
    // and very large values too.
    for (double v : {0.0, -1.5, 10.5, 1e-300, 1e300}) {
        EXPECT_EQ(HLS::BitsDouble(HLS::DoubleBits(v)), v);
    }
    // A default record is itself the end mark, and a duration of 1 alone makes it an ordinary
    // sample.
    EXPECT_TRUE(HLS::StreamSampleRecord{}.IsEndOfStream());
    HLS::StreamSampleRecord sample;
    sample.duration = 1;
    EXPECT_FALSE(sample.IsEndOfStream());
}

}  // namespace
