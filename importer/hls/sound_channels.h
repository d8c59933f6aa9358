#pragma once
// The one decision on a sound rendition's channel count, made when it opens: what the
// stream's configuration declares (esds, ADTS header, program config element) is
// checked against what the AAC decoder finds in the first frames, and the decoder's
// count is the one the pipeline and the host are given. Sound that the decoder cannot
// decode with its configuration is refused at open, not left to stall.
#include <cstdint>
#include <vector>

namespace HLS {

// The sound's configuration names a layout that its frames do not decode with.
constexpr std::uint32_t kSoundLayoutUndecodable = 0xB2E70070u;

// The first frames a decision needs: a few, so that one damaged frame does not decide.
constexpr std::size_t kChannelProbeFrames = 3;

// kStreamSuccess with `channels` set, or kSoundLayoutUndecodable. `frames` are ADTS
// frames as the decoder node feeds them; without frames, or without the decoder
// library (which the decoder node then reports), the declared count stands.
std::uint32_t DecideChannels(std::uint32_t declared,
                             const std::vector<std::vector<std::uint8_t>>& frames,
                             std::uint32_t* channels);

}  // namespace HLS
