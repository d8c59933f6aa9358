#pragma once
// The host's frame grid and which picture each frame shows: frame i lies at
// origin + i x frame, and shows the picture whose presentation time is nearest its
// time (a tie goes to the earlier picture). A picture may so show on two frames (a
// stream slower than the grid) and a frame is lost only when no picture lies within
// 3/4 of a frame of it (a picture the media lacks). Times are units of a timescale.
#include <cstdint>
#include <vector>

namespace HLS {

class PictureGrid {
public:
    // The frames a picture shows on: [first, last].
    struct Shown {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    // The picture placed before a run of pictures that follows it directly (read in
    // order): its time and frames.
    struct Before {
        std::int64_t time = 0;
        Shown shown;
    };
    // What Place found: each picture's frames (in order of time), the frames after the
    // picture before that it shows on too, and the frames no picture shows.
    struct Placement {
        std::vector<Shown> shown;
        std::int64_t before_last = 0;  // the picture before's last frame now
        std::int64_t lost = 0;         // frames lost between the pictures
        std::int64_t first_lost = -1;  // the first of them, -1 for none
    };

    PictureGrid() = default;
    // `frame` units per frame, more than 0.
    PictureGrid(std::int64_t origin, std::uint64_t frame) : origin_(origin), frame_(frame) {}
    bool Valid() const { return frame_ > 0; }
    std::int64_t Origin() const { return origin_; }
    std::uint64_t Frame() const { return frame_; }

    // The frame whose time is nearest `time` (half way: the later one).
    std::int64_t NearestFrame(std::int64_t time) const;
    // The time frame `index` lies at.
    std::int64_t TimeOf(std::int64_t index) const;

    // The frames of pictures whose presentation `times` are sorted, each frame to the
    // nearest picture; `before`, when given, is the picture the first one follows (its
    // frames may grow by one). Pictures are kept on frames of their own, in order: one
    // that would share another's frame (a stream faster than the grid) takes the next.
    Placement Place(const std::vector<std::int64_t>& times, const Before* before) const;

private:
    std::int64_t origin_ = 0;
    std::uint64_t frame_ = 0;
};

}  // namespace HLS
