/*
 * Translates between numeric codec settings and their display names. Each table lists value and
 * name pairs for one setting, and its Descriptor specialisation binds it to the matching type.
 * NameInTable and ValueInTable search a table from the top and fall back to its first row, so that
 * row must remain the one for unknown input. The names serve as lookup keys as well as display
 * text, so rewording one changes which text is recognised. VideoFrameRateFraction depends on the
 * numbering of the frame rate table.
 */
#include "contract/codec_enums.h"

namespace CODEC {

namespace {

// Rows are found by their value, not their position, so only the first row has a fixed place.
constexpr ENUMENTRY kMediaType[] = {
    {0, "{unknown media type}"},
    {1, "video"},
    {2, "audio"},
    {3, "smpte"},
    {4, "extra"},
    {5, "filtered video"},
    {6, "filtered audio"},
    {7, "filtered smpte"},
    {8, "filtered extra"},
    {9, "encoded video"},
    {10, "encoded audio"},
    {11, "encoded smpte"},
    {12, "encoded extra"},
    {13, "cooked"},
    {14, "cooked rewindpossible"},
    {15, "cooked rewind"},
    {16, "vbi vitc"},
    {17, "zel metadata"},
};

// Names match as a whole: "ProRes" gives 25 and "ProRes 4:2:2" gives 28, although one begins the
// other.
constexpr ENUMENTRY kVideoType[] = {
    {0, "{unknown video type}"},
    {1, "MPEG1"},
    {2, "MPEG2"},
    {3, "MPEG4"},
    {4, "WMV"},
    {5, "DV25 (60Hz)"},
    {6, "DV25 (50Hz)"},
    {7, "DV50 (60Hz)"},
    {8, "DV50 (50Hz)"},
    {9, "YUV 4:4:4 (YUV)"},
    {10, "YUV 4:4:4 (VUY)"},
    {11, "YUV 4:2:2 (YUYV)"},
    {12, "YUV 4:2:2 (UYVY)"},
    {13, "YUV 4:2:0"},
    {14, "YUV 4:2:0 (with alpha)"},
    {15, "YVU 4:2:0"},
    {16, "H264"},
    {17, "Audio Icon"},
    {18, "DV100 (60Hz)"},
    {19, "DV100 (50Hz)"},
    {20, "DV100 (24p)"},
    {21, "RGB"},
    {22, "BGR"},
    {23, "ARGB"},
    {24, "BGRA"},
    {25, "ProRes"},
    {26, "ProRes 4:2:2 Proxy"},
    {27, "ProRes 4:2:2 (LT)"},
    {28, "ProRes 4:2:2"},
    {29, "ProRes 4:2:2 (HQ)"},
    {30, "ProRes 4:4:4:4 (HQ)"},
    {31, "ProRes 4:4:4:4 (XQ)"},
    {32, "Null"},
    {33, "DV"},
    {34, "DV25/DV50"},
    {35, "DV100"},
    {36, "VC3/DNxHD"},
    {37, "JPEG2000"},
    {38, "Motion JPEG"},
    {39, "H265"},
    {40, "AV1"},
};

// Numbered apart from kVideoType: H264 is 5 here and 16 there, so values cannot be passed from one
// to the other.
constexpr ENUMENTRY kVideoCoding[] = {
    {0, "{unknown video coding}"},
    {1, "Null"},
    {2, "MPEG1"},
    {3, "MPEG2"},
    {4, "MPEG4"},
    {5, "H264"},
    {6, "H265"},
    {7, "WMV"},
    {8, "AV1"},
};

// These values index kRates in VideoFrameRateFraction; a rate added or renumbered here needs the
// same change there, and in its range test.
constexpr ENUMENTRY kVideoFrameRate[] = {
    {0, "{unknown video framerate}"},
    {1, "25fps"},
    {2, "29.97fps"},
    {3, "30fps"},
    {4, "23.976fps"},
    {5, "24fps"},
    {6, "50fps"},
    {7, "59.94fps"},
    {8, "60fps"},
};

// Values do not follow picture size: HD is 2, SIF is 4 and 8K is 6, so comparing them as numbers
// does not compare sizes.
constexpr ENUMENTRY kVideoSize[] = {
    {0, "{unknown video size}"},
    {1, "Original"},
    {2, "HD"},
    {3, "D1"},
    {4, "SIF"},
    {5, "QSIF"},
    {6, "8K"},
    {7, "4K"},
};

// Its unknown text is the one of the video size table.
constexpr ENUMENTRY kVideoAspect[] = {
    {0, "{unknown video size}"}, {1, "4x3"}, {2, "16x9"}, {3, "square pixel"}, {4, "custom"},
};

// From value 2 up, the number of B frames between reference frames is the value minus 2: IBBP is 4
// and has two.
constexpr ENUMENTRY kGopStructure[] = {
    {0, "{unknown video gop structure}"},
    {1, "I"},
    {2, "IP"},
    {3, "IBP"},
    {4, "IBBP"},
    {5, "IBBBP"},
};

// Punctuation varies between rows, as in "YUV (planar), 16LE" and "YUV (planar, 10LE)", and a text
// lookup needs it exactly.
constexpr ENUMENTRY kPixelType[] = {
    {0, "{unknown pixel type}"},
    {1, "YUV (packed)"},
    {2, "YUV (packed, 10LE)"},
    {3, "YUV (packed, 10BE)"},
    {4, "YUV (planar)"},
    {5, "YUV (planar), 16LE"},
    {6, "AYUV (planar, 16LE)"},
    {7, "YUV (planar, 10LE)"},
    {8, "YUV (planar, 10BE)"},
    {9, "YUV 4:2:2 (YUYV packed)"},
    {10, "YUV 4:2:2 (UYVY packed)"},
    {11, "RGB (packed)"},
    {12, "RGB (planar)"},
};

// "bt.709" finds 2, because case is ignored, but "BT709" without the dot falls back to 0.
constexpr ENUMENTRY kColourStandard[] = {{0, "{unknown}"}, {1, "BT.601"}, {2, "BT.709"}};

// "Null" is a value of its own, 14, distinct from the unknown value 0.
constexpr ENUMENTRY kAudioType[] = {
    {0, "{unknown audio type}"},
    {1, "PCM16 (LE)"},
    {2, "PCM24 (LE)"},
    {3, "PCM32 (LE)"},
    {4, "PCM16 (BE)"},
    {5, "PCM24 (BE)"},
    {6, "PCM32 (BE)"},
    {7, "MPEG Layer2"},
    {8, "LPCM"},
    {9, "SMPTE302"},
    {10, "A52/AC3"},
    {11, "MPEG Layer3"},
    {12, "WMA"},
    {13, "AAC"},
    {14, "Null"},
    {15, "IEEE Float"},
    {16, "Opus"},
};

// "MPEG Layer 2" has a space that kAudioType's "MPEG Layer2" lacks, so neither text is found in
// the other table.
constexpr ENUMENTRY kAudioCoding[] = {
    {0, "{unknown audio coding}"},
    {1, "Null"},
    {2, "MPEG Layer 2"},
    {3, "WMA"},
    {4, "AAC"},
    {5, "PCM"},
};

// "Default" has no common number: it is 3 here, 4 for the interlace mode and 8 for the vendor.
constexpr ENUMENTRY kAudioTrackMode[] = {
    {0, "{unknown audio track mode}"},
    {1, "All Tracks"},
    {2, "One Track"},
    {3, "Default"},
};

constexpr ENUMENTRY kSmpteType[] = {
    {0, "{unknown smpte type}"},
    {1, "Null"},
    {2, "BCD4 (HHMMSSFF)"},
};

constexpr ENUMENTRY kExtraType[] = {{0, "{unknown extra type}"}, {1, "Null"}, {2, "Blip List"}};

constexpr ENUMENTRY kWrapperType[] = {
    {0, "{unknown wrapper type}"},
    {1, "ASF"},
    {2, "AVI"},
    {3, "GXF"},
    {4, "LXF"},
    {5, "MOV"},
    {6, "MOV (Reference)"},
    {7, "MPEG1 System"},
    {8, "MPEG2 Program"},
    {9, "MPEG2 Transport"},
    {10, "MXF"},
    {11, "Null"},
    {12, "WAV"},
    {13, "MP4"},
    {14, "MP4 (Reference)"},
    {15, "MP4 (Fragmented)"},
    {16, "HLS (MPEG2 Transport)"},
    {17, "HLS (Fragmented MP4)"},
    {18, "HLS (both dialects)"},
};

// An explicit "Default" gives 4, while unrecognised text gives 0, so the two can be told apart.
constexpr ENUMENTRY kOutputInterlaceMode[] = {
    {0, "{unknown output interlace mode}"},
    {1, "Progressive"},
    {2, "Interlaced"},
    {3, "MBAFF"},
    {4, "Default"},
};

constexpr ENUMENTRY kOutputFieldOrder[] = {
    {0, "{unknown output field order}"},
    {1, "Top Field First"},
    {2, "Bottom Field First"},
    {3, "Default"},
};

constexpr ENUMENTRY kDeinterlace[] = {
    {0, "{unknown deinterlace}"}, {1, "Weave"}, {2, "Vertical Filter"},
    {3, "Field Interpolation"},   {4, "Auto"},
};

constexpr ENUMENTRY kDeinterlaceCondition[] = {
    {0, "{unknown deinterlace condition}"},
    {1, "Always"},
    {2, "Interlaced Frames"},
    {3, "Progressive Frames"},
};

constexpr ENUMENTRY kPrefilter[] = {
    {0, "{unknown prefilter}"}, {1, "None"}, {2, "Mild"}, {3, "Normal"}, {4, "Strong"},
};

constexpr ENUMENTRY kSmpControl[] = {
    {0, "{unknown smp control}"}, {1, "Automatic"}, {2, "On"}, {3, "Off"}, {4, "Default"},
};

constexpr ENUMENTRY kH264Processing[] = {
    {0, "{unknown H264 processing mode}"},
    {1, "Enabled"},
    {2, "Disabled"},
    {3, "Default"},
};

constexpr ENUMENTRY kRotate[] = {
    {0, "{null rotate}"},
    {1, "rotate clockwise"},
    {2, "flip vertically"},
    {3, "rotate anticlockwise"},
};

// Row 0 reads as a choice, not as unknown, so unrecognised text ends up as "{ignore}".
constexpr ENUMENTRY kTransformHandling[] = {
    {0, "{ignore}"},
    {1, "copy through transform"},
    {2, "handle transform internally"},
};

// "None" is 11 and differs from the unknown vendor 0.
constexpr ENUMENTRY kVendor[] = {
    {0, "{unknown vendor}"},
    {1, "Cyberlink Direct Show"},
    {2, "Main Concept Direct Show"},
    {3, "Microsoft Direct Show"},
    {4, "Apple"},
    {5, "FFMPEG"},
    {6, "Main Concept"},
    {7, "Microsoft"},
    {8, "Default"},
    {9, "Development"},
    {10, "Legacy"},
    {11, "None"},
};

// Folds A to Z only and, unlike tolower, does not depend on the locale.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Stops at the first difference, so neither string is read past its end: "AV" against "AV1" fails
// where the terminator meets "1".
bool NamesMatch(const char* text, const char* name) {
    for (;; ++text, ++name) {
        if (FoldAscii(*text) != FoldAscii(*name)) return false;
        if (*text == '\0') return true;
    }
}

// Takes the array by reference because a pointer would have lost its length; passing one does not
// compile.
template <std::size_t N>
constexpr std::int32_t CountOf(const ENUMENTRY (&)[N]) {
    return static_cast<std::int32_t>(N);
}

}  // namespace

// The table needs at least one row, since row 0 is read when nothing matches. Value 99 in
// kVideoCoding gives "{unknown video coding}".
const char* NameInTable(const ENUMENTRY* table, std::int32_t count, std::int32_t value) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (table[i].value == value) return table[i].name;
    }
    return table[0].name;
}

