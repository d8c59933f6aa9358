#include "framework/media/audio_support.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr std::int64_t kMax16 = 32767;

std::int32_t Clamp16Wide(std::int64_t value) {
    if (value > kMax16) return static_cast<std::int32_t>(kMax16);
    if (value < -kMax16) return static_cast<std::int32_t>(-kMax16);
    return static_cast<std::int32_t>(value);
}

// The sum is formed in 64 bits: scaled samples may use the whole 32-bit
// range, and their sum must not overflow before it is clamped.
std::int32_t Side(std::int32_t front, std::int32_t centre, std::int32_t lfe,
                  std::int32_t surround) {
    return Clamp16Wide(static_cast<std::int64_t>(front) + centre / 2 + lfe / 4 + surround / 2);
}

void Put16(std::uint8_t*& out, std::int32_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out += 2;
}

}  // namespace

std::int32_t AudioSupport::Clamp16(std::int32_t value) {
    return Clamp16Wide(value);
}

std::int32_t AudioSupport::DownmixSide(std::int32_t front, std::int32_t centre, std::int32_t lfe,
                                       std::int32_t surround) {
    return Side(front, centre, lfe, surround);
}

std::int32_t AudioSupport::ScaleSample(float sample) const {
    const float product = static_cast<float>(scaleNumerator_) * sample;
    const float quotient = product / static_cast<float>(scaleDenominator_);
    // Beyond the 32-bit range (or not a number, as a zero denominator gives)
    // the value saturates instead of being undefined.
    if (std::isnan(quotient)) return 0;
    if (quotient >= 2147483648.0f) return INT32_MAX;
    if (quotient <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(quotient);
}

void AudioSupport::ConvertPlanar6(std::uint8_t* output, std::uint64_t frames,
                                  const float* const planes[6]) const {
    std::uint8_t* out = output;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const std::int32_t l = ScaleSample(planes[0][i]);
        const std::int32_t r = ScaleSample(planes[1][i]);
        const std::int32_t c = ScaleSample(planes[2][i]);
        const std::int32_t lfe = ScaleSample(planes[3][i]);
        const std::int32_t ls = ScaleSample(planes[4][i]);
        const std::int32_t rs = ScaleSample(planes[5][i]);
        if (outputLayout_ == 6) {
            for (std::int32_t value : {l, r, c, lfe, ls, rs}) Put16(out, value);
            continue;
        }
        const std::int32_t left = Side(l, c, lfe, ls);
        const std::int32_t right = Side(r, c, lfe, rs);
        if (outputLayout_ == 1) {
            Put16(out, (left + right) / 2);
        } else {
            Put16(out, left);
            Put16(out, right);
        }
    }
}
