// Source factory, stream properties, stream sets and the timecode helpers.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <cstring>
#include <string>

#include "importer/base/stream_source.h"
#include "toolkit/utf.h"

namespace {

using namespace DPIPEL;

// The prefixes are matched with regard to case, and they differ in length: "qndci" is enough by
// itself, while "file/a.m3u8" is refused because the word "file" alone does not count.
TEST(SourceFactory, UrlPrefixesChooseTheSourceKind) {
    const struct {
        const char16_t* url;
        SourceKind kind;
    } cases[] = {
        {u"qndci://server/clip", SourceKind::MediaServer},
        {u"qndci", SourceKind::MediaServer},
        {u"http://host/a.m3u8", SourceKind::Hls},
        {u"https://host/a.m3u8", SourceKind::Hls},
        {u"file:///tmp/a.m3u8", SourceKind::Hls},
        {u"QNDCI://server/clip", SourceKind::None},
        {u"HTTP://host/a.m3u8", SourceKind::None},
        {u"ftp://host/a.m3u8", SourceKind::None},
        {u"file/a.m3u8", SourceKind::None},
        {u"", SourceKind::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifySourceURL(c.url), c.kind) << TK::Utf16ToUtf8(c.url);
        if (c.kind == SourceKind::None) {
            // Starts as a pointer that is neither null nor usable, and is never followed. The
            // check for null below therefore proves that a refused call clears the output.
            StreamSource* source = reinterpret_cast<StreamSource*>(1);
            EXPECT_EQ(CreateStreamSource(TK::StringW::Create(c.url), source),
                      Result::kFileOpenFailed);
            EXPECT_EQ(source, nullptr);
        }
    }
    // A known kind whose source this build lacks is an internal error, not a
    // refused URL.
    StreamSource* source = nullptr;
    // The URL is classified as a media server, so the failure comes from creating the source and
    // has a different code from the refusals above.
    EXPECT_EQ(CreateStreamSource(TK::StringW::Create(u"qndci://s/c"), source),
              Result::kConfigurationError);
}

// Follows one record through its sharing: a lone holder writes in place, and a second holder's
// first write makes a copy.
TEST(StreamProperties, DefaultRecordAndCopyOnWrite) {
    StreamProperties_Env a;
    a.Instantiate();
    EXPECT_EQ(a->mediaKind, MEDIA_NONE);
    EXPECT_EQ(a->presence, 0u);
    EXPECT_TRUE(a->startTimecode.IsValid());
    EXPECT_EQ(a->startTimecode.GetFrameRate(), 25u);
    a.SetWidth(1920);
    const auto* before = a.Get();
    a.SetHeight(1080);
    EXPECT_EQ(a.Get(), before) << "a record held once is changed in place";

    StreamProperties_Env b = a;
    EXPECT_EQ(a.Get(), b.Get());
    b.SetWidth(1280);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(a->width, 1920);
    EXPECT_EQ(b->width, 1280);
    EXPECT_EQ(b->height, 1080);
    // The height bit was never set through b. It came over with the copy, so presence and values
    // travel together.
    EXPECT_EQ(b->presence, uint64_t(PROP_WIDTH | PROP_HEIGHT));
    // Handles are shared by the copy.
    EXPECT_EQ(a->startTimecode.Get(), b->startTimecode.Get());
    // The write through b moved it to its own record, so a is again the sole holder of the first
    // one.
    EXPECT_EQ(a->GetRefCount(), 1);

    // Member pointers let one loop cover setters of the same signature. Each is paired with the
    // presence bit it has to set, so a setter that marks the wrong bit fails here.
    const struct {
        void (StreamProperties_Env::*set)(int32_t);
        uint64_t bit;
    } setters[] = {
        {&StreamProperties_Env::SetTrackNumber, PROP_TRACK_NUMBER},
        {&StreamProperties_Env::SetBitsPerSample, PROP_BITS_PER_SAMPLE},
        {&StreamProperties_Env::SetChannels, PROP_CHANNELS},
        {&StreamProperties_Env::SetAspectNumerator, PROP_ASPECT_NUMERATOR},
        {&StreamProperties_Env::SetAspectDenominator, PROP_ASPECT_DENOMINATOR},
        {&StreamProperties_Env::SetBitRateValue, PROP_BIT_RATE_VALUE},
        {&StreamProperties_Env::SetCodec, PROP_CODEC},
        {&StreamProperties_Env::SetEditRateNumerator, PROP_EDIT_RATE_NUMERATOR},
        {&StreamProperties_Env::SetEditRateDenominator, PROP_EDIT_RATE_DENOMINATOR},
        {&StreamProperties_Env::SetDecodeMode, PROP_DECODE_MODE},
    };
    for (const auto& s : setters) {
        // A fresh share on each pass, so each setter has to copy before it writes. The original
        // has just its width and height bits, and none of the listed bits may appear in it.
        StreamProperties_Env shared = a;
        (shared.*s.set)(5);
        EXPECT_TRUE(shared->Has(s.bit));
        EXPECT_FALSE(a->Has(s.bit));
    }
}

// The letter w is the 23rd, so the 30 characters are cut after it to leave room for the
// terminator. The shorter name set afterwards must not show the tail of the longer one.
TEST(StreamProperties, NameKeepsTwentyThreeCharacters) {
    StreamProperties_Env p;
    p.SetName("abcdefghijklmnopqrstuvwxyz0123");  // 30 characters
    EXPECT_STREQ(p->name, "abcdefghijklmnopqrstuvw");
    EXPECT_TRUE(p->Has(PROP_NAME));
    p.SetName("short");
    EXPECT_STREQ(p->name, "short");
    EXPECT_EQ(p->name[StreamProperties_I::kNameBytes - 1], 0);
}

// The index counts within one media kind, not over the whole set. The order is audio1, video,
// audio2, so audio index 1 finds the third entry.
TEST(StreamSet, FindStreamAndCopyOnWriteAppend) {
    StreamProperties_Env video, audio1, audio2;
    video.SetMediaKind(MEDIA_VIDEO);
    audio1.SetMediaKind(MEDIA_AUDIO);
    audio1.SetTrackNumber(1);
    audio2.SetMediaKind(MEDIA_AUDIO);
    audio2.SetTrackNumber(2);
    StreamSet_Env set;
    set.Instantiate();
    set.AddStream(audio1);
    set.AddStream(video);
    // Taken before the last append, so it must keep two streams while the set grows to three. The
    // search for a second audio stream in it fails for that reason.
    StreamSet_Env shared = set;
    set.AddStream(audio2);
    EXPECT_EQ(set->Count(), 3u);
    EXPECT_EQ(shared->Count(), 2u);

    StreamProperties_Env found;
    ASSERT_TRUE(set->FindStream(MEDIA_AUDIO, 1, found));
    EXPECT_EQ(found.Get(), audio2.Get());
    ASSERT_TRUE(set->FindStream(MEDIA_VIDEO, 0, found));
    EXPECT_EQ(found.Get(), video.Get());
    EXPECT_FALSE(shared->FindStream(MEDIA_AUDIO, 1, found));
    EXPECT_EQ(found.Get(), video.Get()) << "a failed search leaves the handle";
}

// Sixteen different values, so a swapped or shifted byte would show.
TEST(StreamId, MakeStreamIdHoldsTheBytes) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    auto id = MakeStreamID(bytes);
    EXPECT_EQ(std::memcmp(id->Value().data(), bytes, 16), 0);
}

