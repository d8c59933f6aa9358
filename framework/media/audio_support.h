#pragma once

#include <cstdint>

// Turns decoded audio into interleaved signed 16-bit PCM (low byte first),
// optionally reducing 5.1 surround to stereo or mono. Channel order of
// six-channel audio: left, right, centre, LFE, left surround, right surround.
// The owner sets the output layout and the scale before converting and gives
// an output buffer for the whole call. No allocation, no locking.
class AudioSupport {
public:
    // The range is symmetric: -32767..32767.
    static std::int32_t Clamp16(std::int32_t value);
    // Clamp16(front + centre / 2 + lfe / 4 + surround / 2), divisions
    // truncating toward zero.
    static std::int32_t DownmixSide(std::int32_t front, std::int32_t centre, std::int32_t lfe,
                                    std::int32_t surround);
    // numerator * sample / denominator in single precision, truncated toward
    // zero; not clamped to 16 bits.
    std::int32_t ScaleSample(float sample) const;
    // Writes frames * 6, * 1 or * 2 samples by the output layout (6: all six
    // channels as the low 16 bits of each scaled value; 1: mono; any other
    // value: stereo), from six planes in the channel order above.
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
