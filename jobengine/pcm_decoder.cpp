/*
 * Turns buffers of PCM audio into 16-bit samples in the output channel layout. Configure picks the
 * conversion row for the input type and derives the frame sizes, without which PutSample refuses
 * data. PutSample runs Detect until it succeeds once, and the mute flags then hold until
 * ClearPcmPart. A buffer goes on to the base class unchanged when input and output agree and no
 * channel is muted; otherwise Convert writes it into samples_, which is reused from call to call.
 * A separate helper rewrites length-prefixed units in place.
 */
#include "jobengine/pcm_decoder.h"

#include <new>

#include "contract/media_results.h"
#include "formats/anc/st337_detect.h"

namespace {

struct PcmForm {
    std::int32_t type;
    AudioSampleFormat format;
    std::uint32_t bytes;
    std::int32_t multiplier;
    std::int32_t divisor;
};

// 24-bit samples are read zero-extended and scaled by 1/256, which leaves
// their top 16 bits; 32-bit ones are divided as signed numbers.
constexpr PcmForm kForms[] = {
    {CODEC::AUDIOTYPE_PCM16_LE, AudioSampleFormat::Packed16LE, 2, 1, 1},
    {CODEC::AUDIOTYPE_PCM24_LE, AudioSampleFormat::Packed24LE, 3, 1, 256},
    {CODEC::AUDIOTYPE_PCM32_LE, AudioSampleFormat::Packed32LE, 4, 1, 65536},
    {CODEC::AUDIOTYPE_PCM16_BE, AudioSampleFormat::Packed16BE, 2, 1, 1},
    {CODEC::AUDIOTYPE_PCM24_BE, AudioSampleFormat::Packed24BE, 3, 1, 256},
    {CODEC::AUDIOTYPE_PCM32_BE, AudioSampleFormat::Packed32BE, 4, 1, 65536},
    {CODEC::AUDIOTYPE_IEEE_FLOAT, AudioSampleFormat::Float32, 4, 32767, 1},
};

}  // namespace

AUDPCMDECODER::~AUDPCMDECODER() {
    ClearPcmPart();
}

void AUDPCMDECODER::ClearPcmPart() {
    audioType_ = 0;
    multiplier_ = 0;
    divisor_ = 0;
    hasConverter_ = false;
    clampFloat_ = false;
    samples_.Clear();
    inputBytesPerSample_ = 0;
    outputBytesPerSample_ = 0;
    inputFrameSize_ = 0;
    outputFrameSize_ = 0;
    muted_.Clear();
    channelMuted_ = false;
    detectionDone_ = false;
}

std::int32_t AUDPCMDECODER::Uninitialise() {
    ClearPcmPart();
    return AUDIODECODER::Uninitialise();
}

std::int32_t AUDPCMDECODER::Configure(std::int32_t audioType, const ICodecAudioConfig* input) {
    const std::int32_t result = AUDIODECODER::Configure(audioType, input);
    if (result < 0) return result;
    ClearPcmPart();
    const PcmForm* form = nullptr;
    for (const PcmForm& f : kForms) {
        if (f.type == audioType) form = &f;
    }
    // Type 0 is let through without a row; inputBytesPerSample_ and the input frame size then stay
    // 0, so PutSample answers kDecoderBadAudioSample.
    if (form == nullptr && audioType != 0) {
        Unconfigure();
        return KelixResult::kDecoderBadAudioFormat;
    }
    if (form != nullptr) {
        audioType_ = audioType;
        multiplier_ = form->multiplier;
        divisor_ = form->divisor;
        format_ = form->format;
        inputBytesPerSample_ = form->bytes;
        hasConverter_ = true;
        clampFloat_ = form->format == AudioSampleFormat::Float32;
        SetScale(multiplier_, divisor_);
    }
    // Convert writes nothing but 16-bit samples, so a higher output type is refused, and both
    // parts are undone so that no half-configured decoder remains.
    if (outputType_ > CODEC::AUDIOTYPE_PCM16_LE) {
        ClearPcmPart();
        Unconfigure();
        return KelixResult::kDecoderInternal;
    }
    outputBytesPerSample_ = 2;
    inputFrameSize_ = static_cast<std::uint64_t>(inputChannels_) * inputBytesPerSample_;
    outputFrameSize_ = static_cast<std::uint64_t>(outputChannels_) * 2;
    return KelixResult::kOk;
}

