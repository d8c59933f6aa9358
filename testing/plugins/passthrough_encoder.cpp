/*
 * Passes encoder input straight to a sample callback, either at once or one block late. Initialise
 * takes references to the parameters and the callback, and the data methods refuse to work until
 * it has. PutSample and Encode go through Pass, which calls Deliver directly or swaps the block
 * with the held one; Flush sends what is left and the end of stream through EndStream, on
 * flushThread_ in delayed mode. The Configure values are only stored for GetConfig and GetValue
 * and do not affect the samples.
 */
#include "testing/plugins/passthrough_encoder.h"

#include "contract/attribute_set_interface.h"
#include "contract/sample_callback.h"

namespace testplugins {

PASSTHROUGHENCODER::PASSTHROUGHENCODER(std::uint32_t mediaType, bool ownThread)
    : mediaType_(mediaType), ownThread_(ownThread) {}

PASSTHROUGHENCODER::~PASSTHROUGHENCODER() {
    // Joins a running flush thread and drops the references if the caller has not done so.
    Uninitialise();
}

// Each cast selects a different base part of the object, so the result must be cast back to that
// same interface; types outside 1 to 4 give null.
void* PASSTHROUGHENCODER::InterfaceFor(std::uint32_t mediaType) {
    switch (mediaType) {
        case 1:
            return static_cast<IKelixVideoEncoder*>(this);
        case 2:
            return static_cast<IKelixAudioEncoder*>(this);
        case 3:
            return static_cast<IKelixSmpteEncoder*>(this);
        case 4:
            return static_cast<IKelixExtraEncoder*>(this);
        default:
            return nullptr;
    }
}

std::int32_t PASSTHROUGHENCODER::Initialise(IKelixAttributeSet* parameters,
                                            ICodecSampleCallback* output) {
    // A second call is refused and changes nothing; Uninitialise must come first.
    if (output_ != nullptr || parameters_ != nullptr)
        return KelixResult::kEncoderAlreadyInitialised;
    if (parameters == nullptr) return KelixResult::kEncoderBadParameterSet;
    if (output == nullptr) return KelixResult::kEncoderBadSampleCallback;
    parameters_ = parameters;
    parameters_->AddRef();
    output_ = output;
    output_->AddRef();
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::Uninitialise() {
    // The thread uses output_ and held_ in EndStream, so it must end before either is let go.
    if (flushThread_.IsHeld()) flushThread_.Join();
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    if (output_ != nullptr) output_->Release();
    output_ = nullptr;
    // A block still held is dropped, not delivered; call Flush first to get it out.
    holding_ = false;
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::Deliver(std::int64_t start, std::int64_t end, const void* data,
                                         std::uint64_t length) {
    if (output_ == nullptr) return KelixResult::kEncoderNotInitialised;
    std::int32_t result =
        output_->OnSample(mediaType_, static_cast<std::uint32_t>(index_), start, end, data, length);
    // A failure reaches the callback as OnError and also the caller as the result.
    if (result < 0) output_->OnError(result);
    return result;
}

std::int32_t PASSTHROUGHENCODER::Pass(std::int64_t start, std::int64_t end, const void* data,
                                      std::uint64_t length) {
    if (output_ == nullptr) return KelixResult::kEncoderNotInitialised;
    if (!ownThread_) return Deliver(start, end, data, length);
    std::int32_t result = KelixResult::kOk;
    // The result belongs to the previous block: with blocks A, B, C, passing B delivers A, passing
    // C delivers B, and Flush delivers C. The new block is held even if this delivery failed.
    if (holding_) result = Deliver(heldStart_, heldEnd_, held_.data(), held_.size());
    const char* bytes = static_cast<const char*>(data);
    // Copies the bytes, so the held block does not depend on the caller's buffer; null data is
    // held as an empty block.
    held_.assign(bytes, bytes + (bytes != nullptr ? length : 0));
    heldStart_ = start;
    heldEnd_ = end;
    holding_ = true;
    return result;
}

std::int32_t PASSTHROUGHENCODER::PutSideData(std::int64_t start, std::int64_t end,
                                             ICodecSampleConfig* sideData) {
    if (output_ == nullptr) return KelixResult::kEncoderNotInitialised;
    // Side data is not delayed: with ownThread_ set, it reaches the callback before the block
    // given in the same Encode call.
    std::int32_t result =
        output_->OnSideData(mediaType_, static_cast<std::uint32_t>(index_), start, end, sideData);
    if (result < 0) output_->OnError(result);
    return result;
}

std::int32_t PASSTHROUGHENCODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                           std::uint64_t length) {
    return Pass(start, end, data, length);
}

std::int32_t PASSTHROUGHENCODER::Encode(std::int64_t start, std::int64_t end, const void* picture,
                                        std::uint64_t length, ICodecSampleConfig* sideData) {
    std::int32_t result = Pass(start, end, picture, length);
    if (result >= 0 && sideData != nullptr) result = PutSideData(start, end, sideData);
    return result;
}

void PASSTHROUGHENCODER::EndStream() {
    // Nobody receives this result, but Deliver still reports a failure through OnError, and the
    // end of stream follows regardless.
    if (holding_) Deliver(heldStart_, heldEnd_, held_.data(), held_.size());
    // Cleared so that another Flush does not repeat the block.
    holding_ = false;
    output_->OnEndOfStream(mediaType_, static_cast<std::uint32_t>(index_));
}

void PASSTHROUGHENCODER::FlushThread(void* self) {
    static_cast<PASSTHROUGHENCODER*>(self)->EndStream();
}

void PASSTHROUGHENCODER::Flush() {
    if (output_ == nullptr) return;
    // An earlier flush must finish before the thread object is reused.
    if (flushThread_.IsHeld()) flushThread_.Join();
    // If the thread cannot be started, the stream is ended on the caller's thread instead.
    if (!ownThread_ || !flushThread_.Begin(&FlushThread, this)) EndStream();
}

std::int32_t PASSTHROUGHENCODER::Configure(std::int32_t format, std::int32_t frameRate,
                                           ICodecVideoConfig* config) {
    format_ = format;
    frameRate_ = frameRate;
    // A null config keeps the stored one, while format and frame rate are replaced all the same.
    if (config != nullptr) video_.CopyFrom(config);
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::GetConfig(std::int32_t* format, std::int32_t* frameRate,
                                           ICodecVideoConfig* config) {
    if (format != nullptr) *format = format_;
    if (frameRate != nullptr) *frameRate = frameRate_;
    if (config != nullptr) config->CopyFrom(&video_);
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::Configure(std::int32_t format, ICodecAudioConfig* config) {
    format_ = format;
    // The copy can fail, and format_ has already changed by then.
    if (config != nullptr && !audio_.CopyFrom(config, nullptr))
        return KelixResult::kEncoderOutOfMemory;
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::GetConfig(std::int32_t* format, ICodecAudioConfig* config) {
    if (format != nullptr) *format = format_;
    if (config != nullptr && !config->CopyFrom(&audio_, nullptr))
        return KelixResult::kEncoderOutOfMemory;
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::Configure(std::int32_t format, ICodecSmpteConfig* config) {
    format_ = format;
    if (config != nullptr) smpte_.CopyFrom(config);
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::GetConfig(std::int32_t* format, ICodecSmpteConfig* config) {
    if (format != nullptr) *format = format_;
    if (config != nullptr) config->CopyFrom(&smpte_);
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::Configure(std::int32_t format) {
    // All Configure overloads share format_, so the last call wins.
    format_ = format;
    return KelixResult::kOk;
}

std::int32_t PASSTHROUGHENCODER::GetValue(std::int32_t* format) {
    if (format != nullptr) *format = format_;
    return KelixResult::kOk;
}

}  // namespace testplugins
