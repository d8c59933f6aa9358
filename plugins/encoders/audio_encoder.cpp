/*
 * Keeps the life cycle and input format shared by the audio encoders. Initialise must succeed
 * before Configure, and Configure succeeds once until Uninitialise clears the state. The settings
 * are read from the encoder's own copy, so the caller's object is not needed afterwards.
 */
#include "plugins/encoders/audio_encoder.h"

AUDIOENCODER::~AUDIOENCODER() {
    ResetAudio();
}

std::int32_t AUDIOENCODER::Initialise(IKelixAttributeSet* parameters,
                                      ICodecSampleCallback* output) {
    if (audioInitialised_) return KelixResult::kEncoderAlreadyInitialised;
    std::int32_t result = KELIXENCODER::Initialise(parameters, output);
    // Set on success alone, so a failed Initialise can be tried again.
    if (result >= 0) audioInitialised_ = true;
    return result;
}

void AUDIOENCODER::ResetAudio() {
    inputFormat_ = 0;
    outputFormat_ = 0;
    channels_ = 0;
    sampleRate_ = 0;
    bytesPerSecond_ = 0;
    bitRate_ = 0;
    own_ = AUDIOCONFIG();
    audioInitialised_ = false;
    configured_ = false;
}

std::int32_t AUDIOENCODER::Uninitialise() {
    KELIXENCODER::Uninitialise();
    ResetAudio();
    return KelixResult::kOk;
}

std::int32_t AUDIOENCODER::Configure(std::int32_t format, ICodecAudioConfig* config) {
    if (!audioInitialised_) return KelixResult::kEncoderNotInitialised;
    if (configured_) return KelixResult::kEncoderAlreadyInitialised;
    if (config == nullptr) return KelixResult::kEncoderBadAudioFormat;
    if (!own_.CopyFrom(config, nullptr)) return KelixResult::kEncoderOutOfMemory;
    std::int32_t channels = 0;
    std::int32_t rate = 0;
    std::int64_t bitRate = 0;
    if (!own_.GetStreamChannels(channels) || !own_.GetSampleRate(rate) ||
        !own_.GetBitRate(bitRate) || channels < 1 || rate <= 0 || bitRate <= 0) {
        // Nothing of the refused configuration stays behind.
        own_ = AUDIOCONFIG();
        return KelixResult::kEncoderBadAudioFormat;
    }
    inputFormat_ = format;
    channels_ = channels;
    sampleRate_ = rate;
    bitRate_ = static_cast<std::uint64_t>(bitRate);
    // Zero until the concrete encoder calls SetOutputFormat, which must therefore come after this
    // method.
    outputFormat_ = 0;
    // Two bytes per 16-bit sample: 48000 Hz stereo gives 192000. The cast widens before
    // multiplying, so the product does not overflow 32 bits.
    bytesPerSecond_ = static_cast<std::int64_t>(rate) * channels * 2;
    configured_ = true;
    return KelixResult::kOk;
}

// Either pointer may be null to skip that part. If the copy fails, format is left unwritten.
std::int32_t AUDIOENCODER::GetConfig(std::int32_t* format, ICodecAudioConfig* config) {
    if (!configured_) return KelixResult::kEncoderNotInitialised;
    if (config != nullptr && !config->CopyFrom(&own_, nullptr))
        return KelixResult::kEncoderOutOfMemory;
    if (format != nullptr) *format = outputFormat_;
    return KelixResult::kOk;
}
