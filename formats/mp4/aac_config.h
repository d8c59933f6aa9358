#pragma once
// What an AudioSpecificConfig (the decoder-specific information of an AAC esds) says
// about the channels. Sample entries write a channelcount of 2 whatever the stream
// holds, as ISO base media asks of them; the configuration is what decoders use.
#include <cstdint>
#include <vector>

namespace HLS {

// The channels the configuration declares: its channelConfiguration (1-6, 7 -> 8,
// 11 -> 7, 12 -> 8, 13 -> 24, 14 -> 8), or with channelConfiguration 0 the
// channels of its program config element (quad and other layouts without a number);
// 0 when reserved, when the element is missing, or when the bytes end first.
std::uint32_t AacConfigChannels(const std::uint8_t* config, std::uint32_t length);

// The channels of a program config element at the start of an ADTS frame's raw data
// block (the frame's bytes after its header); 0 when the block begins with another
// element or ends first. ADTS frames of channelConfiguration 0 carry their layout so.
std::uint32_t AdtsProgramConfigChannels(const std::uint8_t* block, std::uint32_t length);

// The 7-byte header of an ADTS frame of `payload_length` bytes after it, from the
// configuration's first two bytes; false when the frame would not fit the header's
// 13-bit length.
bool BuildAdtsHeader(std::uint8_t c0, std::uint8_t c1, std::uint32_t payload_length,
                     std::uint8_t out[7]);

// Raw AAC frames (MP4 samples) as the ADTS frames a decoder of ADTS reads: the header
// made from the configuration and, with channelConfiguration 0, the configuration's
// program config element as each frame's first element, where ADTS carries the layout
// (a frame without it names channels that no configuration placed).
class AdtsFramer {
public:
    // False when the configuration has fewer than its two leading bytes.
    bool Configure(const std::uint8_t* config, std::uint32_t length);
    bool Configured() const { return configured_; }
    // The frame behind its header, into `out` (reused); false without a configuration
    // or when the frame would not fit the header.
    bool Frame(const std::uint8_t* payload, std::uint32_t length,
               std::vector<std::uint8_t>& out) const;

private:
    std::uint8_t head_[2] = {};
    std::vector<std::uint8_t> element_;  // the layout's element, or none
    bool configured_ = false;
};

}  // namespace HLS
