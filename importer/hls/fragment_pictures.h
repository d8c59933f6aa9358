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

}  // namespace HLS
