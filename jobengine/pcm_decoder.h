#pragma once

#include <cstdint>

#include "framework/core/array.h"
#include "framework/core/logx.h"
#include "framework/media/audio_support.h"
#include "jobengine/audio_decoder.h"

// The PCM audio decoder: 16-, 24- and 32-bit integer PCM of either byte order
// and 32-bit float become 16-bit little-endian PCM in the output channel
// layout. Channels whose first buffer starts an SMPTE ST 337 data burst are
// written as silence from then on. Floats are clamped to -32767..32767 and
// NaN becomes 0. Starts with a use count of 0.
class AUDPCMDECODER : public AUDIODECODER, public AudioSupport, public QXLibrary::QXLOGX {
public:
    AUDPCMDECODER() = default;
    ~AUDPCMDECODER() override;

    IKelixAudioDecoder* GetInterface() override { return this; }
    std::int32_t Uninitialise() override;
    std::int32_t Configure(std::int32_t audioType, const ICodecAudioConfig* input) override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;

    bool DetectionDone() const { return detectionDone_; }
    bool ChannelMuted(std::uint32_t channel) const {
        return channel < muted_.Count() && muted_.Data()[channel] != 0;
    }

private:
    using SAMPLEARRAY = ARRAY<std::int16_t, 64, 64>;

    void ClearPcmPart();
    std::int32_t Detect(const void* data, std::uint64_t length);
    std::int32_t Convert(const void* data, std::uint64_t length);

    // Conversion parameters of the input.
    std::int32_t audioType_ = 0;
    std::int32_t multiplier_ = 0;
    std::int32_t divisor_ = 0;
    AudioSampleFormat format_ = AudioSampleFormat::Packed16LE;
    bool hasConverter_ = false;
    bool clampFloat_ = false;
    SAMPLEARRAY samples_;
    std::uint32_t inputBytesPerSample_ = 0;
    std::uint32_t outputBytesPerSample_ = 0;
    std::uint64_t inputFrameSize_ = 0;
    std::uint64_t outputFrameSize_ = 0;
    BYTEARRAY muted_;
    bool channelMuted_ = false;
    bool detectionDone_ = false;
};

// A new PCM decoder's audio-decoder interface with stream index 0 and a use
// count of 0; null when it cannot be made.
IKelixAudioDecoder* CreatePcmAudioDecoder();

// Rewrites a buffer of units that each start with a 4-byte big-endian length
// into start-code form (00 00 00 01 in place of every length). True when the
// buffer already starts with a start code or every unit was rewritten; false
// at a zero length or a length field cut off by the end of the buffer.
bool LengthPrefixedToStartCodes(std::uint8_t* data, std::uint64_t length);
