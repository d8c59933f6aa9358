/*
 * Pairs each video sample with the timecode and ancillary samples of the same start time and hands
 * the set to the output callback, rewriting H.264 frames that need metadata. PutVideo, PutTimecode
 * and PutAnc fill three queues; if the first video sample calls for decoding, the decoder's
 * callbacks OnSample and OnEndOfStream drive the output, otherwise PutVideo does, and both ways
 * meet in EmitPending. A timecode or ancillary sample has to be queued before its video sample is
 * emitted, or it misses its frame. The expected order is Open, the Put calls, Flush, then Close,
 * which waits for the end of stream that Flush counted. The first failure is latched, and from
 * then on samples are given back instead of sent.
 */
#include "jobengine/mud_video_handler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "contract/attribute_set_interface.h"
#include "contract/job_results.h"
#include "contract/typed_creation.h"
#include "contract/video_decoder.h"
#include "framework/media/zel_metadata.h"
#include "jobengine/mud_source.h"
#include "jobengine/scc_source.h"

namespace {

// The row order is the frame-rate code minus one, as RateOf relies on it. In each row timecodeRate
// times (bytes608 + bytes708) comes to 1200: 25 * (4 + 44), 30 * (4 + 36), 24 * (4 + 46), 50 * (2
// + 22) and 60 * (2 + 18). A new row should keep that sum.
constexpr MUDVIDEOHANDLER::Rate kRates[] = {
    {false, 3, 25, 4, 44},  // 1: 25
    {true, 4, 30, 4, 36},   // 2: 29.97
    {false, 5, 30, 4, 36},  // 3: 30
    {true, 1, 24, 4, 46},   // 4: 23.976
    {false, 2, 24, 4, 46},  // 5: 24
    {false, 6, 50, 2, 22},  // 6: 50
    {true, 7, 60, 2, 18},   // 7: 59.94
    {false, 8, 60, 2, 18},  // 8: 60
};

// Takes the pointer by reference so that it becomes null as the reference is dropped; a second
// reset then releases nothing twice.
template <typename T>
void ReleaseHeld(T*& held) {
    if (held != nullptr) held->Release();
    held = nullptr;
}

// Bytes 01 02 03 04 give 0x01020304. Each byte is widened to unsigned before its shift, since a
// promoted int would have a byte of 0x80 or more shifted into its sign bit.
std::uint32_t BigEndian(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

const std::uint8_t* Bytes(const BYTEARRAY& array) {
    return reinterpret_cast<const std::uint8_t*>(array.Data());
}

bool AssignBytes(BYTEARRAY& array, const std::uint8_t* bytes, std::size_t count) {
    return array.Assign(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

// Queue.

void MUDVIDEOHANDLER::SampleQueue::Push(KELIX::TYPEDSAMPLE* sample) {
    if (sample == nullptr) return;
    // tail_ points at the link to be filled next: head_ itself when the queue is empty, otherwise
    // the next field of the last sample. One store through it therefore serves both cases.
    condition_.Lock();
    sample->next = nullptr;
    *tail_ = sample;
    tail_ = &sample->next;
    condition_.Pulse();
    condition_.Unlock();
}

void MUDVIDEOHANDLER::SampleQueue::PushFront(KELIX::TYPEDSAMPLE* sample) {
    if (sample == nullptr) return;
    condition_.Lock();
    sample->next = head_;
    // In an empty queue tail_ still points at head_; it has to move to the new sample's link, or
    // the next Push would overwrite head_ and lose this sample.
    if (head_ == nullptr) tail_ = &sample->next;
    head_ = sample;
    condition_.Pulse();
    condition_.Unlock();
}

bool MUDVIDEOHANDLER::SampleQueue::Contains(std::int64_t start) {
    // Looks at the whole queue, because samples need not be in ascending order of start. After the
    // unlock node is just compared with null, not followed, as another thread may have taken the
    // sample by then.
    condition_.Lock();
    const QXLibrary::QUEUENODE* node = head_;
    while (node != nullptr && static_cast<const KELIX::TYPEDSAMPLE*>(node)->body.start != start)
        node = node->next;
    condition_.Unlock();
    return node != nullptr;
}

KELIX::TYPEDSAMPLE* MUDVIDEOHANDLER::SampleQueue::Pop() {
    condition_.Lock();
    QXLibrary::QUEUENODE* node = head_;
    if (node != nullptr) {
        head_ = node->next;
        // The last sample left, so tail_ must return to head_; otherwise it would point into a
        // sample that the caller now owns and may free.
        if (head_ == nullptr) tail_ = &head_;
        node->next = nullptr;
        condition_.Pulse();
    }
    condition_.Unlock();
    return static_cast<KELIX::TYPEDSAMPLE*>(node);
}

// Life cycle.

const MUDVIDEOHANDLER::Rate* MUDVIDEOHANDLER::RateOf(std::int32_t frameRate) {
    // Codes start at 1, so code 4 reads index 3, the 23.976 row. Callers must handle null:
    // OpenLocked accepts an unknown rate as long as there are no captions.
    if (frameRate < 1 || frameRate > 8) return nullptr;
    return &kRates[frameRate - 1];
}

MUDVIDEOHANDLER* MUDVIDEOHANDLER::Create() {
    return new (std::nothrow) MUDVIDEOHANDLER();
}

MUDVIDEOHANDLER::MUDVIDEOHANDLER() {
    // The handler listens to its own parser base, which is how Parse in PutAnc comes back to
    // OnLine, OnCaptionData and OnPayload.
    AddListener(this);
    timecode_ = TK::Timecode::Create();
    ResetLocked();
}

MUDVIDEOHANDLER::~MUDVIDEOHANDLER() {
    // The decoder was given this object as its callback, so it has to be shut down by the reset
    // before the members go.
    QXLibrary::CriticalSectionGuard hold(lock_);
    ResetLocked();
}

void MUDVIDEOHANDLER::Reset() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    ResetLocked();
}

// Brings the handler back to the closed state; the caller holds lock_, except in the constructor,
// where no other thread knows the object yet. It also cleans up after an Open that failed half
// way, so each step must cope with fields that were not set.
void MUDVIDEOHANDLER::ResetLocked() {
    // A decoder thread waiting in ProcessFrame gives up first; the decoder
    // then stops before the state its thread reads goes.
    resetting_ = true;
    // resetting_ is set before the pulses, so a waiter that they wake sees the flag and leaves its
    // loop instead of waiting again.
    configured_.Pulse();
    endOfStream_.Pulse();
    if (decoder_ != nullptr) {
        decoder_->Uninitialise();
        ReleaseHeld(decoder_);
    }
    SMPTE436Parser::Reset(0);
    ResetPackets();
    ClearError();
    // The queues are emptied while pool_ is still held: GiveBack returns samples to the pool and
    // deletes them when there is none.
    DrainQueues();
    ReleaseHeld(parameters_);
    ReleaseHeld(output_);
    ReleaseHeld(pool_);
    ReleaseHeld(captions_);
    passThrough_ = false;
    deliver_ = false;
    outputBuffer_ = {};
    seiBuffer_ = {};
    normalised_ = {};
    fifo_.Clear();
    captionsEnabled_ = false;
    cdpRate_ = 0;
    bytes608_ = bytes708_ = 0;
    codecType_ = frameRate_ = 0;
    input_.Reset();
    outputConfig_.Reset();
    outputType_ = 0;
    lumaWidth_ = lumaHeight_ = chromaWidth_ = chromaHeight_ = 0;
    std::fill(std::begin(offsets_), std::end(offsets_), 0);
    SHOTCHANGESUPPORT::Reset();
    fractional_ = false;
    timecodeRate_ = 0;
    frameCounter_ = 0;
    timecodeValid_ = false;
    // Adding the negated value brings the counter to 0, for instance 1 + -1, so ends of stream
    // still owed by the old decoder do not hold up the next Close.
    endOfStream_.Add(-endOfStream_.Value());
    endOfStream_.Pulse();
    firstSample_ = true;
    decode_ = false;
    // Makes ReadDecoderFormat ask the next decoder for its format instead of keeping the old plane
    // sizes.
    configured_.Set(0);
    generate_ = false;
    errorLatched_ = false;
    latchedCode_ = 0;
    ancBytes_.clear();
    ancLine_ = false;
    open_ = false;
    // Cleared near the end, after the decoder is gone and the state is back to its defaults.
    resetting_ = false;
    dropping_ = false;
}

std::int32_t MUDVIDEOHANDLER::Open(IKelixAttributeSet* parameters, ICodecSampleCallback* output,
                                   std::int32_t codecType, std::int32_t frameRate,
                                   const ICodecVideoConfig* input, MUDSOURCE* pool,
                                   SCCSOURCE* captions, std::int32_t processingMode,
                                   bool deliverDecoded) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (open_) ResetLocked();
    const std::int32_t result = OpenLocked(parameters, output, codecType, frameRate, input, pool,
                                           captions, processingMode, deliverDecoded);
    // open_ is set as the last step of OpenLocked, so false here means that some step failed. The
    // reset then drops the references taken so far, and result keeps the reason.
    if (!open_) ResetLocked();
    return result;
}

std::int32_t MUDVIDEOHANDLER::OpenLocked(IKelixAttributeSet* parameters,
                                         ICodecSampleCallback* output, std::int32_t codecType,
                                         std::int32_t frameRate, const ICodecVideoConfig* input,
                                         MUDSOURCE* pool, SCCSOURCE* captions,
                                         std::int32_t processingMode, bool deliverDecoded) {
    // Checked before the first AddRef, so a refused call has taken no references.
    if (parameters == nullptr || output == nullptr || pool == nullptr)
        return KelixResult::kRemuxInternal;
    parameters->AddRef();
    parameters_ = parameters;
    output->AddRef();
    output_ = output;
    pool->AddRef();
    pool_ = pool;
    if (captions != nullptr) {
        captions->AddRef();
        captions_ = captions;
    }
    std::int32_t seconds = 0;
    if (parameters_->GetNumeric(kWaitParameter, &seconds) < 0 || seconds <= 0)
        seconds = kDefaultWaitSeconds;
    // Widened to 64 bits before the multiplication; in 32 bits a limit above 2147483 seconds would
    // overflow.
    waitLimit_ = std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000);
    // Only kModeDisabled turns the metadata work off; the other modes are treated alike here.
    passThrough_ = processingMode == kModeDisabled;
    deliver_ = deliverDecoded;
    codecType_ = codecType;
    frameRate_ = frameRate;
    if (input != nullptr) input_.CopyFrom(input);
    // A decoder is created if pictures are to be delivered or metadata may have to be generated.
    // Whether it is really fed is decided in PutVideo, at the first sample.
    if (codecType == kH264 && (deliverDecoded || processingMode != kModeDisabled)) {
        const std::int32_t created = CreateDecoder(codecType, frameRate);
        if (created < 0) return created;
    }
    const Rate* rate = RateOf(frameRate);
    // Caption packets are sized from the rate row, so captions without a row are refused. Without
    // captions an unknown rate is accepted, and there is just no counted timecode.
    if (captions_ != nullptr && rate == nullptr) return KelixResult::kRemuxCaptionFrameRate;
    if (rate != nullptr) {
        captionsEnabled_ = captions_ != nullptr;
        cdpRate_ = rate->cdpRate;
        bytes608_ = rate->bytes608;
        bytes708_ = rate->bytes708;
        fractional_ = rate->fractional;
        timecodeRate_ = rate->timecodeRate;
    }
    // The 25 is a placeholder for an unknown rate; timecodeValid_ is then false and EmitFrame does
    // not read the counter.
    timecode_.SetRate(timecodeRate_ != 0 ? timecodeRate_ : 25, fractional_);
    timecode_.SetFrame(0);
    timecodeValid_ = timecodeRate_ != 0;
    open_ = true;
    return 0;
}

std::int32_t MUDVIDEOHANDLER::CreateDecoder(std::int32_t codecType, std::int32_t frameRate) {
    auto* decoder = FabricateObjectById<IKelixVideoDecoder>(KelixObjectId::kH264Decoder);
    if (decoder == nullptr) return KelixResult::kFactoryH264Decoder;
    decoder->SetIndex(0);
    decoder->AddRef();
    // Stored before Initialise, so that if a later step fails the reset in Open finds the decoder,
    // uninitialises it and releases it.
    decoder_ = decoder;
    std::int32_t result = decoder_->Initialise(parameters_, this);
    if (result < 0) return result;
    result = decoder_->Configure(codecType, frameRate, &input_, &input_);
    return result < 0 ? result : 0;
}

// Input.

std::int32_t MUDVIDEOHANDLER::PutTimecode(KELIX::TYPEDSAMPLE* sample) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    // Push ignores a null sample, so null is accepted here and returns 0, unlike in PutVideo and
    // PutAnc.
    timecodes_.Push(sample);
    return 0;
}

