/*
 * Opens one audio file with its decoder, hands out its records in time order and pads with silence
 * once they run out. Open readies the base source and then the decoder, and only when both succeed
 * does wavOpen_ let the other calls through. NextSampleUpTo does not decode: bytes reach the
 * decoder through PutSample, and the decoder was given the job's callback at Open. lastEnd_ joins
 * the two phases, following the records' end times and then the silence.
 */
#include "jobengine/wav_source.h"

#include <cstring>
#include <new>

#include "contract/job_results.h"
#include "contract/sample_callback.h"
#include "contract/source_results.h"
#include "jobengine/pcm_decoder.h"

WAVSOURCE* WAVSOURCE::Create() {
    return new (std::nothrow) WAVSOURCE();
}

WAVSOURCE::~WAVSOURCE() {
    ResetDecoder();
}

// The decoder goes before the callback, since Initialise gave it that callback. The null checks
// and cleared fields let this run on a source never opened, twice in a row, or after OpenDecoder
// stopped half way. It takes no lock itself.
void WAVSOURCE::ResetDecoder() {
    if (decoder_ != nullptr) {
        decoder_->Uninitialise();
        decoder_->Release();
    }
    decoder_ = nullptr;
    if (callback_ != nullptr) callback_->Release();
    callback_ = nullptr;
    outputType_ = 0;
    output_ = AUDIOCONFIG();
    inputTracks_ = 0;
    inputChannels_ = 0;
    outputTracks_ = 0;
    outputChannels_ = 0;
    inputBytesPerSample_ = 0;
    inputBytesPerFrame_ = 0;
    lastEnd_ = 0;
    silenceBase_ = 0;
    silenceFrames_ = 0;
    endOfFile_ = false;
    wavOpen_ = false;
}

std::int32_t WAVSOURCE::Open(const char* url, const char* languages, std::uint32_t timeoutSeconds,
                             IKelixAttributeSet* parameters, IKelixDemultiplexer* demultiplexer,
                             ICodecSampleCallback* callback) {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    ResetDecoder();
    std::int32_t result =
        MUDSOURCE::Open(url, languages, timeoutSeconds, parameters, demultiplexer);
    if (result >= 0) result = OpenDecoder(callback);
    if (result >= 0) {
        wavOpen_ = true;
        return KelixResult::kOk;
    }
    // The caller gets the code of the step that failed; the result of this Close is dropped.
    MUDSOURCE::Close();
    ResetDecoder();
    return result;
}

std::int32_t WAVSOURCE::OpenDecoder(ICodecSampleCallback* callback) {
    inputTracks_ = Audio().GetTrackCount();
    inputChannels_ = Audio().GetChannelCount();
    if (inputTracks_ != 1 || inputChannels_ < 1 || inputChannels_ > 2)
        return KelixResult::kRemuxBadWavFormat;
    IKelixAudioDecoder* decoder = CreatePcmAudioDecoder();
    if (decoder == nullptr) return KelixResult::kFactoryAudioDecoder;
    decoder->AddRef();
    // decoder_ and callback_ are stored as soon as they are referenced, so each later error return
    // can leave their release to ResetDecoder in Open.
    decoder_ = decoder;
    if (callback == nullptr) return KelixResult::kRemuxBadSampleCallback;
    callback->AddRef();
    callback_ = callback;
    std::int32_t result = decoder_->Initialise(Parameters(), callback_);
    if (result >= 0) result = decoder_->Configure(AudioType(), &Audio());
    if (result >= 0) result = decoder_->GetConfig(&outputType_, &output_);
    if (result < 0) return result;
    outputTracks_ = output_.GetTrackCount();
    outputChannels_ = output_.GetChannelCount();
    const std::int32_t type = AudioType();
    // The decoder must keep the file's tracks and channels, as the frame size below is worked out
    // from the input side.
    if (outputTracks_ != inputTracks_ || outputChannels_ != inputChannels_ || type < 1 || type > 6)
        return KelixResult::kRemuxBadWavFormat;
    // Types 2 and 5 take 3 bytes a sample, 3 and 6 take 4, 1 and 4 take 2; two channels of type 5
    // make frames of 6 bytes.
    inputBytesPerSample_ = type == 2 || type == 5 ? 3 : type == 3 || type == 6 ? 4 : 2;
    inputBytesPerFrame_ = inputChannels_ * inputBytesPerSample_;
    return KelixResult::kOk;
}

