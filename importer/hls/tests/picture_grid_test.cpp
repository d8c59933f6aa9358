// Which picture each frame of the host's grid shows: the nearest (a tie to the earlier),
// a frame lost only where no picture lies within 3/4 of a frame, a picture nearer to no
// frame shown on none.
#include "importer/hls/picture_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using HLS::PictureGrid;

// A 30 fps grid in 90 kHz units: 3000 a frame, frame 0 at 1000.
constexpr std::int64_t kOrigin = 1000, kFrame = 3000;
const PictureGrid kGrid(kOrigin, kFrame);

// The time `frames` frames after frame 0.
std::int64_t At(double frames) {
    return kOrigin + std::llround(frames * double(kFrame));
}

std::vector<std::int64_t> AtAll(const std::vector<double>& frames) {
    std::vector<std::int64_t> out;
    for (double f : frames) out.push_back(At(f));
    return out;
}

TEST(PictureGrid, FramesNearestTheirTime) {
    EXPECT_EQ(kGrid.NearestFrame(1000), 0);
    EXPECT_EQ(kGrid.NearestFrame(2499), 0);
    EXPECT_EQ(kGrid.NearestFrame(2500), 1);
    EXPECT_EQ(kGrid.NearestFrame(-501), -1);
    EXPECT_EQ(kGrid.NearestFrame(-500), 0);
    EXPECT_EQ(kGrid.TimeOf(3), 10000);
}