// Rewrites the payload with normalised start codes by way of normalised_. Running out of memory
// comes back as a result code, on which PutVideo gives the sample back.
std::int32_t MUDVIDEOHANDLER::NormaliseVideo(KELIX::TYPEDSAMPLE* sample) {
    BYTEARRAY& payload = sample->body.payload;
    try {
        NormaliseStartCodes(Bytes(payload), static_cast<std::uint32_t>(payload.Count()),
                            &normalised_);
    } catch (const std::bad_alloc&) {
        return KelixResult::kRemuxOutOfMemory;
    }
    // An equal size is taken to mean that nothing was rewritten, which spares copying the frame
    // back.
    if (normalised_.size() == payload.Count()) return 0;
    return AssignBytes(payload, normalised_.data(), normalised_.size())
               ? 0
               : KelixResult::kRemuxOutOfMemory;
}

std::int32_t MUDVIDEOHANDLER::PutVideo(KELIX::TYPEDSAMPLE* sample) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    if (sample == nullptr) return KelixResult::kRemuxInternal;
    if (codecType_ == kH264) {
        // Done before the SEI search and the decoder see the payload, so both work on the same
        // bytes as ProcessH264 does later.
        const std::int32_t normalised = NormaliseVideo(sample);
        if (normalised < 0) {
            GiveBack(sample);
            return normalised;
        }
    }
    const BYTEARRAY& payload = sample->body.payload;
    // Decided once per Open, from the first sample: outside pass-through, frames are decoded if
    // pictures are to be delivered or if this sample has no user data message. ProcessH264 makes
    // the same test on its first frame, so generate_ comes with a decoder that is being fed.
    if (firstSample_ && !passThrough_) {
        UserDataSei found;
        decode_ =
            decoder_ != nullptr &&
            (deliver_ ||
             !FindUserDataSei(Bytes(payload), static_cast<std::uint32_t>(payload.Count()), &found));
    }
    firstSample_ = false;
    const std::int64_t start = sample->body.start, end = sample->body.end;
    // Without decoding, the sample just queued is matched by its own start and goes out within
    // this call, with no picture.
    if (!decode_) {
        pending_.Push(sample);
        return ProcessFrame(1, 0, start, end, nullptr, 0);
    }
    // The decoder may deliver the picture before PutSample returns: the
    // bytes it reads stay with the sample, which waits in the queue.
    std::int32_t result = 0;
    {
        // PopPending takes the same lock. Without it the decoder thread could pop the sample and
        // give it back while PutSample is still reading its payload.
        QXLibrary::CriticalSectionGuard feeding(feedLock_);
        pending_.Push(sample);
        result = decoder_->PutSample(start, end, payload.Data(), payload.Count());
    }
    if (result < 0) return result;
    return ReadDecoderFormat();
}

