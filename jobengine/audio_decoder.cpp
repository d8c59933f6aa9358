/*
 * Prepares the output format of an audio decoder and adapts decoded PCM on its way to the caller's
 * callback. Initialise must succeed before Configure, which copies the input configuration,
 * settles the output rate and builds the channel map and output tracks. Samples then arrive at
 * OnSample, which resamples them when the two rates differ and hands them downstream. Unconfigure
 * drops the format alone, while Uninitialise also drops the callback and the base part.
 */
#include "jobengine/audio_decoder.h"

#include <cstring>
#include <vector>

#include "contract/attribute_set_interface.h"
#include "contract/media_results.h"

namespace {

// A new output track with the language of the input track and the given
// output channels; null when it cannot be made.
AUDIOTRACK* NewTrack(const ICodecAudioTrack& input, std::int32_t first, std::int32_t count) {
    auto* track = new (std::nothrow) AUDIOTRACK();
    if (track == nullptr) return nullptr;
    // The first failure stops the loop, and the half-made track is deleted below instead of being
    // returned.
    bool made = track->SetLanguage(input.GetLanguage());
    for (std::int32_t c = 0; made && c < count; ++c)
        made = track->AddChannel(static_cast<std::uint32_t>(first + c));
    if (made) return track;
    delete track;
    return nullptr;
}

}  // namespace

AUDIODECODER::~AUDIODECODER() {
    ClearAudioPart();
}

// The new callback is referenced before the old one is released, so passing the same object again
// cannot destroy it in between. The audio part counts as initialised only when the base part
// succeeds; after a failure the callback stays held until the next Initialise or ClearAudioPart.
std::int32_t AUDIODECODER::Initialise(IKelixAttributeSet* parameters,
                                      ICodecSampleCallback* callback) {
    if (audioInitialised_) return KelixResult::kDecoderAlreadyInitialised;
    if (callback != nullptr) callback->AddRef();
    if (downstream_ != nullptr) downstream_->Release();
    downstream_ = callback;
    if (downstream_ == nullptr) return KelixResult::kDecoderBadSampleCallback;
    if (IsInitialised()) return KelixResult::kDecoderAlreadyInitialised;
    // The base part delivers into this object's own callback entries.
    const std::int32_t result =
        KELIXDECODER::Initialise(parameters, static_cast<ICodecSampleCallback*>(this));
    audioInitialised_ = result >= 0;
    return result;
}

// Shared by the destructor and Uninitialise. Clearing the pointer after the release makes a second
// call harmless.
void AUDIODECODER::ClearAudioPart() {
    if (downstream_ != nullptr) downstream_->Release();
    downstream_ = nullptr;
    Unconfigure();
    audioInitialised_ = false;
}

void AUDIODECODER::Unconfigure() {
    output_.Reset();
    channelMap_.Clear();
    layoutIdentical_ = false;
    inputType_ = 0;
    inputRate_ = 0;
    inputBitRate_ = 0;
    inputChannels_ = 0;
    outputType_ = 0;
    outputRate_ = 0;
    outputBytesPerSecond_ = 0;
    outputChannels_ = 0;
    carry_ = 0;
    configured_ = false;
}

std::int32_t AUDIODECODER::Uninitialise() {
    ClearAudioPart();
    // Last: this lets go of the reference the decoder holds on itself.
    return KELIXDECODER::Uninitialise();
}

// Enters through this object's own OnSideData, so side data takes the same route to the caller as
// samples do.
std::int32_t AUDIODECODER::PutSideData(std::int64_t start, std::int64_t end,
                                       ICodecSampleConfig* sideData) {
    return OnSideData(MediaType(), index_, start, end, sideData);
}

std::int32_t AUDIODECODER::Reserved() {
    return KelixResult::kDecoderInternal;
}

