#pragma once

#include <cstdint>

#include "contract/audio_config.h"
#include "contract/decoder.h"
#include "contract/sample_callback.h"
#include "framework/core/array.h"

// The audio part of every audio decoder: the input and output configurations,
// which input channel feeds each output channel, the output rate (parameter
// "AUDSAMPFREQ") and a nearest-lower-sample rate converter applied to all
// that is delivered. The base part delivers into this object's own sample
// callback entries, which convert the rate and pass everything on to the
// caller's callback; while initialised the decoder therefore holds a
// reference to itself, so a caller uninitialises before its last Release.
class AUDIODECODER : public KELIXDECODER,
                     public virtual IKelixAudioDecoder,
                     public virtual ICodecSampleCallback {
public:
    AUDIODECODER() : KELIXDECODER(2) {}
    ~AUDIODECODER() override;

    // IKelixDecoder
    std::int32_t Initialise(IKelixAttributeSet* parameters,
                            ICodecSampleCallback* callback) override;
    std::int32_t Uninitialise() override;
    std::int32_t PutSideData(std::int64_t start, std::int64_t end,
                             ICodecSampleConfig* sideData) override;
    void SetIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t GetIndex() override { return index_; }

    // IKelixAudioDecoder
    std::int32_t Reserved() override;
    std::int32_t Configure(std::int32_t audioType, const ICodecAudioConfig* input) override;
    std::int32_t GetConfig(std::int32_t* audioType, ICodecAudioConfig* output) override;

    // ICodecSampleCallback
    std::int32_t OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                          std::int64_t end, const void* data, std::uint64_t length) override;
    void OnEndOfStream(std::uint32_t type, std::uint32_t index) override;
    std::int32_t OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                            std::int64_t end, ICodecSampleConfig* sideData) override;
    void OnError(std::int32_t code) override;

    bool IsConfigured() const { return configured_; }
    bool LayoutIdentical() const { return layoutIdentical_; }
    std::int32_t RateCarry() const { return carry_; }
    const ICodecAudioConfig& OutputConfig() const { return output_; }

protected:
    // Undoes Configure, keeping the decoder initialised.
    void Unconfigure();
    std::uint32_t MappedChannel(std::int32_t outputChannel) const {
        return channelMap_.Data()[outputChannel];
    }

    std::int32_t inputType_ = 0;
    std::int32_t inputRate_ = 0;
    std::uint64_t inputBitRate_ = 0;
    std::int32_t inputChannels_ = 0;
    std::int32_t outputType_ = 0;
    std::int32_t outputRate_ = 0;
    std::int64_t outputBytesPerSecond_ = 0;
    std::int32_t outputChannels_ = 0;

private:
    bool BuildLayout();
    bool LayoutFromTracks();
    bool LayoutFromChannels();
    // The output channel (index into the map) of an input channel or pair,
    // appended to the map when it is not there yet; -1 when an input channel
    // is out of range or the map cannot grow.
    std::int32_t MapPair(std::uint32_t a, std::uint32_t b);
    std::int32_t MapSingle(std::uint32_t a);
    void ClearAudioPart();

    ICodecSampleCallback* downstream_ = nullptr;
    BYTEARRAY rateBuffer_;
    AUDIOCONFIG input_;
    AUDIOCONFIG output_;
    UINT32ARRAY channelMap_;
    bool layoutIdentical_ = false;
    std::int32_t carry_ = 0;  // thousandths of an output frame, -500..499
    bool audioInitialised_ = false;
    bool configured_ = false;
};
