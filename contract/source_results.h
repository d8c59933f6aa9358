#pragma once

#include "framework/core/result_codes.h"

// Result codes of the job engine's sources, with their catalogue texts.
namespace KelixResult {
inline constexpr std::int32_t kRemuxBadAttributeSet =
    Code(0xB0180004);  // "Remultiplexer: bad or missing 'attributeset' value"
inline constexpr std::int32_t kRemuxBadWavFormat =
    Code(0xB018000D);  // "Remultiplexer: bad or unknown WAV audio format"
inline constexpr std::int32_t kRemuxBadDemultiplexer =
    Code(0xB0180019);  // "Remultiplexer: bad or missing 'demultiplexer' value"
inline constexpr std::int32_t kRemuxBadInputTimeout =
    Code(0xB0180043);  // "Remultiplexer: bad input 'timeout' value"
inline constexpr std::int32_t kRemuxInputTimeout =
    Code(0xB0180044);  // "Remultiplexer: input pipeline timeout (bad media?)"
inline constexpr std::int32_t kFactoryAudioDecoder =
    Code(0xB003001C);  // "Factory: failed to fabricate audio decoder"
inline constexpr std::int32_t kFactoryOutOfMemory = Code(0xB0030044);  // "Factory: out of memory"
}  // namespace KelixResult
