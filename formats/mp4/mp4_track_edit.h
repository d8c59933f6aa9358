#pragma once
// Where a track's presentation starts, from the edit list of the first track of an
// initialisation section, and the shift that puts a track's samples on a clip's time
// line from it.
#include <cstdint>

#include "formats/mp4/mp4_box.h"

namespace HLS {

struct TrackEdit {
    // Seconds of the movie time line before the media shows: an empty first edit.
    double delay = 0.0;
    // The media time (media timescale units) the first shown sample starts at.
    std::int64_t media_time = 0;
};

// The edit of the first trak of `init`; none (0 and 0) without an edit list, and for an
// edit list whose delay or media time lies beyond a day, which no real one does.
TrackEdit FirstTrackEdit(const Fragment& init);
// The same of the trak `trak` of `init` (none for null).
TrackEdit TrackEditOf(const Fragment& init, const BaseBox* trak);

// Timescale units to add to a sample's time relative to the track's first fragment
// (whose decode time is `first_decode_time`) so that 0 is the clip's start: `origin`
// seconds of the movie time line, where the clip's first picture shows. The media
// before the edit's media time is then before 0; a first fragment that starts after
// it (a live stream joined late) starts at the edit's delay.
std::int64_t PresentationShift(const TrackEdit& edit, std::uint64_t first_decode_time,
                               std::uint64_t timescale, double origin);

// The handler type of the first trak of `init` ('vide', 'soun'), 0 without one.
std::uint32_t FirstTrackHandler(const Fragment& init);

}  // namespace HLS
