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

// ffmpeg's AudioSpecificConfig of quad sound (48 kHz AAC LC, channelConfiguration 0,
// a program config element with the comment "Lavc59.37.100"), and of 5.0 with side
// channels.
const Bytes kQuadConfig = {0x11, 0x80, 0x04, 0xC4, 0x04, 0x00, 0x21, 0x10, 0x0D,
                           'L',  'a',  'v',  'c',  '5',  '9',  '.',  '3',  '7',
                           '.',  '1',  '0',  '0',  0x56, 0xE5, 0x00};
const Bytes kSideFiveConfig = {0x11, 0x80, 0x04, 0xC8, 0x40, 0x00, 0x20, 0x08, 0x80,
                               0x0D, 'L',  'a',  'v',  'c',  '5',  '9',  '.',  '3',
                               '7',  '.',  '1',  '0',  '0',  0x56, 0xE5, 0x00};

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
        {"configuration 0 without its program config element", {0x11, 0x80}, 0},
        // ffmpeg's configurations of layouts without a number: quad (FL FR BL BR) and
        // 5.0 with side channels, laid out by a program config element.
        {"quad", kQuadConfig, 4},
        {"5.0 with side channels", kSideFiveConfig, 5},
        {"a program config element cut short", Bytes(kQuadConfig.begin(), kQuadConfig.begin() + 5),
         0},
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

// A raw frame framed as ADTS: the header, and for a layout without a number the
// configuration's program config element first, byte for byte as ffmpeg's ADTS muxer
// writes the same sound (ffmpeg -i quad.mp4 -c copy -f adts).
TEST(AacConfig, FramesCarryTheirLayoutAsAdtsFramesDo) {
    const Bytes payload = {0x01, 0x02, 0x03};
    const Bytes quadElement = {0xA0, 0x98, 0x80, 0x80, 0x04, 0x22, 0x0D, 'L', 'a', 'v',
                               'c',  '5',  '9',  '.',  '3',  '7',  '.',  '1', '0', '0'};
    const Bytes sideFiveElement = {0xA0, 0x99, 0x08, 0x00, 0x04, 0x01, 0x10, 0x0D, 'L', 'a', 'v',
                                   'c',  '5',  '9',  '.',  '3',  '7',  '.',  '1',  '0', '0'};
    const struct Case {
        const char* name;
        Bytes config;
        Bytes header;            // for the 3-byte payload after the element
        Bytes element;           // what comes between the header and the payload
        std::uint32_t channels;  // as the frame's element says, where it has one
    } cases[] = {
        {"stereo", {0x11, 0x90}, {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x5F, 0xFC}, {}, 0},
        {"quad", kQuadConfig, {0xFF, 0xF1, 0x4C, 0x00, 0x03, 0xDF, 0xFC}, quadElement, 4},
        {"5.0 side",
         kSideFiveConfig,
         {0xFF, 0xF1, 0x4C, 0x00, 0x03, 0xFF, 0xFC},
         sideFiveElement,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HLS::AdtsFramer framer;
        ASSERT_TRUE(framer.Configure(c.config.data(), std::uint32_t(c.config.size())));
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(framer.Frame(payload.data(), 3, frame));
        Bytes expected = c.header;
        expected.insert(expected.end(), c.element.begin(), c.element.end());
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(frame, expected);
        EXPECT_EQ(HLS::AdtsProgramConfigChannels(frame.data() + 7, std::uint32_t(frame.size() - 7)),
                  c.channels);
    }
    HLS::AdtsFramer none;
    std::vector<std::uint8_t> frame;
    EXPECT_FALSE(none.Frame(payload.data(), 3, frame));
    EXPECT_FALSE(none.Configure(kQuadConfig.data(), 1));
    // The header's 13-bit length bounds the frame, element included.
    HLS::AdtsFramer quad;
    ASSERT_TRUE(quad.Configure(kQuadConfig.data(), std::uint32_t(kQuadConfig.size())));
    const Bytes large(8191 - 7 - quadElement.size() + 1, 0);
    EXPECT_FALSE(quad.Frame(large.data(), std::uint32_t(large.size()), frame));
    EXPECT_TRUE(quad.Frame(large.data(), std::uint32_t(large.size() - 1), frame));
}

}  // namespace
