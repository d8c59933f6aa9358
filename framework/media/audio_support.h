#pragma once

#include <cstdint>

// Turns decoded audio into interleaved signed 16-bit PCM (low byte first),
// optionally reducing 5.1 surround to stereo or mono. Channel order of
// six-channel audio: left, right, centre, LFE, left surround, right surround.
// The owner sets the output layout and the scale before converting and gives
// an output buffer for the whole call. No allocation, no locking.
//
// Eleven input sample formats: the native ones (float, double, signed 8, 16
// and 32 bits) and packed byte forms. Packed 16- and 24-bit samples are read
// zero-extended and packed 32-bit ones as signed; as only the low 16 bits of
// a result are written, a 24-bit sample scaled by 1/256 comes out as its top
// 16 bits.
enum class AudioSampleFormat {
    Float32,
    Float64,
    Signed8,
    Signed16,
    Signed32,
    Packed16LE,
    Packed24LE,
    Packed32LE,
    Packed16BE,
    Packed24BE,
    Packed32BE,
};

class AudioSupport {
public:
    // Bytes of one input sample of the format.
    static std::uint32_t SampleBytes(AudioSampleFormat format);

    // The range is symmetric: -32767..32767.
    static std::int32_t Clamp16(std::int32_t value);
    // Clamp16(front + centre / 2 + lfe / 4 + surround / 2), divisions
    // truncating toward zero.
    static std::int32_t DownmixSide(std::int32_t front, std::int32_t centre, std::int32_t lfe,
                                    std::int32_t surround);
    // numerator * sample / denominator in single precision, truncated toward
    // zero; not clamped to 16 bits.
    std::int32_t ScaleSample(float sample) const;
    // The same in double precision.
    std::int32_t ScaleSample(double sample) const;
    // Integers: the 32-bit product sample * numerator (wrapping), divided by
    // the denominator, truncating toward zero. 0 when the denominator is 0.
    std::int32_t ScaleSample(std::int8_t sample) const;
    std::int32_t ScaleSample(std::int16_t sample) const;
    std::int32_t ScaleSample(std::int32_t sample) const;
    // One sample of any format, read from its bytes.
    std::int32_t ScaleSample(AudioSampleFormat format, const void* sample) const;

    // The block conversions write nothing and answer false when the
    // denominator is 0; otherwise they answer true. Inputs hold `frames`
    // samples of the format per plane, or per channel when interleaved.
    //
    // Six planes in the channel order above: layout 6 writes the six scaled
    // samples unclamped, layout 1 the mono of the downmix, any other layout
    // the downmixed pair.
    bool FromPlanar6(AudioSampleFormat format, std::uint8_t* output, std::uint64_t frames,
                     const void* const planes[6]) const;
    // Left and right planes: layout 6 writes left, right and four zeros,
    // layout 1 their mean, any other layout the pair; nothing is clamped.
    bool FromPlanar2(AudioSampleFormat format, std::uint8_t* output, std::uint64_t frames,
                     const void* left, const void* right) const;
    // Interleaved frames of the input layout's channel count: mono is
    // doubled, six channels are downmixed (also for layout 6, which then
    // writes the pair and four zeros), layout 1 writes the mean of the pair.
    bool FromInterleaved(AudioSampleFormat format, std::uint8_t* output, std::uint64_t frames,
                         const void* input) const;
    // FromPlanar6 for float planes.
    void ConvertPlanar6(std::uint8_t* output, std::uint64_t frames,
                        const float* const planes[6]) const;

    // The two leading values belong to the owner; no conversion reads them.
    void SetFirstValue(std::int32_t value) { firstValue_ = value; }
    std::int32_t FirstValue() const { return firstValue_; }
    void SetSecondValue(std::int32_t value) { secondValue_ = value; }
    std::int32_t SecondValue() const { return secondValue_; }
    void SetOutputLayout(std::int32_t channels) { outputLayout_ = channels; }
    std::int32_t OutputLayout() const { return outputLayout_; }
    void SetScale(std::int32_t numerator, std::int32_t denominator) {
        scaleNumerator_ = numerator;
        scaleDenominator_ = denominator;
    }
    std::int32_t ScaleNumerator() const { return scaleNumerator_; }
    std::int32_t ScaleDenominator() const { return scaleDenominator_; }
    // Channels per frame of interleaved input (1, 2, otherwise 6).
    void SetInputLayout(std::int32_t channels) { inputLayout_ = channels; }
    std::int32_t InputLayout() const { return inputLayout_; }

private:
    std::int32_t firstValue_ = 0;
    std::int32_t secondValue_ = 0;
    std::int32_t outputLayout_ = 0;
    std::int32_t scaleNumerator_ = 0;
    std::int32_t scaleDenominator_ = 0;
    std::int32_t inputLayout_ = 0;
};