// Chooses between two outcomes. With a known type and channel count the output is 16-bit PCM with
// a built layout; otherwise the input type and rate are passed on with zero output channels. A bad
// rate or layout goes through Unconfigure, so Configure can be tried again.
std::int32_t AUDIODECODER::Configure(std::int32_t audioType, const ICodecAudioConfig* input) {
    if (!audioInitialised_) return KelixResult::kDecoderNotInitialised;
    if (configured_) return KelixResult::kDecoderAlreadyInitialised;
    // A fresh copy: values the new input leaves undefined must not survive.
    input_ = AUDIOCONFIG();
    if (input == nullptr || !input_.CopyFrom(input, nullptr))
        return KelixResult::kDecoderOutOfMemory;
    inputType_ = audioType;
    std::int64_t bitRate = 0;
    // Values the input does not define become 0, and a channel count of 0 selects the pass-through
    // branch below.
    if (!input_.GetStreamChannels(inputChannels_)) inputChannels_ = 0;
    if (!input_.GetSampleRate(inputRate_)) inputRate_ = 0;
    inputBitRate_ = input_.GetBitRate(bitRate) ? static_cast<std::uint64_t>(bitRate) : 0;
    output_.Reset();
    channelMap_.Clear();
    outputChannels_ = 0;
    if (audioType != 0 && inputChannels_ != 0) {
        std::int32_t wanted = 0;
        IKelixAttributeSet* parameters = ParameterSet();
        // A missing or zero parameter keeps the input rate, which turns the rate conversion off.
        if (parameters == nullptr || parameters->GetNumeric("AUDSAMPFREQ", &wanted) < 0 ||
            wanted == 0)
            wanted = inputRate_;
        // Converting from an unknown rate would divide by zero.
        if (wanted != inputRate_ && inputRate_ <= 0) {
            Unconfigure();
            return KelixResult::kDecoderBadAudioFormat;
        }
        outputRate_ = wanted;
        if (!BuildLayout()) {
            Unconfigure();
            return KelixResult::kDecoderBadAudioChannels;
        }
        outputType_ = CODEC::AUDIOTYPE_PCM16_LE;
        // Two bytes per 16-bit sample: 48000 Hz with 2 channels gives 192000 bytes per second.
        outputBytesPerSecond_ = static_cast<std::int64_t>(outputRate_) * outputChannels_ * 2;
    } else {
        outputRate_ = inputRate_;
        // Zero channels make the frame size in OnSample zero, so the data is delivered unchanged.
        outputChannels_ = 0;
        outputBytesPerSecond_ = 0;
        outputType_ = audioType;
    }
    output_.SetStreamChannels(outputChannels_);
    output_.SetSampleRate(outputRate_);
    configured_ = true;
    return KelixResult::kOk;
}

// Tracks given by the input decide the layout; without them the channels are paired in order. A
// failure part way removes the tracks and map entries made so far, so no partial layout is left.
bool AUDIODECODER::BuildLayout() {
    const bool built = input_.HasTracks() ? LayoutFromTracks() : LayoutFromChannels();
    if (!built) {
        output_.ResetTracks();
        channelMap_.Clear();
        outputChannels_ = 0;
        return false;
    }
    std::uint64_t extended = 0;
    if (input_.GetAudioUnsigned64(extended)) output_.SetAudioUnsigned64(extended);
    return true;
}

// Returns the first output channel of the pair, reusing a pair that is already mapped. Mapping
// (0,1), (2,3) and (0,1) again gives 0, 2 and 0, with four output channels in total. Stepping by
// two is enough because LayoutFromTracks maps all pairs before any single channel.
std::int32_t AUDIODECODER::MapPair(std::uint32_t a, std::uint32_t b) {
    const auto limit = static_cast<std::uint32_t>(inputChannels_);
    if (a >= limit || b >= limit) return -1;
    const std::uint32_t* map = channelMap_.Data();
    for (std::int32_t k = 0; k + 1 < outputChannels_; k += 2) {
        if (map[k] == a && map[k + 1] == b) return k;
    }
    // If only the first append succeeds, the stray entry is cleared when BuildLayout sees the
    // failure.
    if (!channelMap_.Append(a) || !channelMap_.Append(b)) return -1;
    outputChannels_ += 2;
    return outputChannels_ - 2;
}

// Searches every position, also inside pairs. When (0,1) is already mapped, a mono track on input
// 1 shares output channel 1 and adds no new one.
std::int32_t AUDIODECODER::MapSingle(std::uint32_t a) {
    if (a >= static_cast<std::uint32_t>(inputChannels_)) return -1;
    const std::uint32_t* map = channelMap_.Data();
    for (std::int32_t m = 0; m < outputChannels_; ++m) {
        if (map[m] == a) return m;
    }
    if (!channelMap_.Append(a)) return -1;
    return outputChannels_++;
}

// With six input channels, a mono track on input 4 followed by a stereo track on 0 and 1 gives the
// map 0, 1, 4. The stereo track uses outputs 0 and 1 and the mono track output 2, yet the mono
// track is still added first.
bool AUDIODECODER::LayoutFromTracks() {
    const std::int32_t count = input_.GetTrackCount();
    // Stereo tracks take their output channels first, then mono ones; the
    // output tracks keep the order of the input tracks.
    std::vector<AUDIOTRACK*> made(static_cast<std::size_t>(count), nullptr);
    bool ok = true;
    for (std::int32_t width : {2, 1}) {
        for (std::int32_t t = 0; ok && t < count; ++t) {
            const ICodecAudioTrack* track = input_.GetTrack(t);
            // Tracks that are neither mono nor stereo are skipped without an error and get no
            // output track.
            if (track == nullptr || track->GetChannelCount() != width) continue;
            const std::int32_t first = width == 2
                                           ? MapPair(track->GetChannel(0), track->GetChannel(1))
                                           : MapSingle(track->GetChannel(0));
            // A failed mapping leaves a null entry, which clears ok and ends both loops.
            made[t] = first < 0 ? nullptr : NewTrack(*track, first, width);
            ok = made[t] != nullptr;
        }
    }
    for (std::int32_t t = 0; t < count; ++t) {
        if (made[t] == nullptr) continue;
        // AddTrack owns the track from here, also when it refuses it.
        if (ok)
            ok = output_.AddTrack(made[t]);
        else
            delete made[t];
    }
    if (ok) layoutIdentical_ = input_.Equals(&output_);
    return ok;
}

