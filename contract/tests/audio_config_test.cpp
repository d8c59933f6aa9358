/*
 * Checks the text form of audio track lists and the configuration built from it. Semicolons
 * separate tracks and commas separate fields: one or two channel numbers, then an optional
 * language with percent escapes. Several tests write a parsed list out and parse it again,
 * expecting an equal configuration. The rest cover Reset, copying and comparing, where the tracks
 * are handled as a whole while optional values such as the sample rate count only when they are
 * defined.
 */
#include "contract/audio_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using AUDCONFIG::AUDIOCONFIG;
using AUDCONFIG::AUDIOTRACK;

// Keeps the track's own order and its duplicates, so comparisons against the result check both.
std::vector<std::uint32_t> Channels(const ICodecAudioTrack* track) {
    std::vector<std::uint32_t> channels;
    for (std::int32_t i = 0; i < track->GetChannelCount(); ++i)
        channels.push_back(track->GetChannel(i));
    return channels;
}

std::vector<std::uint32_t> ListedChannels(const AUDIOCONFIG& c) {
    std::vector<std::uint32_t> channels;
    // The distinct count is the bound for GetListedChannel, as the list holds a channel shared by
    // several tracks once.
    for (std::int32_t i = 0; i < c.GetDistinctChannelCount(); ++i)
        channels.push_back(c.GetListedChannel(i));
    return channels;
}

std::string TracksText(const ICodecAudioConfig& c) {
    STRINGBUFFER text;
    // An ASSERT macro cannot be used here, since it needs a function that returns void.
    EXPECT_TRUE(c.GetTracksText(&text));
    return text.ToString();
}

using U = std::vector<std::uint32_t>;

TEST(AudioConfig, TwoStereoTracks) {
    AUDIOCONFIG c;
    // The closing semicolon adds no third track, and it is not written back below.
    ASSERT_TRUE(c.SetTracksText("1,2;3,4;"));
    EXPECT_EQ(c.GetTrackCount(), 2);
    EXPECT_TRUE(c.HasTracks());
    EXPECT_EQ(ListedChannels(c), (U{1, 2, 3, 4}));
    EXPECT_EQ(c.GetDistinctChannelCount(), 4);
    EXPECT_EQ(c.GetChannelCount(), 4);
    EXPECT_EQ(c.GetMaxChannel(), 4);
    EXPECT_EQ(TracksText(c), "1,2;3,4");

    AUDIOCONFIG again;
    ASSERT_TRUE(again.SetTracksText(TracksText(c).c_str()));
    EXPECT_TRUE(again.Equals(&c));
    EXPECT_EQ(TracksText(again), "1,2;3,4");
}

TEST(AudioConfig, SharedChannelsCountOnceInTheList) {
    AUDIOCONFIG c;
    ASSERT_TRUE(c.SetTracksText("1,2;2,3"));
    // Channel 2 is in both tracks: 2 + 2 makes four channels over the tracks, but just 1, 2 and 3
    // are distinct.
    EXPECT_EQ(c.GetDistinctChannelCount(), 3);
    EXPECT_EQ(c.GetChannelCount(), 4);
    EXPECT_EQ(ListedChannels(c), (U{1, 2, 3}));
}

TEST(AudioConfig, BlanksAndEmptyTrackTextsAreHarmless) {
    AUDIOCONFIG c;
    ASSERT_TRUE(c.SetTracksText(" 1 , 2 ; 3 ;\t; "));
    ASSERT_EQ(c.GetTrackCount(), 2);
    EXPECT_EQ(Channels(c.GetTrack(0)), (U{1, 2}));
    EXPECT_EQ(Channels(c.GetTrack(1)), (U{3}));
    // An empty text is a valid list without tracks and replaces the two parsed above; null acts
    // the same way.
    EXPECT_TRUE(c.SetTracksText(""));
    EXPECT_FALSE(c.HasTracks());
    EXPECT_TRUE(c.SetTracksText(nullptr));
}

TEST(AudioConfig, AFailingTrackKeepsTheTracksBeforeIt) {
    AUDIOCONFIG c;
    EXPECT_FALSE(c.SetTracksText("1,2;x"));
    ASSERT_EQ(c.GetTrackCount(), 1);
    EXPECT_EQ(Channels(c.GetTrack(0)), (U{1, 2}));
}

