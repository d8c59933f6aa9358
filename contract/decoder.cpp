/*
 * Holds the parameter set and sample callback a decoder works with, and forwards samples, side
 * data and the end of stream to that callback. Initialise must succeed before the Put methods pass
 * anything on; their delivery results go through Delivered, which reports a negative one to
 * OnError and returns it unchanged. Uninitialise drops both references and makes a new Initialise
 * possible.
 */
#include "contract/decoder.h"

#include "contract/attribute_set_interface.h"
#include "contract/media_results.h"
#include "contract/sample_callback.h"

KELIXDECODER::~KELIXDECODER() {
    // The derived part is already gone here, so only this class's own release runs, not an
    // override.
    KELIXDECODER::Uninitialise();
}

std::int32_t KELIXDECODER::Initialise(IKelixAttributeSet* parameters,
                                      ICodecSampleCallback* callback) {
    if (initialised_) return KelixResult::kDecoderAlreadyInitialised;
    // A failed earlier call may have left a parameter set here with its
    // reference: let go of it before the pointer is replaced.
    if (parameters != nullptr) parameters->AddRef();
    // The new set gained its reference above, so passing in the set already held cannot bring its
    // count to zero here.
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = parameters;
    if (parameters_ == nullptr) return KelixResult::kDecoderBadParameterSet;
    if (callback != nullptr) callback->AddRef();
    if (callback_ != nullptr) callback_->Release();
    callback_ = callback;
    if (callback_ == nullptr) return KelixResult::kDecoderBadSampleCallback;
    // Without an SMP attribute, smp_ keeps its automatic default.
    if (IKelixAttribute* smp = parameters_->Find("SMP")) smp_ = smp->GetNumeric();
    initialised_ = true;
    return KelixResult::kOk;
}

std::int32_t KELIXDECODER::Uninitialise() {
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    if (callback_ != nullptr) callback_->Release();
    callback_ = nullptr;
    smp_ = CODEC::SMPCONTROL_AUTOMATIC;
    initialised_ = false;
    return KelixResult::kOk;
}

std::int32_t KELIXDECODER::Delivered(std::int32_t result) {
    if (result < 0 && callback_ != nullptr) callback_->OnError(result);
    return result;
}

std::int32_t KELIXDECODER::PutSideData(std::int64_t start, std::int64_t end,
                                       ICodecSampleConfig* sideData) {
    if (!initialised_) return KelixResult::kDecoderNotInitialised;
    // initialised_ is set only once both pointers are non-null, so callback_ needs no check.
    return Delivered(callback_->OnSideData(mediaType_, index_, start, end, sideData));
}

std::int32_t KELIXDECODER::PutTypedSample(std::uint32_t type, std::int64_t start, std::int64_t end,
                                          const void* data, std::uint64_t length) {
    if (!initialised_) return KelixResult::kDecoderNotInitialised;
    // The caller's type replaces mediaType_ for this one sample; the index stays the decoder's
    // own.
    return Delivered(callback_->OnSample(type, index_, start, end, data, length));
}

std::int32_t KELIXDECODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                     std::uint64_t length) {
    if (!initialised_) return KelixResult::kDecoderNotInitialised;
    return Delivered(callback_->OnSample(mediaType_, index_, start, end, data, length));
}

std::int32_t KELIXDECODER::CheckInitialised() {
    if (initialised_) return KelixResult::kOk;
    return Delivered(KelixResult::kDecoderNotInitialised);
}

void KELIXDECODER::Flush() {
    // Nothing is buffered in this class, so the end goes out at once.
    if (callback_ != nullptr) callback_->OnEndOfStream(mediaType_, index_);
}