// Called from PutVideo and, by way of AwaitFormat, from the thread emitting frames. The lock lets
// one caller do the work, and the other then finds configured_ at 1 and returns.
std::int32_t MUDVIDEOHANDLER::ReadDecoderFormat() {
    QXLibrary::CriticalSectionGuard hold(formatLock_);
    if (configured_.Equals(1)) return 0;
    std::int32_t type = 0, rate = 0;
    VIDEOCONFIG config;
    const std::int32_t result = decoder_->GetConfig(&type, &rate, &config);
    if (result < 0) return result;
    // Type 0: the decoder has not seen a picture yet; asked again later.
    if (type == 0) return 0;
    std::int32_t width = 0, height = 0;
    if (type != kYuv420 || !config.GetDimensions(width, height) || width <= 0 || height <= 0)
        return KelixResult::kRemuxInternal;
    outputType_ = type;
    outputConfig_.CopyFrom(&config);
    lumaWidth_ = static_cast<std::uint32_t>(width);
    lumaHeight_ = static_cast<std::uint32_t>(height);
    chromaWidth_ = lumaWidth_ / 2;
    chromaHeight_ = lumaHeight_ / 2;
    const std::int32_t configured =
        SHOTCHANGESUPPORT::Configure(lumaWidth_, lumaHeight_, chromaWidth_, chromaHeight_);
    if (configured < 0) return configured;
    // Byte offsets of the three planes, stored one after another. For 1920 x 1080 the luma plane
    // has 2073600 bytes and each 960 x 540 chroma plane 518400, so the offsets are 0, 2073600 and
    // 2592000.
    offsets_[0] = 0;
    offsets_[1] = std::uint64_t{lumaWidth_} * lumaHeight_;
    offsets_[2] = offsets_[1] + std::uint64_t{chromaWidth_} * chromaHeight_;
    // Set last: whoever sees 1 may use the sizes and offsets without taking formatLock_.
    configured_.Set(1);
    return 0;
}

