/*
 * Translates a video configuration into the H.264 library's settings record, which is addressed by
 * byte offsets. Read gathers the choices and supplies fallbacks, RateOf and SpanOf turn codes into
 * numbers, and WriteFields stores the result over a record already holding the library's defaults.
 * WriteColour or WriteStatedColour must run after WriteFields, because that resets the video
 * format they set. No state is kept between calls; the caller owns the record and must make it
 * large enough for the offsets written.
 */
#include "plugins/encoders/avcpress/h264_settings.h"

#include <cstring>
#include <initializer_list>
#include <numeric>

#include "platform/codecs/mc_callbacks.h"

namespace h264settings {

namespace avc = platform::codecs::avc;

namespace {

// T decides how many bytes are written, so callers name it explicitly: a wrong type would spill
// into the next field or leave part of this one. memcpy needs no alignment at the offset.
template <class T>
void Put(void* settings, std::size_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(settings) + offset, &value, sizeof(T));
}

// A 64-bit field holding the low 32 bits of a value, sign-extended.
void PutLow32(void* settings, std::size_t offset, std::int64_t value) {
    // Values up to 2147483647 are stored unchanged; 3000000000 would be stored as -1294967296.
    Put<std::int64_t>(settings, offset,
                      static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// The height ranges allow extra lines: 720x486 counts as 480-line and 720x608 as 576-line, while
// 720x540 is neither. On false, lines576 is left untouched.
bool StandardDefinition(std::int32_t w, std::int32_t h, bool* lines576) {
    if (w < 704 || w > 720) return false;
    if (h >= 480 && h <= 512) {
        *lines576 = false;
        return true;
    }
    if (h >= 576 && h <= 608) {
        *lines576 = true;
        return true;
    }
    return false;
}

}  // namespace

bool Read(const ICodecVideoConfig* config, Choices* out) {
    // Dimensions are the one requirement; every getter below has a fallback, so the rest of Read
    // cannot fail.
    if (config == nullptr || !config->GetDimensions(out->width, out->height)) return false;
    std::int32_t x = 0, y = 0;
    if (config->GetPixelAspect(x, y)) {
        out->aspectX = x;
        out->aspectY = y;
    } else if (config->GetImageAspect(x, y)) {
        // Converts the shape of the whole image to that of one pixel. For 16:9 at 720x576 this
        // gives 16 * 576 = 9216 to 9 * 720 = 6480, which ReduceAspect later turns into 64:45. The
        // products are formed in 64 bits and then narrowed.
        out->aspectX = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * out->height);
        out->aspectY = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * out->width);
    }
    if (!config->GetBitRate(out->bitRate)) out->bitRate = 0;
    if (!config->GetGopSize(out->gopSize)) out->gopSize = 0;
    if (!config->GetGopStructure(out->gopStructure)) out->gopStructure = 2;
    if (!config->GetVariableGop(out->variableGop)) out->variableGop = false;
    if (!config->GetAlpha(out->alpha)) out->alpha = false;
    if (!config->GetVariableBitRate(out->vbr)) out->vbr = false;
    CODEC::ColourStandard standard{};
    out->colourStandard =
        config->GetColourStandard(standard) ? static_cast<std::int32_t>(standard) : 0;
    return true;
}

void ReduceAspect(std::int32_t& x, std::int32_t& y) {
    // A term of 1 cannot be reduced further, and the test also keeps zero and negative terms away
    // from the division.
    if (x >= 2 && y >= 2) {
        const std::int32_t d = std::gcd(x, y);
        x /= d;
        y /= d;
    }
    // The larger term is brought to 1024 and the other scaled by the same factor, with fractions
    // cut off. 4000:3001 has f = 3.90625 and becomes 1024:768; the result is not reduced again.
    if (x > 1024 || y > 1024) {
        const float fx = static_cast<float>(x) / 1024.0f;
        const float fy = static_cast<float>(y) / 1024.0f;
        const float f = fx > fy ? fx : fy;
        x = static_cast<std::int32_t>(static_cast<float>(x) / f);
        y = static_cast<std::int32_t>(static_cast<float>(y) / f);
    }
}

