#pragma once
// What an AudioSpecificConfig (the decoder-specific information of an AAC esds) says
// about the channels. Sample entries write a channelcount of 2 whatever the stream
// holds, as ISO base media asks of them; the configuration is what decoders use.
#include <cstdint>

namespace HLS {

// The channels of the configuration's channelConfiguration; 0 when it is 0 (the
// layout lies in a program config element), reserved, or the bytes end first.
std::uint32_t AacConfigChannels(const std::uint8_t* config, std::uint32_t length);

}  // namespace HLS