// Replaces the payload with a serialised list holding one kCaptionTag item, the form in which
// EmitFrame passes it on as extra data. A sample that yields no caption bytes is given back, and
// that is not an error.
std::int32_t MUDVIDEOHANDLER::PutAnc(KELIX::TYPEDSAMPLE* sample) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    if (sample == nullptr) return KelixResult::kRemuxInternal;
    ancBytes_.clear();
    ancLine_ = false;
    BYTEARRAY& payload = sample->body.payload;
    // Parse calls the listener methods below before it returns; they set ancLine_ and collect into
    // ancBytes_, which is why both were cleared first.
    Parse(Bytes(payload), static_cast<std::uint32_t>(payload.Count()));
    if (ancLine_ && !ancBytes_.empty()) {
        BLIPLIST* list = BLIPLIST::Create();
        bool kept = list != nullptr &&
                    list->AppendItem(kCaptionTag, static_cast<std::uint32_t>(ancBytes_.size()),
                                     ancBytes_.data());
        const std::uint8_t* flat = kept ? BLIPLIST::Serialize(&list) : nullptr;
        kept = flat != nullptr && AssignBytes(payload, flat, BLIPLIST::GetSerializedSize(list));
        // Released after the payload has been assigned, because flat came from this list.
        BLIPLIST::Release(&list);
        if (kept) {
            ancs_.Push(sample);
            return 0;
        }
    }
    GiveBack(sample);
    return 0;
}

