/*
 * Holds constant lists that pair each accepted name with the number stored for it. An enumerated
 * attribute receives one list together with its length from Count. The numbers need not follow
 * entry order or start at 0, so a list has to be searched and never indexed by number. Being
 * inline, each list is one object shared by all the sources that include it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/attribute.h"

// The value tables of the enumerated parameters and results. Entry order
// matters: lookups take the first match, so a number reads back as the first
// of the names that share it ("wmv" for 7).
namespace ParameterTables {

// Takes the array by reference so that the compiler deduces its length: kVidCoding gives 10. A
// plain pointer does not compile, which rules out a wrong count.
template <std::size_t N>
constexpr std::int32_t Count(const KelixEnumEntry (&)[N]) {
    return static_cast<std::int32_t>(N);
}

inline constexpr KelixEnumEntry kYesNo[] = {{"yes", 1}, {"no", 0}};

// "wmv", "wmv9" and "vc1" share 7, so "vc1" set by name and read back through its number becomes
// "wmv". Reordering the three would change that name.
inline constexpr KelixEnumEntry kVidCoding[] = {
    {"null", 1}, {"mpeg1", 2}, {"mpeg2", 3}, {"mpeg4", 4}, {"h264", 5},
    {"h265", 6}, {"av1", 8},   {"wmv", 7},   {"wmv9", 7},  {"vc1", 7},
};

inline constexpr KelixEnumEntry kVidFrameRate[] = {
    {"24df", 4},  {"24ndf", 5}, {"25", 1},   {"30df", 2},
    {"30ndf", 3}, {"50", 6},    {"60df", 7}, {"60ndf", 8},
};

// Listed by name, not by number: "8k" is 6 and stands second.
inline constexpr KelixEnumEntry kVidSize[] = {
    {"original", 1}, {"8k", 6}, {"4k", 7}, {"hd", 2}, {"d1", 3}, {"sif", 4}, {"qsif", 5},
};

inline constexpr KelixEnumEntry kVidAspect[] = {
    {"4x3", 1},
    {"16x9", 2},
    {"squarepixel", 3},
    {"custom", 4},
};

// The number equals the length of the pattern: "ibbp" is 4.
inline constexpr KelixEnumEntry kGopStructure[] = {
    {"i", 1}, {"ip", 2}, {"ibp", 3}, {"ibbp", 4}, {"ibbbp", 5},
};

inline constexpr KelixEnumEntry kAudCoding[] = {
    {"null", 1}, {"mpeglayer2", 2}, {"wma", 3}, {"aac", 4}, {"pcm", 5},
};

inline constexpr KelixEnumEntry kFullEncoderType[] = {
    {"dsp", 0},
    {"host", 1},
    {"null", 2},
    {"test", 3},
};

inline constexpr KelixEnumEntry kWrapperType[] = {
    {"asf", 1},
    {"avi", 2},
    {"gxf", 3},
    {"lxf", 4},
    {"mov", 5},
    {"movreference", 6},
    {"mpeg1system", 7},
    {"mpeg2program", 8},
    {"mpeg2transport", 9},
    {"mxf", 10},
    {"null", 11},
    {"wav", 12},
    {"mp4", 13},
    {"mp4reference", 14},
    {"moof", 15},
    {"mpeg2transporthls", 16},
    {"moofhls", 17},
    {"hls", 18},
};

inline constexpr KelixEnumEntry kMetadataType[] = {{"version1", 0}, {"version2", 1}};

// Sparse codes, separate from those in kVidCoding, where "h264" is 5 and not 16.
inline constexpr KelixEnumEntry kVideoType[] = {{"dv", 33}, {"mpeg2", 2}, {"h264", 16}};

inline constexpr KelixEnumEntry kAudioType[] = {{"aac", 13}, {"pcm", 1}};

inline constexpr KelixEnumEntry kAudioTrackMode[] = {{"alltracks", 1}, {"onetrack", 2}};

inline constexpr KelixEnumEntry kH264Processing[] = {
    {"enabled", 1},
    {"disabled", 2},
    {"default", 3},
};

inline constexpr KelixEnumEntry kTransformHandling[] = {
    {"none", 0},
    {"copythrough", 1},
    {"apply", 2},
};

// The number counts quarter turns: 3 is "rot270", as 3 x 90 = 270.
inline constexpr KelixEnumEntry kRotateFilter[] = {
    {"none", 0},
    {"rot90", 1},
    {"rot180", 2},
    {"rot270", 3},
};

inline constexpr KelixEnumEntry kSmp[] = {
    {"automatic", 1},
    {"on", 2},
    {"off", 3},
    {"default", 4},
};

inline constexpr KelixEnumEntry kDeinterlace[] = {
    {"weave", 1},
    {"verticalfilter", 2},
    {"fieldinterpolation", 3},
    {"auto", 4},
};

inline constexpr KelixEnumEntry kDeinterlaceCondition[] = {
    {"always", 1},
    {"interlacedframes", 2},
    {"progressiveframes", 3},
};

inline constexpr KelixEnumEntry kAudioMappingMode[] = {{"none", 0}, {"legacy", 1}, {"mono", 2}};

inline constexpr KelixEnumEntry kOutputInterlaceMode[] = {
    {"progressive", 1},
    {"interlaced", 2},
    {"mbaff", 3},
    {"default", 4},
};

inline constexpr KelixEnumEntry kOutputFieldOrder[] = {
    {"topfieldfirst", 1},
    {"bottomfieldfirst", 2},
    {"default", 3},
};

inline constexpr KelixEnumEntry kEncoderConfiguration[] = {
    {"8audiotracks", 0},
    {"12audiotracks", 1},
};

// Three of the four states mean the job is over; only 0 means it was started.
inline constexpr KelixEnumEntry kResultState[] = {
    {"started", 0},
    {"stopped", 1},
    {"aborted", 2},
    {"failed", 3},
};

}  // namespace ParameterTables