TEST(PictureGrid, EachFrameShowsTheNearestPicture) {
    struct Range {
        std::int64_t first, last;  // last < first: on no frame
    };
    struct Case {
        const char* name;
        std::vector<double> times;     // in frames after frame 0
        std::optional<double> before;  // the picture before the run, on its nearest frames
        Range before_shown;
        std::vector<Range> shown;
        std::int64_t before_last;
        std::int64_t lost, first_lost;
        bool given = false;  // the picture before's frames given out already
    };
    const Case cases[] = {
        {"on the grid", {0, 1, 2}, {}, {}, {{0, 0}, {1, 1}, {2, 2}}, 0, 0, -1},
        {"jitter of 3 ms moves nothing",
         {0.09, 0.91, 2.09, 2.91, 4.09},
         {},
         {},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
         0,
         0,
         -1},
        // Frame 1 lies 3/4 of a frame from both.
        {"a tie goes to the earlier picture", {0.25, 1.75}, {}, {}, {{0, 1}, {2, 2}}, 0, 0, -1},
        {"slower: the frame between goes to the nearer, later",
         {0, 1.6},
         {},
         {},
         {{0, 0}, {1, 2}},
         0,
         0,
         -1},
        {"slower: the frame between goes to the nearer, earlier",
         {0.4, 1.9},
         {},
         {},
         {{0, 1}, {2, 2}},
         0,
         0,
         -1},
        {"faster: pictures nearer to no frame show on none",
         {0, 0.6, 1.2, 1.8, 2.4, 3.0},
         {},
         {},
         {{0, 0}, {1, 0}, {1, 1}, {2, 2}, {3, 2}, {3, 3}},
         0,
         0,
         -1},
        {"a hole: its frames are lost",
         {0, 1, 2, 6, 7},
         {},
         {},
         {{0, 0}, {1, 1}, {2, 2}, {6, 6}, {7, 7}},
         0,
         3,
         3},
        {"a frame a whole frame from both pictures is lost",
         {0, 2},
         {},
         {},
         {{0, 0}, {2, 2}},
         0,
         1,
         1},
        // A picture timed a frame late, onto the next one's time (an encoder rounding times
        // to its frame rate): no picture is missing, each takes a frame.
        {"a picture a frame late onto the next one's time goes back",
         {0, 1, 3, 3, 4, 5},
         {},
         {},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}},
         0,
         0,
         -1},
        {"a picture a frame early onto the one before's time goes forward",
         {0, 1, 1, 3, 4},
         {},
         {},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
         0,
         0,
         -1},
        {"a picture late by a frame two pictures after the frame left",
         {0, 2, 3, 3, 4},
         {},
         {},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}},
         0,
         0,
         -1},
        // Rounding to the frame rate where the pictures lie half way between frames: lost
        // frames and pictures at one time alternate, each pair mended.
        {"lost frames and pictures at one time alternating",
         {0, 2, 3, 3, 5, 6, 6, 7},
         {},
         {},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}},
         0,
         0,
         -1},
        // Farther away, or a hole of two frames: pictures the media lacks.
        {"two pictures at one time nine pictures from a lost frame: both stay",
         {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 11},
         {},
         {},
         {{0, 0},
          {2, 2},
          {3, 3},
          {4, 4},
          {5, 5},
          {6, 6},
          {7, 7},
          {8, 8},
          {9, 9},
          {10, 10},
          {11, 10},
          {11, 11}},
         0,
         1,
         1},
        {"two frames lost beside two pictures at one time stay lost",
         {0, 3, 3, 4},
         {},
         {},
         {{0, 0}, {3, 3}, {4, 3}, {4, 4}},
         0,
         2,
         1},
        {"without the picture before, the first begins on its own frame",
         {10.6, 11.6},
         {},
         {},
         {{11, 11}, {12, 12}},
         0,
         0,
         -1},
        {"the picture before keeps the frame nearer it",
         {10.8, 11.8},
         9.3,
         {9, 10},
         {{11, 11}, {12, 12}},
         10,
         0,
         -1},
        {"the next run's first picture takes a frame back",
         {10.2, 11.2},
         9.3,
         {9, 10},
         {{10, 10}, {11, 11}},
         9,
         0,
         -1},
        // Sent already (a playlist that was waited for): the run begins after its frames,
        // and a picture whose frame it took shows on none.
        {"the picture before's frames given out stay",
         {10.2, 11.2},
         9.3,
         {9, 10},
         {{11, 10}, {11, 11}},
         10,
         0,
         -1,
         true},
        {"the picture before shows on no frame",
         {10.0, 11.0},
         9.6,
         {10, 10},
         {{10, 10}, {11, 11}},
         9,
         0,
         -1},
        {"at the picture before's time: the one before shows",
         {9.0, 10.0},
         9.0,
         {9, 9},
         {{10, 9}, {10, 10}},
         9,
         0,
         -1},
        // Copies joined a hair early: the picture before lies a quarter frame after the
        // run's first and keeps its frame; the run's first shows on none, its second on
        // the frame it is nearest to, not the picture before's reach.
        {"the picture before a quarter frame after the run's first keeps only its frame",
         {35.0, 36.0, 37.0},
         35.25,
         {35, 36},
         {{36, 35}, {36, 36}, {37, 37}},
         35,
         0,
         -1},
        // A frame or more after it, time went back: the run follows its frames.
        {"the picture before a frame after the run's first is no neighbour",
         {35.0, 36.0},
         36.0,
         {36, 36},
         {{37, 35}, {37, 36}},
         36,
         0,
         -1},
        // A segment whose first picture the encoder dropped, the next one written a frame
        // early: the frame after it is lost.
        {"a frame lost after the run's first picture",
         {100, 102, 103},
         99,
         {99, 99},
         {{100, 100}, {102, 102}, {103, 103}},
         99,
         1,
         101},
        {"a frame lost between the picture before and the run",
         {11, 12},
         9,
         {9, 9},
         {{11, 11}, {12, 12}},
         9,
         1,
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureGrid::Before before;
        if (c.before)
            before = {At(*c.before), {c.before_shown.first, c.before_shown.last}, c.given};
        const PictureGrid::Placement placement =
            kGrid.Place(AtAll(c.times), c.before ? &before : nullptr);
        ASSERT_EQ(placement.shown.size(), c.shown.size());
        for (std::size_t k = 0; k < c.shown.size(); ++k) {
            EXPECT_EQ(placement.shown[k].first, c.shown[k].first) << k;
            EXPECT_EQ(placement.shown[k].last, c.shown[k].last) << k;
        }
        if (c.before) EXPECT_EQ(placement.before_last, c.before_last);
        EXPECT_EQ(placement.lost, c.lost);
        EXPECT_EQ(placement.first_lost, c.first_lost);
    }
}

