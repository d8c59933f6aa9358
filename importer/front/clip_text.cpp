// Texts of the importer front: the URL of a server-URL line or pseudo path,
// the query options of a clip, rates and timecode labels for the host.
#include <cstdlib>
#include <regex>

#include "importer/front/ingestor.h"
#include "toolkit/tk_lock.h"
#include "toolkit/utf.h"

namespace PRIM {

namespace {

char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool IsSlash(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Only `a` is folded to lower case, so `b` must be given in lower case. Both texts must end
// together, so neither "novid" nor "novideo1" equals "novideo".
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return i == a.size() && b[i] == 0;
}

}  // namespace

// Skips the first six units unread, then any slashes, and rebuilds the address from there.
// "qndci:\\https:\\host\a.m3u8" gives "https:", then "//", then "host/a.m3u8". When no scheme is
// found `from` stays 0 and the whole text is copied, slashes turned.
std::u16string MakeServerUrl(const std::u16string& text) {
    size_t p = std::min<size_t>(6, text.size());
    while (p < text.size() && IsSlash(text[p])) ++p;
    std::u16string url;
    size_t from = 0;
    size_t colon = std::u16string::npos;
    if (p + 4 <= text.size() && Lower(text[p]) == u'h' && Lower(text[p + 1]) == u't' &&
        Lower(text[p + 2]) == u't' && Lower(text[p + 3]) == u'p') {
        size_t q = p + 4;
        if (q < text.size() && text[q] == u's') ++q;
        if (q < text.size() && text[q] == u':') {
            url = text.substr(p, q + 1 - p);
            colon = q;
        }
    } else if (p + 5 <= text.size() && Lower(text[p]) == u'f' && Lower(text[p + 1]) == u'i' &&
               Lower(text[p + 2]) == u'l' && Lower(text[p + 3]) == u'e' && text[p + 4] == u':') {
        // A local playlist named the way a web clip is ("qndci://file:///x.m3u8"): the HLS
        // road reads its file URL as written, as it does from a server-URL line. No media
        // server is named "file:".
        from = p;
    }
    if (colon == std::u16string::npos && p < text.size() && text[p] == u':') {
        url = text.substr(0, p + 1);
        colon = p;
    }
    if (colon != std::u16string::npos) {
        url += u"//";
        from = colon + 1;
        // At most two slashes go, because "//" has just been added. A third belongs to the path
        // and stays.
        for (int skipped = 0; skipped < 2 && from < text.size() && IsSlash(text[from]); ++skipped) {
            ++from;
        }
    }
    // Copying stops at the first ".zsu" in either case, wherever it stands, so whatever follows it
    // is dropped too.
    for (size_t i = from; i < text.size(); ++i) {
        if (i + 4 <= text.size() && text[i] == u'.' && Lower(text[i + 1]) == u'z' &&
            Lower(text[i + 2]) == u's' && Lower(text[i + 3]) == u'u') {
            break;
        }
        url.push_back(text[i] == u'\\' ? u'/' : text[i]);
    }
    return url;
}

// A token starts at '?', '&' or '=' and runs to the next '&', so "x?assetId=a=b&novideo" gives
// "assetId=a=b" and "novideo". Each pattern must match a whole token.
QueryOptions ParseQueryOptions(const std::u16string& text) {
    static const std::regex token("[?&=]([^&]*)");
    static const std::regex image("image_id=.*|isimage");
    static const std::regex asset("assetId=(.*)");
    QueryOptions options;
    const std::string narrow = TK::Utf16ToUtf8(text);
    for (auto it = std::sregex_iterator(narrow.begin(), narrow.end(), token);
         it != std::sregex_iterator(); ++it) {
        const std::string t = (*it)[1].str();
        std::smatch m;
        if (std::regex_match(t, image)) options.stillImage = true;
        if (std::regex_match(t, m, asset)) {
            options.hasAssetId = true;
            options.assetId = TK::Utf8ToUtf16(m[1].str());
        }
        if (EqualsNoCase(t, "novideo")) options.novideo = 1;
        // Both switches share one field, so the later of the two in the text wins.
        if (EqualsNoCase(t, "noaudio")) options.novideo = 2;
    }
    return options;
}

// An unset variable expands to nothing, and a "${" without a closing brace is copied as it stands.
// Inserted values are not scanned again, so a value cannot cause endless expansion.
std::u16string ExpandVariables(const char16_t* text) {
    std::u16string in = text != nullptr ? text : u"";
    std::u16string out;
    for (size_t i = 0; i < in.size();) {
        if (in[i] == u'$' && i + 1 < in.size() && in[i + 1] == u'{') {
            const size_t end = in.find(u'}', i + 2);
            if (end != std::u16string::npos) {
                const std::string name = TK::Utf16ToUtf8(in.substr(i + 2, end - i - 2));
                if (const char* value = std::getenv(name.c_str())) out += TK::Utf8ToUtf16(value);
                i = end + 1;
                continue;
            }
        }
        out.push_back(in[i++]);
    }
    return out;
}

// Takes 100 ns units and works in thousandths of a frame per second: 400000 gives 25000, hence
// 25/1; 333667 gives 29970, hence 30000/1001. A rate of 0 marks an unusable duration, which
// callers test before dividing.
RateScale RateFromFrameDuration(int64_t duration) {
    if (duration <= 0) return {0, 1};
    const int64_t n = 10000000000ll / duration;
    if (n % 1000 == 0) return {int32_t(n / 1000), 1};
    const int64_t whole = n / 1000;
    return {whole == 59 ? 60000 : whole == 23 ? 24000 : 30000, 1001};
}

// The result counts units of 1/rate second. About 0.4 of a frame is added first, because a length
// cut to whole milliseconds would otherwise lose its last frame: at 30000/1001 one frame is 33 ms,
// giving 990 units, less than the 1001 of a frame; with 13 ms added it is 1380.
int64_t DurationFromMilliseconds(int64_t milliseconds, RateScale rs) {
    if (rs.rate <= 0 || rs.scale <= 0) return 0;
    // The inner division is 32-bit, as the host's record holds it.
    const int64_t extra = int32_t(rs.scale * 400) / rs.rate;
    return ((milliseconds + extra) * rs.rate * rs.scale) / (int64_t(rs.scale) * 1000);
}

// Limits the sound to the picture's length plus 0.4 of a frame: at 25/1, sound of 10050 ms beside
// a picture of 10000 ms becomes 10016 ms.
int64_t AudioMilliseconds(int64_t audio, int64_t video, RateScale rs) {
    if (video < 0 || rs.rate <= 0) return audio;
    video += rs.scale == 1 ? 400 / rs.rate : 400400 / rs.rate;
    return video < audio ? video : audio;
}

std::string FormatTimecode(const TK::Timecode& timecode) {
    TK::TimeCode_Impl value;
    bool set = false;
    if (timecode.Get() != nullptr) {
        TK::CSGuard guard(TK::TimecodeLock());
        value = TK::TimeCode_Impl(*timecode.Get());
        set = value.IsValid() && value.FrameRate() > 0;
    }
    if (!set) return "25:00:00:00";
    const bool drop = value.IsDropFrame();
    int64_t n = value.FrameCount();
    // Puts back the numbers that drop-frame counting skips. With the usual 29.97 counts (17982,
    // 1800, 1798, 18 and 2), frame 1800 becomes 1802, shown as 00;01;00;02, and frame 17982
    // becomes 18000, shown as 00;10;00;00.
    if (drop) {
        const int64_t f10 = value.FramesPerTenMinutes();
        const int64_t t = value.FramesPerMinute();
        const int64_t f1 = value.FramesPerDroppedMinute();
        const int64_t c = n;
        if (f10 > 0 && f1 > 0) {
            n = c + (c / f10) * value.DroppedPerTenMinutes();
            const int64_t r = c % f10;
            if (r >= t) n += ((r - t) / f1 + 1) * value.DroppedPerMinute();
        }
    }
    const int64_t fps = value.FrameRate();
    const int64_t s = n / fps;
    const char sep = drop ? ';' : ':';
    char text[32];
    std::snprintf(text, sizeof text, "%02lld%c%02lld%c%02lld%c%02lld", (long long)(s / 3600), sep,
                  (long long)(s / 60 % 60), sep, (long long)(s % 60), sep, (long long)(n % fps));
    return text;
}

}  // namespace PRIM