std::int32_t WAVSOURCE::Close() {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    ResetDecoder();
    return MUDSOURCE::Close();
}

std::int32_t WAVSOURCE::SetIndex(std::uint32_t index) {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    if (!wavOpen_) return KelixResult::kRemuxNotInitialised;
    decoder_->SetIndex(index);
    return KelixResult::kOk;
}

std::int32_t WAVSOURCE::GetOutputAudio(std::int32_t* type, ICodecAudioConfig* config) {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    if (!wavOpen_) return KelixResult::kRemuxNotInitialised;
    if (type != nullptr) *type = outputType_;
    if (config != nullptr && !config->CopyFrom(&output_, nullptr))
        return KelixResult::kRemuxOutOfMemory;
    return KelixResult::kOk;
}

std::int32_t WAVSOURCE::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                  std::uint64_t length) {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    if (!wavOpen_) return KelixResult::kRemuxNotInitialised;
    return decoder_->PutSample(start, end, data, length);
}

void WAVSOURCE::Flush() {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    if (wavOpen_) decoder_->Flush();
}

KELIX::TYPEDSAMPLE* WAVSOURCE::NextSampleUpTo(std::int64_t limit) {
    QXLibrary::CriticalSectionGuard wav(wavLock_);
    if (!wavOpen_) return nullptr;
    if (!endOfFile_) {
        KELIX::TYPEDSAMPLE* sample = PeekHeld();
        if (sample != nullptr) {
            // A record that starts after the limit stays held for a later call. One that starts in
            // time is handed out whole, even if it ends past the limit.
            if (sample->body.start > limit) return nullptr;
            Unhold();
            lastEnd_ = sample->body.end;
            return sample;
        }
        silenceBase_ = lastEnd_;
        silenceFrames_ = 0;
        endOfFile_ = true;
    }
    // When the last record ran past the limit there is no gap to fill yet. This test also keeps
    // the span in Silence above 0.
    return lastEnd_ < limit ? Silence(limit) : nullptr;
}

KELIX::TYPEDSAMPLE* WAVSOURCE::Silence(std::int64_t limit) {
    KELIX::TYPEDSAMPLE* sample = Pair()->PopSecond();
    if (sample == nullptr) return nullptr;
    sample->Set(CODEC::MEDIATYPE_AUDIO, static_cast<std::int32_t>(decoder_->GetIndex()), lastEnd_,
                limit, true);
    // Counted from where the file ended, so that the silence adds up to the
    // exact number of frames however the limits fall.
    const auto span = static_cast<__int128>(limit - silenceBase_);
    const auto total = static_cast<std::int64_t>(span * SampleRate() / 10000000);
    // At 44100 Hz with limits 333333 apart from a base of 0, the totals are 1469, 2939 and 4409,
    // so the records get 1469, 1470 and 1470 frames. Rounding each span alone would give 1469
    // every time and drift.
    const std::int64_t frames = total > silenceFrames_ ? total - silenceFrames_ : 0;
    const auto bytes = static_cast<std::size_t>(frames * inputBytesPerFrame_);
    char* payload = sample->body.payload.SetCount(bytes);
    // Null is a failure only when bytes were asked for. The record goes back to the pair and the
    // counters stay as they were, so the next call covers the same gap.
    if (payload == nullptr && bytes > 0) {
        Pair()->PushSecond(sample);
        return nullptr;
    }
    if (bytes > 0) std::memset(payload, 0, bytes);
    silenceFrames_ += frames;
    lastEnd_ = limit;
    return sample;
}
