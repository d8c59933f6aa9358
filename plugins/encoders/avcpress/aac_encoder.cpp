/*
 * Feeds PCM to the AAC library and times the frames that come back. Initialise loads the entry
 * points, Configure fills the settings block and creates an instance bound to stream_, and
 * PutSample passes bytes on through Feed. Coded frames return through OnStreamSample, which
 * derives their times from sample counts and hands them to the output. Flush pads the last frame
 * and finishes the stream. The instance must be freed before the library is unloaded, because the
 * free entry lives in that library.
 */
#include "plugins/encoders/avcpress/aac_encoder.h"

#include <cstring>
#include <vector>

#include "contract/sample_callback.h"
#include "plugins/encoders/avcpress/codec_library.h"
#include "plugins/encoders/avcpress/codec_results.h"

namespace aac = platform::codecs::aac;

namespace {

// In the same order as the fields of Entries, which LoadEntries receives as one block; change both
// together.
constexpr const char* kEntryNames[] = {
    "aacOutAudioDefaults", "aacOutAudioChkSettings", "aacOutAudioNew", "aacOutAudioInit",
    "aacOutAudioPutBytes", "aacOutAudioDone",        "aacOutAudioFree"};

// The width of T decides how many bytes are overwritten, so callers name the type explicitly.
// memcpy also works at offsets not aligned for T.
template <class T>
void Put(std::uint8_t* settings, std::size_t offset, T value) {
    std::memcpy(settings + offset, &value, sizeof(T));
}

}  // namespace

MCAUDIOENCODER_AAC::MCAUDIOENCODER_AAC() : stream_(this) {}

MCAUDIOENCODER_AAC::~MCAUDIOENCODER_AAC() {
    MCAUDIOENCODER_AAC::Uninitialise();
    Unload();
}

// 1000 is taken as 1000 kbit/s, while 1001 becomes 1 kbit/s. The strict comparison keeps the
// earlier table entry on a tie, and the result counts from 1.
std::int32_t MCAUDIOENCODER_AAC::BitRateIndex(std::uint64_t bitRate) {
    const std::uint64_t kbps = bitRate <= 1000 ? bitRate : bitRate / 1000;
    std::int32_t best = 1;
    std::uint64_t bestDistance = UINT64_MAX;
    for (std::int32_t i = 0; i < 31; ++i) {
        const auto rate = static_cast<std::uint64_t>(aac::kBitRates[i]);
        const std::uint64_t distance = rate > kbps ? rate - kbps : kbps - rate;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i + 1;
        }
    }
    return best;
}

std::int32_t MCAUDIOENCODER_AAC::LoadLibrary() {
    // Loaded once for the encoder's life, freed when it goes.
    return codeclibrary::LoadEntries(*this, libraryPath_, kLibrary, kEntryNames, &entries_)
               ? KelixResult::kOk
               : KelixResult::kEncoderNotInitialised;
}

// Loading comes first, so a missing library leaves the base encoder uninitialised.
std::int32_t MCAUDIOENCODER_AAC::Initialise(IKelixAttributeSet* parameters,
                                            ICodecSampleCallback* output) {
    std::int32_t result = LoadLibrary();
    if (result < 0) return result;
    return AUDIOENCODER::Initialise(parameters, output);
}

// Clears the pointer, so a repeated call does nothing.
void MCAUDIOENCODER_AAC::FreeInstance() {
    if (instance_ != nullptr && entries_.free != nullptr) entries_.free(instance_);
    instance_ = nullptr;
}

std::int32_t MCAUDIOENCODER_AAC::Uninitialise() {
    AUDIOENCODER::Uninitialise();
    FreeInstance();
    stream_.Discard();
    firstSample_ = false;
    baseTime_ = inputSamples_ = outputSamples_ = 0;
    primingSamples_ = 0;
    return KelixResult::kOk;
}

