/*
 * Turns delivery settings into an output URL, frame durations into rates and sample counts, and
 * planes and float samples into bytes, keeping no state between calls. URL texts go from UTF-16
 * through Utf8Of and, where a character could be taken for a separator, through PercentEncode;
 * MaskedUrl relies on that encoding to find the password. GridOf chooses a grid size, and
 * AverageGrid derives its block size back from that grid.
 */
#include "exporter/export_functions.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/codecs/mc_callbacks.h"

namespace EXPORTER {

namespace {

bool HasLineBreakOrNul(std::u16string_view text) {
    for (char16_t c : text)
        if (c == u'\r' || c == u'\n' || c == 0) return true;
    return false;
}

// The file name of a path whose separators are "/", up to its last ".".
std::u16string StemOf(std::u16string_view path) {
    // For "a/b/clip.v2.mxf" the name is "clip.v2.mxf" and the stem "clip.v2". A name without a dot
    // is kept whole.
    const std::size_t slash = path.rfind(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos) name = name.substr(0, dot);
    return std::u16string(name);
}

// Each "/"-separated segment encoded on its own, the separators kept.
std::string EncodeSegments(std::u16string_view folder) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t slash = folder.find(u'/', at);
        // Without a further slash the length wraps to a huge value, which substr cuts to the rest
        // of the text. "a b/c" becomes "a%20b/c".
        out += PercentEncode(Utf8Of(folder.substr(at, slash - at)));
        if (slash == std::u16string_view::npos) break;
        out += '/';
        at = slash + 1;
    }
    return out;
}

// Must run before a path is split or encoded; a backslash left in would be encoded as %5C instead
// of separating segments.
std::u16string Slashes(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c == u'\\') c = u'/';
    return out;
}

}  // namespace

std::string Utf8Of(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string PercentEncode(std::string_view utf8) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : utf8) {
        // Unsigned, because a byte above 0x7F in a signed char would be negative and index outside
        // kHex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::int32_t BuildOutputUrl(UrlKind kind, std::u16string_view outputPath, const Delivery& d,
                            std::string* url) {
    url->clear();
    // All five texts are checked whatever the kind, so a line break in the password refuses a
    // plain file export too.
    if (HasLineBreakOrNul(outputPath) || HasLineBreakOrNul(d.server) ||
        HasLineBreakOrNul(d.folder) || HasLineBreakOrNul(d.user) || HasLineBreakOrNul(d.password))
        return kBadDeliverySetting;
    if (kind == UrlKind::kFile) {
        *url = "file://";
        for (const char c : Utf8Of(outputPath))
            *url += c == '%'   ? std::string("%25")
                    : c == '?' ? std::string("%3F")
                               : std::string(1, c);
        return 0;
    }
    // The server is only converted to UTF-8, not percent-encoded, so a port typed after it keeps
    // its colon.
    const std::string tail = Utf8Of(d.server) + "/" + EncodeSegments(Slashes(d.folder)) + "/" +
                             PercentEncode(Utf8Of(StemOf(Slashes(outputPath))));
    if (kind == UrlKind::kMediaServer) {
        *url = "qndci://" + tail + "?mediatype=MXF+AVC+AAC";
        return 0;
    }
    std::string login;
    // A password without a user is ignored. Encoding both leaves ":" and "@" in the login only as
    // separators.
    if (!d.user.empty()) {
        login = PercentEncode(Utf8Of(d.user));
        if (!d.password.empty()) login += ":" + PercentEncode(Utf8Of(d.password));
        login += "@";
    }
    *url = (kind == UrlKind::kFtps ? "ftps://" : "ftp://") + login + tail;
    return 0;
}

std::string MaskedUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t authority = scheme + 3;
    const std::size_t slash = url.find('/', authority);
    // The search runs backwards from the first slash after the host, so an "@" later in the path
    // is not taken for the end of the login.
    const std::size_t at = url.rfind('@', slash);
    if (at == std::string::npos || at < authority) return url;
    const std::size_t colon = url.find(':', authority);
    // A colon after the "@" belongs to the port, not to a password.
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::int32_t FrameRateCode(std::int32_t rate) {
    switch (rate) {
        case 23:
            return 4;
        case 24:
            return 5;
        case 25:
            return 1;
        case 29:
            return 2;
        case 30:
            return 3;
        case 50:
            return 6;
        case 59:
            return 7;
        case 60:
            return 8;
        default:
            return 0;
    }
}

bool IsFractionalRate(std::int32_t rate) {
    return rate == 23 || rate == 29 || rate == 59;
}

std::int32_t AudioRenderChannels(std::int32_t channelType) {
    switch (channelType) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 6;
        case 4:
            return 32;
        default:
            return 0;
    }
}

// The drop flag selects the fractional rate's code, matching FrameRateCode: 30 with drop gives 2,
// as 29 does there. The flag changes nothing for 25 and 50.
std::int32_t SmpteRateCode(std::uint32_t rate, bool dropFrame) {
    switch (rate) {
        case 24:
            return dropFrame ? 4 : 5;
        case 25:
            return 1;
        case 30:
            return dropFrame ? 2 : 3;
        case 50:
            return 6;
        case 60:
            return dropFrame ? 7 : 8;
        default:
            return 0;
    }
}

// Cuts 29.97 down to 29, the form FrameRateCode and IsFractionalRate expect; RoundedFrameRate
// gives 30 for the same duration.
std::int32_t IntegerFrameRate(std::int64_t ticksPerSecond, std::int64_t ticksPerFrame) {
    if (ticksPerFrame <= 0) return 25;
    return static_cast<std::int32_t>(ticksPerSecond / ticksPerFrame);
}