TEST(AudioConfig, TrackTextFields) {
    struct Case {
        const char* text;
        bool ok;
        U channels;
        const char* language;
    };
    // After two channels the next field is the language even when it is a number, so "1,2,3" has
    // the language "3". An empty field between commas is skipped. Nothing may follow the language,
    // a channel must come first, and an escape does not count as a channel number: "%31" spells 1
    // but is refused. 99999999999 does not fit into 32 bits.
    const Case cases[] = {
        {"1", true, {1}, nullptr},
        {"1,2", true, {1, 2}, nullptr},
        {"1,2,eng", true, {1, 2}, "eng"},
        {"1,eng", true, {1}, "eng"},
        {"1,2,3", true, {1, 2}, "3"},
        {"1,,2", true, {1, 2}, nullptr},
        {"1,2,en%2dGB", true, {1, 2}, "en-GB"},
        {"1,2,%3B%2c", true, {1, 2}, ";,"},
        {"eng,1", false, {}, nullptr},
        {"1,2,eng,fra", false, {}, nullptr},
        {"1,2,eng,4", false, {}, nullptr},
        {"1,2,en%2", false, {}, nullptr},
        {"1,2,en%zz", false, {}, nullptr},
        {"%31", false, {}, nullptr},
        {"99999999999", false, {}, nullptr},
    };
    for (const Case& t : cases) {
        AUDIOCONFIG c;
        EXPECT_EQ(c.SetTracksText(t.text), t.ok) << t.text;
        if (!t.ok) {
            // These refused texts hold a single track, so no earlier track can remain.
            EXPECT_EQ(c.GetTrackCount(), 0) << t.text;
            continue;
        }
        ASSERT_EQ(c.GetTrackCount(), 1) << t.text;
        EXPECT_EQ(Channels(c.GetTrack(0)), t.channels) << t.text;
        const char* language = c.GetTrack(0)->GetLanguage();
        if (t.language == nullptr) {
            EXPECT_EQ(language, nullptr) << t.text;
        } else {
            ASSERT_NE(language, nullptr) << t.text;
            EXPECT_STREQ(language, t.language);
        }
    }
}

TEST(AudioConfig, EscapedLanguageRoundTrips) {
    AUDIOCONFIG c;
    ASSERT_TRUE(c.SetTracksText("1,2,en-GB"));
    // The hyphen is accepted plain but written as its escape, in lower-case hex.
    EXPECT_EQ(TracksText(c), "1,2,en%2dGB");
    AUDIOCONFIG again;
    ASSERT_TRUE(again.SetTracksText("1,2,en%2dGB"));
    EXPECT_STREQ(again.GetTrack(0)->GetLanguage(), "en-GB");
    EXPECT_TRUE(again.GetTrack(0)->Equals(c.GetTrack(0)));

    // Bytes outside ASCII letters, UTF-8 included, survive as escapes.
    AUDIOCONFIG utf8;
    ASSERT_TRUE(utf8.SetTracksText("3,deu;4,fran%C3%A7ais 1"));
    // Letters stay plain, while the digit 1 becomes %31. This matters for a track with one channel
    // and the language "3": written plainly, "1,3" would read back as two channels.
    EXPECT_EQ(TracksText(utf8), "3,deu;4,fran%c3%a7ais%20%31");
    AUDIOCONFIG back;
    ASSERT_TRUE(back.SetTracksText(TracksText(utf8).c_str()));
    // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
    // of "ais" is one.
    EXPECT_STREQ(back.GetTrack(1)->GetLanguage(),
                 "fran\xC3\xA7"
                 "ais 1");
    EXPECT_TRUE(back.Equals(&utf8));
}

TEST(AudioConfig, OutOfRangeLookups) {
    AUDIOCONFIG c;
    ASSERT_TRUE(c.SetTracksText("1,2;3,4"));
    EXPECT_EQ(c.GetTrack(5), nullptr);
    EXPECT_EQ(c.GetTrack(-1), nullptr);
    // A missing channel reads as 0, whereas a missing track reads as null.
    EXPECT_EQ(c.GetTrack(0)->GetChannel(7), 0u);
    EXPECT_EQ(c.GetTrack(0)->GetChannel(-1), 0u);
}

TEST(AudioTrack, CountsAndLanguage) {
    AUDIOTRACK t;
    EXPECT_EQ(t.GetMaxChannel(), 0);
    t.AddChannel(5);
    t.AddChannel(2);
    t.AddChannel(5);
    // Channels 5, 2, 5 make three entries but two distinct ones; order and duplicate both survive
    // in the text.
    EXPECT_EQ(t.GetChannelCount(), 3);
    EXPECT_EQ(t.GetDistinctChannelCount(), 2);
    EXPECT_EQ(t.GetMaxChannel(), 5);
    EXPECT_EQ(t.GetLanguage(), nullptr);
    // An empty language is not the same as none: it reads back as "", and as null only after
    // SetLanguage(nullptr).
    EXPECT_TRUE(t.SetLanguage(""));
    ASSERT_NE(t.GetLanguage(), nullptr);
    EXPECT_STREQ(t.GetLanguage(), "");
    STRINGBUFFER text;
    EXPECT_TRUE(t.ToText(&text));
    // A single track's text ends in a comma when it has no language; the list text "1,2;3,4" shows
    // no such comma.
    EXPECT_STREQ(text.CStr(), "5,2,5,");
    EXPECT_TRUE(t.SetLanguage(nullptr));
    EXPECT_EQ(t.GetLanguage(), nullptr);

    AUDIOTRACK u;
    u.AddChannel(5);
    u.AddChannel(2);
    u.AddChannel(5);
    EXPECT_TRUE(u.Equals(&t));
    u.SetLanguage("eng");
    EXPECT_TRUE(u.NotEquals(&t));
}

