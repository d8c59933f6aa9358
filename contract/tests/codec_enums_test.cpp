/*
 * Checks the tables that map codec enumeration values to names and back. NameOf falls back to the
 * text of entry 0 for a value outside the table, and ValueOf falls back to 0 for a name it does
 * not find. CheckTable relies on entry i holding value i and runs the same checks over the listed
 * tables, while the other tests fix single names, the matching rules and the frame rate fractions.
 */
#include "contract/codec_enums.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace CODEC;

TEST(CodecEnums, UnknownValuesReadAsTheEntryZeroText) {
    // 0 is the unknown entry itself, 9 is the first value past the nine entries, and -1 and 1000
    // lie well outside on either side.
    for (std::int32_t value : {0, 9, -1, 1000}) {
        EXPECT_STREQ(ENUMTABLE<VIDEOFRAMERATE>::NameOf(value), "{unknown video framerate}")
            << value;
    }
    EXPECT_STREQ(VideoFrameRateName(2), "29.97fps");
    EXPECT_STREQ(VideoFrameRateName(9), "{unknown video framerate}");
}

TEST(CodecEnums, NamesAreStoredExactly) {
    EXPECT_STREQ(ENUMTABLE<PIXELTYPE>::NameOf(2), "YUV (packed, 10LE)");
    EXPECT_STREQ(ENUMTABLE<PIXELTYPE>::NameOf(3), "YUV (packed, 10BE)");
    EXPECT_STREQ(ENUMTABLE<VIDEOSIZE>::NameOf(0), "{unknown video size}");
    EXPECT_STREQ(ENUMTABLE<VIDEOASPECT>::NameOf(0), "{unknown video size}");
    // The two audio tables spell this name differently, with and without a blank before the 2, and
    // both spellings must stay as they are.
    EXPECT_STREQ(ENUMTABLE<AUDIOTYPE>::NameOf(7), "MPEG Layer2");
    EXPECT_STREQ(ENUMTABLE<AUDIOCODING>::NameOf(2), "MPEG Layer 2");
    EXPECT_STREQ(ENUMTABLE<VIDEOTYPE>::NameOf(40), "AV1");
    EXPECT_STREQ(ENUMTABLE<WRAPPERTYPE>::NameOf(18), "HLS (both dialects)");
    EXPECT_STREQ(ENUMTABLE<ROTATE>::NameOf(0), "{null rotate}");
    EXPECT_STREQ(ENUMTABLE<TRANSFORMHANDLING>::NameOf(0), "{ignore}");
    EXPECT_STREQ(ENUMTABLE<MEDIATYPE>::NameOf(17), "zel metadata");
}

TEST(CodecEnums, ValueOfFoldsAsciiCaseAndMatchesWholeNames) {
    EXPECT_EQ(ENUMTABLE<MEDIATYPE>::ValueOf("COOKED REWIND"), 15);
    // "cooked" also begins the longer name "COOKED REWIND" (15), so getting 13 shows that a
    // partial match does not count.
    EXPECT_EQ(ENUMTABLE<MEDIATYPE>::ValueOf("cooked"), 13);
    EXPECT_EQ(ENUMTABLE<VIDEOCODING>::ValueOf("h264"), 5);
    EXPECT_EQ(ENUMTABLE<VIDEOCODING>::ValueOf("H264"), 5);
    // One blank too many or one character too few is already a different name.
    EXPECT_EQ(ENUMTABLE<VIDEOCODING>::ValueOf("H264 "), 0);
    EXPECT_EQ(ENUMTABLE<VIDEOCODING>::ValueOf("H26"), 0);
    EXPECT_EQ(ENUMTABLE<VIDEOTYPE>::ValueOf("{unknown video type}"), 0);
    EXPECT_EQ(ENUMTABLE<VENDOR>::ValueOf("main concept"), 6);
    EXPECT_EQ(ENUMTABLE<AUDIOTYPE>::ValueOf("aac"), 13);
    EXPECT_EQ(ENUMTABLE<VIDEOTYPE>::ValueOf(nullptr), 0);
}

