/*
 * Checks that one object can serve as video and audio encoder and still hold a single index.
 * TwoWayEncoder takes the encoder base twice, and IKelixEncoder is shared between both sides as a
 * virtual base. The test writes the index through one interface pointer and reads it through the
 * others.
 */
#include "framework/core/encoder_interface.h"

#include <gtest/gtest.h>

namespace {

// An object serving two media keeps one index through the shared virtual base.
class TwoWayEncoder : public KELIXENCODERFACE<IKelixVideoEncoder>,
                      public KELIXENCODERFACE<IKelixAudioEncoder>,
                      public QXLibrary::USECOUNT {
public:
    // Only the index matters here; the media operations answer 0.
    std::int32_t Initialise(IKelixAttributeSet*, ICodecSampleCallback*) override { return 0; }
    std::int32_t Uninitialise() override { return 0; }
    std::int32_t PutSideData(std::int64_t, std::int64_t, ICodecSampleConfig*) override { return 0; }
    std::int32_t PutSample(std::int64_t, std::int64_t, const void*, std::uint64_t) override {
        return 0;
    }
    void Flush() override {}
    std::int32_t Encode(std::int64_t, std::int64_t, const void*, std::uint64_t,
                        ICodecSampleConfig*) override {
        return 0;
    }
    // The two Configure and GetConfig pairs differ in their parameters, so one class can override
    // both the video and the audio form.
    std::int32_t Configure(std::int32_t, std::int32_t, ICodecVideoConfig*) override { return 0; }
    std::int32_t GetConfig(std::int32_t*, std::int32_t*, ICodecVideoConfig*) override { return 0; }
    std::int32_t Configure(std::int32_t, ICodecAudioConfig*) override { return 0; }
    std::int32_t GetConfig(std::int32_t*, ICodecAudioConfig*) override { return 0; }
    // One override answers for both media, because the base that declares it exists once in the
    // object.
    void SetIndex(std::int32_t index) override { index_ = index; }
    std::int32_t GetIndex() override { return index_; }

private:
    std::int32_t index_ = 0;
};

TEST(EncoderInterface, OneIndexThroughEveryEncoderInterface) {
    auto* encoder = new TwoWayEncoder();
    IKelixVideoEncoder* video = encoder;
    IKelixAudioEncoder* audio = encoder;
    IKelixEncoder* viaVideo = video;
    IKelixEncoder* viaAudio = audio;
    // Equal only because the base is virtual; two separate bases would have different addresses.
    EXPECT_EQ(viaVideo, viaAudio);
    // Each medium answers its own interface pointer.
    EXPECT_EQ(video->GetInterface(), video);
    EXPECT_EQ(audio->GetInterface(), audio);
    EXPECT_EQ(video->AddRef(), 1);
    struct Case {
        IKelixEncoder* setter;
        std::int32_t index;
    } cases[] = {{video, 3}, {audio, -1}, {viaVideo, 0x7FFFFFFF}};
    // Negative and largest values come back unchanged, so no range is imposed on the index.
    for (const auto& c : cases) {
        c.setter->SetIndex(c.index);
        EXPECT_EQ(video->GetIndex(), c.index);
        EXPECT_EQ(audio->GetIndex(), c.index);
    }
    // Counted up through video and down through audio: both sides share one use count.
    EXPECT_EQ(audio->Release(), 0);
}

}  // namespace
