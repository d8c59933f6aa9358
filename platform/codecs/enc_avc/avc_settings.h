#pragma once

#include <cstdint>
#include <cstring>
// x264.h needs the fixed-width types declared first.
#include <x264.h>

#include "platform/codecs/mc_callbacks.h"

// The settings record of the H.264 library and its mapping onto x264.
namespace avcstandin {

template <class T>
T Field(const void* settings, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(settings) + offset, sizeof(T));
    return value;
}
template <class T>
void SetField(void* settings, std::size_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(settings) + offset, &value, sizeof(T));
}

// Defaults for a picture size and frame rate; false for a size or rate that
// cannot be coded.
bool FillDefaults(void* settings, std::int32_t width, std::int32_t height, double frameRate);
// True when the record can be coded (sizes, rate, GOP, span, profile).
bool SettingsValid(const void* settings);
// The frame rate as a fraction: rates near n x 1000 / 1001 become n x 1000 / 1001.
void RateFraction(double rate, std::uint32_t* num, std::uint32_t* den);
// The x264 parameters for a valid record; false when x264 refuses them.
bool MapSettings(const void* settings, x264_param_t* param);

}  // namespace avcstandin