// Frame by frame against the rule itself: each frame's nearest picture, found by looking at
// every picture, over long jittered streams slower and faster than the grid, read as
// segments of 60 pictures each placed after the one before.
TEST(PictureGrid, LongStreamsReadInSegmentsShowEachFramesNearestPicture) {
    for (const double spacing : {1.001, 0.999, 1.0, 1.7, 0.71}) {
        SCOPED_TRACE(spacing);
        std::vector<std::int64_t> times;
        for (int k = 0; k < 1200; ++k) times.push_back(At(k * spacing + 0.09 * std::sin(k * 7.3)));
        std::sort(times.begin(), times.end());
        // The rule: -1 where no picture lies within 3/4 of a frame.
        const std::int64_t frames = kGrid.NearestFrame(times.back()) + 1;
        std::vector<int> wanted;
        for (std::int64_t i = 0; i < frames; ++i) {
            const std::int64_t t = kGrid.TimeOf(i);
            int best = -1;
            std::int64_t nearest = 0;
            for (std::size_t k = 0; k < times.size(); ++k) {
                const std::int64_t d = std::llabs(times[k] - t);
                if (best < 0 || d < nearest) best = int(k), nearest = d;
            }
            wanted.push_back(4 * nearest <= 3 * kFrame ? best : -1);
        }
        std::vector<int> got(std::size_t(frames), -1);
        std::int64_t lost = 0;
        PictureGrid::Before before;
        for (std::size_t from = 0; from < times.size(); from += 60) {
            const std::vector<std::int64_t> run(
                times.begin() + std::ptrdiff_t(from),
                times.begin() + std::ptrdiff_t(std::min(from + 60, times.size())));
            const PictureGrid::Placement placement = kGrid.Place(run, from > 0 ? &before : nullptr);
            if (from > 0) {
                // The picture before ends where the run's first picture says.
                for (std::int64_t i = placement.before_last + 1; i <= before.shown.last; ++i)
                    if (i < frames) got[std::size_t(i)] = -1;
            }
            lost += placement.lost;
            for (std::size_t k = 0; k < run.size(); ++k)
                for (std::int64_t i = placement.shown[k].first; i <= placement.shown[k].last; ++i)
                    if (i < frames) got[std::size_t(i)] = int(from + k);
            before = {run.back(), placement.shown.back()};
        }
        EXPECT_EQ(got, wanted);
        EXPECT_EQ(lost, std::count(wanted.begin(), wanted.end(), -1));
    }
}

