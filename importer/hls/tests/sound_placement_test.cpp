// The offset at which a sound rendition's first unit belongs against the first picture:
// on one clock, across the transport stream's 33-bit wrap, and refused where the two
// times cannot be on one clock.
#include "importer/hls/sound_placement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kWrap = 8589934592.0 / 90000.0;  // seconds of the 33-bit, 90 kHz clock

TEST(SoundOffset, IsTheSoundsFirstUnitLessThePictures) {
    const double none = std::nan("");
    const struct Case {
        const char* name;
        HLS::PresentationTime sound, picture;
        bool taken;
        double offset;
    } cases[] = {
        // ffmpeg's transport streams: the priming frame, 1,920 ticks before the picture.
        {"priming", {131280 / 90000.0, true}, {133200 / 90000.0, true}, true, -1920 / 90000.0},
        {"half a second late", {1.98, true}, {1.48, true}, true, 0.5},
        // A fragmented-MP4 sound against a transport stream's picture: seconds against seconds.
        {"mixed", {0.058, false}, {0.08, true}, true, -0.022},
        // The picture's clock wrapped after the sound's first unit.
        {"across the wrap", {kWrap - 0.01, true}, {0.01, true}, true, -0.02},
        {"across the wrap, the other way", {0.01, true}, {kWrap - 0.01, true}, true, 0.02},
        // Sound that starts after a whole listed length of pictures still lies on their
        // clock.
        {"beside the pictures", {12.0, false}, {1.0, false}, true, 11.0},
        {"no picture", {1.0, true}, {none, false}, false, 0.0},
        {"no sound time", {none, true}, {1.0, true}, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double offset = 99.0;
        EXPECT_EQ(HLS::SoundOffset(c.sound, c.picture, offset), c.taken);
        EXPECT_NEAR(offset, c.offset, 1e-6);
    }
}

TEST(MovieTime, IsTheCompositionTimeThroughTheEdit) {
    // ffmpeg's picture: an empty edit of 80 ms, media time 1,024 at 12,800.
    EXPECT_NEAR(HLS::MovieTime({0.080, 1024}, 1024, 12800), 0.080, 1e-9);
    // Its sound with a first fragment 2 s on.
    EXPECT_NEAR(HLS::MovieTime({0.058, 0}, 96000, 48000), 2.058, 1e-9);
    // The exporter's: the priming frame skipped by the edit.
    EXPECT_NEAR(HLS::MovieTime({0.0, 1024}, 0, 48000), -1024 / 48000.0, 1e-9);
    EXPECT_TRUE(std::isnan(HLS::MovieTime({}, 0, 0)));
}

}  // namespace
