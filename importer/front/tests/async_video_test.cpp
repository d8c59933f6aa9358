// The synchronous fetch into a host frame: a picture that covers the frame is
// written once, a larger frame's margin is transparent black, and a frame whose
// picture did not come is transparent black all over.

#include "importer/front/async_video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "importer/base/pipeline_messages.h"
#include "importer/base/tests/decode_test_media.h"

namespace {

using namespace decodetest;

// A host frame with rows rowBytes apart, first row first.
struct Frame {
    hostsdk::FrameRect bounds;
    int32_t rowBytes;
    std::string pixels;
};

Frame MakeFrame(int32_t width, int32_t height) {
    // Fresh host memory is not zero.
    return Frame{{0, 0, width, height}, width * 4, std::string(size_t(width * height * 4), '\xCD')};
}

const hostsdk::ImportPPixSuite kPixels = {
    [](const void* f, int32_t, char** data) -> hostsdk::Result {
        *data = const_cast<char*>(static_cast<const Frame*>(f)->pixels.data());
        return 0;
    },
    [](const void* f, int32_t* rowBytes) -> hostsdk::Result {
        *rowBytes = static_cast<const Frame*>(f)->rowBytes;
        return 0;
    },
    [](const void* f, hostsdk::FrameRect* bounds) -> hostsdk::Result {
        *bounds = static_cast<const Frame*>(f)->bounds;
        return 0;
    },
    [](void*) -> hostsdk::Result { return 0; },
};

// Picture 0 of 2 x 2 pixels in the decoder's rows (16 pixels apart), every
// byte 0x11; any other picture never comes.
class OnePicture : public RawSampleInterface {
public:
    void GetSample(uint32_t& r, int64_t i, PipelineSampleHandle& s, bool) override {
        if (i != 0) {
            r = Result::kSamplePending;
            return;
        }
        s = MakeSample(std::string(64 * 2, '\x11'), 0, 0, kFrameDuration, SAMPLE_COUNTED);
        r = Result::kSuccess;
    }
    void WaitSample(uint32_t& r, int64_t i, PipelineSampleHandle& s) override {
        GetSample(r, i, s, true);
    }
    void Request(uint32_t& r, int64_t) override { r = Result::kSuccess; }
};

TEST(AsyncVideo, FetchWritesThePictureAndClearsOnlyWhatItDoesNotCover) {
    PRIM::AsyncVideo::SetPixelSuite(&kPixels);
    OnePicture source;
    PRIM::AsyncVideo::Setup setup;
    setup.output = &source;
    setup.ticksPerFrame = kFrameDuration;
    setup.properties.Instantiate();
    setup.properties.SetWidth(2);
    setup.properties.SetHeight(2);
    setup.suites.pixels = &kPixels;
    PRIM::AsyncVideo video(std::move(setup));

    const std::string black(4, '\0'), picture(4, '\x11');
    struct Case {
        int64_t index;
        int32_t width, height;
        uint32_t result;
    };
    for (const Case& c : {Case{0, 2, 2, 0}, Case{0, 3, 3, 0}, Case{1, 2, 2, 3}}) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.width << "x" << c.height);
        Frame frame = MakeFrame(c.width, c.height);
        EXPECT_EQ(video.FetchFrame(c.index, &frame, 50), c.result);
        for (int32_t r = 0; r < c.height; ++r) {
            for (int32_t col = 0; col < c.width; ++col) {
                const bool covered = c.result == 0 && r < 2 && col < 2;
                EXPECT_EQ(frame.pixels.substr(size_t(r * frame.rowBytes + col * 4), 4),
                          covered ? picture : black)
                    << "row " << r << " column " << col;
            }
        }
    }
    PRIM::AsyncVideo::SetPixelSuite(nullptr);
}

}  // namespace
