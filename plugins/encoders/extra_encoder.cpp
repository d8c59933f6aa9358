/*
 * Holds samples back until a format is set. Configure takes one format for both input and output,
 * and Uninitialise clears it so that Configure is accepted again.
 */
#include "plugins/encoders/extra_encoder.h"

std::int32_t EXTRAENCODER::Uninitialise() {
    KELIXENCODER::Uninitialise();
    inputFormat_ = 0;
    outputFormat_ = 0;
    configured_ = false;
    return KelixResult::kOk;
}

std::int32_t EXTRAENCODER::Configure(std::int32_t format) {
    // Even the same format is refused a second time before Uninitialise.
    if (configured_) return KelixResult::kEncoderAlreadyInitialised;
    inputFormat_ = format;
    outputFormat_ = format;
    configured_ = true;
    return KelixResult::kOk;
}

std::int32_t EXTRAENCODER::GetValue(std::int32_t* format) {
    if (!configured_) return KelixResult::kEncoderNotInitialised;
    if (format != nullptr) *format = outputFormat_;
    return KelixResult::kOk;
}

std::int32_t EXTRAENCODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                     std::uint64_t length) {
    if (!configured_) return KelixResult::kEncoderNotInitialised;
    // The base makes its own check for Initialise.
    return KELIXENCODER::PutSample(start, end, data, length);
}
