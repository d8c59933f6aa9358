#pragma once
// The host's frame grid and which picture each frame shows: frame i lies at
// origin + i x frame, and shows the picture whose presentation time is nearest its
// time (a tie goes to the earlier picture). A picture may so show on several frames (a
// stream slower than the grid) or on none (one nearer to each frame near it shows
// there: it is decoded, shown nowhere), and a frame is lost only when no picture lies
// within 3/4 of a frame of it (a picture the media lacks). Times are units of a
// timescale and a frame is any rational number of them (a 29.97 frame is 1001/30 units
// of a 1000 clock): all of it is exact integer arithmetic, times scaled by the frame's
// denominator.
#include <cstdint>
#include <vector>

namespace HLS {

class PictureGrid {
public:
    // The frames a picture shows on: [first, last]; none when last < first (then first
    // is where it would begin).
    struct Shown {
        std::int64_t first = 0;
        std::int64_t last = -1;
        bool None() const { return last < first; }
    };
    // The picture placed before a run of pictures that follows it directly (read in
    // order): its time and frames.
    struct Before {
        std::int64_t time = 0;
        Shown shown;
        bool given = false;  // its frames were given out already: they stay as they are
    };
    // What Place found: each picture's frames (in order of time), the last frame of the
    // picture before now that the run's first picture is known, and the frames no
    // picture shows between the picture before (or the run's first shown) and the run's
    // last shown.
    struct Placement {
        std::vector<Shown> shown;
        std::int64_t before_last = 0;  // the picture before's last frame now
        std::int64_t lost = 0;         // frames lost between the pictures
        std::int64_t first_lost = -1;  // the first of them, -1 for none
    };

    PictureGrid() = default;
    // `frame` units per frame, more than 0.
    PictureGrid(std::int64_t origin, std::uint64_t frame) : PictureGrid(origin, frame, 1) {}
    // `units` / `per` units per frame (both more than 0, each below 2^40), kept reduced.
    PictureGrid(std::int64_t origin, std::uint64_t units, std::uint64_t per);
    bool Valid() const { return units_ > 0 && per_ > 0; }
    std::int64_t Origin() const { return origin_; }
    // A frame is FrameUnits() / FramePer() units (reduced).
    std::uint64_t FrameUnits() const { return units_; }
    std::uint64_t FramePer() const { return per_; }

    // The frame whose time is nearest `time` (half way: the later one).
    std::int64_t NearestFrame(std::int64_t time) const;
    // The unit nearest the time frame `index` lies at (half way: the later one).
    std::int64_t TimeOf(std::int64_t index) const;
    // Frame `index`'s time in `scale` units a second, rounded down, for a track clock of
    // `timescale` units a second (more than 0).
    std::int64_t ScaledTimeOf(std::int64_t index, std::uint64_t timescale,
                              std::uint64_t scale) const;

    // The frames of pictures whose presentation `times` are sorted. `before`, when given,
    // is the picture the first one follows: the frames between them go to the nearer of
    // the two. Without it the first picture begins on its own frame (the frames before
    // it belong to pictures not known here). The last picture shows on the frames after
    // it within 3/4 of a frame, until the picture after it is known (placed as `before`
    // of the next run, which may take some of them back).
    Placement Place(const std::vector<std::int64_t>& times, const Before* before) const;

    // A run of frames no picture shows, before the picture `after` (its place in the run).
    struct Lost {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::size_t after = 0;
        bool mended = false;  // shown after all (Mend)
    };
    // How many pictures on a frame each may lie between a lost frame and a picture shown
    // on none for Mend to move them.
    static constexpr std::size_t kMendReach = 8;
    // The runs of frames no picture shows between pictures placed in order of time (each
    // shown on [first, last], or on none), and after `before_last` when given (the last
    // frame of the picture before them).
    static std::vector<Lost> Holes(const std::vector<Shown>& shown,
                                   const std::int64_t* before_last = nullptr);
    // Lost frames one frame long next to a picture shown on none with only pictures on a
    // frame each between: those pictures move a frame towards the hole, so that the hole
    // is shown and the one on none shows too (its hole then `mended`).
    static void Mend(std::vector<Shown>& shown, std::vector<Lost>& holes);

private:
    // The first frame nearer `time` than `earlier` (a tie to `earlier`), and the last
    // frame at least as near `time` as `later`.
    std::int64_t FirstAfterMiddle(std::int64_t earlier, std::int64_t time) const;
    std::int64_t LastBeforeMiddle(std::int64_t time, std::int64_t later) const;
    // The first and last frames within 3/4 of a frame of `time`.
    std::int64_t FirstInReach(std::int64_t time) const;
    std::int64_t LastInReach(std::int64_t time) const;

    // (time - origin) x per: frame i lies at i x units.
    __int128 Scaled(std::int64_t time) const;

    std::int64_t origin_ = 0;
    std::uint64_t units_ = 0;
    std::uint64_t per_ = 1;
};

}  // namespace HLS
