#pragma once
// The pictures of a fragmented-MP4 segment by their presentation times, with the key
// pictures of open groups where they show: ffmpeg's fMP4 writer gives such a key picture
// its first leading picture's time.

#include <cstdint>
#include <vector>

#include "formats/mp4/mp4_sample_cursor.h"

namespace HLS {

// A picture of a segment: its presentation time, its sample, whether it is a key one and
// whether an IDR.
struct TimedPicture {
    std::int64_t time;
    std::uint64_t record;
    bool key;
    bool idr = false;
};

// Whether the cursor's sample is one decoding may start at.
bool IsSync(const Mp4SampleCursor& cursor);

// Whether a sample of NAL units with `length_size`-byte lengths holds an IDR picture: no
// picture decoded after it is shown before it (an open group's key picture is no IDR).
bool HoldsIdr(const Mp4SampleCursor& cursor, int length_size);

// The segment's pictures (its samples that hold bytes) in decode order, at their stamps.
std::vector<TimedPicture> PicturesOf(Mp4SampleCursor walk, int length_size = 4);

// A key picture at the time of a picture decoded after it shows after its leading
// pictures, on the first frame (`frame` units) after that time that no picture decoded
// after it lies on (two frames later with two leading pictures). An IDR has none: it lies
// at one time with the next only where times were rounded to the frame rate.
void PlaceStampedKeys(std::vector<TimedPicture>& pictures, std::int64_t frame);

// The pictures of a segment among those of the segments decoded just before and after it
// (either empty when not read). A decoder fed the segments in turn gives out every picture
// in order of time, each named after the oldest sample not yet named: the segment's k-th
// picture decoded names the picture at place `first_named` + k of `times`, which may be a
// neighbour's where a segment does not begin at a key picture whose leading pictures it
// holds (cut one sample after a key picture, or by decode time inside a group with B
// pictures: pictures shown before its last ones are the next segment's).
struct PictureWindow {
    std::vector<std::int64_t> times;  // every picture's time, in order (two at one time:
                                      // the one decoded later first)
    std::vector<std::size_t> own;     // each own picture's place in `times`, in decode order
    std::size_t first_named = 0;      // the place the own first picture decoded names
    // Each own picture's count of pictures decoded after it (its own segment's and the
    // next's) shown before it, or at its time where `ties_lead`: a key picture's leading
    // pictures (0-7; an IDR has none).
    std::vector<std::uint32_t> leading;
};
// `ties_lead`: a picture decoded after a key picture at that key picture's very time is
// one of its leading pictures (ffmpeg's fMP4 writer stamps an open group's key picture
// with its first leading picture's time). Where each picture carries its own time (TS),
// one at the same time is a twin an encoder's rounding made, shown after it.
PictureWindow WindowOf(const std::vector<TimedPicture>& before,
                       const std::vector<TimedPicture>& own,
                       const std::vector<TimedPicture>& after, bool ties_lead = true);

}  // namespace HLS