// The low 32 bits hold hours, minutes, seconds and frames, one byte each with two decimal digits,
// and the user bits fill the high 32. Thus 01:02:03:04 reads as 0x01020304.
TEST(Timecode, GetBcdTable) {
    TK::Timecode plain = TK::Timecode::Create();
    plain.SetRate(25, false);
    plain.Set(1, 2, 3, 4);
    EXPECT_EQ(GetBCD(plain), 0x01020304u);

    TK::Timecode invalid = TK::Timecode::Create();
    // Hour 24 is out of range, which makes the timecode invalid. The mask below leaves the user
    // bits out of the comparison.
    invalid.Set(24, 0, 0, 0);
    ASSERT_FALSE(invalid.IsValid());
    EXPECT_EQ(GetBCD(invalid) & 0xFFFFFFFFu, 0x25000000u);

    TK::Timecode drop = TK::Timecode::Create();
    drop.SetRate(30, true);
    // One minute of 30 frames a second uses up labels 0 to 1799. The next minute skips its labels
    // 00 and 01, so frame 1800 is 00:01:00;02.
    drop.SetFrame(1800);
    EXPECT_EQ(GetBCD(drop), 0x00010002u);
    // Ten minutes would be 18000 labels, less two in each of nine minutes, which gives 17982.
    drop.SetFrame(17982);  // ten minutes: nothing dropped at a tenth minute
    EXPECT_EQ(GetBCD(drop), 0x00100000u);

    TK::Timecode bits = TK::Timecode::Create();
    bits.Get()->userBits = 0xA1B2C3D4;
    EXPECT_EQ(GetBCD(bits), 0xA1B2C3D400000000u);
}