// A frame that is no whole number of units of the track's clock (29.97 at 1000 or 600, as
// packagers that keep a QuickTime file's clock write it; 23.976 at 1000 and 90000): the grid
// holds it exactly. Pictures stamped at their frame's time rounded to whole units each show
// on their own frame over 40 s, none lost and none on two, and the clip's frames are its
// pictures'; with jitter and slower or faster than the grid, read as segments of 60
// pictures, each frame shows its nearest picture (found by exact comparison, times scaled
// by the frame's denominator).
TEST(PictureGrid, AnyClockHoldsAFrameOfAnyLength) {
    struct Case {
        const char* name;
        std::uint64_t clock, numerator, denominator;  // rate: numerator / denominator
        std::uint64_t units, per;                     // a frame, reduced
        int pictures;                                 // 40 s
    };
    const Case cases[] = {
        {"29.97 at 1000", 1000, 30000, 1001, 1001, 30, 1199},
        {"29.97 at 600", 600, 30000, 1001, 1001, 50, 1199},
        {"23.976 at 1000", 1000, 24000, 1001, 1001, 24, 959},
        {"23.976 at 90000", 90000, 24000, 1001, 15015, 4, 959},
        {"59.94 at 1000", 1000, 60000, 1001, 1001, 60, 2398},
        {"25 at 600", 600, 25, 1, 24, 1, 1000},
        {"25 at 1000", 1000, 25, 1, 40, 1, 1000},
        {"29.97 at 90000", 90000, 30000, 1001, 3003, 1, 1199},
        {"30 at 1000", 1000, 30, 1, 100, 3, 1200},
    };
    constexpr std::int64_t kOrigin = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureGrid grid(kOrigin, c.clock * c.denominator, c.numerator);
        ASSERT_TRUE(grid.Valid());
        EXPECT_EQ(grid.FrameUnits(), c.units);
        EXPECT_EQ(grid.FramePer(), c.per);
        // Stamped as writers stamp them: each frame's time rounded to a unit.
        const auto stamp = [&](double frames) {
            return kOrigin + std::llround(frames * double(c.units) / double(c.per));
        };
        std::vector<std::int64_t> times;
        for (int k = 0; k < c.pictures; ++k) times.push_back(stamp(k));
        for (int k = 0; k < c.pictures; ++k) {
            EXPECT_EQ(grid.NearestFrame(times[std::size_t(k)]), k);
            EXPECT_EQ(grid.TimeOf(k), times[std::size_t(k)]);
            // 100 ns: the frame's exact time, rounded down.
            const auto exact = static_cast<std::int64_t>(
                static_cast<__int128>(k) * c.units * 10000000 / (static_cast<__int128>(c.per) * c.clock));
            EXPECT_EQ(grid.ScaledTimeOf(k, c.clock, 10000000), exact);
        }
        EXPECT_EQ(grid.NearestFrame(times.back()) + 1, c.pictures);
        const PictureGrid::Placement all = grid.Place(times, nullptr);
        EXPECT_EQ(all.lost, 0);
        for (int k = 0; k < c.pictures; ++k) {
            EXPECT_EQ(all.shown[std::size_t(k)].first, k);
            EXPECT_EQ(all.shown[std::size_t(k)].last, k);
        }

        for (const double spacing : {1.001, 0.999, 1.0}) {
            SCOPED_TRACE(spacing);
            std::vector<std::int64_t> jittered;
            for (int k = 0; k < c.pictures; ++k)
                jittered.push_back(stamp(k * spacing + 0.09 * std::sin(k * 7.3)));
            std::sort(jittered.begin(), jittered.end());
            const std::int64_t frames = grid.NearestFrame(jittered.back()) + 1;
            // |picture - frame i| in units x per.
            const auto off = [&](std::int64_t t, std::int64_t i) {
                const __int128 d = static_cast<__int128>(t - kOrigin) * c.per -
                                   static_cast<__int128>(i) * c.units;
                return d < 0 ? -d : d;
            };
            std::vector<int> wanted;
            for (std::int64_t i = 0; i < frames; ++i) {
                std::size_t best = 0;
                for (std::size_t k = 1; k < jittered.size(); ++k)
                    if (off(jittered[k], i) < off(jittered[best], i)) best = k;
                wanted.push_back(4 * off(jittered[best], i) <= 3 * static_cast<__int128>(c.units)
                                     ? int(best)
                                     : -1);
            }
            std::vector<int> got(std::size_t(frames), -1);
            std::int64_t lost = 0;
            PictureGrid::Before before;
            for (std::size_t from = 0; from < jittered.size(); from += 60) {
                const std::vector<std::int64_t> run(
                    jittered.begin() + std::ptrdiff_t(from),
                    jittered.begin() + std::ptrdiff_t(std::min(from + 60, jittered.size())));
                const PictureGrid::Placement placement =
                    grid.Place(run, from > 0 ? &before : nullptr);
                if (from > 0)
                    for (std::int64_t i = placement.before_last + 1; i <= before.shown.last; ++i)
                        if (i < frames) got[std::size_t(i)] = -1;
                lost += placement.lost;
                for (std::size_t k = 0; k < run.size(); ++k)
                    for (std::int64_t i = placement.shown[k].first; i <= placement.shown[k].last;
                         ++i)
                        if (i < frames) got[std::size_t(i)] = int(from + k);
                before = {run.back(), placement.shown.back()};
            }
            EXPECT_EQ(got, wanted);
            EXPECT_EQ(lost, std::count(wanted.begin(), wanted.end(), -1));
        }
    }
}

}  // namespace
