#include "importer/hls/sound_channels.h"

#include "importer/base/aac_channel_probe.h"
#include "importer/hls/stream_manager.h"

namespace HLS {

std::uint32_t DecideChannels(std::uint32_t declared,
                             const std::vector<std::vector<std::uint8_t>>& frames,
                             std::uint32_t* channels) {
    *channels = declared;
    if (frames.empty()) return kStreamSuccess;
    const DPIPEL::AacChannelProbe probe = DPIPEL::ProbeAacChannels(frames);
    switch (probe.outcome) {
        case DPIPEL::AacChannelProbe::kDecoded:
            // A configuration of one channel for a stereo stream decodes as stereo: the
            // host is given what the decoder delivers, never interleaved pairs as mono.
            *channels = static_cast<std::uint32_t>(probe.channels);
            return kStreamSuccess;
        case DPIPEL::AacChannelProbe::kUndecodable:
            return kSoundLayoutUndecodable;
        case DPIPEL::AacChannelProbe::kNoDecoder:
        default:
            return kStreamSuccess;
    }
}

}  // namespace HLS
