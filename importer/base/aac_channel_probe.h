#pragma once
// The channel count the AAC decoder library finds in a stream's first frames. A
// stream's configuration (an esds, an ADTS header) may name another count than its
// frames hold; the decoder follows the frames where it can, and the pipeline is laid
// out for what the decoder delivers.

#include <cstdint>
#include <vector>

namespace DPIPEL {

// What the probe found in the frames it was given.
struct AacChannelProbe {
    enum Outcome { kDecoded, kUndecodable, kNoDecoder } outcome = kNoDecoder;
    int32_t channels = 0;  // with kDecoded
};

// Decodes the ADTS frames (as the decoder node feeds them: stripped frames already
// behind the header that HLS::AdtsFramer builds) with the library the decoder node
// loads: the channels of the first decoded frame; kUndecodable when none of them
// decodes; kNoDecoder when the library cannot be loaded.
AacChannelProbe ProbeAacChannels(const std::vector<std::vector<uint8_t>>& frames);

}  // namespace DPIPEL
