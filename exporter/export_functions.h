#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The export run's pure calculations: output URLs, rate codes, audio channel
// counts, grids and sample conversion.
namespace EXPORTER {

// Output URL kinds.
enum class UrlKind : std::int32_t { kFile = 0, kMediaServer = 1, kFtp = 2, kFtps = 3 };

// A delivery setting holding CR, LF or NUL (exporter category, code 3).
inline constexpr std::int32_t kBadDeliverySetting = static_cast<std::int32_t>(0xB2950003u);

// A video size the H.264 encoder cannot take (exporter category, code 5).
inline constexpr std::int32_t kVideoSizeRefused = static_cast<std::int32_t>(0xB2950005u);

// Whether the H.264 encoder takes a picture of the size the export asks for,
// each side as asked (before it is cut to even); else *why names the size,
// where it came from when `from` is not empty ("from the sequence's ..."),
// and the limits.
bool EncodableVideoSize(std::int64_t width, std::int64_t height, const std::string& from,
                        std::string* why);

// The delivery settings of an export, as the host's UTF-16 texts.
struct Delivery {
    std::u16string server;
    std::u16string folder;
    std::u16string user;
    std::u16string password;
};

// Builds the URL the export writes to. Kind 0 is "file://" and the output
// path as given, with only "%" and "?" escaped (%25, %3F), which the file
// sockets would otherwise read as an escape or the start of options: the URL
// names the file the path names. The other kinds take the file name of the path
// (backslashes read as "/") without its extension as the stem; the user, the
// password, each folder segment and the stem are percent-encoded as UTF-8, so
// that no typed character can change the host, the login or the path. 0, or
// kBadDeliverySetting when any text holds CR, LF or NUL (url is then empty).
std::int32_t BuildOutputUrl(UrlKind kind, std::u16string_view outputPath, const Delivery& delivery,
                            std::string* url);

// The URL with the password of its login replaced by "***", for logs and
// messages.
std::string MaskedUrl(const std::string& url);

// Percent-encodes UTF-8 text: everything but ASCII letters, digits and "-._~".
std::string PercentEncode(std::string_view utf8);
std::string Utf8Of(std::u16string_view text);

// 23 -> 4, 24 -> 5, 25 -> 1, 29 -> 2, 30 -> 3, 50 -> 6, 59 -> 7, 60 -> 8, else 0.
std::int32_t FrameRateCode(std::int32_t integerRate);
// True for 23, 29 and 59.
bool IsFractionalRate(std::int32_t integerRate);
// Host audio channel type to render channels: 1 -> 1, 2 -> 2, 3 -> 6, 4 -> 32, else 0.
std::int32_t AudioRenderChannels(std::int32_t channelType);
// The timecode track's rate code of a timecode rate and drop flag.
std::int32_t SmpteRateCode(std::uint32_t rate, bool dropFrame);

// Integer frame rates of a host frame duration: floor(ticks per second /
// ticks per frame), 25 when the duration is 0.
std::int32_t IntegerFrameRate(std::int64_t ticksPerSecond, std::int64_t ticksPerFrame);
std::int32_t RoundedFrameRate(std::int64_t ticksPerSecond, std::int64_t ticksPerFrame);

// The grid of one plane: cells across and down, and the grid size.
struct Grid {
    std::int32_t across = 1;
    std::int32_t down = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
Grid GridOf(std::int32_t width, std::int32_t height);

// Reduces a plane (stride = width) to a grid of truncated block means,
// written row by row.
void AverageGrid(const std::uint8_t* plane, std::uint8_t* grid, std::int32_t width,
                 std::int32_t height, std::int32_t gridWidth, std::int32_t gridHeight);

// A float sample as 16-bit PCM: trunc(x * 32767), limited to -32767..32767.
std::int16_t PcmOf(float sample);

// Host ticks to 100 ns units.
std::int64_t HundredNs(std::int64_t ticks, std::int64_t ticksPerSecond);

// Samples at 48 kHz due up to the end tick after `sent` samples.
std::int64_t SamplesDue(std::int64_t endTicks, std::int64_t sent, std::int64_t ticksPerSecond);

// The audio configuration text of a channel layout: "0;" mono, "0,1;"
// stereo, "0;1;...;" for n mono tracks.
std::string AudioTracksText(std::int32_t layout, std::int32_t tracks);

}  // namespace EXPORTER
