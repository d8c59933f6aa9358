/*
 * Circulates a fixed set of descriptors between two queues: a take removes one from free_,
 * QueuePicture fills it and puts it on pending_, and PutSideData matches it by time, passes its
 * values to the output and returns it to free_. Configure completes the aspect ratios and movie
 * dimensions before encoding. Initialise must come first and reopens the queues that Uninitialise
 * stops. The user data and the time offset are shared between the encoding and side-data threads
 * under sideLock_.
 */
#include "plugins/encoders/video_encoder.h"

#include "contract/attribute_set_interface.h"
#include "contract/sample_callback.h"
#include "plugins/encoders/encoder_results.h"

namespace {

// A 32-bit product as the configuration keeps it, without overflow in the
// arithmetic itself.
std::int32_t Product(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(a) * b);
}

// A negative result selects the fallback; a stored 0 counts as a value and is kept.
std::int32_t NumericOr(IKelixAttributeSet* parameters, const char* name, std::int32_t absent) {
    std::int32_t value = 0;
    return parameters->GetNumeric(name, &value) >= 0 ? value : absent;
}

}  // namespace

VIDEOENCODER::VIDEOENCODER() : KELIXENCODER(1), descriptors_(new USERDATASAMPLE[kDescriptors]) {
    // The queues hold bare pointers into the array that descriptors_ owns, so queueing a picture
    // allocates no descriptor.
    for (int i = 0; i < kDescriptors; ++i) free_.Push(&descriptors_[i]);
    free_.SetWaitLimit(waitLimit_);
}

VIDEOENCODER::~VIDEOENCODER() {
    // Named explicitly because a virtual call in a destructor cannot reach a derived override
    // anyway.
    VIDEOENCODER::Uninitialise();
}

void VIDEOENCODER::SetDescriptorWaitLimit(std::uint64_t milliseconds) {
    waitLimit_ = milliseconds;
    free_.SetWaitLimit(milliseconds);
}

std::int32_t VIDEOENCODER::Initialise(IKelixAttributeSet* parameters,
                                      ICodecSampleCallback* output) {
    if (videoInitialised_.load() || IsInitialised()) return KelixResult::kEncoderAlreadyInitialised;
    // The base goes first: if it refuses, the queues and settings here stay untouched.
    std::int32_t result = KELIXENCODER::Initialise(parameters, output);
    if (result < 0) return result;
    // Descriptors an earlier run left pending would carry its times and
    // values into this one.
    while (QXLibrary::QUEUENODE* left = pending_.Pop()) free_.Push(left);
    // Undoes the stop of an earlier Uninitialise; without it a take in the new run would give up
    // instead of waiting.
    pending_.ResetFlags();
    free_.ResetFlags();
    interlaceMode_ = NumericOr(parameters, "OUTPUTINTERLACEMODE", 4);
    fieldOrder_ = NumericOr(parameters, "OUTPUTFIELDORDER", 3);
    videoInitialised_.store(true);
    return KelixResult::kOk;
}

std::int32_t VIDEOENCODER::Uninitialise() {
    KELIXENCODER::Uninitialise();
    configured_.store(false);
    videoInitialised_.store(false);
    inputFormat_ = inputFrameRate_ = inputWidth_ = inputHeight_ = 0;
    outputFormat_ = outputFrameRate_ = outputWidth_ = outputHeight_ = 0;
    own_.Reset();
    {
        std::lock_guard<std::mutex> hold(sideLock_);
        userData_.Free();
        timeOffset_ = 0;
    }
    // A take waiting for a descriptor gives up.
    pending_.StopWaiting();
    free_.StopWaiting();
    return KelixResult::kOk;
}

std::int32_t VIDEOENCODER::Configure(std::int32_t format, std::int32_t frameRate,
                                     ICodecVideoConfig* config) {
    if (!videoInitialised_.load()) return KelixResult::kEncoderNotInitialised;
    if (configured_.load()) return KelixResult::kEncoderAlreadyInitialised;
    std::int32_t result = ApplyConfiguration(config);
    if (result < 0) {
        // Drops the partly applied configuration so that a retry starts from an empty one.
        own_.Reset();
        return result;
    }
    inputFormat_ = format;
    inputFrameRate_ = outputFrameRate_ = frameRate;
    outputFormat_ = 0;
    configured_.store(true);
    return KelixResult::kOk;
}

