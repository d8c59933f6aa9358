/*
 * Reads a timecode word drawn as black and white cells on one of the top lines of a picture.
 * Configure accepts a few fixed picture sizes and sets the nominal cell width; Decode then looks
 * for the word's first edges, measures the real cell width and samples 90 bits. Lines that decode
 * are remembered, and later pictures are read only there until Configure or Reset clears them.
 * Thresholds are on an 8-bit scale, to which ReadSample brings 10-bit samples.
 */
#include "formats/anc/vitc_decoder.h"

#include <cstring>

namespace {

constexpr std::uint8_t kNoTimecode[8] = {0x25, 0, 0, 0, 0, 0, 0, 0};
constexpr std::int64_t kUnit = 100000;  // bit-cell positions in 1/100000 sample

template <typename T>
int ReadSample(const T* p) {
    return *p;
}
// Joins the two bytes, low byte first, and drops the two lowest bits of the 10-bit value.
template <>
int ReadSample<CODEC::PIXELxLE>(const CODEC::PIXELxLE* p) {
    return (p->bytes[0] | (p->bytes[1] << 8)) >> 2;
}

}  // namespace

template <typename T>
bool VITCDECODER<T>::Configure(std::int32_t width, std::int32_t height, std::int32_t stride,
                               std::int32_t step) {
    if (configured_) Reset();
    width_ = width;
    height_ = height;
    // The stride arrives in bytes, but Line steps through a T pointer, so it is halved for
    // two-byte samples.
    stride_ = sizeof(T) == 2 ? stride / 2 : stride;
    step_ = step;
    fullWidth_ = width == 704 || width == 720;
    halfWidth_ = width == 352 || width == 360;
    lines625_ = (fullWidth_ && height == 608) || (halfWidth_ && height == 304);
    lines525_ = (fullWidth_ && height == 512) || (halfWidth_ && height == 256);
    subsampling_ = fullWidth_ ? 1 : halfWidth_ ? 2 : 0;
    // Half-width pictures have cells half as wide: 744825 / 2 gives 372412, about 3.72 samples.
    nominalWidth_ = subsampling_ == 0 ? 0
                                      : (lines625_   ? 744825
                                         : lines525_ ? 759571
                                                     : 0) /
                                            subsampling_;
    linesSearched_ = fullWidth_ ? 32 : halfWidth_ ? 16 : 0;
    lineCount_ = 0;
    cellWidth_ = 0;
    widthMeasured_ = false;
    configured_ =
        (fullWidth_ || halfWidth_) && (lines625_ || lines525_) && stride_ > 0 && step_ > 0;
    return configured_;
}

template <typename T>
std::int32_t VITCDECODER<T>::Reset() {
    width_ = height_ = stride_ = step_ = 0;
    fullWidth_ = halfWidth_ = lines625_ = lines525_ = false;
    subsampling_ = nominalWidth_ = linesSearched_ = 0;
    lineCount_ = 0;
    cellWidth_ = 0;
    widthMeasured_ = false;
    configured_ = false;
    return 0;
}

template <typename T>
const std::uint8_t* VITCDECODER<T>::GetNoTimecode() const {
    return kNoTimecode;
}

template <typename T>
const T* VITCDECODER<T>::Line(const void* picture, int index) const {
    return static_cast<const T*>(picture) + static_cast<std::ptrdiff_t>(index) * stride_;
}

// A sample by its position on the line; positions off the line read as 0.
template <typename T>
int VITCDECODER<T>::Sample(const T* line, std::int64_t index) const {
    // Reading 0 off the line counts as dark, which also ends the forward walk in MeasureCellWidth.
    if (index < 0 || index >= width_) return 0;
    return ReadSample(line + index * step_);
}

// Looks for the first bright cell within the first eighth of the line, 90 samples at width 720. A
// sample must pass a fixed level and also the mean of the two before it; rising and falling are
// the first bright and the first dark sample.
template <typename T>
bool VITCDECODER<T>::FindEdges(const T* line, int* rising, int* falling) const {
    const int limit = width_ / 8;
    int prev1 = 16, prev2 = 16;
    int k = 0;
    for (; k < limit; ++k) {
        const int s = Sample(line, k);
        if (s >= (prev1 + prev2) / 2 && s >= 160) break;
        prev2 = prev1;
        prev1 = s;
    }
    if (k >= limit) return false;
    for (int j = k; j < limit; ++j) {
        const int s = Sample(line, j);
        if (s <= 64 && s <= (prev1 + prev2) / 2) {
            *rising = k;
            *falling = j;
            return true;
        }
        prev2 = prev1;
        prev1 = s;
    }
    return false;
}

