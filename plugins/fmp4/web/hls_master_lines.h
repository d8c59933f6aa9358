#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The lines of an HLS master playlist, as text for the master to write.
namespace HlsMaster {

// "#EXTM3U", the application tags (unless left out; tags holds them), the
// version and, for single-file presentations, the independent-segments line.
std::string HeaderLines(const std::string& tags, bool withTags, bool singleFile);
std::string VideoMediaLine();
// The lines that name a playlist take its name as the output URL holds it,
// and write it as a URI (framework/core/uri_text.h).
// Audio track j; language may be null or empty; uri is left out when withUri is false.
std::string AudioMediaLine(std::int32_t j, const char* language, const std::string& uri,
                           bool withUri);
std::string MatteMediaLine(const std::string& uri);

// The quoted CODECS value's text. videoCoding 16 (H.264), 40 (AV1), 39 (H.265);
// 0 for no video. 0 or 0xB00E0009 (AV1 without codec string).
struct CodecsInput {
    bool hasVideo = false;
    std::int32_t videoCoding = 16;
    const std::uint8_t* sps = nullptr;  // first SPS NAL unit, from its header byte
    std::size_t spsLength = 0;
    const std::uint8_t* av1String = nullptr;
    std::size_t av1Length = 0;
    bool hasAudio = false;
    const std::uint8_t* adts = nullptr;  // first audio access unit
    std::size_t adtsLength = 0;
};
std::int32_t CodecsValue(const CodecsInput& input, std::string* value);

struct StreamInput {
    std::int32_t bandwidth = 0;
    std::string codecs;
    bool hasVideo = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t frameRateMilli = 0;  // frames per 1000 s
    bool hasAudio = false;
    const char* playlistName = nullptr;  // null when never made
};
std::string StreamInfLines(const StreamInput& input);

// The name of a language code for the audio NAME: the shortest name the
// language tables give, else the code itself.
std::string LanguageName(const char* code);

}  // namespace HlsMaster
