#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "contract/video_config.h"

// The main input judged against what the job's outputs take, before any output is written
// and before a picture is decoded: a refusal names the property of the input (its rate,
// chroma format, B pictures, sound coding, channels) and what the output or profile takes.
namespace MUDINPUTCHECK {

// One output of the job: its type ("mxf", "hls-fmp4" ...) and, for MXF, the profile it
// was asked for ("" when none).
struct Output {
    std::string type;
    std::string profile;
};

// What the main input's reader described.
struct Input {
    std::int32_t videoType = 0;
    std::int32_t frameRate = 0;
    const ICodecVideoConfig* video = nullptr;
    std::int32_t audioType = 0;
    const ICodecAudioConfig* audio = nullptr;  // its tracks; none for an input without sound
    bool decodesPictures = false;              // the job decodes its H.264 pictures
};

struct Refusal {
    std::int32_t code = 0;  // 0: the outputs take the input
    std::string cause;      // without the input's URL
};

// otherTracks: the sound tracks the job's WAV inputs add.
Refusal Judge(const Input& input, const std::vector<Output>& outputs, std::int32_t otherTracks);

// The report line for a turned picture that an output cannot carry ("" when none is lost).
std::string DroppedRotation(const ICodecVideoConfig& video, const std::vector<Output>& outputs);

// Why an input whose reader hands on no pictures is refused: the coding the reader found
// (the description's video type, when it names one) and what a job takes.
std::string UnreadPictures(const ICodecVideoConfig& video);

// Why a profile name asked for is none of the MXF profiles, naming it and those there are
// ("\"FOO\" is no MXF profile; the profiles are H264_AAC, ..."); "" for a profile's name.
std::string UnknownProfile(const std::string& name);

// A sound coding as a person names it ("AAC", "PCM 24-bit little-endian" ...).
std::string SoundCodingName(std::int32_t audioType);

}  // namespace MUDINPUTCHECK
