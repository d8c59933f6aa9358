/*
 * Turns a source's picture size, pixel aspect and list choices into the exporter's output sizes,
 * bit rates and track counts. Sizes are sorted into power-of-two classes, and the ratio of two
 * classes becomes the divisor for scaling down. The functions keep no state, so they can be called
 * in whatever order.
 */
#include "exporter/calculations.h"

#include <algorithm>
#include <cmath>

namespace EXPORTER {

namespace {

struct Layout {
    std::int32_t tracks;
    const char* label;
};

// Position is the layout number, so reordering rows changes what a stored number selects. Stereo
// counts as one track, as mono does.
constexpr Layout kLayouts[kChannelLayoutCount] = {{1, "Mono"},
                                                  {1, "Stereo"},
                                                  {2, "2-Channel Mono"},
                                                  {4, "4-Channel Mono"},
                                                  {6, "6-Channel Mono"},
                                                  {8, "8-Channel Mono"},
                                                  {10, "10-Channel Mono"},
                                                  {12, "12-Channel Mono"},
                                                  {14, "14-Channel Mono"},
                                                  {16, "16-Channel Mono"}};

// Tests run from largest to smallest and both sides must qualify: 1920x1080 misses 2560x1440 and
// lands in class 8.
std::uint32_t SizeClass(std::uint32_t w, std::uint32_t h) {
    if (AtLeast(w, h, 5120, 2880)) return 32;
    if (AtLeast(w, h, 2560, 1440)) return 16;
    if (AtLeast(w, h, 1280, 720)) return 8;
    if (AtLeast(w, h, 640, 360)) return 4;
    if (AtLeast(w, h, 320, 180)) return 2;
    return 1;
}

}  // namespace

bool AtLeast(std::uint32_t w, std::uint32_t h, std::uint32_t W, std::uint32_t H) {
    // The margin is added to the picture, since subtracting it from a small unsigned target could
    // wrap. 1270x705 still reaches 1280x720.
    return w + 15 >= W && h + 15 >= H;
}

float DefaultVideoBitRate(std::uint32_t width, std::uint32_t height) {
    // In double precision: an unsigned pixel count below 21120 would wrap.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // For 1280x720 this gives about 3846.6, which the next line cuts to 3840.
    double x = (pixels - 21120.0) * 0.0036053944496414092 + 600.0;
    x -= std::fmod(x, 10.0);
    if (x < 600.0) x = 600.0;
    if (x > 8000.0) x = 8000.0;
    return static_cast<float>(x);
}

std::uint32_t AudioBitRate(std::int32_t index) {
    if (index == 0) return 64000;
    if (index == 1) return 96000;
    return 128000;
}

ExactSize ExactScaledSize(std::int32_t scale, std::uint32_t width, std::uint32_t height,
                          std::int64_t displayWidth) {
    const std::uint32_t source = SizeClass(width, height);
    static constexpr std::uint32_t kTargets[] = {0, 8, 4, 2, 1, 16, 32};
    // Unknown scales fall back to the source's class.
    std::uint32_t target = (scale >= 1 && scale <= 6) ? kTargets[scale] : source;
    if (scale == 0 || target > source) target = source;
    ExactSize size;
    // Both classes are powers of two and target never exceeds source, so the division is exact and
    // at least 1. Scale 4 on 1920x1080 gives 8 / 1 = 8, hence 240x135.
    size.divisor = source / target;
    size.width = displayWidth / size.divisor;
    size.height = height / size.divisor;
    return size;
}

void ScaledSize(std::int32_t scale, std::uint32_t width, std::uint32_t height,
                std::int64_t displayWidth, std::uint32_t* outWidth, std::uint32_t* outHeight) {
    const ExactSize size = ExactScaledSize(scale, width, height, displayWidth);
    // Even, so clearing the lowest bit leaves it intact; a height of 135 becomes 134.
    constexpr std::int64_t kMost = 2147483646;
    *outWidth = static_cast<std::uint32_t>(std::clamp<std::int64_t>(size.width, 0, kMost)) & ~1u;
    *outHeight = static_cast<std::uint32_t>(std::clamp<std::int64_t>(size.height, 0, kMost)) & ~1u;
}

std::int64_t DisplayWidth(std::int32_t width, std::int32_t numerator, std::int32_t denominator) {
    // Widened before multiplying: 720 at 64:45 gives 46080 / 45 = 1024.
    return static_cast<std::int64_t>(width) * numerator / (denominator == 0 ? 1 : denominator);
}

const char* ChannelLayoutLabel(std::int32_t layout) {
    return layout >= 0 && layout < kChannelLayoutCount ? kLayouts[layout].label : nullptr;
}

std::int32_t ChannelLayoutTracks(std::int32_t layout) {
    if (layout < 0 || layout >= kChannelLayoutCount) layout = kChannelLayoutCount - 1;
    return kLayouts[layout].tracks;
}

}  // namespace EXPORTER