// Five channels become the pairs 0-1 and 2-3 and a mono track on 4. Each channel maps to itself,
// so the layout is identical without a comparison.
bool AUDIODECODER::LayoutFromChannels() {
    for (std::int32_t c = 0; c < inputChannels_; c += 2) {
        const std::int32_t width = c + 1 < inputChannels_ ? 2 : 1;
        auto* track = new (std::nothrow) AUDIOTRACK();
        if (track == nullptr) return false;
        bool made = true;
        for (std::int32_t k = 0; made && k < width; ++k) {
            made = track->AddChannel(static_cast<std::uint32_t>(c + k)) &&
                   channelMap_.Append(static_cast<std::uint32_t>(c + k));
        }
        if (!made) {
            delete track;
            return false;
        }
        outputChannels_ += width;
        // No delete on failure: AddTrack has taken the track even when it refuses it.
        if (!output_.AddTrack(track)) return false;
    }
    layoutIdentical_ = true;
    return true;
}

// The type is written only after the copy has succeeded, and a caller that does not need it may
// pass null.
std::int32_t AUDIODECODER::GetConfig(std::int32_t* audioType, ICodecAudioConfig* output) {
    if (!configured_) return KelixResult::kDecoderNotInitialised;
    if (output == nullptr || !output->CopyFrom(&output_, nullptr))
        return KelixResult::kDecoderOutOfMemory;
    if (audioType != nullptr) *audioType = outputType_;
    return KelixResult::kOk;
}

// Equal or unknown rates, or a zero frame size, pass the caller's buffer straight through.
// Otherwise frames are repeated or dropped to reach the output rate, and the start and end times
// stay as they came.
std::int32_t AUDIODECODER::OnSample(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                    std::int64_t end, const void* data, std::uint64_t length) {
    if (downstream_ == nullptr) return KelixResult::kDecoderBadSampleCallback;
    const std::uint64_t frameSize = static_cast<std::uint64_t>(outputChannels_) * 2;
    if (inputRate_ == outputRate_ || inputRate_ <= 0 || outputRate_ <= 0 || frameSize == 0)
        return downstream_->OnSample(type, index, start, end, data, length);
    const std::uint64_t framesIn = length / frameSize;
    const auto in = static_cast<std::uint64_t>(inputRate_);
    const auto out = static_cast<std::uint64_t>(outputRate_);
    // Counts output frames in thousandths and adds the rounding error of the previous sample. For
    // 1024 frames from 44100 to 48000 Hz, exact is 1114557, count 1115 and the new carry -443; the
    // next such sample gives 1114114, so 1114 frames and a carry of 114. Without the carry, the
    // rounding errors would add up.
    const std::int64_t exact = static_cast<std::int64_t>(framesIn * out * 1000 / in) + carry_;
    const std::int64_t count = (exact + 500) / 1000;
    // The buffer is reused by the next converted sample, so its contents hold only until then.
    char* target = rateBuffer_.SetCount(static_cast<std::size_t>(count) * frameSize);
    if (target == nullptr && count > 0) return KelixResult::kDecoderOutOfMemory;
    const auto* source = static_cast<const char*>(data);
    for (std::int64_t j = 0; j < count; ++j) {
        std::uint64_t from = static_cast<std::uint64_t>(j) * in / out;
        // A carried fraction may ask for one frame past the buffer.
        if (from >= framesIn) from = framesIn - 1;
        std::memcpy(target + j * frameSize, source + from * frameSize, frameSize);
    }
    const std::int32_t result = downstream_->OnSample(
        type, index, start, end, target, static_cast<std::uint64_t>(count) * frameSize);
    // Kept back when delivery fails, so sending the same sample again gives the same frame count.
    if (result >= 0) carry_ = static_cast<std::int32_t>(exact - count * 1000);
    return result;
}

// Nothing needs flushing first, because the converter holds back only a fraction and no samples.
void AUDIODECODER::OnEndOfStream(std::uint32_t type, std::uint32_t index) {
    if (downstream_ != nullptr) downstream_->OnEndOfStream(type, index);
}

std::int32_t AUDIODECODER::OnSideData(std::uint32_t type, std::uint32_t index, std::int64_t start,
                                      std::int64_t end, ICodecSampleConfig* sideData) {
    if (downstream_ == nullptr) return KelixResult::kDecoderBadSampleCallback;
    return downstream_->OnSideData(type, index, start, end, sideData);
}

void AUDIODECODER::OnError(std::int32_t code) {
    if (downstream_ != nullptr) downstream_->OnError(code);
}
