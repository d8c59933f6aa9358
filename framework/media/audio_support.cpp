/*
 * Scales decoded samples by scaleNumerator_ / scaleDenominator_ and writes them as interleaved
 * 16-bit PCM. The block conversions check the denominator, then walk the frames: a SampleReader
 * fetches and scales one sample by its index, Side folds surround into the front pair, and PutPair
 * arranges the result for the output layout. The methods are const and share the scale and layout
 * fields, so these must be set before a conversion starts. The output pointer travels by reference
 * through Put16, which moves it on.
 */
#include "framework/media/audio_support.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::int64_t kMax16 = 32767;

// Takes 64 bits so that an oversized sum can be tested before it is narrowed. -32768 becomes
// -32767.
std::int32_t Clamp16Wide(std::int64_t value) {
    if (value > kMax16) return static_cast<std::int32_t>(kMax16);
    if (value < -kMax16) return static_cast<std::int32_t>(-kMax16);
    return static_cast<std::int32_t>(value);
}

// The sum is formed in 64 bits: scaled samples may use the whole 32-bit
// range, and their sum must not overflow before it is clamped.
std::int32_t Side(std::int32_t front, std::int32_t centre, std::int32_t lfe,
                  std::int32_t surround) {
    // The cast of the first operand makes the whole sum 64-bit. For example 30000 + 10000 / 2 +
    // 4000 / 4 + 2000 / 2 is 37000, which clamps to 32767.
    return Clamp16Wide(static_cast<std::int64_t>(front) + centre / 2 + lfe / 4 + surround / 2);
}

// Keeps the low 16 bits without clamping: 40000 (0x9C40) goes out as 40 9C and reads back as
// -25536. The caller must have two bytes of room at `out`.
void Put16(std::uint8_t*& out, std::int32_t value) {
    out[0] = static_cast<std::uint8_t>(value & 0xFF);
    out[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out += 2;
}

template <typename T>
T ReadNative(const std::uint8_t* bytes) {
    T value;
    // Copying bytes avoids an unaligned or wrongly typed read; the value is taken in the host's
    // byte order.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Packed samples: `count` bytes, low byte first or high byte first.
std::uint32_t ReadPacked(const std::uint8_t* bytes, std::uint32_t count, bool bigEndian) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Either way the most significant byte is taken first. Low-first bytes 34 12 are visited
        // as 12, 34 and give 0x1234.
        const std::uint32_t byte = bytes[bigEndian ? i : count - 1 - i];
        value = (value << 8) | byte;
    }
    return value;
}

// Reads and scales one sample at a time from planes or an interleaved block.
class SampleReader {
public:
    SampleReader(const AudioSupport& audio, AudioSampleFormat format)
        : audio_(audio), format_(format), bytes_(AudioSupport::SampleBytes(format)) {}

    // `position` counts samples, not frames or bytes, so interleaved callers multiply by the
    // channel count themselves.
    std::int32_t At(const void* base, std::uint64_t position) const {
        return audio_.ScaleSample(format_,
                                  static_cast<const std::uint8_t*>(base) + position * bytes_);
    }

private:
    // A reference, so the reader must not outlive the converter; the conversions keep it as a
    // local.
    const AudioSupport& audio_;
    AudioSampleFormat format_;
    std::uint32_t bytes_;
};

void PutPair(std::uint8_t*& out, std::int32_t layout, std::int32_t left, std::int32_t right) {
    if (layout == 1) {
        // The sum is widened because two unclamped samples can exceed 32 bits. An odd sum
        // truncates toward zero: -3 gives -1.
        Put16(out, static_cast<std::int32_t>((static_cast<std::int64_t>(left) + right) / 2));
        return;
    }
    Put16(out, left);
    Put16(out, right);
    // The four zeros fill centre, LFE and both surrounds, keeping the frame at 12 bytes.
    if (layout == 6) {
        for (int i = 0; i < 4; ++i) Put16(out, 0);
    }
}

}  // namespace