// Tests each input channel alone and, after a Mismatch, together with the next one; a burst found
// across the pair mutes both, and the extra ++i skips the second. An untestable buffer returns
// before detectionDone_ is set, so the next buffer is tested again.
std::int32_t AUDPCMDECODER::Detect(const void* data, std::uint64_t length) {
    const auto channels = static_cast<std::uint32_t>(inputChannels_);
    char* flags = muted_.SetCount(channels);
    if (flags == nullptr) return KelixResult::kDecoderOutOfMemory;
    const St337Layout layout{hasConverter_ ? inputBytesPerSample_ : 0, channels};
    bool any = false;
    for (std::uint32_t i = 0; i < channels; ++i) {
        flags[i] = 0;
        St337Result alone = DetectSt337(layout, data, length, i, false);
        if (alone == St337Result::Untestable) return KelixResult::kDecoderBadAudioSample;
        if (alone == St337Result::Found) {
            flags[i] = 1;
        } else if (alone == St337Result::Mismatch && i + 1 < channels &&
                   DetectSt337(layout, data, length, i, true) == St337Result::Found) {
            flags[i] = 1;
            flags[i + 1] = 1;
            ++i;
        }
        any = any || flags[i] != 0;
    }
    detectionDone_ = true;
    channelMuted_ = any;
    return KelixResult::kOk;
}

// Relies on PutSample having checked that the frame size is not 0 and that length is a whole
// number of frames. Muting is looked up by source channel, so one muted input silences every
// output channel mapped to it.
std::int32_t AUDPCMDECODER::Convert(const void* data, std::uint64_t length) {
    const std::uint64_t frames = length / inputFrameSize_;
    const auto outChannels = static_cast<std::uint64_t>(outputChannels_);
    std::int16_t* out = samples_.SetCount(static_cast<std::size_t>(frames * outChannels));
    if (out == nullptr && frames * outChannels > 0) return KelixResult::kDecoderOutOfMemory;
    const auto* frame = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t f = 0; f < frames; ++f, frame += inputFrameSize_) {
        for (std::uint64_t k = 0; k < outChannels; ++k) {
            const std::uint32_t c = MappedChannel(static_cast<std::int32_t>(k));
            std::int32_t value = 0;
            if (!ChannelMuted(c)) {
                // A negative 24-bit sample gets its sign back in the 16-bit cast below: 0xFF0000
                // is read as 16711680, divided by 256 to 65280, and stored as -256.
                value = ScaleSample(format_, frame + c * inputBytesPerSample_);
                // Out-of-range floats would wrap in 16 bits; NaN is already 0.
                if (clampFloat_) value = Clamp16(value);
            }
            *out++ = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
        }
    }
    return KelixResult::kOk;
}

std::int32_t AUDPCMDECODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                      std::uint64_t length) {
    if (!IsConfigured()) return KelixResult::kDecoderNotInitialised;
    // The zero tests must come first, since a remainder by 0 is undefined.
    if (inputFrameSize_ == 0 || outputFrameSize_ == 0 || length % inputFrameSize_ != 0)
        return KelixResult::kDecoderBadAudioSample;
    if (!detectionDone_) {
        const std::int32_t detected = Detect(data, length);
        if (detected < 0) return detected;
    }
    // A muted channel forces the conversion even when the formats match, because its silence has
    // to be written.
    if (LayoutIdentical() && outputType_ == inputType_ && inputChannels_ == outputChannels_ &&
        inputFrameSize_ == outputFrameSize_ && !channelMuted_)
        return KELIXDECODER::PutSample(start, end, data, length);
    const std::int32_t converted = Convert(data, length);
    if (converted < 0) return converted;
    return KELIXDECODER::PutSample(start, end, samples_.Data(),
                                   samples_.Count() * outputBytesPerSample_);
}

IKelixAudioDecoder* CreatePcmAudioDecoder() {
    auto* decoder = new (std::nothrow) AUDPCMDECODER();
    if (decoder == nullptr) return nullptr;
    IKelixAudioDecoder* audio = decoder->GetInterface();
    audio->SetIndex(0);
    return audio;
}

// Works in place, reading each length before the start code overwrites it. A value of 1 at the
// very start is taken as a start code and leaves the buffer untouched, while a false return can
// leave earlier units already rewritten.
bool LengthPrefixedToStartCodes(std::uint8_t* data, std::uint64_t length) {
    std::uint64_t at = 0;
    while (at < length) {
        if (length - at < 4) return false;
        const std::uint32_t unit = (static_cast<std::uint32_t>(data[at]) << 24) |
                                   (static_cast<std::uint32_t>(data[at + 1]) << 16) |
                                   (static_cast<std::uint32_t>(data[at + 2]) << 8) | data[at + 3];
        if (unit == 1 && at == 0) return true;
        if (unit == 0) return false;
        data[at] = 0;
        data[at + 1] = 0;
        data[at + 2] = 0;
        data[at + 3] = 1;
        // The sum is made in 64 bits, so a length near 0xFFFFFFFF cannot wrap to a small step.
        at += static_cast<std::uint64_t>(unit) + 4;
    }
    return true;
}
