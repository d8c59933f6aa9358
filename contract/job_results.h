#pragma once

#include "framework/core/result_codes.h"

// Result codes of the job engine (Remultiplexer facility) and the factory
// codes of its encoder fabrication, with their catalogue texts.
namespace KelixResult {

inline constexpr std::int32_t kRemuxInternal = Code(0xB0180001);  // "Remultiplexer: internal error"
inline constexpr std::int32_t kRemuxNotInitialised =
    Code(0xB0180002);  // "Remultiplexer: not initialised"
inline constexpr std::int32_t kRemuxOutOfMemory =
    Code(0xB0180003);  // "Remultiplexer: out of memory"
inline constexpr std::int32_t kRemuxBadMultiplexer =
    Code(0xB0180016);  // "Remultiplexer: bad or missing 'multiplexer' value"
inline constexpr std::int32_t kRemuxBadSampleCallback =
    Code(0xB0180017);  // "Remultiplexer: bad or missing 'samplecallback' value"
inline constexpr std::int32_t kRemuxBadAudioChannels =
    Code(0xB0180018);  // "Remultiplexer: bad audio channel configuration"

inline constexpr std::int32_t kFactoryExtraEncoder =
    Code(0xB003003F);  // "Factory: failed to fabricate 'extra' encoder"
inline constexpr std::int32_t kFactoryVideoEncoder =
    Code(0xB003004C);  // "Factory: failed to fabricate video encoder"
inline constexpr std::int32_t kFactoryAudioEncoder =
    Code(0xB003004D);  // "Factory: failed to fabricate audio encoder"
inline constexpr std::int32_t kFactorySmpteEncoder =
    Code(0xB003004E);  // "Factory: failed to fabricate smpte encoder"

}  // namespace KelixResult
