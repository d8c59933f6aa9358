#pragma once

#include <cstdint>

#include "contract/audio_config.h"
#include "plugins/encoders/kelix_encoder.h"

// The base of the audio encoders: the input audio (interleaved signed 16-bit
// PCM) as Configure describes it, and the encoder's own copy of the audio
// configuration. The concrete encoder answers GetInterface, sets the output
// format and codes the blocks.
class AUDIOENCODER : public virtual IKelixAudioEncoder, public KELIXENCODER {
public:
    AUDIOENCODER() : KELIXENCODER(2) {}
    ~AUDIOENCODER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override;
    std::int32_t Uninitialise() override;
    // Needs the channel count (at least 1), the sample rate and the bit rate;
    // the coder divides by them later.
    std::int32_t Configure(std::int32_t format, ICodecAudioConfig* config) override;
    std::int32_t GetConfig(std::int32_t* format, ICodecAudioConfig* config) override;

    std::int32_t InputFormat() const { return inputFormat_; }
    std::int32_t Channels() const { return channels_; }
    std::int32_t SampleRate() const { return sampleRate_; }
    std::int64_t InputBytesPerSecond() const { return bytesPerSecond_; }
    std::uint64_t BitRate() const { return bitRate_; }
    bool IsConfigured() const { return configured_; }

protected:
    void SetOutputFormat(std::int32_t format) { outputFormat_ = format; }
    const AUDIOCONFIG& OwnConfig() const { return own_; }

private:
    void ResetAudio();

    std::int32_t inputFormat_ = 0;
    std::int32_t channels_ = 0;
    std::int32_t sampleRate_ = 0;
    std::int64_t bytesPerSecond_ = 0;
    std::int32_t outputFormat_ = 0;
    std::uint64_t bitRate_ = 0;
    AUDIOCONFIG own_;
    bool audioInitialised_ = false;
    bool configured_ = false;
};
