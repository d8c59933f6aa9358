#pragma once

#include <cstdint>

#include "contract/encoder_interface.h"

// Result codes of the encoders over codec libraries.
namespace KelixResult {
inline constexpr std::int32_t kCodecVideoNotFound =
    Code(0xB0080001);  // "Codec: video codec not found"
inline constexpr std::int32_t kCodecVideoNotConfigured =
    Code(0xB0080004);  // "Codec: video codec not configured"
inline constexpr std::int32_t kCodecVideoAlreadyInitialised =
    Code(0xB0080006);  // "Codec: video codec already initialised"
inline constexpr std::int32_t kCodecAudioNotFound =
    Code(0xB008000D);  // "Codec: audio codec not found"
inline constexpr std::int32_t kCodecAudioNotConfigured =
    Code(0xB0080010);  // "Codec: audio codec not configured"
inline constexpr std::int32_t kCodecAudioAlreadyInitialised =
    Code(0xB0080012);  // "Codec: audio codec already initialised"
}  // namespace KelixResult
