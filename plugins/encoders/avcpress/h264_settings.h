#pragma once

#include <cstdint>

#include "contract/video_config.h"

// What the H.264 encoder reads from a video configuration and how it fills
// the library's settings record with it.
namespace h264settings {

struct Choices {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t aspectX = 1;
    std::int32_t aspectY = 1;
    std::int64_t bitRate = 0;
    std::int32_t gopSize = 0;
    std::int32_t gopStructure = 2;  // "IP"
    bool variableGop = false;
    bool alpha = false;
    bool vbr = false;
    std::int32_t colourStandard = 0;  // 0 none given, 1 BT.601, 2 BT.709
};

// False when the configuration has no dimensions. The pixel aspect comes
// from the configuration, else from its image aspect, else 1:1.
bool Read(const ICodecVideoConfig* config, Choices* out);

// Reduced by the common divisor, then scaled so that neither term exceeds
// 1,024.
void ReduceAspect(std::int32_t& x, std::int32_t& y);
// One of the sample aspect ratios 1 to 16 of the H.264 VUI table.
bool InAspectTable(std::int32_t x, std::int32_t y);

struct Rate {
    std::int32_t numerator;
    std::int32_t denominator;
    double nominal;  // handed to the library's defaults
};
Rate RateOf(std::int32_t frameRateCode);

// The span between reference pictures (1 to 4) and whether B pictures come.
std::int32_t SpanOf(std::int32_t gopStructure, bool* bPictures);

// The fields of the record after the library's defaults; threads 1 makes
// the library single-threaded, 0 lets it choose.
void WriteFields(void* settings, const Choices& choices, const Rate& rate, std::int32_t threads);
// The colour description for the input picture size (run only when the
// input size is known and no colour standard is given).
void WriteColour(void* settings, std::int32_t inputWidth, std::int32_t inputHeight);
// The colour description of the standard the pictures are given in (1 BT.601,
// 2 BT.709; the size, the input's or else the coded one, chooses BT.601's 576- or
// 480-line primaries), so that the stream states the matrix its pictures hold.
void WriteStatedColour(void* settings, std::int32_t standard, std::int32_t width,
                       std::int32_t height);

}  // namespace h264settings
