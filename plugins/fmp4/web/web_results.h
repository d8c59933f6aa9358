#pragma once

#include <cstdint>

#include "framework/core/result_codes.h"

// Result codes of the HLS presentation writers, with their catalogue texts.
namespace KelixResult {
inline constexpr std::int32_t kMultiplexerBadVideoFormat =
    Code(0xB00E0006);  // "Multiplexer: bad or unsupported video format"
inline constexpr std::int32_t kMultiplexerBadAudioFormat =
    Code(0xB00E0007);  // "Multiplexer: bad or unsupported audio format"
inline constexpr std::int32_t kMultiplexerBadVideoInformation =
    Code(0xB00E0009);  // "Multiplexer: bad or missing video information"
inline constexpr std::int32_t kMultiplexerJpegCompression =
    Code(0xB00E0023);  // "Multiplexer: jpeg thumbnail compression failed"
inline constexpr std::int32_t kMultiplexerHlsFoldersEqual =
    Code(0xB00E0024);  // "Multiplexer: hls fmp4/ts output folders are not different"
}  // namespace KelixResult
