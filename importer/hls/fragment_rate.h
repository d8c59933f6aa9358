#pragma once
// The rate of a fragmented-MP4 rendition's pictures when the stream's own timing gives
// none, from its first media segment: the fragments' default duration where the runs keep
// it, else the playlist's FRAME-RATE, else the durations its samples carry one by one
// (writers that time each sample in its track run).
#include <cstdint>

#include "formats/mp4/mp4_sample_cursor.h"
#include "importer/hls/stream_manager.h"

namespace HLS {

// The duration most of the walk's samples have (0 for none): a picture's or an AAC
// frame's length.
std::uint64_t CommonDuration(Mp4SampleCursor walk);

// Whether the walk's fragments give a default duration that every sample takes: runs
// that carry durations of their own (a trex default of 34 beside runs of 33 and 34) come
// before it.
bool RunsKeepDefault(Mp4SampleCursor walk);

// The samples' count and the sum of their durations (those that have one).
struct DurationSum {
    std::uint64_t count = 0;
    std::uint64_t units = 0;
};
DurationSum SumOfDurations(Mp4SampleCursor walk);

// The supported rate the walk's durations on a clock of `timescale` units a second give:
// the one whose frame times the count comes within a unit of the sum (each time rounded
// to whole units of a clock that holds no whole frame), the nearest when several do; else
// the one the duration most samples carry stands for exactly (a capture's jitter). False
// when neither.
bool RateOfDurations(const Mp4SampleCursor& walk, std::uint64_t timescale, FrameGrid& rate);

// The rate of the pictures of the segment `first` walks: the default duration its
// fragment header or the track's trex gives, where every sample takes it and it is a
// supported rate; else `declared` (the playlist's FRAME-RATE, when given); else the one
// its samples' durations give; else the default where it is a supported rate (runs whose
// durations give none). False when none is.
bool PictureRate(const Mp4SampleCursor& first, std::uint64_t timescale, const FrameGrid* declared,
                 FrameGrid& rate);

}  // namespace HLS