void MUDVIDEOHANDLER::OnLine(std::uint64_t, std::uint16_t line, std::uint8_t, std::uint8_t coding,
                             std::uint16_t, std::uint32_t, std::uint32_t) {
    ancLine_ = line == 9 && coding == 4;
}

void MUDVIDEOHANDLER::OnCaptionData(std::uint64_t, std::uint8_t, std::uint8_t,
                                    const std::uint8_t* data, std::uint32_t length) {
    if (ancLine_) ancBytes_.insert(ancBytes_.end(), data, data + length);
}

// Payloads that still hold packets take a second step: ParsePackets splits them and hands the
// contents to OnPacketData, which adds to the same buffer as OnCaptionData.
void MUDVIDEOHANDLER::OnPayload(std::uint64_t offset, const std::uint8_t* data,
                                std::uint32_t length) {
    if (ancLine_) ParsePackets(offset, data, length);
}

void MUDVIDEOHANDLER::OnPacketData(std::uint64_t, const std::uint8_t* data, std::uint32_t length) {
    ancBytes_.insert(ancBytes_.end(), data, data + length);
}

void MUDVIDEOHANDLER::Flush() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    if (!open_ || !decode_ || decoder_ == nullptr || dropping_) return;
    // Counted before the decoder is asked, since OnEndOfStream may run before decoder_->Flush
    // returns and has to find the 1 that it takes off.
    endOfStream_.Add(1);
    decoder_->Flush();
}

// Does not take lock_, because Close may be holding it while it waits. The flag is set before the
// pulses so that both kinds of waiter, in WaitFor and in AwaitFormat, find it when they wake.
void MUDVIDEOHANDLER::Drop() {
    dropping_ = true;
    endOfStream_.Pulse();
    configured_.Pulse();
}

std::int32_t MUDVIDEOHANDLER::Close() {
    QXLibrary::CriticalSectionGuard hold(lock_);
    // Dropped: the reset below ends the decoder and lets go of what it still holds.
    const bool ended = dropping_ || WaitFor(endOfStream_, 0);
    // What went wrong while the last pictures came out (or a decoder that
    // never reported its end) outlives the reset: returned and latched again.
    std::int32_t code = TakeError();
    ResetLocked();
    // A recorded error takes precedence over the expired wait, as it says more about the cause.
    if (!ended && code >= 0) code = KelixResult::kRemuxInternal;
    if (code >= 0) return 0;
    // ResetLocked cleared the error, so it is set again for a caller that asks for it after Close.
    SetError(code);
    return code;
}

// A pulse says only that something changed, so the value is tested again after each one. The
// deadline is fixed at the start, so repeated pulses do not extend the wait. The value is tested
// before the flags: if it is already reached, the answer is true even after Drop.
bool MUDVIDEOHANDLER::WaitFor(QXLibrary::CONDITION& condition, std::int32_t value) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    while (!condition.Equals(value)) {
        if (resetting_ || dropping_ || std::chrono::steady_clock::now() >= deadline) return false;
        condition.Lock();
        condition.WaitStep();
        condition.Unlock();
    }
    return true;
}

// The decoder's callback.

std::int32_t MUDVIDEOHANDLER::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                       std::int64_t end, const void* data, std::uint64_t length) {
    if (!open_) return KelixResult::kRemuxNotInitialised;
    // A dropped job's pictures go nowhere: their samples are given back at the reset.
    if (type != KelixTrackKind::kVideo || dropping_) return 0;
    return ProcessFrame(type, index, start, end, data, length);
}

void MUDVIDEOHANDLER::OnEndOfStream(std::uint32_t, std::uint32_t) {
    // Samples whose pictures never came (a picture the decoder dropped) still
    // go out, without statistics.
    if (open_ && !errorLatched_ && !dropping_) Finish(EmitPending(0, 0, nullptr, 0, true));
    // Done last and whatever happened before: Close waits for 0 and then resets, so an earlier
    // decrement could take the queues away under EmitPending, and a missing one would cost the
    // full wait limit.
    endOfStream_.Decrement();
}

std::int32_t MUDVIDEOHANDLER::OnSideData(std::uint32_t, std::uint32_t, std::int64_t, std::int64_t,
                                         ICodecSampleConfig*) {
    QXLibrary::CriticalSectionGuard hold(lock_);
    return 0;
}

// Records the code without latching it, so frames keep flowing; Close picks it up through
// TakeError.
void MUDVIDEOHANDLER::OnError(std::int32_t code) {
    SetError(code);
}

// Frames.