// Matches exact pairs only, so the ratio must be reduced first: 12:11 is found, 24:22 is not.
bool InAspectTable(std::int32_t x, std::int32_t y) {
    static const std::int32_t kTable[16][2] = {
        {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11}, {20, 11}, {32, 11},
        {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    for (const auto& entry : kTable)
        if (entry[0] == x && entry[1] == y) return true;
    return false;
}

Rate RateOf(std::int32_t code) {
    switch (code) {
        case 1:
            return {25, 1, 25.0};
        case 2:
            return {30000, 1001, 29.97002997002997};
        case 4:
            return {24000, 1001, 23.976023976023978};
        case 5:
            return {24, 1, 24.0};
        case 6:
            return {50, 1, 50.0};
        case 7:
            return {60000, 1001, 59.94005994005994};
        case 8:
            return {60, 1, 60.0};
        case 3:
            return {30, 1, 30.0};
        default:
            return {30, 1, 25.0};
    }
}

std::int32_t SpanOf(std::int32_t gopStructure, bool* bPictures) {
    *bPictures = gopStructure >= 3 && gopStructure <= 5;
    // Structures 3, 4 and 5 give spans of 2, 3 and 4 with B pictures; every other value gives a
    // span of 1 without them.
    return *bPictures ? gopStructure - 1 : 1;
}

void WriteFields(void* settings, const Choices& c, const Rate& rate, std::int32_t threads) {
    bool b = false;
    const std::int32_t span = SpanOf(c.gopStructure, &b);
    // A GOP size of 0 means none was configured and becomes 12. The same number serves as the IDR
    // interval below unless the GOP is variable.
    const std::int32_t gop = c.gopSize == 0 ? 12 : c.gopSize;
    Put<std::int32_t>(settings, avc::kBFrames, b ? 3 : 0);
    Put<std::int32_t>(settings, avc::kProfile, 100);
    Put<std::int32_t>(settings, avc::kGopSize, gop);
    Put<std::int32_t>(settings, avc::kSpan, span);
    Put<std::int32_t>(settings, 20, 0);
    Put<std::int32_t>(settings, avc::kWidth, c.width);
    Put<std::int32_t>(settings, avc::kHeight, c.height);
    Put<double>(settings, avc::kFrameRate,
                static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator));
    Put<std::int32_t>(settings, 40, 4);
    Put<std::int32_t>(settings, avc::kRateMode, c.vbr ? 2 : 0);
    // One eighth of the bit rate, the rate in bytes: 8000000 gives 1000000.
    PutLow32(settings, 76, c.bitRate / 8);
    PutLow32(settings, avc::kBitRate, c.bitRate);
    PutLow32(settings, avc::kMaxBitRate, c.bitRate);
    std::int32_t x = c.aspectX, y = c.aspectY;
    // Reduction has to come before the InAspectTable test below, which compares exact terms.
    ReduceAspect(x, y);
    Put<std::int32_t>(settings, avc::kAspectX, x);
    Put<std::int32_t>(settings, avc::kAspectY, y);
    // Format 5 is "unspecified" in H.264 Annex E. It stands unless a colour function replaces it
    // afterwards.
    Put<std::int32_t>(settings, avc::kVideoFormat, 5);
    // Written only for a ratio outside the table; otherwise the field keeps the library's default.
    if (!InAspectTable(x, y)) Put<std::int32_t>(settings, avc::kNotTableAspect, 1);
    Put<std::int32_t>(settings, 2524, 2);
    Put<std::int32_t>(settings, avc::kPictureKind, c.alpha ? 1 : 2);
    Put<std::int32_t>(settings, 2628, 0);
    Put<std::int64_t>(settings, 2632, 0);
    Put<std::int32_t>(settings, 2648, 1);
    Put<std::int32_t>(settings, 2692, 1);
    Put<std::int32_t>(settings, 3176, 2);
    Put<std::int32_t>(settings, avc::kIdrInterval, c.variableGop ? 1 : gop);
    Put<std::int32_t>(settings, avc::kThreads, threads);
}

namespace {

// One row of the colour description: the video format, then colour primaries,
// transfer characteristics and matrix coefficients (H.264 Annex E codes), and the
// value at offset 52 of both blocks.
struct ColourRow {
    std::int32_t format, primaries, transfer, matrix, signal;
};
// Formats 1 and 2 are PAL and NTSC. Matrix codes 5 and 6 denote the same BT.601 coefficients, so
// the two standard-definition rows really differ in format and primaries.
constexpr ColourRow k576Lines{1, 5, 6, 5, 2};
constexpr ColourRow k480Lines{2, 6, 6, 6, 2};
constexpr ColourRow kHighDefinition{5, 1, 1, 1, 1};

void PutColour(void* settings, const ColourRow& row) {
    Put<std::int32_t>(settings, avc::kVideoFormat, row.format);
    for (std::size_t block : {avc::kColourBlock, avc::kColourBlock2}) {
        // Each block is cleared first, so nothing from the library's defaults survives beside the
        // four values written here.
        std::memset(static_cast<std::uint8_t*>(settings) + block, 0, avc::kColourBlockSize);
        Put<std::int32_t>(settings, block + avc::kColourPrimaries, row.primaries);
        Put<std::int32_t>(settings, block + avc::kColourTransfer, row.transfer);
        Put<std::int32_t>(settings, block + avc::kColourMatrix, row.matrix);
        Put<std::int32_t>(settings, block + 52, row.signal);
    }
}

// The standard-definition row of a size (half sizes too); false for another size.
bool StandardDefinitionRow(std::int32_t w, std::int32_t h, ColourRow* row) {
    bool lines576 = false;
    // Doubling catches the half sizes: 352x288 is tested as 704x576 and gets the 576-line row,
    // 360x240 as 720x480 and gets the 480-line row.
    if (!StandardDefinition(w, h, &lines576) && !StandardDefinition(2 * w, 2 * h, &lines576))
        return false;
    *row = lines576 ? k576Lines : k480Lines;
    return true;
}

}  // namespace

void WriteColour(void* settings, std::int32_t w, std::int32_t h) {
    // The row changes only when the size matches, so 1920x1080 and also 640x480 keep the
    // high-definition description.
    ColourRow row = kHighDefinition;
    StandardDefinitionRow(w, h, &row);
    PutColour(settings, row);
}

void WriteStatedColour(void* settings, std::int32_t standard, std::int32_t w, std::int32_t h) {
    if (standard == CODEC::COLOURSTANDARD_BT709) {
        PutColour(settings, kHighDefinition);
        return;
    }
    // Any other standard leaves the record as it was, including the video format from WriteFields.
    if (standard != CODEC::COLOURSTANDARD_BT601) return;
    ColourRow row{};
    // BT.601 at another size: the 525-line (SMPTE 170M) description, which has
    // BT.601's matrix, of no particular video format.
    if (!StandardDefinitionRow(w, h, &row)) row = {5, 6, 6, 6, 2};
    PutColour(settings, row);
}

}  // namespace h264settings