// Every table: value i at position i, names round-trip, "" gives 0.
template <typename T>
void CheckTable(int expectedCount) {
    const ENUMTABLE<T>& d = ENUMTABLE<T>::Descriptor();
    ASSERT_EQ(d.Count(), expectedCount);
    EXPECT_EQ(ENUMTABLE<T>::ValueOf(""), 0);
    const std::string unknown = d.Table()[0].name;
    EXPECT_EQ(unknown.front(), '{');
    EXPECT_EQ(unknown.back(), '}');
    for (std::int32_t i = 0; i < d.Count(); ++i) {
        EXPECT_EQ(d.Table()[i].value, i);
        const char* name = ENUMTABLE<T>::NameOf(i);
        // Entry 0 is left out because 0 is also the answer for a name not found. For the others
        // the round trip also proves that no two names in a table are equal when case is ignored.
        if (i > 0) EXPECT_EQ(ENUMTABLE<T>::ValueOf(name), i) << name;
    }
    // Count() is the first value past the end, so it must read as entry 0.
    EXPECT_STREQ(ENUMTABLE<T>::NameOf(d.Count()), d.Table()[0].name);
}

TEST(CodecEnums, EveryTableHasItsEntriesInValueOrder) {
    // The counts include entry 0: the 9 for VIDEOFRAMERATE is the unknown entry plus rates 1 to 8.
    CheckTable<MEDIATYPE>(18);
    CheckTable<VIDEOTYPE>(41);
    CheckTable<VIDEOCODING>(9);
    CheckTable<VIDEOFRAMERATE>(9);
    CheckTable<VIDEOSIZE>(8);
    CheckTable<VIDEOASPECT>(5);
    CheckTable<GOPSTRUCTURE>(6);
    CheckTable<PIXELTYPE>(13);
    CheckTable<ColourStandard>(3);
    CheckTable<AUDIOTYPE>(17);
    CheckTable<AUDIOCODING>(6);
    CheckTable<AUDIOTRACKMODE>(4);
    CheckTable<SMPTETYPE>(3);
    CheckTable<EXTRATYPE>(3);
    CheckTable<WRAPPERTYPE>(19);
    CheckTable<OUTPUTINTERLACEMODE>(5);
    CheckTable<OUTPUTFIELDORDER>(4);
    CheckTable<DEINTERLACE>(5);
    CheckTable<DEINTERLACECONDITION>(4);
    CheckTable<PREFILTER>(5);
    CheckTable<SMPCONTROL>(5);
    CheckTable<H264PROCESSING>(4);
    CheckTable<ROTATE>(4);
    CheckTable<TRANSFORMHANDLING>(3);
    CheckTable<VENDOR>(12);
}

TEST(CodecEnums, FrameRatesHaveTheirExactFractions) {
    struct Case {
        std::int32_t value, numerator, denominator;
    };
    // The NTSC-style rates are kept as fractions over 1001: 30000/1001 is about 29.97, which a
    // rounded decimal would not hold exactly.
    for (const Case& c : {Case{1, 25, 1}, Case{2, 30000, 1001}, Case{4, 24000, 1001},
                          Case{7, 60000, 1001}, Case{8, 60, 1}}) {
        std::int32_t n = 0, d = 0;
        EXPECT_TRUE(VideoFrameRateFraction(c.value, &n, &d));
        EXPECT_EQ(n, c.numerator);
        EXPECT_EQ(d, c.denominator);
    }
    std::int32_t n = 7, d = 7;
    // 0 and 9 lie just outside the valid rates 1 to 8.
    EXPECT_FALSE(VideoFrameRateFraction(0, &n, &d));
    EXPECT_FALSE(VideoFrameRateFraction(9, &n, &d));
}

}  // namespace
