/*
 * Opens an input's demultiplexer, keeps its track settings for the accessors and hands out its
 * samples one at a time. Records circulate: OpenLocked puts empty ones in the pair's second queue,
 * NextSample takes filled ones from the first, and ReturnSample puts them back in the second. Open
 * and Close both tear down through Reset. The reader's open and close run under INPUTCALL::Run
 * with a time limit, so a blocked one can be left behind with its own references. Interrupt takes
 * neither the state nor the queue lock, so it works while another call holds them.
 */
#include "jobengine/mud_source.h"

#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "contract/attribute_set_interface.h"
#include "contract/job_results.h"
#include "contract/last_error.h"
#include "contract/source_results.h"
#include "jobengine/input_call.h"

namespace {

// A reader's close after a stop or a time-out (its read is likely blocked) is waited for
// this long; another for the second bound.
constexpr std::chrono::milliseconds kStuckCloseWait{250};
constexpr std::chrono::milliseconds kCloseWait{1000};
// An input without a time-out (0) waits for its open until a stop.
constexpr std::chrono::hours kNoTimeout{24 * 365};

// A close is waited for up to its bound, a stop or not: a reader that ends lets go of
// what it holds here.
const std::atomic<bool> kNoStop{false};

// Empties both queues. A record that has been popped, such as the held one, isn't reached from
// here.
void FreeRecords(IKelixTypedSampleQueuePair* pair) {
    while (KELIX::TYPEDSAMPLE* record = pair->PopFirst()) delete record;
    while (KELIX::TYPEDSAMPLE* record = pair->PopSecond()) delete record;
}

}  // namespace

MUDSOURCE* MUDSOURCE::Create() {
    return new (std::nothrow) MUDSOURCE();
}

// Takes no locks, so no other thread may still be using the source. It may wait for the reader's
// close.
MUDSOURCE::~MUDSOURCE() {
    Reset();
}

std::int32_t MUDSOURCE::Open(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                             IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer) {
    // Close takes the two locks in this same order; reversing it in one place could deadlock them.
    // NextSample waits with the state lock held, so both calls stand still until that wait ends or
    // Interrupt cuts it short.
    QXLibrary::CriticalSectionGuard state(stateLock_);
    QXLibrary::CriticalSectionGuard queue(queueLock_);
    Reset();
    const std::int32_t result =
        OpenLocked(url, languages, timeoutSeconds, parameters, demultiplexer);
    // OpenLocked leaves whatever it had set up when it failed, and this Reset lets it go. The
    // demultiplexer's Close therefore also runs when its Open failed or was never reached.
    if (result < 0) {
        Reset();
        return result;
    }
    open_ = true;
    return result;
}

std::int32_t MUDSOURCE::OpenLocked(const char* url, const char* languages,
                                   std::uint32_t timeoutSeconds, IKelixAttributeSet* parameters,
                                   IKelixDemultiplexer* demultiplexer) {
    // Each pointer is stored right after its AddRef, so at any early return Reset releases exactly
    // the references that were taken. With a null demultiplexer, for example, only the parameters
    // are given back.
    if (parameters == nullptr) return KelixResult::kRemuxBadAttributeSet;
    parameters->AddRef();
    parameters_ = parameters;
    if (demultiplexer == nullptr) return KelixResult::kRemuxBadDemultiplexer;
    demultiplexer->AddRef();
    demultiplexer_ = demultiplexer;
    // The wait limit counts milliseconds; larger time-outs would not fit the
    // signed 32-bit limits that waits are measured against.
    if (timeoutSeconds > kMaxTimeoutSeconds) return KelixResult::kRemuxBadInputTimeout;
    TYPEDSAMPLEQUEUEPAIR* pair = TYPEDSAMPLEQUEUEPAIR::Create();
    if (pair == nullptr) return KelixResult::kFactoryOutOfMemory;
    pair->AddRef();
    SetPair(pair);
    // Each record joins the pair as soon as it is made, so if a later allocation fails, the
    // earlier ones are freed with the pair.
    for (std::int32_t i = 0; i < kRecords; ++i) {
        auto* record = new (std::nothrow) KELIX::TYPEDSAMPLE();
        if (record == nullptr) return KelixResult::kFactoryOutOfMemory;
        record->Construct();
        pair_->PushSecond(record);
    }
    pair_->SetWaitLimit(static_cast<std::uint64_t>(timeoutSeconds) * 1000);
    std::int32_t result = OpenReader(url, timeoutSeconds);
    if (result < 0) return result;
    // The settings are read once, after the reader has opened. The first negative result skips the
    // remaining calls, languages included.
    result = demultiplexer_->GetVideo(&videoType_, &frameRate_, &video_);
    if (result >= 0) result = demultiplexer_->GetAudio(&audioType_, &sampleRate_, &audio_);
    if (result >= 0) result = demultiplexer_->GetSmpte(&smpteType_, &smpte_);
    if (result >= 0) result = demultiplexer_->GetExtra(&extraType_);
    if (result >= 0 && languages != nullptr) result = SetLanguages(languages);
    // A positive code from the demultiplexer isn't passed on; success is plain kOk.
    return result < 0 ? result : KelixResult::kOk;
}

