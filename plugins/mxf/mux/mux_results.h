#pragma once

#include <cstdint>

#include "framework/core/result_codes.h"
#include "contract/multiplexer_interface.h"

// The multiplexer facility codes the MXF multiplexer returns beyond those
// every multiplexer shares, with their catalogue texts.
namespace KelixResult {
inline constexpr std::int32_t kMultiplexerBadVideoFormat =
    Code(0xB00E0006);  // "Multiplexer: bad or unsupported video format"
inline constexpr std::int32_t kMultiplexerBadAudioFormat =
    Code(0xB00E0007);  // "Multiplexer: bad or unsupported audio format"
inline constexpr std::int32_t kMultiplexerBadVideoInformation =
    Code(0xB00E0009);  // "Multiplexer: bad or missing video information"
inline constexpr std::int32_t kMultiplexerBadAudioInformation =
    Code(0xB00E000A);  // "Multiplexer: bad or missing audio information"
inline constexpr std::int32_t kMultiplexerNoCombination =
    Code(0xB00E0015);  // "Multiplexer: missing or unsupported video/audio combination"
inline constexpr std::int32_t kMultiplexerBadSmpteFormat =
    Code(0xB00E001F);  // "Multiplexer: bad or unsupported smpte format"
}  // namespace KelixResult
