/*
 * Checks the boxes a track writes, byte by byte at fixed offsets, along with the small conversions
 * that feed them. Most tests set up a Fixture, change the fields of its track directly and pass a
 * writer to Write, which measures, allocates and then writes the box. The expected sizes are
 * spelled out as sums of header, entry and child boxes, so a changed layout shows up at the part
 * that moved.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/fmp4/tests/fmp4_test_support.h"
#include "plugins/fmp4/track_info.h"

namespace {

using fmp4test::U32;
using fmp4test::U64;

// Input times count 100 ns units, so the result is x * timescale / 10,000,000. At 1000 per second
// 5000 is exactly 0.5 and becomes 1, -5000 becomes -1, and 4999 still falls to 0.
TEST(TrackInfo, ConversionRoundsHalfAwayFromZero) {
    const struct {
        std::int64_t x, timescale, expected;
    } cases[] = {
        {400000, 25000, 1000}, {-5000, 1000, -1}, {5000, 1000, 1},          {4999, 1000, 0},
        {-4999, 1000, 0},      {0, 48000, 0},     {20000000, 48000, 96000},
    };
    for (const auto& c : cases) EXPECT_EQ(QT::Conv(c.x, c.timescale), c.expected) << c.x;
}

// Values are 16.16 fixed point, 0x00010000 being 1 and 0xFFFF0000 being -1, except the last, which
// is 2.30. The translation brings the turned picture back to positive coordinates: rotation 1 maps
// y to 1080 - y, hence 0x0438 (1080) as the x offset. An unknown rotation such as 7 gives the
// identity.
TEST(TrackInfo, RotationMatrices) {
    const struct {
        std::uint32_t rotation;
        std::uint32_t expected[9];
    } cases[] = {
        {1, {0, 0x00010000, 0, 0xFFFF0000, 0, 0, 0x04380000, 0, 0x40000000}},
        {2, {0xFFFF0000, 0, 0, 0, 0xFFFF0000, 0, 0x07800000, 0x04380000, 0x40000000}},
        {3, {0, 0xFFFF0000, 0, 0x00010000, 0, 0, 0, 0x07800000, 0x40000000}},
        {0, {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}},
        {7, {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000}},
    };
    for (const auto& c : cases) {
        std::uint32_t matrix[9];
        QT::RotationMatrix(c.rotation, 1920, 1080, matrix);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(matrix[i], c.expected[i]) << c.rotation << " " << i;
    }
    // A translation beyond 16 bits falls back to the identity, which readers
    // take as an unturned picture (an all-zero d and w would scale it away).
    const std::uint32_t identity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    // 40000 is above 32,767, the largest whole number a signed 16.16 value can hold, and each of
    // the three turns needs at least one translation of that size.
    for (std::uint32_t rotation : {1u, 2u, 3u}) {
        std::uint32_t matrix[9];
        QT::RotationMatrix(rotation, 40000, 40000, matrix);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(matrix[i], identity[i]) << rotation << " " << i;
    }
}

TEST(TrackInfo, LanguageCodesAndAudioSpecificConfigs) {
    // Full names and two- and three-letter codes lead to the same number, whatever their case.
    for (const char* name : {"French", "fre", "FR", "fra", "FRENCH"})
        EXPECT_EQ(QT::LanguageCode(name), 1) << name;
    EXPECT_EQ(QT::LanguageCode("English"), 0);
    // Unknown and empty names must not yield 0, because that is the code for English.
    EXPECT_EQ(QT::LanguageCode("Klingonese"), 0x7FFF);
    EXPECT_EQ(QT::LanguageCode(""), 0x7FFF);
    // From the top, 5 bits of object type, 4 of rate index and 4 of channel count: 0x1210 is type
    // 2, index 4 (44100 Hz), 2 channels. Six channels put 0 in the channel field, and a rate
    // outside the table puts 0 in the index.
    EXPECT_EQ(QT::AudioSpecificConfig(44100, 2), 0x1210);
    EXPECT_EQ(QT::AudioSpecificConfig(48000, 1), 0x1188);
    EXPECT_EQ(QT::AudioSpecificConfig(48000, 6), 0x1180);
    EXPECT_EQ(QT::AudioSpecificConfig(12345, 2), 0x1010);
}

// One track and the buffer its writers fill, written in two passes.
struct Fixture {
    explicit Fixture(std::int32_t kind, bool hls = false) {
        QT::TRACKCONSTANTS c;
        c.kind = kind;
        c.mediaTimescale = kind == QT::kVideoTrack ? 30000 : 48000;
        c.movieTimescale = 30000;
        c.trackId = 1;
        c.hls = hls;
        track = std::make_unique<QT::TRACKINFO>(c, &buffer, &mdat);
        track->stream.channels = 2;
        track->stream.sampleRate = 48000;
        track->stream.audioCoding = 13;
    }
    // Both passes must report the same size, since the buffer is allocated from the first. Tests
    // call this repeatedly on one fixture and read from offset 0 each time.
    std::string Write(QT::TRACKINFO_BASE::Writer writer) {
        // The get() is needed because unique_ptr has no ->* operator.
        const std::uint32_t size = (track.get()->*writer)(true);
        EXPECT_TRUE(buffer.Allocate(size));
        EXPECT_EQ((track.get()->*writer)(false), size);
        return std::string(reinterpret_cast<const char*>(buffer.Data()), size);
    }
    // Declared before the track, which holds pointers to both, so that they are destroyed after
    // it.
    BoxBuffer buffer, mdat;
    std::unique_ptr<QT::TRACKINFO> track;
};

TEST(TrackBoxes, PixelAspectAndEmptyDecoderConfiguration) {
    Fixture f(QT::kVideoTrack);
    f.track->Configure(16, 1, 1920, 1080, 1920, 1080, 0);
    const std::string plain = f.Write(&QT::TRACKINFO_BASE::WriteSampleDescriptionAvc);
    // stsd 16 + entry 86 + an avcC of 15 bytes without parameter sets, no pasp.
    ASSERT_EQ(plain.size(), 16u + 86 + 15);
    EXPECT_EQ(plain.substr(16 + 86 + 4, 4), "avcC");
    // Without an SPS the profile, compatibility and level bytes fall back to 42 00 1E. E0 and the
    // final 00 are the counts of zero SPS and zero PPS.
    EXPECT_EQ(plain.substr(16 + 86 + 8), std::string("\x01\x42\x00\x1E\xFF\xE0\x00", 7));
    // The name sits 50 bytes into the entry behind its length byte. The literal is split because
    // \x0A would otherwise take the A of AVC as another hex digit.
    EXPECT_EQ(plain.substr(16 + 50, 11), std::string("\x0A"
                                                     "AVC Coding",
                                                     11));

    f.track->Configure(16, 1, 1440, 1080, 1920, 1080, 0);
    const std::string wide = f.Write(&QT::TRACKINFO_BASE::WriteSampleDescriptionAvc);
    // 1920 shown from 1440 stored columns reduces by 480 to 4:3, which adds a 16-byte "pasp" at
    // the very end.
    ASSERT_EQ(wide.size(), 16u + 86 + 15 + 16);
    EXPECT_EQ(wide.substr(wide.size() - 12, 4), "pasp");
    EXPECT_EQ(U32(wide, wide.size() - 8), 4u);
    EXPECT_EQ(U32(wide, wide.size() - 4), 3u);

    // An aspect set explicitly replaces the one derived from the widths. With a zero in it no
    // "pasp" is written, although 1440 and 1920 still differ.
    f.track->stream.aspectDefined = true;
    f.track->stream.aspectX = 12;
    f.track->stream.aspectY = 0;
    EXPECT_EQ(f.Write(&QT::TRACKINFO_BASE::WriteSampleDescriptionAvc).size(), 16u + 86 + 15);
}

TEST(TrackBoxes, AacEntryWithoutBitRate) {
    Fixture f(QT::kAudioTrack);
    f.track->stream.sampleRate = 44100;
    const std::string stsd = f.Write(&QT::TRACKINFO_BASE::WriteSampleDescriptionAac);
    // 16 bytes of "stsd" header and an entry of 75, itself 36 bytes of fields and an "esds" of 39.
    ASSERT_EQ(stsd.size(), 91u);
    EXPECT_EQ(stsd.substr(20, 4), "mp4a");
    EXPECT_EQ(U32(stsd, 16 + 36), 39u);
    EXPECT_EQ(stsd.substr(16 + 40, 4), "esds");
    const std::string descriptors = stsd.substr(16 + 48);
    EXPECT_EQ(descriptors.substr(0, 9), std::string("\x03\x19\x00\x40\x10\x04\x11\x40\x15", 9));
    // The maximum and average bit rates both stay 0 when none is known.
    EXPECT_EQ(U32(descriptors, 12), 0u);
    EXPECT_EQ(U32(descriptors, 16), 0u);
    EXPECT_EQ(descriptors.substr(20), std::string("\x05\x02\x12\x10\x06\x01\x02", 7));
}

TEST(TrackBoxes, EmptyTablesAndEditLists) {
    Fixture f(QT::kVideoTrack);
    f.track->ChoosePlan();
    // With no samples each table shrinks to its fixed fields. "stsz" is 4 bytes longer because it
    // also has a field for a size common to all samples.
    EXPECT_EQ(f.Write(&QT::TRACKINFO_BASE::WriteSampleToChunk).size(), 16u);
    EXPECT_EQ(f.Write(&QT::TRACKINFO_BASE::WriteSampleSizes).size(), 20u);
    EXPECT_EQ(f.Write(&QT::TRACKINFO_BASE::WriteChunkOffsets).size(), 16u);
    EXPECT_EQ(f.Write(&QT::TRACKINFO_BASE::WriteTimeToSample).size(), 16u);

    f.track->hasSamples = true;
    f.track->startOffset = 60000;  // 2 s at 30000
    const std::string two = f.Write(&QT::TRACKINFO_BASE::WriteEditList);
    // 16 bytes of header and two entries of 20. The first is an empty edit, marked by media time
    // -1 and lasting 60000 units; with no start offset only the second kind remains, giving 36
    // bytes.
    ASSERT_EQ(two.size(), 56u);
    EXPECT_EQ(U32(two, 12), 2u);
    EXPECT_EQ(U64(two, 16), 60000u);
    EXPECT_EQ(U64(two, 24), ~0ull);
    EXPECT_EQ(U32(two, 32), 0x00010000u);
    EXPECT_EQ(U64(two, 36), 0u);
    EXPECT_EQ(U64(two, 44), 60000u) << "the media resumes where the empty edit ends";
    f.track->startOffset = 0;
    EXPECT_EQ(f.Write(&QT::TRACKINFO_BASE::WriteEditList).size(), 36u);

    Fixture hls(QT::kVideoTrack, true);
    hls.track->ChoosePlan();
    const std::string trak = hls.Write(&QT::TRACKINFO_BASE::WriteTrak);
    EXPECT_EQ(trak.find("edts"), std::string::npos);
    EXPECT_NE(f.Write(&QT::TRACKINFO_BASE::WriteTrak).find("edts"), std::string::npos);
}

// A sound track whose first frame starts before the picture (an AAC coder's
// 1,024 samples of priming, stamped 21.3 ms early) keeps its decode times at
// 0 and up, and its edit list skips the priming, in HLS mode as well.
TEST(TrackBoxes, ASoundTrackLeadingThePictureSkipsItsLead) {
    for (bool hls : {false, true}) {
        SCOPED_TRACE(hls);
        Fixture f(QT::kAudioTrack, hls);
        f.track->ChoosePlan();
        // -213333 * 48000 / 10,000,000 is -1023.998, which rounds to the 1024 samples expected as
        // the lead below.
        f.track->NoteFirstSample(-213333);
        QT::QUEUEDSAMPLE priming;
        priming.start = -213333;
        priming.end = 0;
        priming.payload.assign(10, 0);
        ASSERT_EQ(f.track->AddToFragment(priming, 0, 0, true), 0);
        EXPECT_EQ(f.track->firstDecodeTime, 0);
        // The lead can be worked out only when the first sample and the picture start are both
        // known, so this comes after NoteFirstSample and before the box is written.
        f.track->SetPictureStart(0);
        EXPECT_EQ(f.track->leadMedia, 1024);
        const std::string trak = f.Write(&QT::TRACKINFO_BASE::WriteTrak);
        const std::size_t at = trak.find("elst");
        ASSERT_NE(at, std::string::npos);
        // `at` is the position of the tag, 4 bytes into the box. The entry count follows the tag
        // and the version word, and the media time follows the 8-byte duration at `at` + 12.
        EXPECT_EQ(U32(trak, at + 8), 1u);
        EXPECT_EQ(static_cast<std::int64_t>(U64(trak, at + 20)), 1024)
            << "the media time skipped to";

        // A track that starts with the picture has no lead, and in HLS mode no edit list.
        Fixture plain(QT::kAudioTrack, hls);
        plain.track->ChoosePlan();
        plain.track->NoteFirstSample(0);
        plain.track->SetPictureStart(0);
        EXPECT_EQ(plain.track->leadMedia, 0);
        EXPECT_EQ(plain.Write(&QT::TRACKINFO_BASE::WriteTrak).find("edts") == std::string::npos,
                  hls);
    }
}

TEST(TrackBoxes, FragmentHeadersAndRandomAccess) {
    const struct {
        bool hls;
        bool duration, size, flags;
        std::uint32_t expectedSize, expectedFlags;
    } headers[] = {
        {false, false, false, false, 24, 0x000001},
        {false, true, false, true, 32, 0x000029},
        {true, false, false, false, 16, 0x020000},
        {true, true, true, true, 28, 0x020038},
    };
    for (const auto& h : headers) {
        Fixture f(QT::kVideoTrack, h.hls);
        f.track->baseDataOffset = 1234;
        // Called directly instead of through Write, because this writer takes the defaults as
        // further arguments.
        const std::uint32_t size =
            f.track->WriteTrackFragmentHeader(true, 1000, h.duration, 400, h.size, h.flags);
        ASSERT_TRUE(f.buffer.Allocate(size));
        f.track->WriteTrackFragmentHeader(false, 1000, h.duration, 400, h.size, h.flags);
        const std::string box(reinterpret_cast<const char*>(f.buffer.Data()), size);
        EXPECT_EQ(size, h.expectedSize);
        // 0x000001 announces a base data offset and 0x020000 makes offsets count from the "moof".
        // Duration adds 0x08, size 0x10 and flags 0x20, so the second case has 0x01 + 0x08 + 0x20
        // = 0x29.
        EXPECT_EQ(U32(box, 8), h.expectedFlags);
        if (!h.hls) EXPECT_EQ(U64(box, 16), 1234u);
    }

    // The number width is chosen from the largest number plus one: 254 still takes one byte, 255
    // already two. An offset of 2^32 widens both the time and the offset to 8 bytes.
    const struct {
        std::uint32_t largestNumber;
        std::uint64_t largestOffset;
        int numberWidth, field;
    } indexes[] = {{254, 100, 1, 4}, {255, 100, 2, 4}, {70000, 100, 3, 4}, {1, 1ull << 32, 1, 8}};
    for (const auto& c : indexes) {
        Fixture f(QT::kVideoTrack);
        f.track->fragmentIndex = {{40, 0, 1}, {c.largestOffset, 50000, c.largestNumber}};
        const std::string tfra = f.Write(&QT::TRACKINFO_BASE::WriteFragmentRandomAccess);
        // For the first case 24 + 2 * (2 * 4 + 2 + 1) = 46 bytes.
        EXPECT_EQ(tfra.size(), 24u + 2 * (2 * c.field + 2 + c.numberWidth)) << c.largestNumber;
        EXPECT_EQ(static_cast<int>(tfra[8]), c.field == 8 ? 1 : 0);
        EXPECT_EQ(U32(tfra, 16), static_cast<std::uint32_t>(c.numberWidth - 1));
        EXPECT_EQ(U32(tfra, 20), 2u);
    }
}

}  // namespace
