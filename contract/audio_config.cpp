/*
 * Keeps an audio configuration as a list of owned heap tracks, a set of optional stream values and
 * running channel totals. Every track enters through AddTrack, which raises the totals, and
 * ResetTracks frees the tracks and zeroes the totals together, so list and totals must change only
 * through these two. CopyFrom secures whatever the reset would free, then duplicates tracks and
 * finally values. Equals uses the totals as a quick test before it walks the tracks.
 */
#include "contract/audio_config.h"

#include <memory>
#include <new>
#include <optional>

namespace AUDCONFIG {

AUDIOCONFIG::AUDIOCONFIG(const AUDIOCONFIG& other) : QXLibrary::QXLOGX(other) {
    *this = other;
}

AUDIOCONFIG& AUDIOCONFIG::operator=(const AUDIOCONFIG& other) {
    // Without this test ResetTracks would free the very tracks about to be copied.
    if (this == &other) return *this;
    ResetTracks();
    CopyTracksFrom(other, nullptr);
    // Whole holders are assigned, so a value undefined in the other becomes undefined here;
    // CopyValuesFrom would keep the old one.
    streamChannels_ = other.streamChannels_;
    sampleRate_ = other.sampleRate_;
    bitRate_ = other.bitRate_;
    unsigned64_ = other.unsigned64_;
    audioData_ = other.audioData_;
    startTick_ = other.startTick_;
    return *this;
}

// The array holds raw pointers, so the tracks have to be deleted before it goes away.
AUDIOCONFIG::~AUDIOCONFIG() {
    ResetTracks();
    audioData_.Reset();
}

void AUDIOCONFIG::ResetTracks() {
    for (std::size_t i = 0; i < tracks_.Count(); ++i) delete *tracks_.At(i);
    tracks_.Clear();
    channels_.Clear();
    trackCount_ = 0;
    distinct_ = 0;
    count_ = 0;
    highest_ = 0;
}

bool AUDIOCONFIG::HasChannel(std::uint32_t channel) const {
    for (std::size_t i = 0; i < channels_.Count(); ++i) {
        if (*channels_.At(i) == channel) return true;
    }
    return false;
}

// Takes the track over at once, so the caller must not delete it whatever the result.
bool AUDIOCONFIG::AddTrack(ICodecAudioTrack* track) {
    if (track == nullptr) return false;
    if (!tracks_.Append(track)) {
        delete track;
        return false;
    }
    ++trackCount_;
    const std::int32_t n = track->GetChannelCount();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t channel = track->GetChannel(i);
        if (!HasChannel(channel)) {
            // From here on the track is in the list and stays owned by it, even on failure;
            // CopyFrom then clears the partly raised totals.
            if (!channels_.Append(channel)) return false;
            ++distinct_;
        }
        // Counts repeats too: tracks "1,2" and "2,3" give count_ 4, distinct_ 3 and highest_ 3.
        ++count_;
    }
    if (track->GetMaxChannel() > highest_) highest_ = track->GetMaxChannel();
    return true;
}

// The track stays owned by the configuration; the pointer dangles after ResetTracks.
ICodecAudioTrack* AUDIOCONFIG::GetTrack(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= tracks_.Count()) return nullptr;
    return *tracks_.At(static_cast<std::size_t>(index));
}

// 0 can also be a listed channel, so bound the index by GetDistinctChannelCount rather than
// testing the result.
std::uint32_t AUDIOCONFIG::GetListedChannel(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= channels_.Count()) return 0;
    return *channels_.At(static_cast<std::size_t>(index));
}

// With a track given, the source is not consulted. On failure the tracks added so far remain, and
// the caller has to drop them.
bool AUDIOCONFIG::CopyTracksFrom(const ICodecAudioConfig& source, const ICodecAudioTrack* track) {
    if (track != nullptr) {
        AUDIOTRACK* copy = AUDIOTRACK::CopyOf(track);
        return copy != nullptr && AddTrack(copy);
    }
    const std::int32_t n = source.GetTrackCount();
    for (std::int32_t i = 0; i < n; ++i) {
        const ICodecAudioTrack* from = source.GetTrack(i);
        if (from == nullptr) continue;
        AUDIOTRACK* copy = AUDIOTRACK::CopyOf(from);
        if (copy == nullptr || !AddTrack(copy)) return false;
    }
    return true;
}

