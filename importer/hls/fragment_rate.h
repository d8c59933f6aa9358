#pragma once
// How long a frame of a fragmented-MP4 rendition is, from its first media segment: the
// track's own default duration, else the playlist's FRAME-RATE, else the duration its
// samples carry one by one (writers that time each sample in its track run).
#include <cstdint>

#include "formats/mp4/mp4_sample_cursor.h"
#include "importer/hls/stream_manager.h"

namespace HLS {

// The duration most of the walk's samples have (0 for none): a picture's or an AAC
// frame's length.
std::uint64_t CommonDuration(Mp4SampleCursor walk);

// Units of `timescale` per picture frame of the segment `first` walks: the default
// duration its fragment header or the track's trex gives; else `declared` (the
// playlist's FRAME-RATE, when given) where a frame of it is a whole number of units;
// else the duration most of its pictures carry, when that is a supported rate. 0 when
// none is.
std::uint64_t PictureFrameDuration(const Mp4SampleCursor& first, std::uint64_t timescale,
                                   const FrameGrid* declared);

}  // namespace HLS