// Every frame of a day, as libavutil labels it, round trips through BCD.
TEST(Timecode, SetFromBcdRoundTripsEveryFrameOfADay) {
    const struct {
        AVRational rate;
        uint32_t fps;
        bool drop;
    } rates[] = {{{25, 1}, 25, false}, {{30000, 1001}, 30, true}, {{60000, 1001}, 60, true}};
    for (const auto& r : rates) {
        AVTimecode av;
        ASSERT_EQ(
            av_timecode_init(&av, r.rate, r.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
        TK::Timecode tc = TK::Timecode::Create();
        tc.SetRate(r.fps, r.drop);
        const int64_t perDay = tc.Get()->FramesPerDay();
        char text[AV_TIMECODE_STR_SIZE];
        int mismatches = 0;
        // Gives up on a rate after five mismatches, as one mistake could otherwise report millions
        // of frames. At 25 frames a second a day has 2160000.
        for (int64_t f = 0; f < perDay && mismatches < 5; ++f) {
            tc.SetFrame(f);
            const uint32_t bcd = static_cast<uint32_t>(GetBCD(tc));
            av_timecode_make_string(&av, text, static_cast<int>(f));
            char ours[16];
            // Printing BCD bytes in hexadecimal gives their decimal digits, so 0x23 appears as 23.
            // The semicolon before the frames matches how libavutil writes drop-frame labels.
            std::snprintf(ours, sizeof ours, "%02x:%02x:%02x%c%02x", bcd >> 24, bcd >> 16 & 0xFF,
                          bcd >> 8 & 0xFF, r.drop ? ';' : ':', bcd & 0xFF);
            TK::Timecode back = TK::Timecode::Create();
            const bool valid = SetFromBCD(back, bcd, r.fps, r.drop);
            // Compares the label with libavutil's and the frame number with the one started from,
            // so an error made alike in both conversions is still caught.
            if (std::strcmp(ours, text) != 0 || !valid || back.GetFrameCount() != f) {
                ADD_FAILURE() << r.fps << " frame " << f << ": " << ours << " vs " << text
                              << " back " << back.GetFrameCount();
                ++mismatches;
            }
        }
    }
}

// A label that drop-frame counting skips is accepted and moved on to the next one that exists,
// here 00:01:00;02, which is frame 1800.
TEST(Timecode, SetFromBcdMovesSkippedLabelsAndRefusesNonsense) {
    TK::Timecode tc = TK::Timecode::Create();
    EXPECT_TRUE(SetFromBCD(tc, 0x00010000, 30, true));  // 00:01:00;00 is skipped
    EXPECT_EQ(tc.GetFrameCount(), 1800);
    EXPECT_EQ(GetBCD(tc), 0x00010002u);
    EXPECT_TRUE(tc.IsDropFrame());
    // Frames run from 0 to 24 at this rate, so 25 is the first number to be refused.
    EXPECT_FALSE(SetFromBCD(tc, 0x00000025, 25, false));  // frame 25 at 25 fps
}

}  // namespace