std::uint32_t AudioSupport::SampleBytes(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::Float64:
            return 8;
        case AudioSampleFormat::Signed8:
            return 1;
        case AudioSampleFormat::Signed16:
        case AudioSampleFormat::Packed16LE:
        case AudioSampleFormat::Packed16BE:
            return 2;
        case AudioSampleFormat::Packed24LE:
        case AudioSampleFormat::Packed24BE:
            return 3;
        // Covers Float32, Signed32 and both packed 32-bit forms. A new format of another size
        // needs its own case, since SampleReader uses this as its stride.
        default:
            return 4;
    }
}

std::int32_t AudioSupport::Clamp16(std::int32_t value) {
    return Clamp16Wide(value);
}

std::int32_t AudioSupport::DownmixSide(std::int32_t front, std::int32_t centre, std::int32_t lfe,
                                       std::int32_t surround) {
    return Side(front, centre, lfe, surround);
}

// Truncation drops the fraction: 0.5 at scale 32767/1 gives 16383.5, returned as 16383.
std::int32_t AudioSupport::ScaleSample(float sample) const {
    const float product = static_cast<float>(scaleNumerator_) * sample;
    const float quotient = product / static_cast<float>(scaleDenominator_);
    // Beyond the 32-bit range (or not a number, as a zero denominator gives)
    // the value saturates instead of being undefined.
    if (std::isnan(quotient)) return 0;
    // The bound is 2^31 because a float cannot hold INT32_MAX exactly; this value is the first one
    // too large to convert.
    if (quotient >= 2147483648.0f) return INT32_MAX;
    if (quotient <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(quotient);
}

std::int32_t AudioSupport::ScaleSample(double sample) const {
    const double quotient =
        static_cast<double>(scaleNumerator_) * sample / static_cast<double>(scaleDenominator_);
    if (std::isnan(quotient)) return 0;
    if (quotient >= 2147483648.0) return INT32_MAX;
    // One lower than the float bound: a double can hold -2147483648.5, which still truncates to
    // INT32_MIN and needs no saturation.
    if (quotient <= -2147483649.0) return INT32_MIN;
    return static_cast<std::int32_t>(quotient);
}

std::int32_t AudioSupport::ScaleSample(std::int8_t sample) const {
    return ScaleSample(static_cast<std::int32_t>(sample));
}

std::int32_t AudioSupport::ScaleSample(std::int16_t sample) const {
    return ScaleSample(static_cast<std::int32_t>(sample));
}

// Multiplying first keeps precision but can wrap: 70000 * 70000 is 4900000000, which becomes
// 605032704 before the division.
std::int32_t AudioSupport::ScaleSample(std::int32_t sample) const {
    if (scaleDenominator_ == 0) return 0;
    // The product wraps in 32 bits; the quotient is formed in 64 so that
    // INT32_MIN / -1 is defined.
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sample) *
                                                   static_cast<std::uint32_t>(scaleNumerator_));
    return static_cast<std::int32_t>(static_cast<std::int64_t>(product) / scaleDenominator_);
}

std::int32_t AudioSupport::ScaleSample(AudioSampleFormat format, const void* sample) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sample);
    switch (format) {
        case AudioSampleFormat::Float32:
            return ScaleSample(ReadNative<float>(bytes));
        case AudioSampleFormat::Float64:
            return ScaleSample(ReadNative<double>(bytes));
        case AudioSampleFormat::Signed8:
            return ScaleSample(ReadNative<std::int8_t>(bytes));
        case AudioSampleFormat::Signed16:
            return ScaleSample(ReadNative<std::int16_t>(bytes));
        case AudioSampleFormat::Signed32:
            return ScaleSample(ReadNative<std::int32_t>(bytes));
        case AudioSampleFormat::Packed16LE:
        case AudioSampleFormat::Packed16BE:
        case AudioSampleFormat::Packed24LE:
        case AudioSampleFormat::Packed24BE:
        case AudioSampleFormat::Packed32LE:
        case AudioSampleFormat::Packed32BE: {
            const bool bigEndian = format == AudioSampleFormat::Packed16BE ||
                                   format == AudioSampleFormat::Packed24BE ||
                                   format == AudioSampleFormat::Packed32BE;
            // Low-first bytes 56 34 12 read as 0x123456, or 1193046; at scale 1/256 that gives
            // 4660, which is 0x1234.
            return ScaleSample(
                static_cast<std::int32_t>(ReadPacked(bytes, SampleBytes(format), bigEndian)));
        }
    }
    // Reached for a value outside the enumeration.
    return 0;
}

