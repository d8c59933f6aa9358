#include "framework/core/encoder_interface.h"

#include <gtest/gtest.h>

namespace {

// An object serving two media keeps one index through the shared virtual base.
class TwoWayEncoder : public IKelixVideoEncoder,
                      public IKelixAudioEncoder,
                      public QXLibrary::USECOUNT {
public:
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
    EXPECT_EQ(viaVideo, viaAudio);
    EXPECT_EQ(video->AddRef(), 1);
    struct Case {
        IKelixEncoder* setter;
        std::int32_t index;
    } cases[] = {{video, 3}, {audio, -1}, {viaVideo, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        c.setter->SetIndex(c.index);
        EXPECT_EQ(video->GetIndex(), c.index);
        EXPECT_EQ(audio->GetIndex(), c.index);
    }
    EXPECT_EQ(audio->Release(), 0);
}

}  // namespace