void MUDVIDEOHANDLER::GiveBack(KELIX::TYPEDSAMPLE* sample) {
    if (sample == nullptr) return;
    if (pool_ != nullptr) {
        pool_->ReturnSample(sample);
    } else {
        sample->body.payload.Clear();
        delete sample;
    }
}

void MUDVIDEOHANDLER::DrainQueues() {
    for (SampleQueue* queue : {&pending_, &timecodes_, &ancs_}) {
        while (KELIX::TYPEDSAMPLE* sample = queue->Pop()) GiveBack(sample);
    }
}

KELIX::TYPEDSAMPLE* MUDVIDEOHANDLER::PopPending() {
    QXLibrary::CriticalSectionGuard feeding(feedLock_);
    return pending_.Pop();
}

// Relies on the queue being in ascending order and on being asked in that order. With 0, 40 and 80
// queued, a request for 40 gives back 0 and returns 40. A request for 60 gives back 0 and 40, puts
// 80 back in front and returns null.
KELIX::TYPEDSAMPLE* MUDVIDEOHANDLER::TakeQueued(SampleQueue& queue, std::int64_t start) {
    while (KELIX::TYPEDSAMPLE* sample = queue.Pop()) {
        if (sample->body.start == start) return sample;
        if (sample->body.start > start) {
            queue.PushFront(sample);
            return nullptr;
        }
        GiveBack(sample);
    }
    return nullptr;
}

// The call that fails first returns 0, not the error. The code is reported by later ProcessFrame
// calls through latchedCode_ and by Close through SetError.
std::int32_t MUDVIDEOHANDLER::Finish(std::int32_t result) {
    bool latchedNow = false;
    if (result < 0 && !errorLatched_) {
        errorLatched_ = true;
        latchedCode_ = result;
        latchedNow = true;
    }
    if (result < 0) SetError(result);
    if (errorLatched_) DrainQueues();
    return latchedNow ? 0 : result;
}

std::int32_t MUDVIDEOHANDLER::ProcessFrame(std::uint32_t type, std::uint32_t index,
                                           std::int64_t start, std::int64_t end,
                                           const void* picture, std::uint64_t length) {
    if (type != KelixTrackKind::kVideo || index != 0) return Finish(KelixResult::kRemuxInternal);
    if (errorLatched_) {
        // Also gives back the sample that PutVideo has just queued, so nothing piles up after a
        // failure.
        DrainQueues();
        return latchedCode_;
    }
    return Finish(EmitPending(start, end, picture, length, false));
}

std::int32_t MUDVIDEOHANDLER::EmitPending(std::int64_t start, std::int64_t end, const void* picture,
                                          std::uint64_t length, bool all) {
    // A reordering decoder delivers pictures in another order than their
    // samples came in: a picture whose sample went out already changes
    // nothing, rather than sending the samples still waiting for their own
    // pictures out without them.
    if (!all && !IsPending(start)) return 0;
    std::int32_t result = 0;
    // With 0, 40 and 80 pending, a picture for 40 sends 0 without a picture, then 40 with it, and
    // leaves 80. With all set, last stays false and the loop runs until the queue is empty. After
    // a failure the rest stays queued for Finish to drain.
    while (KELIX::TYPEDSAMPLE* video = PopPending()) {
        const bool last = !all && video->body.start == start;
        result = EmitFrame(video, start, end, last ? picture : nullptr, last ? length : 0);
        if (last || result < 0) break;
    }
    return result;
}

bool MUDVIDEOHANDLER::IsPending(std::int64_t start) {
    QXLibrary::CriticalSectionGuard feeding(feedLock_);
    return pending_.Contains(start);
}