std::int32_t MUDSOURCE::OpenReader(const char* url, std::uint32_t timeoutSeconds) {
    // Nothing clears interrupted_, so once stopped, a source refuses every later open here.
    if (interrupted_) return KelixResult::kGenericAborted;
    IKelixDemultiplexer* reader = demultiplexer_;
    IKelixAttributeSet* parameters = parameters_;
    IKelixTypedSampleQueuePair* pair = pair_;
    // The call's own references: a call left behind keeps what it uses.
    reader->AddRef();
    parameters->AddRef();
    pair->AddRef();
    // On the heap and shared with the call, because a call left behind may write its result after
    // this function has returned.
    auto result = std::make_shared<std::int32_t>(KelixResult::kGenericFailed);
    const std::string where = url != nullptr ? url : "";
    const char* named = url != nullptr ? where.c_str() : nullptr;
    const bool ended = INPUTCALL::Run(
        [=] { *result = reader->Open(named, parameters, pair); },
        [=] {
            reader->Close();
            FreeRecords(pair);
            pair->Release();
            parameters->Release();
            reader->Release();
        },
        interrupted_,
        timeoutSeconds != 0 ? std::chrono::milliseconds(std::uint64_t{timeoutSeconds} * 1000)
                            : std::chrono::duration_cast<std::chrono::milliseconds>(kNoTimeout));
    // The call came back in time, so its extra references go and the members keep theirs. The
    // reader's own result is returned, which may still be a failure.
    if (ended) {
        pair->Release();
        parameters->Release();
        reader->Release();
        return *result;
    }
    // Left behind: the call's thread lets go of the reader, the pair and its records.
    leftBehind_ = "open";
    // Only the members' references are dropped; the call still holds its own. The parameters stay
    // in their member until Open's Reset releases them.
    demultiplexer_->Release();
    demultiplexer_ = nullptr;
    SetPair(nullptr);
    pair->Release();
    // Not stopped: the open outlasted the input's time-out.
    return interrupted_ ? KelixResult::kGenericAborted : KelixResult::kRemuxInputTimeout;
}

// The member's reference to the reader passes to this call, so it is released exactly once: below
// when the close ends in time, or by the cleanup lambda when it doesn't. The pair gets an extra
// reference, since Reset still needs the member's one to free the records.
bool MUDSOURCE::CloseReader(bool stuck, bool readerEnded) {
    IKelixDemultiplexer* reader = demultiplexer_;
    IKelixTypedSampleQueuePair* pair = pair_;
    demultiplexer_ = nullptr;
    if (pair != nullptr) pair->AddRef();
    const bool ended = INPUTCALL::Run(
        [reader] { reader->Close(); },
        [reader, pair] {
            if (pair != nullptr) {
                FreeRecords(pair);
                pair->Release();
            }
            reader->Release();
        },
        kNoStop, stuck ? kStuckCloseWait : kCloseWait);
    if (ended) {
        if (pair != nullptr) pair->Release();
        reader->Release();
        return true;
    }
    leftBehind_ = readerEnded ? "close" : "read";
    if (pair != nullptr) {
        // With the member cleared, Reset skips its own freeing of the records, which the late
        // close may still be using.
        SetPair(nullptr);
        pair->Release();
    }
    return false;
}

void MUDSOURCE::SetPair(IKelixTypedSampleQueuePair* pair) {
    std::lock_guard<std::mutex> hold(interruptLock_);
    pair_ = pair;
    // Covers a stop that came before the pair was installed: Interrupt found no pair then, so the
    // new one is interrupted here.
    if (pair_ != nullptr && interrupted_) pair_->Interrupt();
}

void MUDSOURCE::Interrupt() {
    std::lock_guard<std::mutex> hold(interruptLock_);
    interrupted_ = true;
    // Must come before the pair is interrupted, or Reset could no longer tell a reader that had
    // finished from one blocked in a read.
    if (pair_ != nullptr && pair_->IsStopped()) readerEnded_ = true;
    if (pair_ != nullptr) pair_->Interrupt();
}

std::int32_t MUDSOURCE::SetLanguages(const char* languages) {
    const std::string text(languages);
    std::size_t begin = 0;
    // For "eng,,fra" track 0 gets eng, track 1 is left alone and track 2 gets fra. After the last
    // item begin is one past the text's size, which ends the loop.
    for (std::int32_t track = 0; begin <= text.size(); ++track) {
        std::size_t comma = text.find(',', begin);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(begin, comma - begin);
        begin = comma + 1;
        // Items beyond the last audio track are ignored, not refused.
        if (track >= audio_.GetTrackCount()) break;
        if (item.empty()) continue;
        ICodecAudioTrack* audioTrack = audio_.GetTrack(track);
        if (audioTrack == nullptr || !audioTrack->SetLanguage(item.c_str()))
            return KelixResult::kRemuxOutOfMemory;
    }
    return KelixResult::kOk;
}

