#pragma once

#include <cstdint>

#include "contract/audio_config.h"
#include "contract/encoder_interface.h"
#include "contract/smpte_config.h"
#include "contract/video_config.h"
#include "framework/core/array.h"
#include "framework/core/usecount.h"

class IKelixAttributeSet;
class ICodecSampleCallback;
class ICodecSampleConfig;

// The records that tie one elementary stream of an output to its encoder. The
// sink builds them, and the multiplexers (other modules) read their fields
// directly from Initialise until Reset, so the field order below is shared by
// every module and must not change.
namespace TRACKSUPPORT {

// Media types of the sample paths and the source types the sink feeds.
enum : std::int32_t {
    kVideoSourceType = 13,  // "YUV 4:2:0"
    kAudioSourceType = 1,   // "PCM16 (LE)"
    kSmpteType = 2,         // "BCD4 (HHMMSSFF)"
    kExtraType = 2,         // "Blip List"
};

class USECOUNTEDTRACK : public QXLibrary::USECOUNT {
public:
    ~USECOUNTEDTRACK() override = default;
};

// The three fields every kind starts with, and the operations on its encoder.
// Every operation on a track without an encoder answers 0xB00D002B.
template <class Encoder>
class ENCODEDTRACK : public USECOUNTEDTRACK {
public:
    Encoder* encoder = nullptr;  // one reference, may be null
    std::int32_t codedType = 0;
    std::int32_t sourceType = 0;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* callback) {
        if (encoder == nullptr) return KelixResult::kEncoderInternal;
        return encoder->Initialise(parameters, callback);
    }
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) {
        if (encoder == nullptr) return KelixResult::kEncoderInternal;
        return encoder->PutSample(start, end, data, length);
    }
    void Flush() {
        if (encoder != nullptr) encoder->Flush();
    }
    // The coded and the source type are both accepted by Configure.
    bool Accepts(std::int32_t type) const { return type == codedType || type == sourceType; }

protected:
    ENCODEDTRACK(Encoder* encoderIn, std::int32_t coded, std::int32_t source)
        : encoder(encoderIn), codedType(coded), sourceType(source) {
        if (encoder != nullptr) encoder->AddRef();
    }
    ~ENCODEDTRACK() override {
        if (encoder != nullptr) encoder->Release();
    }
};

class VIDEOTRACK : public ENCODEDTRACK<IKelixVideoEncoder> {
public:
    std::int32_t frameRate = 0;  // the video frame-rate code
    VIDEOCONFIG config;

    VIDEOTRACK(IKelixVideoEncoder* encoder, std::int32_t coded, std::int32_t frameRateCode,
               const ICodecVideoConfig* source);
    std::int32_t Configure(std::int32_t type);
    std::int32_t Encode(std::int64_t start, std::int64_t end, const void* picture,
                        std::uint64_t length, ICodecSampleConfig* sideData);
};

// An audio track picks its channels out of interleaved 16-bit frames.
class AUDIOTRACK : public ENCODEDTRACK<IKelixAudioEncoder> {
public:
    AUDIOCONFIG config;
    std::int32_t bytesPerFrame = 0;  // 2 x the track's channel count
    std::int32_t trackMode = 0;      // kept for the multiplexer
    std::uint8_t trackFlag = 0;      // kept for the multiplexer
    BYTEARRAY buffer;
    char* cursor = nullptr;
    // Channels in one frame of the producer's blocks; a channel number at or
    // above it names no sample of the frame.
    std::int32_t sourceChannels = 0;

    std::int32_t Configure(std::int32_t type);
    // Gives the encoder this track's channels of an interleaved block; a
    // trailing partial frame is ignored.
    virtual std::int32_t PutInterleaved(std::int64_t start, std::int64_t end, const void* data,
                                        std::uint64_t length) = 0;

protected:
    AUDIOTRACK(IKelixAudioEncoder* encoder, std::int32_t coded, const ICodecAudioConfig* source,
               std::int32_t channelCount, std::int32_t mode, std::uint8_t flag,
               std::int32_t sourceChannelCount);
    // Copies the given channels of every whole source frame into the buffer
    // and hands it to the encoder.
    std::int32_t PutChannels(std::int64_t start, std::int64_t end, const void* data,
                             std::uint64_t length, const std::int32_t* channels,
                             std::int32_t count);
};

class AUDIOTRACK_MONO : public AUDIOTRACK {
public:
    std::int32_t channel = 0;

    AUDIOTRACK_MONO(IKelixAudioEncoder* encoder, std::int32_t coded,
                    const ICodecAudioConfig* source, std::int32_t mode, std::uint8_t flag,
                    std::int32_t sourceChannelCount, std::int32_t channelIn);
    std::int32_t PutInterleaved(std::int64_t start, std::int64_t end, const void* data,
                                std::uint64_t length) override;
};

class AUDIOTRACK_STEREO : public AUDIOTRACK {
public:
    std::int32_t firstChannel = 0;
    std::int32_t secondChannel = 0;

    AUDIOTRACK_STEREO(IKelixAudioEncoder* encoder, std::int32_t coded,
                      const ICodecAudioConfig* source, std::int32_t mode, std::uint8_t flag,
                      std::int32_t sourceChannelCount, std::int32_t first, std::int32_t second);
    std::int32_t PutInterleaved(std::int64_t start, std::int64_t end, const void* data,
                                std::uint64_t length) override;
};

class SMPTETRACK : public ENCODEDTRACK<IKelixSmpteEncoder> {
public:
    SMPTECONFIG::SMPTECONFIG config;

    // Only the frame rate of the producer's configuration is taken.
    SMPTETRACK(IKelixSmpteEncoder* encoder, const ICodecSmpteConfig* source);
    std::int32_t Configure(std::int32_t type);
};

class EXTRATRACK : public ENCODEDTRACK<IKelixExtraEncoder> {
public:
    explicit EXTRATRACK(IKelixExtraEncoder* encoder);
    std::int32_t Configure(std::int32_t type);
};

}  // namespace TRACKSUPPORT