// Sends one frame and ends the handler's ownership of its samples, on success and on failure
// alike. The timecode is chosen in rising order of precedence: the counter, a 4-byte timecode
// sample, then the one inside the frame's own message, which ProcessH264 may put in.
std::int32_t MUDVIDEOHANDLER::EmitFrame(KELIX::TYPEDSAMPLE* video, std::int64_t start,
                                        std::int64_t end, const void* picture,
                                        std::uint64_t length) {
    const std::int64_t frameStart = video->body.start, frameEnd = video->body.end;
    KELIX::TYPEDSAMPLE* timecodeSample = TakeQueued(timecodes_, frameStart);
    KELIX::TYPEDSAMPLE* ancSample = TakeQueued(ancs_, frameStart);
    METADATASAMPLE metadata;
    BLIPLIST* extras = BLIPLIST::Create();

    if (timecodeValid_) {
        timecode_.GetBcdHmsf(scratch_);
    } else {
        const std::uint8_t invalid[4] = {0x25, 0, 0, 0};
        std::memcpy(scratch_, invalid, sizeof scratch_);
    }
    const std::uint8_t* timecode = scratch_;
    if (timecodeSample != nullptr && timecodeSample->body.payload.Count() == 4)
        timecode = Bytes(timecodeSample->body.payload);
    const std::uint8_t* extra = nullptr;
    std::uint64_t extraLength = 0;
    if (ancSample != nullptr) {
        extra = Bytes(ancSample->body.payload);
        extraLength = ancSample->body.payload.Count();
    }
    SAMPLECONFIG::SAMPLECONFIG& config = metadata.GetSampleConfig();
    std::int64_t value = 0;
    if (video->body.valueA.Get(value)) config.SetSampleTime2(value);
    bool flag = false;
    if (video->body.flag.Get(flag)) config.SetSampleFlag2(flag);

    const std::uint8_t* videoBytes = Bytes(video->body.payload);
    std::uint64_t videoLength = video->body.payload.Count();
    std::int32_t result = 0;
    if (codecType_ == kH264 && !passThrough_) {
        const bool carried = picture != nullptr && length != 0;
        ProcessH264(video, metadata, extras, timecode, picture, length, carried, videoBytes,
                    videoLength, result);
        // If caption items were built, the list replaces the ancillary sample's bytes as extra
        // data; the two are not merged.
        if (extras != nullptr && extras->ItemCount() != 0) {
            const std::uint8_t* flat = BLIPLIST::Serialize(&extras);
            if (flat != nullptr) {
                extra = flat;
                extraLength = BLIPLIST::GetSerializedSize(extras);
            }
        }
    }
    if (result >= 0) {
        // The call in the argument is made in any case, so a failing output does not keep the
        // later samples of the frame from being sent; the first negative result is the one kept.
        auto first = [&result](std::int32_t r) {
            if (result >= 0) result = r;
        };
        // The picture goes out with the times the decoder gave, while the four samples below use
        // those of the video sample.
        if (deliver_ && picture != nullptr && length != 0)
            first(output_->OnRawSample(KelixTrackKind::kVideo, 0, start, end, picture, length,
                                       RawSampleArgument(&config)));
        first(output_->OnSideData(KelixTrackKind::kVideo, 0, frameStart, frameEnd, &config));
        first(output_->OnSample(KelixTrackKind::kVideo, 0, frameStart, frameEnd, videoBytes,
                                videoLength));
        first(output_->OnSample(KelixTrackKind::kTimecode, 0, frameStart, frameEnd, timecode, 4));
        first(
            output_->OnSample(KelixTrackKind::kExtra, 0, frameStart, frameEnd, extra, extraLength));
    }
    // The list and the samples are let go after the callbacks, because extra, timecode and
    // videoBytes may point into them.
    BLIPLIST::Release(&extras);
    GiveBack(video);
    GiveBack(timecodeSample);
    GiveBack(ancSample);
    // Advances for each frame, even one whose timecode came from elsewhere, so that the counter
    // stays in step with the frames.
    if (timecodeValid_) timecode_.Increment();
    ++frameCounter_;
    return result;
}

// Leaves videoBytes and videoLength on the sample's own payload unless a new SEI was built and
// inserted, so a failed encode or lack of memory still sends the frame as it came.
void MUDVIDEOHANDLER::ProcessH264(KELIX::TYPEDSAMPLE* video, METADATASAMPLE& metadata,
                                  BLIPLIST*& extras, const std::uint8_t*& timecode,
                                  const void* picture, std::uint64_t length, bool carried,
                                  const std::uint8_t*& videoBytes, std::uint64_t& videoLength,
                                  std::int32_t& result) {
    const std::uint8_t* data = Bytes(video->body.payload);
    const auto size = static_cast<std::uint32_t>(video->body.payload.Count());
    UserDataSei found;
    const bool hasMessage = FindUserDataSei(data, size, &found);
    // Decided on the first frame and kept until the reset; a message turning up in a later frame
    // does not switch generation off.
    if (frameCounter_ == 0 && !hasMessage) generate_ = true;
    if (generate_) {
        metadata.SetFrameNumber(frameCounter_);
        metadata.SetNibbleValue(0);
        metadata.SetNibbleFlag(0);
        KELIX::TIMECODEENTRY entry;
        METADATASAMPLE::InitTimecodeEntry(entry, BigEndian(timecode), 0, fractional_ ? 1 : 0, 0, 0,
                                          0, 0, 0);
        metadata.SetTimecode(0, entry);
    } else if (hasMessage) {
        metadata.SetUserData(found.payload, found.payloadLength);
        std::uint32_t known = 0;
        if (metadata.GetSampleConfig().GetSampleTimecode(known)) {
            // Splits the value with the highest byte first: 0x01020304 becomes 01 02 03 04, the
            // reverse of BigEndian.
            for (int i = 0; i < 4; ++i)
                scratch_[i] = static_cast<std::uint8_t>(known >> (24 - 8 * i));
            timecode = scratch_;
            if (captions_ != nullptr) {
                // Captions are looked up by the timecode in the message. They pass through fifo_,
                // so a caption sample may hold more or fewer bytes than one frame takes.
                if (KELIX::TYPEDSAMPLE* caption = captions_->GetSampleForTimecode(known)) {
                    fifo_.Append(Bytes(caption->body.payload),
                                 static_cast<std::uint32_t>(caption->body.payload.Count()));
                    captions_->ReturnSample(caption);
                }
            }
        }
    }
    if (captions_ != nullptr) TakeCaptions(metadata, extras);
    bool statistics = false;
    if (generate_) {
        if (!AwaitFormat(carried)) {
            // With this result EmitFrame sends nothing for the frame, and Finish latches the
            // error.
            result = KelixResult::kRemuxInternal;
            return;
        }
        if (carried && picture != nullptr) statistics = Statistics(picture, length, metadata);
    }
    // Outside generate mode the video keeps its bytes; the metadata read above still goes out as
    // side data.
    if (!generate_ && !statistics) return;
    const void* packet = nullptr;
    std::uint64_t packetLength = 0;
    // The length is narrowed to 32 bits below, so larger packets are turned away here.
    if (!metadata.EncodeUserData(packet, packetLength) || packetLength > 0xFFFFFF00u) return;
    try {
        BuildSei(static_cast<const std::uint8_t*>(packet), static_cast<std::uint32_t>(packetLength),
                 &seiBuffer_);
        if (!InsertSei(data, size, hasMessage ? &found : nullptr, seiBuffer_, &outputBuffer_))
            return;
    } catch (const std::bad_alloc&) {
        return;
    }
    // outputBuffer_ is reused by the next frame, so the pointer holds just until this one has been
    // sent.
    videoBytes = outputBuffer_.data();
    videoLength = outputBuffer_.size();
}

