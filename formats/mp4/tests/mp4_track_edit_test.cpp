// A track's edit list as the sound of a clip is placed by it, and the channels an AAC
// configuration gives.
#include "formats/mp4/mp4_track_edit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "formats/mp4/aac_config.h"
#include "formats/mp4/tests/mp4_fixture.h"

namespace {

using mp4test::Bytes;
using mp4test::FullBox;
using mp4test::Put;

using mp4test::Elst;

// An AAC track's initialisation section with the edit list (none when empty).
Bytes Init(const Bytes& elst, const char* handler = "soun") {
    return mp4test::TrackInit(handler, 48000, mp4test::Mp4a(2, {0x11, 0x90}), elst);
}

HLS::TrackEdit EditOf(const Bytes& init) {
    HLS::Fragment tree(init.data(), init.size());
    EXPECT_TRUE(tree.Parse());
    return HLS::FirstTrackEdit(tree);
}

TEST(Mp4TrackEdit, ReadsTheFirstShownMediaTimeAndAnEmptyEditsDelay) {
    const struct Case {
        const char* name;
        Bytes elst;
        double delay;
        std::int64_t media_time;
    } cases[] = {
        {"no edit list", {}, 0.0, 0},
        {"an AAC priming frame skipped", Elst(0, {{10000, 1024}}), 0.0, 1024},
        {"the same in 64-bit fields", Elst(1, {{10000, 1024}}), 0.0, 1024},
        {"an empty edit, then the media from 0", Elst(0, {{58, -1}, {0, 0}}), 0.058, 0},
        {"an empty edit, then the media from 2048", Elst(1, {{80, -1}, {0, 2048}}), 0.080, 2048},
        {"an empty edit alone", Elst(0, {{40, -1}}), 0.040, 0},
        {"no entries", Elst(0, {}), 0.0, 0},
        {"a negative media time other than -1", Elst(0, {{100, -5}}), 0.0, 0},
        {"a delay of more than a day", Elst(1, {{86400001, -1}, {0, 1024}}), 0.0, 0},
        {"a media time of more than a day", Elst(1, {{100, 48000LL * 86401}}), 0.0, 0},
    };
    for (const Case& c : cases) {
        const HLS::TrackEdit edit = EditOf(Init(c.elst));
        EXPECT_DOUBLE_EQ(edit.delay, c.delay) << c.name;
        EXPECT_EQ(edit.media_time, c.media_time) << c.name;
    }
    // The first trak's handler tells the picture from the sound.
    const Bytes video = Init({}, "vide");
    HLS::Fragment tree(video.data(), video.size());
    ASSERT_TRUE(tree.Parse());
    EXPECT_EQ(HLS::FirstTrackHandler(tree), 0x76696465u);
}

TEST(Mp4TrackEdit, AnEditListWhoseEntriesRunPastItsBoxIsRefused) {
    Bytes f;
    Put(f, 3, 4);  // three entries announced, one there
    Put(f, 100, 4);
    Put(f, 1024, 4);
    Put(f, 0x00010000, 4);
    const Bytes init = Init(FullBox("elst", 0, 0, f));
    HLS::Fragment tree(init.data(), init.size());
    EXPECT_FALSE(tree.Parse());
    EXPECT_EQ(HLS::FirstTrackEdit(tree).media_time, 0);
}

TEST(Mp4TrackEdit, ShiftPutsTheSoundAgainstTheFirstPicture) {
    const double nan = std::nan("");
    const struct Case {
        const char* name;
        HLS::TrackEdit edit;
        std::uint64_t first_decode_time;
        std::uint64_t timescale;
        double origin;
        std::int64_t shift;
    } cases[] = {
        {"no edit list", {}, 0, 48000, 0.0, 0},
        {"a priming frame skipped", {0.0, 1024}, 0, 48000, 0.0, -1024},
        // Decode times counted from a later start, as the media time is.
        {"the same from a fragment at 96000", {0.0, 96000 + 1024}, 96000, 48000, 0.0, -1024},
        // ffmpeg: the sound's empty edit of 58 ms, the picture's of 80 ms.
        {"against a later picture", {0.058, 0}, 0, 48000, 0.080, -1056},
        {"sound after the picture", {0.100, 0}, 0, 48000, 0.0, 4800},
        // A live stream joined late: its first fragment lies past the edit's media time.
        {"a first fragment after the media time", {0.0, 1024}, 480000, 48000, 0.0, 0},
        {"a timescale of 0", {0.0, 1024}, 0, 0, 0.0, 0},
        {"no picture start", {0.0, 1024}, 0, 48000, nan, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HLS::PresentationShift(c.edit, c.first_decode_time, c.timescale, c.origin),
                  c.shift)
            << c.name;
    }
}

TEST(AacConfig, ChannelsComeFromTheChannelConfiguration) {
    const struct Case {
        const char* name;
        Bytes config;
        std::uint32_t channels;
    } cases[] = {
        {"LC 48 kHz stereo", {0x11, 0x90}, 2},
        {"LC 48 kHz 5.1", {0x11, 0xB0}, 6},
        {"LC 44.1 kHz mono", {0x12, 0x08}, 1},
        {"configuration 7 is 7.1", {0x11, 0xB8}, 8},
        {"configuration 0: a program config element", {0x11, 0x80}, 0},
        {"a reserved configuration", {0x11, 0xC0}, 0},
        // Object type 31 escapes to six more bits; frequency index 15 to 24 bits.
        {"escaped object type", {0xF8, 0x26, 0xC0}, 6},
        {"explicit frequency", {0x17, 0x80, 0x5D, 0xC0, 0x30}, 6},
        {"cut short", {0x11}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            HLS::AacConfigChannels(c.config.data(), static_cast<std::uint32_t>(c.config.size())),
            c.channels)
            << c.name;
    }
    EXPECT_EQ(HLS::AacConfigChannels(nullptr, 2), 0u);
}

}  // namespace
