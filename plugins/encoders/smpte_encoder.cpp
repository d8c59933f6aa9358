/*
 * Puts a stored format and timecode configuration in front of the base encoder's sample path.
 * Configure copies it once, GetConfig hands the copy back, PutSample refuses until it is there,
 * and Uninitialise or destruction clears it.
 */
#include "plugins/encoders/smpte_encoder.h"

SMPTEENCODER::~SMPTEENCODER() {
    ResetSmpte();
}

void SMPTEENCODER::ResetSmpte() {
    inputFormat_ = 0;
    outputFormat_ = 0;
    inputConfig_.Reset();
    outputConfig_.Reset();
    configured_ = false;
}

std::int32_t SMPTEENCODER::Uninitialise() {
    KELIXENCODER::Uninitialise();
    ResetSmpte();
    return KelixResult::kOk;
}

std::int32_t SMPTEENCODER::Configure(std::int32_t format, ICodecSmpteConfig* config) {
    // Refused before a field changes, so the first configuration stands until Uninitialise.
    if (configured_) return KelixResult::kEncoderAlreadyInitialised;
    inputFormat_ = format;
    outputFormat_ = format;
    // A copy of null is a reset configuration: no frame rate.
    inputConfig_.CopyFrom(config);
    outputConfig_.CopyFrom(config);
    configured_ = true;
    return KelixResult::kOk;
}

std::int32_t SMPTEENCODER::GetConfig(std::int32_t* format, ICodecSmpteConfig* config) {
    if (!configured_) return KelixResult::kEncoderNotInitialised;
    // Either pointer may be null and is then skipped.
    if (format != nullptr) *format = outputFormat_;
    if (config != nullptr) config->CopyFrom(&outputConfig_);
    return KelixResult::kOk;
}

std::int32_t SMPTEENCODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                     std::uint64_t length) {
    // Checked ahead of the base, so this refusal never reaches the output callback.
    if (!configured_) return KelixResult::kEncoderNotInitialised;
    return KELIXENCODER::PutSample(start, end, data, length);
}
