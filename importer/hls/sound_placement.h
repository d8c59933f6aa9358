#pragma once
// Sound on the picture's time line: where a rendition's first unit lies on the
// presentation's clock (a transport stream's PTS; a fragmented MP4's decode time
// through its track's edit list), and the offset from the first picture at which a
// sound rendition's first unit therefore belongs. Host time 0 is the first picture.
#include <cmath>
#include <cstdint>
#include <limits>

#include "formats/mp4/mp4_track_edit.h"

namespace HLS {

class SessionManager_Impl;

// A notice for the user: a sound rendition's timestamps meet the picture's nowhere (the two
// renditions' clocks differ), and renditions are not aligned.
constexpr std::uint32_t kSoundClockApart = 0xB2E700B9u;

// A time on a presentation's clock, in seconds.
struct PresentationTime {
    double seconds = std::numeric_limits<double>::quiet_NaN();
    // On the 33-bit, 90 kHz clock of transport streams, which starts again after
    // 2^33 / 90000 s.
    bool wraps = false;
    bool Known() const { return std::isfinite(seconds); }
};

// What a sound rendition's stream manager is told before its start: where the clip's
// first picture lies on the same clock.
class ISoundPlacement {
public:
    virtual void SetPictureStart(const PresentationTime& picture) = 0;
    // After a start that read the sound's format: the seconds from the first picture to
    // the sound's first unit it placed the sound by; false when it was not placed by the
    // picture (either time unknown).
    virtual bool PlacedOffset(double& seconds) const = 0;

protected:
    ~ISoundPlacement() = default;
};

// Seconds from the first picture to the sound's first unit (negative: the sound starts
// first, as an AAC encoder's priming frame does), in `offset`. False when either time
// is unknown. Renditions share one clock (matching content has matching timestamps),
// however far apart the two lie.
bool SoundOffset(const PresentationTime& sound, const PresentationTime& picture, double& offset);

// The 90 kHz PTS of the first PES packet of the first stream of `stream_type` that the
// PMT of a transport-stream segment lists; false when none with a PTS comes.
bool FirstStampOfStream(const std::uint8_t* bytes, std::int64_t length, std::uint8_t stream_type,
                        std::uint64_t& pts);

// Where a fragmented-MP4 track's sample of composition time `composition` (media
// timescale units) lies on the movie time line, through the track's edit.
double MovieTime(const TrackEdit& edit, std::int64_t composition, std::uint64_t timescale);

// Where the first picture of an opened picture rendition lies: the first unit's PTS of
// a transport stream, the first sample's composition time through the edit list of a
// fragmented MP4. Unknown when its first segment (or initialisation section) cannot be
// read.
PresentationTime FirstPictureTime(SessionManager_Impl& session);

}  // namespace HLS
