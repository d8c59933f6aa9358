/*
 * Builds the text of an HLS master playlist from plain values, without keeping state or writing
 * anything itself. CodecsValue makes the codec list that the caller puts into StreamInput, and
 * StreamInfLines sets it between quotes. The group names "video" and "audio" in the media lines
 * must stay equal to those in StreamInfLines, because players join a stream to its renditions by
 * them. Languages and playlist names are escaped before they enter a line.
 */
#include "plugins/fmp4/web/hls_master_lines.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "contract/codec_enums.h"
#include "framework/core/uri_text.h"
#include "framework/media/language_table.h"
#include "plugins/fmp4/web/hls_socket_handler.h"

namespace HlsMaster {

namespace {

constexpr std::int32_t kBadVideoInformation = static_cast<std::int32_t>(0xB00E0009u);
constexpr std::size_t kLongestCodecs = 127;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves the original
    // for the writing pass.
    va_copy(copy, arguments);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(needed > 0 ? static_cast<std::size_t>(needed) : 0, '\0');
    // The extra byte is for the NUL, which lands on the string's own terminator. A failed or empty
    // measurement skips this and returns an empty string.
    if (needed > 0) std::vsnprintf(out.data(), out.size() + 1, format, arguments);
    va_end(arguments);
    return out;
}

}  // namespace

std::string HeaderLines(const std::string& tags, bool withTags, bool singleFile) {
    std::string out = "#EXTM3U\n";
    // Added as given, so the tags must bring their own line ends.
    if (withTags) out += tags;
    out += "#EXT-X-VERSION:6\n";
    if (singleFile) out += "#EXT-X-INDEPENDENT-SEGMENTS\n";
    return out;
}

std::string VideoMediaLine() {
    return "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"video\",NAME=\"#0\",DEFAULT=YES,AUTOSELECT=YES\n";
}

std::string LanguageName(const char* code) {
    if (code == nullptr || *code == '\0') return std::string();
    const char* first = LanguageNameFromIso6391(code);
    const char* second = LanguageNameFromIso6392(code);
    const char* name = first != nullptr ? first : second;
    // The second table wins only with a strictly shorter name; on a tie the first one stays.
    if (first != nullptr && second != nullptr && std::strlen(second) < std::strlen(first))
        name = second;
    return name != nullptr ? std::string(name) : std::string(code);
}

std::string AudioMediaLine(std::int32_t j, const char* language, const std::string& uri,
                           bool withUri) {
    bool hasLanguage = language != nullptr && *language != '\0';
    std::string name = Format("#%d", j);
    // Track 1 in English becomes "#1 English" if the tables give that name; the number keeps names
    // distinct when two tracks share a language.
    if (hasLanguage) name += " " + QuotedAttributeText(LanguageName(language).c_str());
    std::string out =
        Format("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"audio\",NAME=\"%s\",DEFAULT=%s,AUTOSELECT=YES",
               name.c_str(), j == 0 ? "YES" : "NO");
    if (hasLanguage) out += ",LANGUAGE=\"" + QuotedAttributeText(language) + "\"";
    if (withUri) out += ",URI=\"" + QXLibrary::UriNameText(uri) + "\"";
    return out + "\n";
}

std::string MatteMediaLine(const std::string& uri) {
    return "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"matte\",NAME=\"Alpha\",URI=\"" +
           QXLibrary::UriNameText(uri) + "\"\n";
}

std::int32_t CodecsValue(const CodecsInput& input, std::string* value) {
    std::string out;
    if (input.hasVideo) {
        if (input.videoCoding == CODEC::VIDEOTYPE_H264) {
            // The three bytes after the NAL header are profile, constraint flags and level: 64 00
            // 28 gives "avc1.640028". With fewer than four bytes a fixed value is used.
            if (input.sps != nullptr && input.spsLength >= 4)
                out = Format("avc1.%02x%02x%02x", input.sps[1], input.sps[2], input.sps[3]);
            else
                out = "avc1.42001e";
        } else if (input.videoCoding == CODEC::VIDEOTYPE_AV1) {
            // Returns before *value is assigned, so the caller's string stays unchanged on this
            // failure.
            if (input.av1String == nullptr || input.av1Length < 2) return kBadVideoInformation;
            // The text ends at the first NUL or at the given length, so the buffer needs no
            // terminator.
            std::string text(
                reinterpret_cast<const char*>(input.av1String),
                strnlen(reinterpret_cast<const char*>(input.av1String), input.av1Length));
            out = QuotedAttributeText(text.c_str());
        }
    }
    if (input.hasVideo && input.hasAudio) out += ",";
    if (input.hasAudio) {
        // The top two bits of the third ADTS byte hold the object type less one: 0x50 gives 1 + 1
        // = 2, "mp4a.40.2". Without a usable header 2 is assumed.
        int objectType =
            input.adts != nullptr && input.adtsLength >= 3 ? ((input.adts[2] >> 6) & 0x03) + 1 : 2;
        out += Format("mp4a.40.%d", objectType);
    }
    if (out.size() > kLongestCodecs) out.resize(kLongestCodecs);
    *value = out;
    return 0;
}

std::string StreamInfLines(const StreamInput& input) {
    std::string out = Format("#EXT-X-STREAM-INF:BANDWIDTH=%d,CODECS=\"%s\"", input.bandwidth,
                             input.codecs.c_str());
    // The rate is split into whole and thousandth parts, so 29970 is written as 29.970.
    if (input.hasVideo)
        out += Format(",RESOLUTION=%dx%d,FRAME-RATE=%d.%03d,VIDEO=\"video\"", input.width,
                      input.height, input.frameRateMilli / 1000, input.frameRateMilli % 1000);
    if (input.hasAudio) out += ",AUDIO=\"audio\"";
    const std::string name =
        input.playlistName != nullptr ? QXLibrary::UriNameText(input.playlistName) : "{unset}";
    // The name must directly follow the tag line, since HLS takes the next line as the stream's
    // URI.
    return out + "\n" + name + "\n";
}

}  // namespace HlsMaster