void AUDIOCONFIG::CopyValuesFrom(const ICodecAudioConfig& source) {
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    if (source.GetStreamChannels(i32)) SetStreamChannels(i32);
    if (source.GetSampleRate(i32)) SetSampleRate(i32);
    if (source.GetBitRate(i64)) SetBitRate(i64);
    if (source.GetAudioUnsigned64(u64)) SetAudioUnsigned64(u64);
    const void* data = nullptr;
    std::uint64_t length = 0;
    if (source.GetAudioData(data, length)) SetAudioData(data, length);
    CopyStartTickFrom(&source);
}

// Compares addresses, not contents: an equal track held elsewhere is not owned.
bool AUDIOCONFIG::OwnsTrack(const ICodecAudioTrack* track) const {
    for (std::size_t i = 0; i < tracks_.Count(); ++i) {
        if (*tracks_.At(i) == track) return true;
    }
    return false;
}

// A null source changes nothing. A later failure leaves no tracks but keeps the old stream values,
// since values are copied last.
bool AUDIOCONFIG::CopyFrom(const ICodecAudioConfig* source, const ICodecAudioTrack* track) {
    if (source == nullptr) return false;
    // The source or the track may be this configuration's own, which the reset
    // below frees: work from copies made before it.
    std::unique_ptr<AUDIOTRACK> trackCopy;
    if (track != nullptr && OwnsTrack(track)) {
        trackCopy.reset(AUDIOTRACK::CopyOf(track));
        if (!trackCopy) {
            ResetTracks();
            return false;
        }
        track = trackCopy.get();
    }
    std::optional<AUDIOCONFIG> sourceCopy;
    if (source == this) {
        sourceCopy.emplace(*this);
        source = &*sourceCopy;
    }
    ResetTracks();
    if (!CopyTracksFrom(*source, track)) {
        ResetTracks();
        return false;
    }
    CopyValuesFrom(*source);
    return true;
}

void AUDIOCONFIG::CopyStartTickFrom(const ICodecAudioConfig* source) {
    std::int64_t tick = 0;
    if (source != nullptr && source->GetStartTick(tick)) SetStartTick(tick);
}

void AUDIOCONFIG::Reset() {
    ResetTracks();
    sampleRate_.Reset();
    bitRate_.Reset();
    unsigned64_.Reset();
    audioData_.Reset();
    startTick_.Reset();
}

bool AUDIOCONFIG::Equals(const ICodecAudioConfig* other) const {
    if (other == nullptr) return false;
    if (trackCount_ != other->GetTrackCount() || highest_ != other->GetMaxChannel() ||
        distinct_ != other->GetDistinctChannelCount() || count_ != other->GetChannelCount())
        return false;
    for (std::int32_t i = 0; i < trackCount_; ++i) {
        const ICodecAudioTrack* mine = GetTrack(i);
        const ICodecAudioTrack* theirs = other->GetTrack(i);
        if (mine == nullptr || !mine->Equals(theirs)) return false;
    }
    // A value counts only where both sides define it.
    std::int32_t a32 = 0, b32 = 0;
    // A sample rate of 48000 equals an undefined one, which in turn equals 44100, so equality here
    // is not transitive.
    if (GetStreamChannels(a32) && other->GetStreamChannels(b32) && a32 != b32) return false;
    if (GetSampleRate(a32) && other->GetSampleRate(b32) && a32 != b32) return false;
    std::int64_t a64 = 0, b64 = 0;
    if (GetBitRate(a64) && other->GetBitRate(b64) && a64 != b64) return false;
    if (GetStartTick(a64) && other->GetStartTick(b64) && a64 != b64) return false;
    return true;
}

}  // namespace AUDCONFIG