std::int32_t VIDEOENCODER::ApplyConfiguration(ICodecVideoConfig* config) {
    own_.CopyFrom(config);
    std::int32_t w = 0, h = 0;
    if (config == nullptr || !own_.GetDimensions(w, h))
        return KelixResult::kEncoderBadVideoDimensions;
    std::int32_t movieW = 0, movieH = 0, px = 0, py = 0, ix = 0, iy = 0;
    const bool movie = own_.GetMovieDimensions(movieW, movieH);
    bool pixel = own_.GetPixelAspect(px, py);
    bool image = own_.GetImageAspect(ix, iy);
    if (!pixel && image) {
        // Pixel aspect is image aspect times height over width.
        px = Product(ix, h);
        py = Product(iy, w);
        pixel = true;
    } else if (pixel && !image) {
        // The reverse: 4:3 pixels at 720x576 give 2880:1728. Both products use the ratio as given,
        // before it is normalised.
        ix = Product(px, w);
        iy = Product(py, h);
        image = true;
    }
    if (pixel) {
        NormaliseAspect(px, py);
        own_.SetPixelAspect(px, py);
    }
    if (image) {
        NormaliseAspect(ix, iy);
        own_.SetImageAspect(ix, iy);
    }
    if (!movie) {
        // A pixel aspect with a zero height term says nothing about the width.
        const bool widen = pixel && py > 0;
        // Multiplies in 64 bits and divides last, so the product cannot overflow and only the
        // final fraction is cut off.
        own_.SetMovieDimensions(
            widen ? static_cast<std::int32_t>(static_cast<std::int64_t>(w) * px / py) : w, h);
    }
    inputWidth_ = outputWidth_ = w;
    inputHeight_ = outputHeight_ = h;
    return KelixResult::kOk;
}

std::int32_t VIDEOENCODER::GetConfig(std::int32_t* format, std::int32_t* frameRate,
                                     ICodecVideoConfig* config) {
    if (!configured_.load()) return KelixResult::kEncoderNotInitialised;
    if (format != nullptr) *format = outputFormat_;
    if (frameRate != nullptr) *frameRate = outputFrameRate_;
    if (config != nullptr) config->CopyFrom(&own_);
    return KelixResult::kOk;
}

std::int32_t VIDEOENCODER::TakeDescriptor(USERDATASAMPLE** descriptor) {
    QXLibrary::QUEUENODE* node = free_.PopWait();
    *descriptor = static_cast<USERDATASAMPLE*>(node);
    return node != nullptr ? KelixResult::kOk : KelixResult::kEncoderOutOfMemory;
}

std::int32_t VIDEOENCODER::QueuePicture(USERDATASAMPLE* descriptor, ICodecSampleConfig* sideData,
                                        std::int64_t start, std::int64_t end) {
    // The descriptor may still carry the values of the picture it served before.
    descriptor->Reset();
    if (sideData != nullptr && !descriptor->CopyFrom(sideData)) {
        free_.Push(descriptor);
        return KelixResult::kEncoderOutOfMemory;
    }
    descriptor->start = start;
    descriptor->end = end;
    // Comes last: once pending, the side-data thread may take the descriptor, so its values and
    // times must be complete.
    pending_.Push(descriptor);
    return KelixResult::kOk;
}

USERDATASAMPLE* VIDEOENCODER::MatchPending(std::int64_t start) {
    // Descriptors passed over do not return to pending_, so a side-data time that fits none
    // empties the whole queue.
    while (QXLibrary::QUEUENODE* node = pending_.Pop()) {
        auto* descriptor = static_cast<USERDATASAMPLE*>(node);
        {
            std::lock_guard<std::mutex> hold(sideLock_);
            const std::int64_t expected = descriptor->start + timeOffset_;
            if (start >= expected - kMatchWindow && start <= expected + kMatchWindow) {
                // The offset follows the library's drift. A picture at 400000 matched by 400006
                // sets it to 6, and the next one at 800000 is then expected at 800006, give or
                // take 10.
                timeOffset_ = start - descriptor->start;
                return descriptor;
            }
        }
        // Not this picture's: its side values are dropped, the descriptor is not.
        free_.Push(descriptor);
    }
    return nullptr;
}

std::int32_t VIDEOENCODER::PutSideData(std::int64_t start, std::int64_t end,
                                       ICodecSampleConfig* sideData) {
    // Merging happens in a copy, so the caller's object keeps its own values.
    SAMPLECONFIG::SAMPLECONFIG working;
    if (sideData != nullptr && !working.CopyFrom(sideData))
        return Report(KelixResult::kEncoderOutOfMemory);
    USERDATASAMPLE* matched = MatchPending(start);
    const void* userData = nullptr;
    std::uint64_t userLength = 0;
    if (matched != nullptr) {
        if (!matched->GetSampleUserData(userData, userLength)) userLength = 0;
        working.MergeFrom(matched);
    }
    std::int32_t result = KelixResult::kEncoderNotInitialised;
    if (!IsInitialised()) {
        Report(result);
    } else {
        result = Report(Output()->OnSideData(MediaType(), static_cast<std::uint32_t>(GetIndex()),
                                             start, end, &working));
        if (result >= 0) {
            bool kept = false;
            {
                std::lock_guard<std::mutex> hold(sideLock_);
                // Zero length empties the buffer, so a picture without user data does not repeat
                // the bytes of the one before.
                kept = userData_.Assign(userLength > 0 ? userData : nullptr, userLength);
            }
            if (!kept) result = Report(KelixResult::kEncoderOutOfMemory);
        }
    }
    // Given back only now, on the failure paths too: userData may point into the descriptor, and
    // once free it can be reset for another picture.
    if (matched != nullptr) free_.Push(matched);
    return result;
}

std::string VIDEOENCODER::PendingUserData() {
    // Copies under the lock because a later side-data step may replace the block. Reading does not
    // empty the buffer.
    std::lock_guard<std::mutex> hold(sideLock_);
    return std::string(reinterpret_cast<const char*>(userData_.Data()), userData_.Length());
}