std::int32_t MCAUDIOENCODER_AAC::Configure(std::int32_t format, ICodecAudioConfig* config) {
    // A second Configure tears the instance down and fails. The base still counts as configured,
    // so encoding again takes Uninitialise, Initialise and Configure.
    if (instance_ != nullptr) {
        FreeInstance();
        return KelixResult::kCodecAudioAlreadyInitialised;
    }
    std::int32_t result = AUDIOENCODER::Configure(format, config);
    if (result < 0) return result;
    // After the base Configure, which resets the output format to 0.
    SetOutputFormat(13);
    firstSample_ = false;
    baseTime_ = inputSamples_ = outputSamples_ = 0;
    std::memset(settings_, 0, sizeof settings_);
    // Defaults go in before the individual fields, or they could overwrite them.
    entries_.defaults(settings_, 0);
    Put<std::int32_t>(settings_, aac::kChannels, Channels());
    Put<std::int32_t>(settings_, aac::kOutputKind, 6);
    Put<std::int32_t>(settings_, aac::kBitRateIndex, BitRateIndex(BitRate()));
    Put<std::int64_t>(settings_, 16, 1);
    Put<std::int64_t>(settings_, 24, 0);
    Put<std::int64_t>(settings_, 32, 16);
    Put<std::int32_t>(settings_, aac::kEncoderDelay, 0);
    // This status does not stop the set-up; whether create returns an instance decides.
    lastStatus_ = entries_.check(Callbacks(), settings_, 6, SampleRate(), 4097, nullptr);
    instance_ = entries_.create(Callbacks(), settings_, 0, -1, SampleRate());
    if (instance_ == nullptr) return KelixResult::kCodecAudioNotFound;
    // Read back after create, which may have replaced the 0 written above. A value outside 0 to
    // 8192 counts as no priming.
    std::memcpy(&primingSamples_, settings_ + aac::kEncoderDelay, sizeof primingSamples_);
    if (primingSamples_ < 0 || primingSamples_ > kMaxPrimingSamples) primingSamples_ = 0;
    lastStatus_ = entries_.init(instance_, stream_.Record());
    if (lastStatus_ != 0) {
        FreeInstance();
        return KelixResult::kCodecAudioNotConfigured;
    }
    return KelixResult::kOk;
}

// Splits at 2^30 bytes: 2,500,000,000 bytes go as two full pieces and one of 352,516,352. A length
// of 0 still makes one call.
std::int32_t MCAUDIOENCODER_AAC::Feed(const std::uint8_t* data, std::uint64_t length) {
    constexpr std::uint64_t kPiece = 1u << 30;
    do {
        const std::uint64_t n = length < kPiece ? length : kPiece;
        lastStatus_ = entries_.putBytes(instance_, data, static_cast<std::uint32_t>(n));
        if (lastStatus_ != 0) return KelixResult::kEncoderInternal;
        data += n;
        length -= n;
    } while (length > 0);
    return KelixResult::kOk;
}

std::int32_t MCAUDIOENCODER_AAC::PutSample(std::int64_t start, std::int64_t, const void* data,
                                           std::uint64_t length) {
    // Without an instance the input is accepted and dropped.
    if (instance_ == nullptr) return KelixResult::kOk;
    if (!firstSample_) {
        baseTime_ = start;
        firstSample_ = true;
    }
    // Counts samples per channel: 4096 bytes of stereo add 1024.
    inputSamples_ +=
        static_cast<std::int64_t>(length / (static_cast<std::uint64_t>(Channels()) * 2));
    return Feed(static_cast<const std::uint8_t*>(data), length);
}

void MCAUDIOENCODER_AAC::Flush() {
    if (instance_ != nullptr) {
        // After 2500 samples, 452 lie in the last frame, so 572 of silence follow, 2288 bytes in
        // stereo.
        const std::int64_t n = inputSamples_ % kFrameSamples;
        std::int32_t result = KelixResult::kOk;
        if (n != 0) {
            // Silence to the end of the last frame, for any channel count.
            const std::vector<std::uint8_t> silence(
                static_cast<std::size_t>((kFrameSamples - n) * Channels() * 2), 0);
            inputSamples_ += kFrameSamples - n;
            result = Feed(silence.data(), silence.size());
        }
        // Runs even when feeding the silence failed; result keeps that failure, since lastStatus_
        // is overwritten here.
        lastStatus_ = entries_.done(instance_, 0);
        if (result < 0 || lastStatus_ != 0) Report(KelixResult::kEncoderInternal);
        stream_.Emit(0, 0);
    }
    KELIXENCODER::Flush();
}

std::int32_t MCAUDIOENCODER_AAC::OnStreamSample(std::int64_t, std::int64_t,
                                                AACStreamSample& sample) {
    if (!IsInitialised()) return Report(KelixResult::kEncoderNotInitialised);
    TK::StreamBuffer_Impl::Handle copy;
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    if (!TK::ContiguousBytes(sample, copy, &data, &length))
        return Report(KelixResult::kEncoderOutOfMemory);
    // The library's first frames hold its priming: each frame is timed by the
    // input it carries, so the first starts that much before the first input.
    const std::int64_t rate = SampleRate();
    // Times are in units of 100 ns. At 48000 Hz with 1024 priming samples and a base of 0, the
    // first frame runs from -213333 to 0 and the second from 0 to 213333. Working from the running
    // count keeps rounding errors from adding up.
    const std::int64_t first = outputSamples_ - primingSamples_;
    const std::int64_t start = first * 10000000 / rate + baseTime_;
    const std::int64_t end = (first + kFrameSamples) * 10000000 / rate + baseTime_;
    std::int32_t result = Output()->OnSample(
        KelixTrackKind::kAudio, static_cast<std::uint32_t>(GetIndex()), start, end, data, length);
    if (result >= 0) {
        // Advances on success alone, so the frame after a refused one gets the same times.
        outputSamples_ += kFrameSamples;
    } else {
        Report(result);
    }
    return result;
}
