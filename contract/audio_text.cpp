// The text form of an audio configuration: track texts separated by ";", each
// a list of "," separated fields: one or two channel numbers, then optionally
// the language with bytes escaped as "%xx".
#include <memory>
#include <new>

#include "contract/audio_config.h"

namespace AUDCONFIG {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void Trim(const char*& begin, const char*& end) {
    while (begin < end && IsBlank(*begin)) ++begin;
    while (end > begin && IsBlank(end[-1])) --end;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where the parse of one track text stands: channels taken, language taken.
enum class FieldState { NoChannel, OneChannel, TwoChannels, Language };

// One field, already trimmed and not empty.
bool ParseField(const char* begin, const char* end, AUDIOTRACK& track, FieldState& state) {
    STRINGBUFFER decoded;
    bool numeric = true;
    std::uint64_t number = 0;
    for (const char* p = begin; p < end; ++p) {
        char c = *p;
        if (c == '%') {
            const int high = p + 1 < end ? HexDigit(p[1]) : -1;
            const int low = p + 2 < end ? HexDigit(p[2]) : -1;
            if (high < 0 || low < 0) return false;
            c = static_cast<char>(high * 16 + low);
            p += 2;
            numeric = false;
        } else if (c >= '0' && c <= '9') {
            // Saturates: a channel number must fit 32 bits.
            if (number <= 0xFFFFFFFFu) number = number * 10 + static_cast<std::uint64_t>(c - '0');
        } else {
            numeric = false;
        }
        if (!decoded.AppendChar(c)) return false;
    }
    if (!decoded.AppendNul()) return false;

    if (numeric && (state == FieldState::NoChannel || state == FieldState::OneChannel)) {
        if (number > 0xFFFFFFFFu) return false;
        if (!track.AddChannel(static_cast<std::uint32_t>(number))) return false;
        state = state == FieldState::NoChannel ? FieldState::OneChannel : FieldState::TwoChannels;
        return true;
    }
    // A third number is the language, as is any text after at least one channel.
    if (state == FieldState::OneChannel || state == FieldState::TwoChannels) {
        if (!track.SetLanguage(decoded.Data())) return false;
        state = FieldState::Language;
        return true;
    }
    return false;
}

}  // namespace

bool AUDIOCONFIG::ParseTrackText(const char* begin, const char* end) {
    Trim(begin, end);
    if (begin == end) return true;
    std::unique_ptr<AUDIOTRACK> track(new (std::nothrow) AUDIOTRACK());
    if (!track) return false;
    FieldState state = FieldState::NoChannel;
    const char* field = begin;
    for (const char* p = begin;; ++p) {
        if (p == end || *p == ',') {
            const char* fieldBegin = field;
            const char* fieldEnd = p;
            Trim(fieldBegin, fieldEnd);
            if (fieldBegin != fieldEnd && !ParseField(fieldBegin, fieldEnd, *track, state))
                return false;
            if (p == end) break;
            field = p + 1;
        }
    }
    return AddTrack(track.release());
}

bool AUDIOCONFIG::SetTracksText(const char* text) {
    ResetTracks();
    if (text == nullptr || *text == '\0') return true;
    const char* part = text;
    for (const char* p = text;; ++p) {
        if (*p == ';' || *p == '\0') {
            if (!ParseTrackText(part, p)) return false;
            if (*p == '\0') break;
            part = p + 1;
        }
    }
    return true;
}

bool AUDIOCONFIG::GetTracksText(STRINGBUFFER* text) const {
    if (text == nullptr) return false;
    text->Clear();
    STRINGBUFFER trackText;
    for (std::int32_t i = 0; i < trackCount_; ++i) {
        const ICodecAudioTrack* track = GetTrack(i);
        if (track == nullptr || !track->ToText(&trackText)) return false;
        if (i > 0 && !text->AppendChar(';')) return false;
        if (!text->AppendText(trackText.CStr())) return false;
    }
    return text->AppendNul();
}

}  // namespace AUDCONFIG
