#pragma once

#include <cstdint>

#include "contract/value_templates.h"
#include "framework/core/array.h"
#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"

// One audio track: the source channel numbers it carries, in order, and an
// optional language.
class ICodecAudioTrack {
public:
    virtual ~ICodecAudioTrack() = default;

    virtual bool AddChannel(std::uint32_t channel) = 0;
    // Null removes the language; an empty text is a language of no characters.
    virtual bool SetLanguage(const char* text) = 0;
    // 0 for an index outside the list.
    virtual std::uint32_t GetChannel(std::int32_t index) const = 0;
    virtual std::int32_t GetDistinctChannelCount() const = 0;
    virtual std::int32_t GetChannelCount() const = 0;
    // Null when no language was set.
    virtual const char* GetLanguage() const = 0;
    virtual std::int32_t GetMaxChannel() const = 0;
    // The text form: channels as "%u" joined by ",", then "," and the
    // language with every byte but an ASCII letter written as "%xx".
    virtual bool ToText(STRINGBUFFER* text) const = 0;
    virtual bool Equals(const ICodecAudioTrack* other) const = 0;
    virtual bool NotEquals(const ICodecAudioTrack* other) const = 0;
};

// The audio of an input or output: its tracks and the stream's values.
class ICodecAudioConfig {
public:
    virtual ~ICodecAudioConfig() = default;

    // Replaces the tracks by those of the text form ("1,2;3,4;").
    virtual bool SetTracksText(const char* text) = 0;
    virtual void ResetTracks() = 0;
    // Tracks of the source (all, or the one given), then every value the
    // source defines; values it leaves undefined stay as they are here.
    virtual bool CopyFrom(const ICodecAudioConfig* source, const ICodecAudioTrack* track) = 0;
    // Takes ownership of a heap AUDCONFIG::AUDIOTRACK of this module (also
    // when it fails: the track is then deleted).
    virtual bool AddTrack(ICodecAudioTrack* track) = 0;
    // Null for an index outside the list.
    virtual ICodecAudioTrack* GetTrack(std::int32_t index) const = 0;
    virtual std::int32_t GetTrackCount() const = 0;
    virtual std::int32_t GetDistinctChannelCount() const = 0;
    virtual std::int32_t GetChannelCount() const = 0;
    virtual std::int32_t GetMaxChannel() const = 0;
    virtual bool HasTracks() const = 0;
    virtual bool GetTracksText(STRINGBUFFER* text) const = 0;
    virtual void SetStreamChannels(std::int32_t value) = 0;
    virtual bool GetStreamChannels(std::int32_t& value) const = 0;
    virtual void SetSampleRate(std::int32_t value) = 0;
    virtual bool GetSampleRate(std::int32_t& value) const = 0;
    virtual void SetBitRate(std::int64_t value) = 0;
    virtual bool GetBitRate(std::int64_t& value) const = 0;
    virtual void SetAudioUnsigned64(std::uint64_t value) = 0;
    virtual bool GetAudioUnsigned64(std::uint64_t& value) const = 0;
    virtual bool SetAudioData(const void* data, std::uint64_t length) = 0;
    virtual bool GetAudioData(const void*& data, std::uint64_t& length) const = 0;
    // Media time of the first sample (100 ns units).
    virtual void SetStartTick(std::int64_t value) = 0;
    virtual bool GetStartTick(std::int64_t& value) const = 0;
    virtual void CopyStartTickFrom(const ICodecAudioConfig* source) = 0;
    // Tracks and every value but the stream channels.
    virtual void Reset() = 0;
    virtual bool Equals(const ICodecAudioConfig* other) const = 0;
    virtual bool NotEquals(const ICodecAudioConfig* other) const = 0;
};

namespace AUDCONFIG {

class AUDIOTRACK : public ICodecAudioTrack {
public:
    AUDIOTRACK() = default;
    AUDIOTRACK(const AUDIOTRACK&) = default;
    AUDIOTRACK& operator=(const AUDIOTRACK&) = default;
    ~AUDIOTRACK() override = default;

    // A new heap track with the source's channels and language; null when the
    // copy cannot be made.
    static AUDIOTRACK* CopyOf(const ICodecAudioTrack* source);