TEST(AudioConfig, ResetKeepsStreamChannels) {
    AUDIOCONFIG c;
    c.SetTracksText("1,2");
    c.SetStreamChannels(2);
    c.SetSampleRate(48000);
    c.SetBitRate(128000);
    c.SetAudioUnsigned64(7);
    c.SetAudioData("abc", 3);
    c.SetStartTick(-5);
    c.Reset();
    // The variables start at 0, so the 2 expected below can only come from the configuration.
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    const void* data = nullptr;
    std::uint64_t length = 0;
    EXPECT_FALSE(c.HasTracks());
    EXPECT_TRUE(c.GetStreamChannels(i32));
    EXPECT_EQ(i32, 2);
    EXPECT_FALSE(c.GetSampleRate(i32));
    EXPECT_FALSE(c.GetBitRate(i64));
    EXPECT_FALSE(c.GetAudioUnsigned64(u64));
    EXPECT_FALSE(c.GetAudioData(data, length));
    EXPECT_FALSE(c.GetStartTick(i64));
}

TEST(AudioConfig, CopyFromKeepsValuesTheSourceLeavesUndefined) {
    AUDIOCONFIG source;
    source.SetTracksText("1,2;3,4,eng");
    source.SetBitRate(96000);
    source.SetStartTick(400000);
    AUDIOCONFIG c;
    c.SetTracksText("7");
    c.SetSampleRate(44100);
    // The tracks are replaced as a whole, so channel 7 disappears, while 44100 stays because the
    // source defines no sample rate.
    ASSERT_TRUE(c.CopyFrom(&source, nullptr));
    std::int32_t rate = 0;
    std::int64_t bitRate = 0, tick = 0;
    EXPECT_TRUE(c.GetSampleRate(rate));
    EXPECT_EQ(rate, 44100);
    EXPECT_TRUE(c.GetBitRate(bitRate));
    EXPECT_EQ(bitRate, 96000);
    EXPECT_TRUE(c.GetStartTick(tick));
    EXPECT_EQ(tick, 400000);
    EXPECT_EQ(TracksText(c), "1,2;3,4,eng");
    // Equal even though just one side has a sample rate.
    EXPECT_TRUE(c.Equals(&source));
}

TEST(AudioConfig, CopyOfOneTrack) {
    AUDIOCONFIG source;
    source.SetTracksText("1,2;3,4,eng");
    source.SetSampleRate(48000);
    // The second argument limits the copy to one track; null takes them all. The sample rate comes
    // along either way.
    AUDIOCONFIG one = AUDIOCONFIG::ConstructFrom(&source, source.GetTrack(1));
    EXPECT_EQ(TracksText(one), "3,4,eng");
    EXPECT_EQ(one.GetDistinctChannelCount(), 2);
    EXPECT_EQ(one.GetMaxChannel(), 4);
    std::int32_t rate = 0;
    EXPECT_TRUE(one.GetSampleRate(rate));

    // A configuration can copy one of its own tracks, or itself.
    ASSERT_TRUE(source.CopyFrom(&source, source.GetTrack(0)));
    // The chosen track belonged to the list being replaced, so its channels had to be read before
    // that list was dropped.
    EXPECT_EQ(TracksText(source), "1,2");
    ASSERT_TRUE(one.CopyFrom(&one, nullptr));
    EXPECT_EQ(TracksText(one), "3,4,eng");
    EXPECT_FALSE(one.CopyFrom(nullptr, nullptr));
}

TEST(AudioConfig, CopiesAreDeep) {
    auto source = std::make_unique<AUDIOCONFIG>();
    source->SetTracksText("1;2,3,fra");
    source->SetStreamChannels(1);
    AUDIOCONFIG copy(*source);
    AUDIOCONFIG assigned;
    assigned = *source;
    // Destroying the source first exposes a copy that still points into the source's tracks.
    source.reset();
    EXPECT_EQ(TracksText(copy), "1;2,3,fra");
    EXPECT_EQ(TracksText(assigned), "1;2,3,fra");
    std::int32_t channels = 0;
    EXPECT_TRUE(assigned.GetStreamChannels(channels));
    EXPECT_EQ(channels, 1);
}

TEST(AudioConfig, EqualsComparesValuesOnlyWhereBothDefineThem) {
    AUDIOCONFIG a, b;
    a.SetTracksText("1,2");
    b.SetTracksText("1,2");
    a.SetSampleRate(48000);
    // Only one side defines a sample rate so far, so it is not compared; from the next line on,
    // both do.
    EXPECT_TRUE(a.Equals(&b));
    b.SetSampleRate(44100);
    EXPECT_FALSE(a.Equals(&b));
    b.SetSampleRate(48000);
    a.SetAudioUnsigned64(1);
    b.SetAudioUnsigned64(2);
    EXPECT_TRUE(a.Equals(&b)) << "the carried-only values take no part";
    // The same channels in another order make a different track.
    b.SetTracksText("2,1");
    EXPECT_TRUE(a.NotEquals(&b));
}

}  // namespace
