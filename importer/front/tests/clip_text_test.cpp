// The texts the importer front makes: URLs of server-URL lines and pseudo
// paths, query options, rates from frame durations and timecode labels.

#include <gtest/gtest.h>

#include "importer/front/file_manager.h"
#include "importer/front/ingestor.h"

namespace {

using PRIM::MakeServerUrl;

TEST(ServerUrl, PseudoPathsAndLines) {
    struct Case {
        const char16_t* text;
        const char16_t* url;
    };
    const Case cases[] = {
        {u"qndci://https://host/media/clip.m3u8", u"https://host/media/clip.m3u8"},
        {u"qndci:\\\\http:\\\\srv\\a\\b.zsu", u"http://srv/a/b"},
        {u"qndci://server/asset", u"qndci://server/asset"},
        {u"QNDCI:/HTTP:///x/y.ZSU.m3u8", u"HTTP:///x/y"},  // two slashes at most are dropped
        {u"https://host/p/index.m3u8?assetId=AB12&novideo",
         u"https://host/p/index.m3u8?assetId=AB12&novideo"},
        {u"qndci://http://h/m.m3u8", u"http://h/m.m3u8"},
        {u"qndci://file:///media/clip.m3u8", u"file:///media/clip.m3u8"},
        {u"qndci://FILE:/media/clip.m3u8", u"FILE:/media/clip.m3u8"},
        {u"qndci://fileserver/asset", u"qndci://fileserver/asset"},
        {u"qndci:x", u"qndci:x"},
        {u"", u""},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeServerUrl(c.text), std::u16string(c.url));
}

TEST(ServerUrl, PseudoPathSearch) {
    size_t at = 0;
    EXPECT_TRUE(PRIM::FindPseudoPath(u"D:\\x\\qndci://http://h/m.m3u8", &at));
    // "D:\x\" is five characters long, so the prefix starts at index 5.
    EXPECT_EQ(at, 5u);
    EXPECT_TRUE(PRIM::FindPseudoPath(u"/a/QnDcI:\\b", &at));
    EXPECT_EQ(at, 3u);
    // The colon must be followed by a slash or a backslash. The position argument may be left out.
    EXPECT_FALSE(PRIM::FindPseudoPath(u"/a/qndci:b"));
    EXPECT_FALSE(PRIM::FindPseudoPath(u"/a/qndci:"));
}

TEST(QueryOptions, Tokens) {
    auto o = PRIM::ParseQueryOptions(u"https://host/p/index.m3u8?assetId=AB12&novideo");
    EXPECT_TRUE(o.hasAssetId);
    // The value ends at the ampersand, so the next option does not become part of it.
    EXPECT_EQ(o.assetId, u"AB12");
    EXPECT_EQ(o.novideo, 1);
    EXPECT_FALSE(o.stillImage);
    EXPECT_TRUE(PRIM::ParseQueryOptions(u"http://h/a.jpg?isimage").stillImage);
    EXPECT_TRUE(PRIM::ParseQueryOptions(u"http://h/a?image_id=7").stillImage);
    // An option has to match as a whole token: "isimage2" is not "isimage", just as "novideox"
    // below is not "novideo".
    EXPECT_FALSE(PRIM::ParseQueryOptions(u"http://h/a?isimage2").stillImage);
    // Both options share one field, 1 for novideo and 2 for noaudio, and case does not matter.
    // With both given in the order below, the field ends as 2.
    EXPECT_EQ(PRIM::ParseQueryOptions(u"http://h/a?NOAUDIO").novideo, 2);
    EXPECT_EQ(PRIM::ParseQueryOptions(u"http://h/a?novideo&noaudio").novideo, 2);
    EXPECT_EQ(PRIM::ParseQueryOptions(u"http://h/a?novideox").novideo, 0);
    // Text in the path is no option; the options start after the question mark.
    EXPECT_FALSE(PRIM::ParseQueryOptions(u"http://h/assetId=1").hasAssetId);
}

TEST(Rates, FromFrameDuration) {
    struct Case {
        int64_t duration;
        int32_t rate, scale;
    };
    // Durations are in units of 100 ns: 10000000 / 400000 = 25, and 10000000 / 333667 is about
    // 29.97, which is 30000/1001. A zero duration gives rate 0 over scale 1 instead of a division
    // by zero.
    for (const Case& c : {Case{400000, 25, 1}, Case{333667, 30000, 1001}, Case{417083, 24000, 1001},
                          Case{166833, 60000, 1001}, Case{200000, 50, 1}, Case{0, 0, 1}}) {
        const PRIM::RateScale rs = PRIM::RateFromFrameDuration(c.duration);
        EXPECT_EQ(rs.rate, c.rate) << c.duration;
        EXPECT_EQ(rs.scale, c.scale) << c.duration;
    }
}

TEST(Rates, DurationsAndAudioLengths) {
    const PRIM::RateScale pal{25, 1}, ntsc{30000, 1001};
    // 10 s at 25: 250 frames; at 30000/1001: ((10000 + 13) x 30000 x 1001) / 1001000.
    EXPECT_EQ(PRIM::DurationFromMilliseconds(10000, pal), 250);
    // The result counts in steps of 1/rate seconds, not in frames: 10013 x 30 = 300390, and
    // dividing by the scale 1001 gives 300 whole frames.
    EXPECT_EQ(PRIM::DurationFromMilliseconds(10000, ntsc), 300390);
    EXPECT_EQ(PRIM::DurationFromMilliseconds(10000, ntsc) / 1001, 300);
    // 10100 ms of audio beside 9990 ms of 25 fps video: 10006 ms, 480288 samples.
    EXPECT_EQ(48000 * PRIM::AudioMilliseconds(10100, 9990, pal) / 1000, 480288);
    // Audio is cut at the video length plus 400 x scale / rate milliseconds. At 25 fps that is
    // 9990 + 16 = 10006, so 10000 stays as it is.
    EXPECT_EQ(48000 * PRIM::AudioMilliseconds(10000, 9990, pal) / 1000, 480000);
    // A video length of -1 sets no limit.
    EXPECT_EQ(PRIM::AudioMilliseconds(10000, -1, pal), 10000);
    // Here the limit applies: 400400 / 30000 is 13 in whole numbers, so 20000 is cut to 10013.
    EXPECT_EQ(PRIM::AudioMilliseconds(20000, 10000, ntsc), 10000 + 400400 / 30000);
}

TEST(Timecodes, Labels) {
    TK::Timecode unset;
    EXPECT_EQ(PRIM::FormatTimecode(unset), "25:00:00:00");
    TK::Timecode drop = TK::Timecode::Create();
    drop.SetRate(30, true);
    drop.SetFrame(0);
    EXPECT_EQ(PRIM::FormatTimecode(drop), "00;00;00;00");
    // Frame 1800 is 60 x 30, but drop-frame counting skips labels ;00 and ;01 in each minute not
    // divisible by ten.
    drop.SetFrame(1800);  // the first frame of minute 1 is labelled ;02
    EXPECT_EQ(PRIM::FormatTimecode(drop), "00;01;00;02");
    // Nine of the ten minutes drop two labels each: 10 x 1800 - 9 x 2 = 17982.
    drop.SetFrame(17982);  // ten minutes hold no dropped labels at their start
    EXPECT_EQ(PRIM::FormatTimecode(drop), "00;10;00;00");
    TK::Timecode ten = TK::Timecode::Create();
    ten.SetRate(25, false);
    ten.Set(10, 0, 0, 0);
    EXPECT_EQ(PRIM::FormatTimecode(ten), "10:00:00:00");
    ten.Set(23, 59, 59, 24);
    EXPECT_EQ(PRIM::FormatTimecode(ten), "23:59:59:24");
}

TEST(Variables, Expanded) {
    setenv("KELIX_FRONT_TEST_VAR", "abc", 1);
    // A variable that is not set expands to nothing, while an unclosed "${" below is kept as
    // written.
    EXPECT_EQ(PRIM::ExpandVariables(u"${KELIX_FRONT_TEST_VAR}/x/${KELIX_FRONT_NOT_SET}y"),
              u"abc/x/y");
    EXPECT_EQ(PRIM::ExpandVariables(u"${open"), u"${open");
    EXPECT_EQ(PRIM::ExpandVariables(nullptr), u"");
}

}  // namespace
