#pragma once

#include <cstdint>

#include "contract/encoder_interface.h"

// Result codes the encoder bases give besides those of the encoder
// interface: the video dimensions check and the codec and decoder facility
// codes of the output re-timing.
namespace KelixResult {
inline constexpr std::int32_t kEncoderBadVideoDimensions =
    Code(0xB00D000E);  // "Encoder: bad or missing 'vidoutputwidth/vidoutputheight' attribute"
inline constexpr std::int32_t kCodecSampleDifferenceExceeded =
    Code(0xB0080020);  // "Codec: maximum sample difference exceeded (bad media?)"
inline constexpr std::int32_t kCodecPutSampleTimingFailed =
    Code(0xB0080021);  // "Codec: failed to put sample timing (bad media?)"
inline constexpr std::int32_t kCodecGetSampleTimingFailed =
    Code(0xB0080022);  // "Codec: failed to get sample timing (bad media?)"
inline constexpr std::int32_t kDecoderInternal = Code(0xB005001D);  // "Decoder: internal error"
}  // namespace KelixResult
