/*
 * Forwards samples, side data and the end of stream to one output callback, tagged with media type
 * and index. Initialise takes references on the parameter set and the callback, the Put methods
 * work only after it succeeds, and ReleaseBase drops both references for Uninitialise and the
 * destructor.
 */
#include "plugins/encoders/kelix_encoder.h"

#include "contract/attribute_set_interface.h"
#include "contract/sample_callback.h"

KELIXENCODER::~KELIXENCODER() {
    ReleaseBase();
}

template <class Counted>
void KELIXENCODER::Hold(Counted*& slot, Counted* value) {
    // AddRef comes first because value may be the object already in slot: with one reference left,
    // releasing first would destroy it.
    if (value != nullptr) value->AddRef();
    if (slot != nullptr) slot->Release();
    slot = value;
}

std::int32_t KELIXENCODER::Initialise(IKelixAttributeSet* parameters,
                                      ICodecSampleCallback* output) {
    if (initialised_.load()) return KelixResult::kEncoderAlreadyInitialised;
    // A set held from an earlier failed Initialise is replaced, not leaked.
    Hold(parameters_, parameters);
    if (parameters_ == nullptr) return KelixResult::kEncoderBadParameterSet;
    Hold(output_, output);
    if (output_ == nullptr) return KelixResult::kEncoderBadSampleCallback;
    std::int32_t smp = 0;
    smpControl_ = parameters_->GetNumeric("SMP", &smp) >= 0 ? smp : 0;
    // Set last, so that a call that sees true finds output_ filled.
    initialised_.store(true);
    return KelixResult::kOk;
}

void KELIXENCODER::ReleaseBase() {
    initialised_.store(false);
    // The type is spelled out because it cannot be deduced from nullptr.
    Hold<IKelixAttributeSet>(parameters_, nullptr);
    Hold<ICodecSampleCallback>(output_, nullptr);
    smpControl_ = 0;
}

std::int32_t KELIXENCODER::Uninitialise() {
    ReleaseBase();
    return KelixResult::kOk;
}

std::int32_t KELIXENCODER::Report(std::int32_t result) {
    if (result < 0 && output_ != nullptr) output_->OnError(result);
    return result;
}

std::int32_t KELIXENCODER::PutSideData(std::int64_t start, std::int64_t end,
                                       ICodecSampleConfig* sideData) {
    if (!initialised_.load()) return KelixResult::kEncoderNotInitialised;
    return Report(
        output_->OnSideData(mediaType_, static_cast<std::uint32_t>(index_), start, end, sideData));
}

std::int32_t KELIXENCODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                     std::uint64_t length) {
    if (!initialised_.load()) return KelixResult::kEncoderNotInitialised;
    return Report(output_->OnSample(mediaType_, static_cast<std::uint32_t>(index_), start, end,
                                    data, length));
}

void KELIXENCODER::Flush() {
    // With no callback held, as before Initialise or after Uninitialise, this does nothing.
    if (output_ != nullptr) output_->OnEndOfStream(mediaType_, static_cast<std::uint32_t>(index_));
}