// Blanks are not trimmed, so " H264" is not found. A result of 0 covers null, unrecognised text
// and the unknown name itself.
std::int32_t ValueInTable(const ENUMENTRY* table, std::int32_t count, const char* text) {
    if (text == nullptr) return table[0].value;
    for (std::int32_t i = 0; i < count; ++i) {
        if (NamesMatch(text, table[i].name)) return table[i].value;
    }
    return table[0].value;
}

// The descriptor is a function-local static, so the returned reference stays valid for the whole
// run. The table argument must be the array itself for CountOf to see its length.
#define KELIX_CODEC_DESCRIPTOR(T, table)                                 \
    template <>                                                          \
    const ENUMTABLE<T>& ENUMTABLE<T>::Descriptor() {                     \
        static constexpr ENUMTABLE<T> descriptor(table, CountOf(table)); \
        return descriptor;                                               \
    }

// The tables share one entry type, so a type paired with the wrong table still compiles; check the
// pair when adding a line.
KELIX_CODEC_DESCRIPTOR(MEDIATYPE, kMediaType)
KELIX_CODEC_DESCRIPTOR(VIDEOTYPE, kVideoType)
KELIX_CODEC_DESCRIPTOR(VIDEOCODING, kVideoCoding)
KELIX_CODEC_DESCRIPTOR(VIDEOFRAMERATE, kVideoFrameRate)
KELIX_CODEC_DESCRIPTOR(VIDEOSIZE, kVideoSize)
KELIX_CODEC_DESCRIPTOR(VIDEOASPECT, kVideoAspect)
KELIX_CODEC_DESCRIPTOR(GOPSTRUCTURE, kGopStructure)
KELIX_CODEC_DESCRIPTOR(PIXELTYPE, kPixelType)
KELIX_CODEC_DESCRIPTOR(ColourStandard, kColourStandard)
KELIX_CODEC_DESCRIPTOR(AUDIOTYPE, kAudioType)
KELIX_CODEC_DESCRIPTOR(AUDIOCODING, kAudioCoding)
KELIX_CODEC_DESCRIPTOR(AUDIOTRACKMODE, kAudioTrackMode)
KELIX_CODEC_DESCRIPTOR(SMPTETYPE, kSmpteType)
KELIX_CODEC_DESCRIPTOR(EXTRATYPE, kExtraType)
KELIX_CODEC_DESCRIPTOR(WRAPPERTYPE, kWrapperType)
KELIX_CODEC_DESCRIPTOR(OUTPUTINTERLACEMODE, kOutputInterlaceMode)
KELIX_CODEC_DESCRIPTOR(OUTPUTFIELDORDER, kOutputFieldOrder)
KELIX_CODEC_DESCRIPTOR(DEINTERLACE, kDeinterlace)
KELIX_CODEC_DESCRIPTOR(DEINTERLACECONDITION, kDeinterlaceCondition)
KELIX_CODEC_DESCRIPTOR(PREFILTER, kPrefilter)
KELIX_CODEC_DESCRIPTOR(SMPCONTROL, kSmpControl)
KELIX_CODEC_DESCRIPTOR(H264PROCESSING, kH264Processing)
KELIX_CODEC_DESCRIPTOR(ROTATE, kRotate)
KELIX_CODEC_DESCRIPTOR(TRANSFORMHANDLING, kTransformHandling)
KELIX_CODEC_DESCRIPTOR(VENDOR, kVendor)
#undef KELIX_CODEC_DESCRIPTOR

const char* VideoFrameRateName(std::int32_t value) {
    return ENUMTABLE<VIDEOFRAMERATE>::NameOf(value);
}

// Either pointer may be null. Both outputs are written even when the value is unknown: 2 gives
// 30000/1001 and true, 12 gives 0/1 and false.
bool VideoFrameRateFraction(std::int32_t value, std::int32_t* numerator,
                            std::int32_t* denominator) {
    struct Rate {
        std::int32_t numerator;
        std::int32_t denominator;
    };
    // Slot 0 serves unknown values; its denominator is 1 so that dividing by it still works.
    static constexpr Rate kRates[] = {{0, 1},  {25, 1}, {30000, 1001}, {30, 1}, {24000, 1001},
                                      {24, 1}, {50, 1}, {60000, 1001}, {60, 1}};
    // Tested before indexing, so negative values and those above 8 use slot 0 instead of reading
    // outside the array.
    const bool known = value >= 1 && value <= 8;
    const Rate& rate = kRates[known ? value : 0];
    if (numerator != nullptr) *numerator = rate.numerator;
    if (denominator != nullptr) *denominator = rate.denominator;
    return known;
}

}  // namespace CODEC
