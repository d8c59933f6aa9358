#pragma once

#include <cstdint>

// The exporter's size, bit-rate and audio calculations, shared by the
// parameter dialog and the export run.
namespace EXPORTER {

// Whether a w x h picture reaches W x H, allowing 15 pixels short on each side.
bool AtLeast(std::uint32_t w, std::uint32_t h, std::uint32_t W, std::uint32_t H);

// Default video bit rate in kilobits per second for a picture size: the line
// through 176x120 -> 600 and 1920x1080 -> 8000, rounded down to a multiple of
// 10 and clamped to 600..8000.
float DefaultVideoBitRate(std::uint32_t width, std::uint32_t height);

// Audio bit rate in bits per second of the list index (0, 1, else 128000).
std::uint32_t AudioBitRate(std::int32_t index);

// The output size a scale factor (0 match source, 1 HD, 2 D1, 3 SIF, 4 QSIF,
// 5 4K, 6 8K) asks of a source of the given size and display width, before
// it is cut to even: display width and height divided by the divisor (a power
// of two; never scales up). 64 bits: a wide pixel aspect takes the display
// width past 32 bits.
struct ExactSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t divisor = 1;
};
ExactSize ExactScaledSize(std::int32_t scale, std::uint32_t width, std::uint32_t height,
                          std::int64_t displayWidth);

// ExactScaledSize cut to even sides and held to 0..2147483646, the output
// width and height the dialog keeps.
void ScaledSize(std::int32_t scale, std::uint32_t width, std::uint32_t height,
                std::int64_t displayWidth, std::uint32_t* outWidth, std::uint32_t* outHeight);

// The display width of a source: width x numerator / denominator, a
// denominator of 0 counting as 1, in 64 bits (it cannot overflow).
std::int64_t DisplayWidth(std::int32_t width, std::int32_t numerator, std::int32_t denominator);

// The channel layouts of the "Export Audio As" list.
inline constexpr std::int32_t kChannelLayoutCount = 10;
const char* ChannelLayoutLabel(std::int32_t layout);    // null outside 0..9
std::int32_t ChannelLayoutTracks(std::int32_t layout);  // layouts outside 0..9 count as 9

}  // namespace EXPORTER
