#include "contract/encoder_interface.h"

#include <gtest/gtest.h>

#include "contract/tests/index_only_encoder.h"

namespace {

TEST(EncoderInterface, OneIndexThroughEveryEncoderInterface) {
    // An object serving several media keeps one index through the shared virtual base.
    auto* encoder = new IndexOnlyEncoder();
    IKelixVideoEncoder* video = encoder;
    IKelixAudioEncoder* audio = encoder;
    IKelixEncoder* viaVideo = video;
    IKelixEncoder* viaAudio = audio;
    EXPECT_EQ(viaVideo, viaAudio);
    // Each medium answers its own interface pointer.
    EXPECT_EQ(video->GetInterface(), video);
    EXPECT_EQ(audio->GetInterface(), audio);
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
