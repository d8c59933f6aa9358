/*
 * Implements one track: an ordered channel list with running totals, and an optional language that
 * may be unset, empty or filled. AddChannel keeps the totals in step with the list, CopyOf
 * rebuilds a track through the public setters, and ToText writes the form that the configuration's
 * text parser reads back.
 */
#include "contract/audio_config.h"

#include <cstdio>
#include <cstring>

namespace AUDCONFIG {

namespace {

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// The caller owns the result. A null language passes through SetLanguage and stays unset in the
// copy.
AUDIOTRACK* AUDIOTRACK::CopyOf(const ICodecAudioTrack* source) {
    if (source == nullptr) return nullptr;
    auto* copy = new (std::nothrow) AUDIOTRACK();
    if (copy == nullptr) return nullptr;
    bool ok = copy->SetLanguage(source->GetLanguage());
    const std::int32_t n = source->GetChannelCount();
    for (std::int32_t i = 0; ok && i < n; ++i) ok = copy->AddChannel(source->GetChannel(i));
    if (!ok) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// The search runs before the append, or the new entry would find itself. Channels 1,1 give a count
// of 2 and a distinct count of 1; a failed append leaves the totals alone.
bool AUDIOTRACK::AddChannel(std::uint32_t channel) {
    bool known = false;
    for (std::size_t i = 0; i < channels_.Count(); ++i) {
        if (*channels_.At(i) == channel) {
            known = true;
            break;
        }
    }
    if (!channels_.Append(channel)) return false;
    if (!known) ++distinct_;
    if (channel > highest_) highest_ = channel;
    ++count_;
    return true;
}

bool AUDIOTRACK::SetLanguage(const char* text) {
    if (text == nullptr) {
        language_.Clear();
        return true;
    }
    return language_.Assign(text);
}

std::uint32_t AUDIOTRACK::GetChannel(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= channels_.Count()) return 0;
    return *channels_.At(static_cast<std::size_t>(index));
}

const char* AUDIOTRACK::GetLanguage() const {
    return language_.IsSet() ? language_.Data() : nullptr;
}

bool AUDIOTRACK::ToText(STRINGBUFFER* text) const {
    if (text == nullptr) return false;
    text->Clear();
    for (std::size_t i = 0; i < channels_.Count(); ++i) {
        if (i > 0 && !text->AppendChar(',')) return false;
        if (!text->AppendUnsigned(*channels_.At(i))) return false;
    }
    if (const char* language = GetLanguage()) {
        if (!text->AppendChar(',')) return false;
        // Read as unsigned so that byte 0xE9 becomes "%e9" and is not sign-extended to more
        // digits.
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(language); *p != 0;
             ++p) {
            // Digits are escaped too: channel 1 with language "2" gives "1,%32", which the parser
            // takes as a language, not a second channel.
            if (IsAsciiLetter(*p)) {
                if (!text->AppendChar(static_cast<char>(*p))) return false;
                continue;
            }
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02x", *p);
            if (!text->Append(escaped, 3)) return false;
        }
    }
    return text->AppendNul();
}

bool AUDIOTRACK::Equals(const ICodecAudioTrack* other) const {
    if (other == nullptr) return false;
    if (distinct_ != other->GetDistinctChannelCount() || count_ != other->GetChannelCount() ||
        GetMaxChannel() != other->GetMaxChannel())
        return false;
    const char* mine = GetLanguage();
    const char* theirs = other->GetLanguage();
    if ((mine == nullptr) != (theirs == nullptr)) return false;
    if (mine != nullptr && std::strcmp(mine, theirs) != 0) return false;
    // Order matters: "1,2" and "2,1" share their totals yet differ here.
    for (std::int32_t i = 0; i < count_; ++i) {
        if (GetChannel(i) != other->GetChannel(i)) return false;
    }
    return true;
}

}  // namespace AUDCONFIG
