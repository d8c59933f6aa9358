#pragma once
// Which track of an initialisation section a stream reads: the one whose handler is the
// stream's kind ('vide' for pictures, 'soun' for sound), wherever it stands among the
// traks, and the track_ID its fragments are found by.
#include <cstdint>

#include "formats/mp4/mp4_box.h"

namespace HLS {

constexpr std::uint32_t kVideoHandler = 0x76696465;  // 'vide'
constexpr std::uint32_t kSoundHandler = 0x736F756E;  // 'soun'

// The trak's handler type, 0 without one.
std::uint32_t HandlerOf(const BaseBox& trak);
// The first trak of `init` whose handler is `handler`; null without one.
const BaseBox* TrackOfHandler(const BaseBox& init, std::uint32_t handler);
// The trak a stream of that handler reads: the first of its handler, else (no trak names
// it) the first trak, whose sample entry then says what it is; null without a trak.
const BaseBox* StreamTrack(const BaseBox& init, std::uint32_t handler);
// The trak's track_ID (its tkhd's), 0 without one.
std::uint32_t TrackIdOf(const BaseBox& trak);
// The track_ID the trak's fragments are read by: 0 (each moof's first traf, whatever it
// names) when the section holds that trak alone, else its own.
std::uint32_t FragmentTrackId(const BaseBox& init, const BaseBox* trak);
// The trak's stsd, null without one.
const BaseBox* SampleDescriptions(const BaseBox* trak);

}  // namespace HLS
