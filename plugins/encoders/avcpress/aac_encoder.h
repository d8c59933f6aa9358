#pragma once

#include <cstdint>
#include <string>

#include "framework/core/logx.h"
#include "platform/codecs/mc_callbacks.h"
#include "plugins/encoders/audio_encoder.h"
#include "toolkit/buf_stream.h"
#include "toolkit/mc_loader.h"

struct AACSampleMeta {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
using AACStreamSample = TK::LockedFacStreamSample<AACSampleMeta, 10>;

// The AAC library's output stream: every confirm is one coded frame.
template <class Sample>
class AACEncoderBufStream : public TK::BufStream<AACSampleMeta, Sample> {
public:
    static constexpr
        typename TK::BufStream<AACSampleMeta, Sample>::PoolShape kPool{10, 2048, 4, 6};
    explicit AACEncoderBufStream(TK::IBufStreamOut<Sample>* receiver)
        : TK::BufStream<AACSampleMeta, Sample>(2, receiver, kPool) {}
    std::uint32_t Information(std::uint32_t, std::uint32_t, void*) override { return 0; }
};

// Object 119: interleaved 16-bit PCM to AAC frames of 1,024 samples per
// channel through the codec library "mc_enc_aac"; each frame is timed by the
// samples coded before it, counted from the first input sample's time.
class MCAUDIOENCODER_AAC : public AUDIOENCODER,
                           public TK::IBufStreamOut<AACStreamSample>,
                           public MCL::MCLoader<char, 1>,
                           public QXLibrary::QXLOGX {
public:
    static constexpr const char* kLibrary = "mc_enc_aac.dll";
    static constexpr std::int64_t kFrameSamples = 1024;
    // More priming than this is taken as a library's garbage, not a delay.
    static constexpr std::int32_t kMaxPrimingSamples = 8 * 1024;

    MCAUDIOENCODER_AAC();
    ~MCAUDIOENCODER_AAC() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override;
    std::int32_t Uninitialise() override;
    std::int32_t Configure(std::int32_t format, ICodecAudioConfig* config) override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    void Flush() override;
    IKelixAudioEncoder* GetInterface() override { return this; }

    std::int32_t OnStreamSample(std::int64_t start, std::int64_t end,
                                AACStreamSample& sample) override;

    // The library index (1 to 31) nearest to a bit rate: at most 1,000 is
    // taken as kbit/s, more as bit/s; on a tie the lower rate wins.
    static std::int32_t BitRateIndex(std::uint64_t bitRate);

    void SetLibraryPath(const std::string& path) { libraryPath_ = path; }
    std::int32_t LastStatus() const { return lastStatus_; }
    const std::uint8_t* Settings() const { return settings_; }

private:
    struct Entries {
        platform::codecs::aac::DefaultsFn defaults;
        platform::codecs::aac::CheckSettingsFn check;
        platform::codecs::aac::NewFn create;
        platform::codecs::aac::InitFn init;
        platform::codecs::aac::PutBytesFn putBytes;
        platform::codecs::aac::DoneFn done;
        platform::codecs::aac::FreeFn free;
    };
    std::int32_t LoadLibrary();
    void FreeInstance();
    // Hands bytes to the library in pieces its 32-bit count can carry.
    std::int32_t Feed(const std::uint8_t* data, std::uint64_t length);

    std::string libraryPath_;
    Entries entries_{};
    std::uint8_t settings_[platform::codecs::aac::kSettingsSize] = {};
    void* instance_ = nullptr;
    std::int32_t lastStatus_ = 0;
    AACEncoderBufStream<AACStreamSample> stream_;
    bool firstSample_ = false;
    std::int64_t baseTime_ = 0;
    std::int64_t inputSamples_ = 0;
    std::int64_t outputSamples_ = 0;
    std::int32_t primingSamples_ = 0;  // reported by the library at New
};