std::int32_t MUDSOURCE::Close() {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    QXLibrary::CriticalSectionGuard queue(queueLock_);
    Reset();
    return KelixResult::kOk;
}

// The order matters: the pair's state is read before Restart, the reader is closed before the
// records it may use are freed, and the settings are cleared last. It also works on a source that
// was never opened, since each pointer is checked.
void MUDSOURCE::Reset() {
    // A stopped or timed-out input's read is likely blocked: its close is waited for
    // only a moment.
    const bool stuck = interrupted_ || (pair_ != nullptr && pair_->IsTimedOut());
    const bool readerEnded =
        readerEnded_.exchange(false) || (pair_ != nullptr && pair_->IsStopped());
    if (pair_ != nullptr) pair_->Restart();
    // The held record was already popped, so FreeRecords would miss it.
    if (held_ != nullptr) delete held_;
    held_ = nullptr;
    if (parameters_ != nullptr) parameters_->Release();
    parameters_ = nullptr;
    // The demultiplexer's threads end before the records are freed; one left behind
    // frees them itself once it ends.
    if (demultiplexer_ != nullptr) CloseReader(stuck, readerEnded);
    if (pair_ != nullptr) {
        IKelixTypedSampleQueuePair* pair = pair_;
        SetPair(nullptr);
        FreeRecords(pair);
        pair->Release();
    }
    videoType_ = 0;
    frameRate_ = 0;
    video_.Reset();
    audioType_ = 0;
    sampleRate_ = 0;
    audio_ = AUDIOCONFIG();
    smpteType_ = 0;
    smpte_.Reset();
    extraType_ = 0;
    open_ = false;
}

std::int32_t MUDSOURCE::GetVideo(std::int32_t* type, std::int32_t* frameRate,
                                 ICodecVideoConfig* config) {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    if (type != nullptr) *type = videoType_;
    if (frameRate != nullptr) *frameRate = frameRate_;
    if (config != nullptr) config->CopyFrom(&video_);
    return KelixResult::kOk;
}

std::int32_t MUDSOURCE::GetAudio(std::int32_t* type, std::int32_t* sampleRate,
                                 ICodecAudioConfig* config) {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    if (type != nullptr) *type = audioType_;
    if (sampleRate != nullptr) *sampleRate = sampleRate_;
    // The other outputs may already be written when this copy fails.
    if (config != nullptr && !config->CopyFrom(&audio_, nullptr))
        return KelixResult::kRemuxOutOfMemory;
    return KelixResult::kOk;
}

std::int32_t MUDSOURCE::GetSmpte(std::int32_t* type, ICodecSmpteConfig* config) {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    if (type != nullptr) *type = smpteType_;
    if (config != nullptr) config->CopyFrom(&smpte_);
    return KelixResult::kOk;
}

std::int32_t MUDSOURCE::GetExtra(std::int32_t* type) {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    if (!open_) return KelixResult::kRemuxNotInitialised;
    if (type != nullptr) *type = extraType_;
    return KelixResult::kOk;
}

KELIX::TYPEDSAMPLE* MUDSOURCE::NextSample() {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    if (!open_) return nullptr;
    // A record that PeekHeld took early goes out first, which keeps the samples in order.
    KELIX::TYPEDSAMPLE* sample = held_;
    held_ = nullptr;
    return sample != nullptr ? sample : pair_->PopFirstWait();
}

KELIX::TYPEDSAMPLE* MUDSOURCE::PeekHeld() {
    // Takes no lock itself and may wait for a sample. Repeated calls return the same record until
    // NextSample or Unhold clears it.
    if (held_ == nullptr && pair_ != nullptr) held_ = pair_->PopFirstWait();
    return held_;
}

void MUDSOURCE::ReturnSample(KELIX::TYPEDSAMPLE* sample) {
    QXLibrary::CriticalSectionGuard queue(queueLock_);
    if (open_ && sample != nullptr) pair_->PushSecond(sample);
}

std::int32_t MUDSOURCE::Finish() {
    QXLibrary::CriticalSectionGuard state(stateLock_);
    std::int32_t result = KelixResult::kOk;
    // The reader's own error comes first, and the time-out is looked at only without one. After a
    // Close both pointers are null and the result is kOk.
    if (demultiplexer_ != nullptr) result = demultiplexer_->LastError()->TakeError();
    if (result >= 0 && pair_ != nullptr && pair_->IsTimedOut())
        result = KelixResult::kRemuxInputTimeout;
    return result;
}
