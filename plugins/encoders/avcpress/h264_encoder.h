#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/avc/h264_support.h"
#include "framework/core/logx.h"
#include "platform/codecs/mc_callbacks.h"
#include "plugins/encoders/avcpress/h264_settings.h"
#include "plugins/encoders/video_flywheel.h"
#include "toolkit/buf_stream.h"
#include "toolkit/mc_loader.h"

struct H264SampleMeta {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
using H264StreamSample = TK::LockedFacStreamSample<H264SampleMeta, 10>;

// The H.264 library's output stream: bytes collect in 128 KiB pooled
// buffers until the library closes an access unit with its picture's times.
class H264EncoderBufStream : public TK::BufStream<H264SampleMeta, H264StreamSample> {
public:
    static constexpr PoolShape kPool{10, 131072, 4, 6};
    explicit H264EncoderBufStream(TK::IBufStreamOut<H264StreamSample>* receiver)
        : BufStream(0, receiver, kPool) {}
    std::uint32_t Information(std::uint32_t offset, std::uint32_t identifier,
                              void* record) override;
};

// Object 122: planar YUV 4:2:0 pictures to H.264 access units through the
// codec library "mc_enc_avc". Each access unit that comes out is re-timed
// onto the input times, gets its picture's side values and, as an SEI
// message, its user data, and goes to the output callback as a video sample.
class MCVIDEOENCODER_H264 : public VIDEOFLYWHEEL<VIDEOENCODER>,
                            public H264SUPPORT,
                            public MCL::MCLoader<char, 1>,
                            public QXLibrary::QXLOGX,
                            public TK::IBufStreamOut<H264StreamSample> {
public:
    static constexpr const char* kLibrary = "mc_enc_avc.dll";

    MCVIDEOENCODER_H264();
    ~MCVIDEOENCODER_H264() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters, ICodecSampleCallback* output) override;
    std::int32_t Uninitialise() override;
    std::int32_t Configure(std::int32_t format, std::int32_t frameRate,
                           ICodecVideoConfig* config) override;
    std::int32_t Encode(std::int64_t start, std::int64_t end, const void* picture,
                        std::uint64_t length, ICodecSampleConfig* sideData) override;
    void Flush() override;
    IKelixVideoEncoder* GetInterface() override { return this; }

    std::int32_t OnStreamSample(std::int64_t start, std::int64_t end,
                                H264StreamSample& sample) override;

    // The library file to load in place of the one beside this module.
    void SetLibraryPath(const std::string& path) { libraryPath_ = path; }
    std::int32_t LastStatus() const { return lastStatus_; }
    const std::uint8_t* Settings() const { return settings_; }
    H264EncoderBufStream& Stream() { return stream_; }

private:
    struct Entries {
        platform::codecs::avc::NewFn create;
        platform::codecs::avc::InitFn init;
        platform::codecs::avc::FreeFn free;
        platform::codecs::avc::DefaultSettingsFn defaults;
        platform::codecs::avc::CheckSettingsFn check;
        platform::codecs::avc::PutFrameFn putFrame;
        platform::codecs::avc::FlushFn flush;
        platform::codecs::avc::DoneFn done;
    };
    std::int32_t LoadLibrary();
    void FreeInstance();
    // The access unit with its user data as an SEI message before the first
    // slice or SEI; false (unit unchanged) when it has neither.
    bool InsertUserData(const std::uint8_t* unit, std::uint32_t length, const std::string& data);

    std::string libraryPath_;
    Entries entries_{};
    std::uint8_t settings_[platform::codecs::avc::kSettingsSize] = {};
    void* instance_ = nullptr;
    std::int32_t lastStatus_ = 0;
    H264EncoderBufStream stream_;
    platform::codecs::FrameTimes frameTimes_;
    platform::codecs::FrameInformation frameInformation_;
    std::int32_t frameRateCode_ = 0;
    std::int32_t rateNumerator_ = 1;
    std::int32_t rateDenominator_ = 1;
    double rate_ = 25.0;
    std::int32_t inputWidth_ = 0;
    std::int32_t inputHeight_ = 0;
    bool inputSizeGiven_ = false;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool alpha_ = false;
    std::int64_t alphaOffset_ = 0;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> sei_;
};