// The end of the first cell plus 10, 20 up to 80 cells is where the sync 1 of each later group
// drops to 0. The distance from the expected place to the real edge, at most 3 samples, corrects
// the width before the next boundary is tried. One sample late at width 720 adds 744825 / 720 =
// 1034 units.
template <typename T>
bool VITCDECODER<T>::MeasureCellWidth(const T* line, int falling) {
    for (int boundary = 10; boundary <= 80; boundary += 10) {
        std::int64_t pos = falling + static_cast<std::int64_t>(boundary) * cellWidth_ / kUnit;
        int n = 0;
        if (Sample(line, pos) >= 65) {
            while (Sample(line, pos) > 64) {
                ++pos;
                if (++n > 3) return false;
            }
        } else {
            while (Sample(line, pos - 1) <= 64 && pos > 0) {
                --pos;
                if (--n < -3) return false;
            }
        }
        cellWidth_ += n * nominalWidth_ / width_;
    }
    widthMeasured_ = true;
    return true;
}

template <typename T>
bool VITCDECODER<T>::DecodeLine(const T* line, int rising, int falling) {
    // The middle of the first cell, in units: edges at 20 and 28 give 23.5 samples, the centre of
    // samples 20 to 27.
    const std::int64_t start = (static_cast<std::int64_t>(rising + falling) * kUnit - kUnit) / 2;
    std::uint8_t groups[9] = {};
    unsigned crc = 0;
    for (int d = 0; d < 90; ++d) {
        const std::int64_t index = (start + static_cast<std::int64_t>(d) * cellWidth_) / kUnit;
        const int level =
            Sample(line, index - 1) + 2 * Sample(line, index) + Sample(line, index + 1);
        // The weights add up to 4, so 512 stands for a mean level of 128.
        const unsigned bit = level > 512 ? 1 : 0;
        const int inGroup = d % 10;
        if ((inGroup == 0 && bit != 1) || (inGroup == 1 && bit != 0)) return false;
        if (inGroup >= 2) groups[d / 10] |= static_cast<std::uint8_t>(bit << (inGroup - 2));
        crc = (crc >> 1) + (((crc & 1) ^ bit) << 7);
    }
    // The checksum group has gone through the register too, so a good word ends at 0. result_ is
    // written only after this, and a bad line leaves it as it was.
    if (crc != 0) return false;
    const std::uint8_t* g = groups - 1;  // g[1] .. g[8]
    // The masks keep just the bits that the tens digit needs: two for hours and frames, three for
    // minutes and seconds.
    result_[0] = static_cast<std::uint8_t>((g[8] & 0x03) * 16 + (g[7] & 0x0F));
    result_[1] = static_cast<std::uint8_t>((g[6] & 0x07) * 16 + (g[5] & 0x0F));
    result_[2] = static_cast<std::uint8_t>((g[4] & 0x07) * 16 + (g[3] & 0x0F));
    result_[3] = static_cast<std::uint8_t>((g[2] & 0x03) * 16 + (g[1] & 0x0F));
    // The even group holds the upper half of a user byte and the odd group the lower: 0x55 and
    // 0xA8 give 0x5A.
    result_[4] = static_cast<std::uint8_t>((g[2] & 0xF0) + g[1] / 16);
    result_[5] = static_cast<std::uint8_t>((g[4] & 0xF0) + g[3] / 16);
    result_[6] = static_cast<std::uint8_t>((g[6] & 0xF0) + g[5] / 16);
    result_[7] = static_cast<std::uint8_t>((g[8] & 0xF0) + g[7] / 16);
    return true;
}

template <typename T>
const std::uint8_t* VITCDECODER<T>::Decode(const void* picture) {
    if (!configured_ || picture == nullptr) return nullptr;
    int rising = 0, falling = 0;
    // Only a decoder without remembered lines searches; the first success fixes
    // the lines (and the measured bit-cell width) until the next Configure or Reset.
    const int searched = lineCount_ != 0 ? 0 : linesSearched_ < height_ ? linesSearched_ : height_;
    for (int i = 0; lineCount_ < 4 && i < searched; ++i) {
        const T* line = Line(picture, i);
        if (lineCount_ == 0) {
            // A failed measurement can leave the width partly corrected, so each line starts from
            // the nominal value until one has decoded. Further lines reuse that measured width.
            cellWidth_ = nominalWidth_;
            widthMeasured_ = false;
            if (!FindEdges(line, &rising, &falling) || !MeasureCellWidth(line, falling)) continue;
        } else if (!FindEdges(line, &rising, &falling)) {
            continue;
        }
        if (DecodeLine(line, rising, falling)) lines_[lineCount_++] = i;
    }
    // The search may have left the result of a later line in result_, so the remembered lines are
    // read again and the first good one wins. The caller gets the decoder's own buffer, which the
    // next successful read overwrites.
    for (int n = 0; n < lineCount_; ++n) {
        const T* line = Line(picture, lines_[n]);
        if (FindEdges(line, &rising, &falling) && DecodeLine(line, rising, falling)) return result_;
    }
    return nullptr;
}

// The template bodies are in this source file, so other files can link only against the sample
// types listed here.
template class VITCDECODER<unsigned char>;
template class VITCDECODER<unsigned short>;
template class VITCDECODER<CODEC::PIXELxLE>;