// The output needs 2 bytes a frame for layout 1, 12 for layout 6 and 4 for any other; the same
// holds for the other block conversions.
bool AudioSupport::FromPlanar6(AudioSampleFormat format, std::uint8_t* output, std::uint64_t frames,
                               const void* const planes[6]) const {
    // Tested once up front, so that a zero denominator leaves the output untouched instead of
    // filling it with zeros or saturated values.
    if (scaleDenominator_ == 0) return false;
    const SampleReader read(*this, format);
    std::uint8_t* out = output;
    for (std::uint64_t i = 0; i < frames; ++i) {
        // All six planes are read whatever the output layout is, so each must hold `frames`
        // samples.
        const std::int32_t l = read.At(planes[0], i);
        const std::int32_t r = read.At(planes[1], i);
        const std::int32_t c = read.At(planes[2], i);
        const std::int32_t lfe = read.At(planes[3], i);
        const std::int32_t ls = read.At(planes[4], i);
        const std::int32_t rs = read.At(planes[5], i);
        if (outputLayout_ == 6) {
            for (std::int32_t value : {l, r, c, lfe, ls, rs}) Put16(out, value);
            continue;
        }
        // Centre and LFE feed both sides. Side has clamped the pair, so Put16 loses no bits here.
        PutPair(out, outputLayout_, Side(l, c, lfe, ls), Side(r, c, lfe, rs));
    }
    return true;
}

bool AudioSupport::FromPlanar2(AudioSampleFormat format, std::uint8_t* output, std::uint64_t frames,
                               const void* left, const void* right) const {
    if (scaleDenominator_ == 0) return false;
    const SampleReader read(*this, format);
    std::uint8_t* out = output;
    for (std::uint64_t i = 0; i < frames; ++i)
        PutPair(out, outputLayout_, read.At(left, i), read.At(right, i));
    return true;
}

bool AudioSupport::FromInterleaved(AudioSampleFormat format, std::uint8_t* output,
                                   std::uint64_t frames, const void* input) const {
    if (scaleDenominator_ == 0) return false;
    const SampleReader read(*this, format);
    // Any layout but 1 and 2 counts as six channels, including the initial 0.
    const std::uint64_t channels = inputLayout_ == 1 ? 1 : inputLayout_ == 2 ? 2 : 6;
    std::uint8_t* out = output;
    for (std::uint64_t i = 0; i < frames; ++i) {
        // Index of the frame's first sample: frame 3 of six-channel input starts at sample 18.
        const std::uint64_t at = i * channels;
        if (channels == 1) {
            const std::int32_t both = read.At(input, at);
            // With mono output the mean of two equal values gives the sample back unchanged.
            PutPair(out, outputLayout_, both, both);
        } else if (channels == 2) {
            PutPair(out, outputLayout_, read.At(input, at), read.At(input, at + 1));
        } else {
            std::int32_t s[6];
            // Scaled once into an array because centre and LFE are used for both sides.
            for (std::uint64_t c = 0; c < 6; ++c) s[c] = read.At(input, at + c);
            PutPair(out, outputLayout_, Side(s[0], s[2], s[3], s[4]), Side(s[1], s[2], s[3], s[5]));
        }
    }
    return true;
}

void AudioSupport::ConvertPlanar6(std::uint8_t* output, std::uint64_t frames,
                                  const float* const planes[6]) const {
    // C++ does not convert an array of float pointers to an array of void pointers, so the six
    // pointers are copied; the samples are not.
    const void* const untyped[6] = {planes[0], planes[1], planes[2],
                                    planes[3], planes[4], planes[5]};
    // The answer is not passed on: with a zero denominator the output simply stays as it was.
    FromPlanar6(AudioSampleFormat::Float32, output, frames, untyped);
}
