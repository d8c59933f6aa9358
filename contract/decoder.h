#pragma once

#include <cstdint>

#include "contract/codec_enums.h"
#include "framework/core/result_codes.h"
#include "framework/core/usecount.h"

class IKelixAttributeSet;
class ICodecAudioConfig;
class ICodecSampleCallback;
class ICodecSampleConfig;

// Decoder facility codes of the audio decoders, with their catalogue texts
// (the first four stand in media_results.h).
namespace KelixResult {
inline constexpr std::int32_t kDecoderBadAudioSample =
    Code(0xB005000E);  // "Decoder: bad or missing audio sample"
inline constexpr std::int32_t kDecoderBadAudioFormat =
    Code(0xB0050016);  // "Decoder: bad or missing audio format"
inline constexpr std::int32_t kDecoderBadAudioChannels =
    Code(0xB0050017);  // "Decoder: bad or missing audio channel count"
inline constexpr std::int32_t kDecoderInternal = Code(0xB005001D);     // "Decoder: internal error"
inline constexpr std::int32_t kDecoderOutOfMemory = Code(0xB005001E);  // "Decoder: out of memory"
}  // namespace KelixResult

// A decoder: takes samples of one stream and hands what it makes to the next
// stage through a sample callback, stamped with its media type and stream
// index. Results are framework codes (0 or above success); times are 100 ns.
class IKelixDecoder : public virtual QXLibrary::IUseCount {
public:
    virtual ~IKelixDecoder() = default;

    virtual std::int32_t Initialise(IKelixAttributeSet* parameters,
                                    ICodecSampleCallback* callback) = 0;
    virtual std::int32_t Uninitialise() = 0;
    virtual std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                                     ICodecSampleConfig* sideData) = 0;
    virtual std::int32_t PutTypedSample(std::uint32_t type, std::int64_t start, std::int64_t end,
                                        const void* data, std::uint64_t length) = 0;
    virtual std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                                   std::uint64_t length) = 0;
    virtual std::int32_t CheckInitialised() = 0;
    virtual void Flush() = 0;
    // Every concrete decoder stores and returns its stream index.
    virtual void SetIndex(std::uint32_t index) = 0;
    virtual std::uint32_t GetIndex() = 0;
};

// The common part of every decoder: the parameter set and sample callback
// held from Initialise to Uninitialise (one reference each), the media type
// and stream index it stamps on what it delivers, and the SMP setting.
// Failures of the delivering operations are also reported downstream through
// the callback's OnError. Calls come from one thread at a time.
class KELIXDECODER : public QXLibrary::USECOUNT, public virtual IKelixDecoder {
public:
    explicit KELIXDECODER(std::uint32_t mediaType) : mediaType_(mediaType) {}
    ~KELIXDECODER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters,
                            ICodecSampleCallback* callback) override;
    std::int32_t Uninitialise() override;
    std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                             ICodecSampleConfig* sideData) override;
    std::int32_t PutTypedSample(std::uint32_t type, std::int64_t start, std::int64_t end,
                                const void* data, std::uint64_t length) override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    std::int32_t CheckInitialised() override;
    void Flush() override;

    std::uint32_t MediaType() const { return mediaType_; }
    std::int32_t SmpValue() const { return smp_; }
    bool IsInitialised() const { return initialised_; }
    IKelixAttributeSet* ParameterSet() const { return parameters_; }
    ICodecSampleCallback* SampleCallback() const { return callback_; }

protected:
    std::uint32_t mediaType_;
    std::uint32_t index_ = 0;

private:
    // Passes a delivery result on: a failure goes to OnError first.
    std::int32_t Delivered(std::int32_t result);

    IKelixAttributeSet* parameters_ = nullptr;
    ICodecSampleCallback* callback_ = nullptr;
    std::int32_t smp_ = CODEC::SMPCONTROL_AUTOMATIC;
    bool initialised_ = false;
};

// An audio decoder: configured with the input's audio type and configuration,
// it reports the configuration of what it delivers (16-bit little-endian PCM
// in tracks of one or two channels).
class IKelixAudioDecoder : public virtual IKelixDecoder, public virtual QXLibrary::IUseCount {
public:
    // The object's own audio-decoder pointer, no reference added.
    virtual IKelixAudioDecoder* GetInterface() = 0;
    // Kept for the slot order; always "internal error".
    virtual std::int32_t Reserved() = 0;
    // The input configuration is copied.
    virtual std::int32_t Configure(std::int32_t audioType, const ICodecAudioConfig* input) = 0;
    // Fills the caller's configuration with the output one.
    virtual std::int32_t GetConfig(std::int32_t* audioType, ICodecAudioConfig* output) = 0;
};