// Without a picture it can merely wait for PutVideo to read the format. A format that is not known
// yet is no failure and the loop goes on, while an error from the decoder ends it at once.
bool MUDVIDEOHANDLER::AwaitFormat(bool carried) {
    const auto deadline = std::chrono::steady_clock::now() + waitLimit_;
    while (!configured_.Equals(1)) {
        // A call that carries a picture proves the decoder knows its format:
        // reading it here spares a wait for the next PutVideo, which may
        // never come at the end of a stream.
        if (carried && ReadDecoderFormat() < 0) return false;
        if (configured_.Equals(1)) break;
        if (resetting_ || dropping_ || std::chrono::steady_clock::now() >= deadline) return false;
        configured_.Lock();
        configured_.WaitStep();
        configured_.Unlock();
    }
    return true;
}

// Takes one frame's share of caption bytes, 4 at code 1 (25), and tells the builder how many were
// really there. If no packet can be built the frame goes out without one; otherwise it is stored
// in both the side data and the extra data.
void MUDVIDEOHANDLER::TakeCaptions(METADATASAMPLE& metadata, BLIPLIST*& extras) {
    captionBytes_.resize(bytes608_);
    const std::uint32_t taken = fifo_.Read(captionBytes_.data(), bytes608_);
    const std::uint8_t* packet = nullptr;
    std::uint32_t packetLength = 0;
    if (!cdp_.Build(cdpRate_, bytes608_, bytes708_, captionBytes_.data(), taken, &packet,
                    &packetLength))
        return;
    metadata.GetSampleConfig().SetSampleData2(packet, packetLength);
    if (extras != nullptr) extras->AppendItem(kCaptionTag, packetLength, packet);
}

bool MUDVIDEOHANDLER::Statistics(const void* picture, std::uint64_t length,
                                 METADATASAMPLE& metadata) {
    const std::uint64_t chroma = std::uint64_t{chromaWidth_} * chromaHeight_;
    // The picture must reach the end of the third plane: for 1920 x 1080 that is 2592000 + 518400
    // = 3110400 bytes. A shorter one gives no statistics, but the frame still gets its SEI.
    if (!IsConfigured() || length < offsets_[2] + chroma) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(picture);
    PlaneStatistics planes[3];
    if (Process(bytes + offsets_[0], bytes + offsets_[1], bytes + offsets_[2], planes) < 0)
        return false;
    std::uint8_t values[9];
    for (int p = 0; p < 3; ++p) {
        // Values are grouped by measure, not by plane: 0 to 2 similarity, 3 to 5 mean, 6 to 8
        // deviation. Plane 1 thus fills entries 1, 4 and 7.
        values[p] = static_cast<std::uint8_t>(planes[p].similarity);
        values[3 + p] = static_cast<std::uint8_t>(planes[p].mean);
        values[6 + p] = static_cast<std::uint8_t>(planes[p].deviation);
    }
    metadata.SetPlaneStatistics(0, values);
    return true;
}
