#pragma once

#include <cstdint>

#include "contract/job_results.h"
#include "contract/source_results.h"
#include "framework/core/result_codes.h"

// Result codes of the job engine's job text, inputs, outputs and run, with
// their catalogue texts (the shared ones are in job_results.h and
// source_results.h).
namespace KelixResult {
inline constexpr std::int32_t kRemuxBadXmlString =
    Code(0xB0180006);  // "Remultiplexer: bad or missing 'xmlstring' value"
inline constexpr std::int32_t kRemuxNoInput =
    Code(0xB0180007);  // "Remultiplexer: input source not defined"
inline constexpr std::int32_t kRemuxInputDefined =
    Code(0xB0180008);  // "Remultiplexer: input source already defined"
inline constexpr std::int32_t kRemuxNoSink =
    Code(0xB0180009);  // "Remultiplexer: output sink not defined"
inline constexpr std::int32_t kRemuxBadMainVideo =
    Code(0xB018000B);  // "Remultiplexer: bad or unknown main video format"
inline constexpr std::int32_t kRemuxBadMainAudio =
    Code(0xB018000C);  // "Remultiplexer: bad or unknown main audio format"
inline constexpr std::int32_t kRemuxBadInputType =
    Code(0xB0180010);  // "Remultiplexer: bad input 'type' value"
inline constexpr std::int32_t kRemuxBadInputUrl =
    Code(0xB0180011);  // "Remultiplexer: bad input 'url' value"
inline constexpr std::int32_t kRemuxBadInputLanguage =
    Code(0xB0180012);  // "Remultiplexer: bad input 'language' value"
inline constexpr std::int32_t kRemuxBadOutputType =
    Code(0xB0180013);  // "Remultiplexer: bad output 'type' value"
inline constexpr std::int32_t kRemuxBadOutputUrl =
    Code(0xB0180014);  // "Remultiplexer: bad output 'url' value"
inline constexpr std::int32_t kRemuxBadXmlSyntax =
    Code(0xB0180015);  // "Remultiplexer: bad XML syntax"
inline constexpr std::int32_t kRemuxNoOutput =
    Code(0xB018001A);  // "Remultiplexer: output section not defined"
inline constexpr std::int32_t kRemuxSpuriousLanguage =
    Code(0xB0180021);  // "Remultiplexer: spurious 'language' value"
inline constexpr std::int32_t kRemuxBadAspectRatio =
    Code(0xB018002A);  // "Remultiplexer: bad input 'aspectratio' value"
inline constexpr std::int32_t kRemuxBadFrameCount =
    Code(0xB0180030);  // "Remultiplexer: bad 'framecount' value"
inline constexpr std::int32_t kRemuxBadDimensions =
    Code(0xB0180034);  // "Remultiplexer: bad input 'dimensions' value"
inline constexpr std::int32_t kRemuxBadVideoType =
    Code(0xB0180038);  // "Remultiplexer: bad 'videotype' value"
inline constexpr std::int32_t kRemuxBadAudioType =
    Code(0xB0180039);  // "Remultiplexer: bad 'audiotype' value"
inline constexpr std::int32_t kRemuxBadFrameOrigin =
    Code(0xB018003A);  // "Remultiplexer: bad 'frameorigin' value"
inline constexpr std::int32_t kRemuxBadFrameDuration =
    Code(0xB018003B);  // "Remultiplexer: bad 'frameduration' value"
inline constexpr std::int32_t kRemuxBadMainSmpte =
    Code(0xB018003C);  // "Remultiplexer: bad or unknown main 'smpte' format"
inline constexpr std::int32_t kRemuxBadMainExtra =
    Code(0xB018003D);  // "Remultiplexer: bad or unknown main 'extra' format"
inline constexpr std::int32_t kRemuxBadAudioBitRate =
    Code(0xB018003E);  // "Remultiplexer: bad 'audiobitrate' value"
inline constexpr std::int32_t kRemuxBadAudioTrackMode =
    Code(0xB018003F);  // "Remultiplexer: bad 'audiotrackmode' value"
inline constexpr std::int32_t kRemuxBadH264Processing =
    Code(0xB018005C);  // "Remultiplexer: bad 'h264processing' value"
inline constexpr std::int32_t kRemuxBadMuxProfile =
    Code(0xB018006F);  // "Remultiplexer: bad 'muxprofile' value"
inline constexpr std::int32_t kFactoryCodecType =
    Code(0xB003005E);  // "Factory: failed to translate codec type"

// The catalogue text of a job-engine or factory code, or null.
const char* MudResultText(std::int32_t code);
}  // namespace KelixResult
