// Which picture each frame of the host's grid shows: the nearest, a frame lost only
// where no picture lies within 3/4 of a frame.
#include "importer/hls/picture_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using HLS::PictureGrid;

// Pictures of a 30 fps grid in 90 kHz units: 3000 a frame, frame 0 at 1000.
const PictureGrid kGrid(1000, 3000);

std::vector<std::int64_t> Times(int count, double frame, double jitter = 0.0) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(1000 + std::llround(i * frame + jitter * std::sin(i * 1.7)));
    return out;
}

// Every frame from the first picture's to the last's: shown by one picture, or lost.
void ExpectCovered(const PictureGrid::Placement& placement, std::int64_t lost) {
    ASSERT_FALSE(placement.shown.empty());
    std::int64_t next = placement.shown.front().first, missing = 0;
    for (const PictureGrid::Shown& shown : placement.shown) {
        ASSERT_GE(shown.first, next);
        ASSERT_GE(shown.last, shown.first);
        missing += shown.first - next;
        next = shown.last + 1;
    }
    EXPECT_EQ(missing, lost);
    EXPECT_EQ(placement.lost, lost);
}

TEST(PictureGrid, FramesNearestTheirTime) {
    EXPECT_EQ(kGrid.NearestFrame(1000), 0);
    EXPECT_EQ(kGrid.NearestFrame(2499), 0);
    EXPECT_EQ(kGrid.NearestFrame(2500), 1);
    EXPECT_EQ(kGrid.NearestFrame(-501), -1);
    EXPECT_EQ(kGrid.NearestFrame(-500), 0);
    EXPECT_EQ(kGrid.TimeOf(3), 10000);
}

TEST(PictureGrid, EachFrameShowsTheNearestPictureAndIsLostOnlyWithoutOne) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
        std::int64_t lost;
        std::int64_t first_lost;
        std::int64_t last_frame;  // the last picture's last frame
    };
    std::vector<std::int64_t> dropped = Times(20, 3000);
    dropped.erase(dropped.begin() + 6, dropped.begin() + 9);  // pictures 6-8
    const Case cases[] = {
        {"on the grid", Times(30, 3000), 0, -1, 29},
        {"jitter of 3 ms moves nothing", Times(300, 3000, 270), 0, -1, 299},
        {"pictures dropped are lost frames", dropped, 3, 6, 19},
        // 29.97 pictures on a 30 grid: 1000 of them span 1001 frames, none lost.
        {"a stream slower than the grid", Times(1000, 3003), 0, -1, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGrid::Placement placement = kGrid.Place(c.times, nullptr);
        ASSERT_EQ(placement.shown.size(), c.times.size());
        ExpectCovered(placement, c.lost);
        EXPECT_EQ(placement.first_lost, c.first_lost);
        EXPECT_EQ(placement.shown.back().last, c.last_frame);
        // Every picture shows on the frame nearest it, one more at most.
        for (std::size_t k = 0; k < c.times.size(); ++k) {
            const std::int64_t own = kGrid.NearestFrame(c.times[k]);
            EXPECT_LE(placement.shown[k].first, own);
            EXPECT_GE(placement.shown[k].last, own);
            EXPECT_LE(placement.shown[k].last - placement.shown[k].first, 1);
        }
    }
}

TEST(PictureGrid, TheFrameBetweenTwoPicturesGoesToTheNearerOne) {
    // 1.6 frames apart: the frame between lies 0.6 from the earlier picture and 0.4
    // from the later: the later shows on it. 1.4 apart: the earlier.
    const PictureGrid::Placement later = kGrid.Place({1000, 1000 + 4800}, nullptr);
    EXPECT_EQ(later.shown[0].last, 0);
    EXPECT_EQ(later.shown[1].first, 1);
    EXPECT_EQ(later.shown[1].last, 2);
    // Two frames apart, the middle one a frame from both: lost.
    const PictureGrid::Placement lost = kGrid.Place({1000, 7000}, nullptr);
    EXPECT_EQ(lost.lost, 1);
    EXPECT_EQ(lost.first_lost, 1);
    // A tie goes to the earlier picture: frame 1 lies 3/4 of a frame from both.
    const PictureGrid::Placement tie = kGrid.Place({1750, 6250}, nullptr);
    EXPECT_EQ(tie.lost, 0);
    EXPECT_EQ(tie.shown[0].last, 1);
    EXPECT_EQ(tie.shown[1].first, 2);
}

TEST(PictureGrid, ThePictureBeforeARunShowsOnTheFrameAfterItsOwn) {
    PictureGrid::Before before;
    before.time = 1000 + 9 * 3000 + 900;  // 0.3 of a frame late
    before.shown = {9, 9};
    // The next picture shows 0.8 of a frame after frame 10, which the one before it lies
    // 0.7 from: frame 10 shows the one before.
    const PictureGrid::Placement placement = kGrid.Place({33400, 36400}, &before);
    EXPECT_EQ(placement.before_last, 10);
    EXPECT_EQ(placement.lost, 0);
    EXPECT_EQ(placement.shown[0].first, 11);
    // A picture a frame late onto the next one's time, a lost frame before it: the
    // earlier of the two takes that frame, the pictures after keep their own.
    const PictureGrid::Placement late =
        kGrid.Place({1000, 4000, 10000, 10000, 13000, 16000}, nullptr);
    EXPECT_EQ(late.lost, 0);
    const std::int64_t firsts[] = {0, 1, 2, 3, 4, 5};
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(late.shown[k].first, firsts[k]) << k;
    // Pictures that would share a frame keep frames of their own, in order.
    const PictureGrid::Placement faster = kGrid.Place({1000, 1900, 2800}, &before);
    EXPECT_EQ(faster.shown[0].first, 10);
    EXPECT_EQ(faster.shown[1].first, 11);
    EXPECT_EQ(faster.shown[2].first, 12);
}

}  // namespace