    bool AddChannel(std::uint32_t channel) override;
    bool SetLanguage(const char* text) override;
    std::uint32_t GetChannel(std::int32_t index) const override;
    std::int32_t GetDistinctChannelCount() const override { return distinct_; }
    std::int32_t GetChannelCount() const override { return count_; }
    const char* GetLanguage() const override;
    std::int32_t GetMaxChannel() const override { return static_cast<std::int32_t>(highest_); }
    bool ToText(STRINGBUFFER* text) const override;
    bool Equals(const ICodecAudioTrack* other) const override;
    bool NotEquals(const ICodecAudioTrack* other) const override { return !Equals(other); }

private:
    UINT32ARRAY channels_;
    STRINGBUFFER language_;
    std::int32_t distinct_ = 0;
    std::int32_t count_ = 0;
    std::uint32_t highest_ = 0;
};

class AUDIOCONFIG : public ICodecAudioConfig, public QXLibrary::QXLOGX {
public:
    AUDIOCONFIG() = default;
    // Constructs, then does what CopyFrom(source, track) does.
    AUDIOCONFIG(const ICodecAudioConfig* source, const ICodecAudioTrack* track) {
        CopyFrom(source, track);
    }
    static AUDIOCONFIG ConstructFrom(const ICodecAudioConfig* source,
                                     const ICodecAudioTrack* track) {
        return AUDIOCONFIG(source, track);
    }
    // Copies are deep: tracks are duplicated, every value keeps its flag.
    AUDIOCONFIG(const AUDIOCONFIG& other);
    AUDIOCONFIG& operator=(const AUDIOCONFIG& other);
    ~AUDIOCONFIG() override;

    bool SetTracksText(const char* text) override;
    void ResetTracks() override;
    bool CopyFrom(const ICodecAudioConfig* source, const ICodecAudioTrack* track) override;
    bool AddTrack(ICodecAudioTrack* track) override;
    ICodecAudioTrack* GetTrack(std::int32_t index) const override;
    std::int32_t GetTrackCount() const override { return trackCount_; }
    std::int32_t GetDistinctChannelCount() const override { return distinct_; }
    std::int32_t GetChannelCount() const override { return count_; }
    std::int32_t GetMaxChannel() const override { return highest_; }
    bool HasTracks() const override { return trackCount_ != 0; }
    bool GetTracksText(STRINGBUFFER* text) const override;
    void SetStreamChannels(std::int32_t v) override { streamChannels_.Set(v); }
    bool GetStreamChannels(std::int32_t& v) const override { return streamChannels_.Get(v); }
    void SetSampleRate(std::int32_t v) override { sampleRate_.Set(v); }
    bool GetSampleRate(std::int32_t& v) const override { return sampleRate_.Get(v); }
    void SetBitRate(std::int64_t v) override { bitRate_.Set(v); }
    bool GetBitRate(std::int64_t& v) const override { return bitRate_.Get(v); }
    void SetAudioUnsigned64(std::uint64_t v) override { unsigned64_.Set(v); }
    bool GetAudioUnsigned64(std::uint64_t& v) const override { return unsigned64_.Get(v); }
    bool SetAudioData(const void* data, std::uint64_t length) override {
        return audioData_.Set(data, length);
    }
    bool GetAudioData(const void*& data, std::uint64_t& length) const override {
        return audioData_.Get(data, length);
    }
    void SetStartTick(std::int64_t v) override { startTick_.Set(v); }
    bool GetStartTick(std::int64_t& v) const override { return startTick_.Get(v); }
    void CopyStartTickFrom(const ICodecAudioConfig* source) override;
    void Reset() override;
    bool Equals(const ICodecAudioConfig* other) const override;
    bool NotEquals(const ICodecAudioConfig* other) const override { return !Equals(other); }

    // The channel numbers of all tracks, each once, in order of first use.
    std::uint32_t GetListedChannel(std::int32_t index) const;

private:
    bool ParseTrackText(const char* begin, const char* end);
    bool CopyTracksFrom(const ICodecAudioConfig& source, const ICodecAudioTrack* track);
    void CopyValuesFrom(const ICodecAudioConfig& source);
    bool HasChannel(std::uint32_t channel) const;
    bool OwnsTrack(const ICodecAudioTrack* track) const;

    ARRAY<ICodecAudioTrack*, 64, 64> tracks_;
    UINT32ARRAY channels_;
    std::int32_t trackCount_ = 0;
    std::int32_t distinct_ = 0;
    std::int32_t count_ = 0;
    std::int32_t highest_ = 0;
    CONFIG::VALUESINGLE<std::int32_t> streamChannels_;
    CONFIG::VALUESINGLE<std::int32_t> sampleRate_;
    CONFIG::VALUESINGLE<std::int64_t> bitRate_;
    CONFIG::VALUESINGLE<std::uint64_t> unsigned64_;
    CONFIG::VALUEBYTEARRAY audioData_;
    CONFIG::VALUESINGLE<std::int64_t> startTick_;
};

}  // namespace AUDCONFIG

using AUDCONFIG::AUDIOCONFIG;
using AUDCONFIG::AUDIOTRACK;
