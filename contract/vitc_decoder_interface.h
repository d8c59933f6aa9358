#pragma once

#include <cstdint>

namespace CODEC {
// A 10-bit sample held in a 16-bit little-endian word.
struct PIXELxLE {
    std::uint8_t bytes[2];
};
}  // namespace CODEC

// Reads vertical interval timecode from the top lines of a standard-definition
// picture: finds the lines holding the 90-bit code word, checks its CRC and
// gives hours, minutes, seconds, frames (BCD) and the four user-bit bytes.
class ICodecVITCDecoder {
public:
    virtual void DeletingDestroy() = 0;
    // Stride in bytes; step in samples. False for a picture size without VITC.
    virtual bool Configure(std::int32_t width, std::int32_t height, std::int32_t stride,
                           std::int32_t step) = 0;
    virtual std::int32_t Reset() = 0;
    // The decoder's own 8-byte result, valid until the next Decode or Reset;
    // null when nothing decodes.
    virtual const std::uint8_t* Decode(const void* picture) = 0;
    virtual const std::uint8_t* GetNoTimecode() const = 0;

protected:
    virtual ~ICodecVITCDecoder() = default;
};