std::int32_t RoundedFrameRate(std::int64_t ticksPerSecond, std::int64_t ticksPerFrame) {
    if (ticksPerFrame <= 0) return 25;
    return static_cast<std::int32_t>(
        std::floor(static_cast<double>(ticksPerSecond) / static_cast<double>(ticksPerFrame) + 0.5));
}

// across and down are the pixels per cell, rounded up so that the grid never exceeds 44 x 36.
// 1920x1080 gives cells of 44 x 30 and a grid of 43 x 36.
Grid GridOf(std::int32_t width, std::int32_t height) {
    Grid g;
    g.across = width < 45 ? 1 : (width + 43) / 44;
    g.down = height < 37 ? 1 : (height + 35) / 36;
    g.width = width / g.across;
    g.height = height / g.down;
    return g;
}

namespace {
// Adds one row into per-column sums. Fixed-width steps let the compiler widen and add many
// bytes at once; a cell-by-cell walk over 44-byte runs could not.
void AddRow(std::uint32_t* columns, const std::uint8_t* row, std::size_t span) {
    constexpr std::size_t kLanes = 16;
    std::size_t x = 0;
    for (; x + kLanes <= span; x += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) columns[x + k] += row[x + k];
    // Takes the columns left after the steps of 16: a span of 1892 leaves 4.
    for (; x < span; ++x) columns[x] += row[x];
}
}  // namespace

void AverageGrid(const std::uint8_t* plane, std::uint8_t* grid, std::int32_t width,
                 std::int32_t height, std::int32_t gridWidth, std::int32_t gridHeight) {
    if (gridWidth <= 0 || gridHeight <= 0) return;
    const std::int32_t bw = width / gridWidth;
    const std::int32_t bh = height / gridHeight;
    if (bw <= 0 || bh <= 0) return;
    const std::uint32_t count = static_cast<std::uint32_t>(bw) * static_cast<std::uint32_t>(bh);
    // Columns and rows that do not fill a whole cell are left out: for a width of 1920 and 43
    // cells of 44, the last 28 columns do not count.
    const std::size_t span = static_cast<std::size_t>(bw) * static_cast<std::size_t>(gridWidth);
    // Each band of cells: column sums over its rows first, then each cell's run of columns.
    std::vector<std::uint32_t> columns(span);
    for (std::int32_t i = 0; i < gridHeight; ++i) {
        std::fill(columns.begin(), columns.end(), 0u);
        const std::uint8_t* row = plane + static_cast<std::size_t>(i) * bh * width;
        for (std::int32_t y = 0; y < bh; ++y, row += width) AddRow(columns.data(), row, span);
        const std::uint32_t* column = columns.data();
        for (std::int32_t j = 0; j < gridWidth; ++j) {
            std::uint32_t sum = 0;
            for (std::int32_t x = 0; x < bw; ++x) sum += *column++;
            *grid++ = static_cast<std::uint8_t>(sum / count);
        }
    }
}

std::int16_t PcmOf(float sample) {
    double v = std::trunc(static_cast<double>(sample) * 32767.0);
    // NaN must be caught before the limits, since it fails both comparisons and converting it to
    // an integer is undefined.
    if (std::isnan(v)) return 0;
    if (v < -32767.0) v = -32767.0;
    if (v > 32767.0) v = 32767.0;
    return static_cast<std::int16_t>(v);
}

std::int64_t HundredNs(std::int64_t ticks, std::int64_t ticksPerSecond) {
    // Dividing first keeps the product small, as ticks are multiplied by 100 rather than 10000000.
    // At 1000000 ticks a second per is 10, so 40000 ticks give 400000.
    const std::int64_t per = ticksPerSecond / 100000;
    return per > 0 ? ticks * 100 / per : 0;
}

std::int64_t SamplesDue(std::int64_t endTicks, std::int64_t sent, std::int64_t ticksPerSecond) {
    const std::int64_t perMs = ticksPerSecond / 1000;
    if (perMs <= 0) return 0;
    // Whole seconds and the remainder are converted apart, so the product with ticksPerSecond
    // stays small over long exports. The result is negative when more was sent than the end tick
    // covers, which FetchSound rejects.
    const std::int64_t sentTicks =
        (sent / 48000) * ticksPerSecond + (sent % 48000) * ticksPerSecond / 48000;
    return (endTicks - sentTicks) * 48 / perMs;
}

bool EncodableVideoSize(std::int64_t width, std::int64_t height, const std::string& from,
                        std::string* why) {
    namespace avc = platform::codecs::avc;
    if (width >= avc::kSmallestSide && height >= avc::kSmallestSide && width <= avc::kLargestSide &&
        height <= avc::kLargestSide)
        return true;
    *why = std::to_string(width) + "x" + std::to_string(height) + " (" +
           (from.empty() ? std::string() : from + "; ") + "it takes each side from " +
           std::to_string(avc::kSmallestSide) + " to " + std::to_string(avc::kLargestSide) +
           " pixels)";
    return false;
}

// Layouts 0 and 1 ignore the track count; others list each index, so 3 tracks give "0;1;2;".
std::string AudioTracksText(std::int32_t layout, std::int32_t tracks) {
    if (layout == 0) return "0;";
    if (layout == 1) return "0,1;";
    std::string text;
    for (std::int32_t i = 0; i < tracks; ++i) text += std::to_string(i) + ";";
    return text;
}

}  // namespace EXPORTER
