// Whole decode pipelines behind the end node: a file source, the compressed
// cache, the decoder, the normaliser and the decoded cache built one after
// the other, read through the host adapters and checked against ffmpeg.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <thread>

#include "importer/base/extruder.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/file_test_source.h"
#include "importer/base/tests/host_frame_support.h"

namespace {

using namespace decodetest;
using PRIM::Extruder;

using hostframe::HostFrame;
using hostframe::kSuite;
using hostframe::Psnr;

// Runs whole pipelines on clips that ffmpeg makes during the test and compares what the host
// adapters hand out with ffmpeg's own decode of the same file. Open builds a pipeline from a URL,
// after which the tests find its output queue and properties in owner_ and its source in source_.
// The fixture has room for one pipeline, so a test that is done with one stops source_ and clears
// it before the next Open. TearDown stops a source that a failed assertion left behind.
class DecodePipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
        RegisterSourceMaker(SourceKind::Hls, &FileTestSource::Make);
    }
    void SetUp() override {
        const std::u16string folder(folder_.Path().begin(), folder_.Path().end());
        config_.SetCacheDiskFolder(folder.c_str());
        config_.SetCacheStatInterval(0);
    }
    // Opens a pipeline for the URL; false when it failed.
    uint32_t Open(const std::string& url, int32_t kind) {
        const std::u16string wide(url.begin(), url.end());
        uint32_t result = 0;
        Extruder::Open(result, TK::StringW::Create(wide.c_str()), end_, source_, &owner_, &config_,
                       kind, 0, 5, 0);
        return result;
    }
    void TearDown() override {
        if (source_ != nullptr) {
            uint32_t r = 0;
            source_->Stop(r);
        }
    }
    std::string Media(const std::string& name, const std::string& arguments) {
        const std::string file = folder_.Join(name);
        // The cases of a test may reuse one name: -y replaces the earlier clip, where ffmpeg, run
        // with -nostdin, could not ask and would give up.
        Ffmpeg(arguments + " -y " + file);
        return file;
    }

    // Declared first and so destroyed last: the folder outlives the configuration that names it
    // and the owner of the pipeline's output.
    kelix_test::TempFolder folder_{"decode_pipeline"};
    PipelineConfiguration config_;
    PipelineOwner owner_;
    QueueHandle end_ = nullptr;
    StreamSource* source_ = nullptr;
};

// Each frame is fetched at least twice, once in rising order and once shuffled. The case with
// seekFirst begins at frame 37 instead, so the pipeline's first request is not for the start of
// the stream.
TEST_F(DecodePipelineTest, FramesMatchFfmpegInAnyOrder) {
    struct Case {
        int width, bframes;
        bool seekFirst;
    };
    for (const Case& c : {Case{320, 2, false}, Case{320, 2, true}, Case{318, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " bf" + std::to_string(c.bframes));
        const std::string file =
            Media("v.h264", "-f lavfi -i testsrc2=size=" + std::to_string(c.width) +
                                "x240:rate=25 -t 2 -c:v libx264 -g 25 -bf " +
                                std::to_string(c.bframes) + " -x264-params aud=1 -f h264");
        const std::string expected =
            Ffmpeg("-i " + file + " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
        const size_t frameBytes = size_t(c.width) * 240 * 4;
        // 25 frames a second for 2 seconds give 50 pictures; the substr calls below rely on this
        // size.
        ASSERT_EQ(expected.size(), 50 * frameBytes);
        ASSERT_EQ(
            Open("file:" + file + "?w=" + std::to_string(c.width) + "&h=240&mode=0", KIND_VIDEO),
            Result::kSuccess);
        ASSERT_NE(owner_.output, nullptr);
        PRIM::VideoAdapter adapter;
        uint32_t r = 0;
        adapter.Configure(r, &config_, owner_.output, 0, 0, kFrameDuration, owner_.properties,
                          nullptr, nullptr, &kSuite);
        std::vector<int> order;
        if (c.seekFirst) order.push_back(37);
        for (int i = 0; i < 50; ++i) order.push_back(i);
        // Leaves out the leading 37 when there is one, so the shuffled part holds 0 to 49 once
        // each; the whole order is then 100 or 101 fetches long.
        std::vector<int> shuffled(order.begin() + (c.seekFirst ? 1 : 0), order.end());
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        order.insert(order.end(), shuffled.begin(), shuffled.end());
        std::vector<std::string> first(50);
        for (int i : order) {
            // A fresh zeroed buffer for each fetch, so that pixels left from the frame before
            // cannot pass for this one.
            HostFrame frame{c.width, 240, std::string(frameBytes, '\0')};
            adapter.FetchFrame(r, i, &frame, 5000);
            ASSERT_EQ(r, 0u) << "frame " << i;
            // Conversions from YUV to BGRA may round differently, so the colours need only be
            // close: with a peak of 255, 45 dB is a mean squared error of about 2.
            ASSERT_GE(Psnr(frame.pixels, expected.substr(size_t(i) * frameBytes, frameBytes)), 45.0)
                << "frame " << i;
            if (first[size_t(i)].empty()) {
                first[size_t(i)] = frame.pixels;
            } else {
                // A frame fetched again must be the same to the byte, whether it was kept or
                // decoded anew; the PSNR bound alone would let small differences through.
                ASSERT_TRUE(first[size_t(i)] == frame.pixels) << "frame " << i;
            }
        }
        source_->Stop(r);
        source_ = nullptr;
    }
}

TEST_F(DecodePipelineTest, MatteLumaIsTheAlphaOfEveryPixel) {
    const std::string file = Media("m.h264",
                                   "-f lavfi -i testsrc2=size=318x240:rate=25 -t 1 -c:v libx264 "
                                   "-g 25 -bf 2 -x264-params aud=1 -f h264");
    // The URL below says only matte=1 and gives no path for the matte, so its name is tied to that
    // of the main file.
    const std::string matte = file + ".matte";
    Ffmpeg(
        "-f lavfi -i testsrc=size=318x240:rate=25 -t 1 -vf format=gray,format=yuv420p -c:v libx264 "
        "-g 25 -bf 2 -x264-params aud=1 -f h264 -y " +
        matte);
    const std::string gray =
        Ffmpeg("-i " + matte + " -fps_mode passthrough -pix_fmt gray -f rawvideo -");
    const size_t plane = 318 * 240;
    ASSERT_EQ(gray.size(), 25 * plane);
    ASSERT_EQ(Open("file:" + file + "?w=318&h=240&mode=0&matte=1", KIND_VIDEO), Result::kSuccess);
    ASSERT_NE(owner_.output, nullptr);
    PRIM::VideoAdapter adapter;
    uint32_t r = 0;
    adapter.Configure(r, &config_, owner_.output, 0, 0, kFrameDuration, owner_.properties, nullptr,
                      nullptr, &kSuite);
    // Goes from the first frame to the last of the 25, then back and forward again, so the matte
    // must follow the picture through seeks.
    for (int i : {0, 24, 7, 13}) {
        HostFrame frame{318, 240, std::string(plane * 4, '\0')};
        adapter.FetchFrame(r, i, &frame, 5000);
        ASSERT_EQ(r, 0u) << "frame " << i;
        for (size_t p = 0; p < plane; ++p) {
            // Alpha is the fourth byte of a BGRA pixel and must equal the luma exactly, unlike the
            // colours of the test above. For frame 7, pixel 10, byte 43 of the frame is held
            // against gray[7 * 76320 + 10], which is gray[534250].
            ASSERT_EQ(frame.pixels[4 * p + 3], gray[size_t(i) * plane + p])
                << "frame " << i << " pixel " << p;
        }
    }
    // The matte's pipeline first: the main one reads from it.
    static_cast<FileTestSource*>(source_)->StopMatte();
    source_->Stop(r);
    source_ = nullptr;
}

TEST_F(DecodePipelineTest, AudioBlocksMatchFfmpeg) {
    const std::string file =
        Media("a.aac", "-f lavfi -i sine=sample_rate=48000 -ac 2 -c:a aac -t 2 -f adts");
    const std::string pcm = Ffmpeg("-i " + file + " -f s16le -");
    const auto* values = reinterpret_cast<const int16_t*>(pcm.data());
    // Two channels of 16 bits make 4 bytes a frame.
    const size_t frames = pcm.size() / 4;
    // The strip setting must make no difference to the sound: both runs are held against the same
    // PCM.
    for (int strip : {0, 1}) {
        SCOPED_TRACE(strip);
        ASSERT_EQ(Open("file:" + file + "?strip=" + std::to_string(strip), KIND_AUDIO),
                  Result::kSuccess);
        ASSERT_NE(owner_.output, nullptr);
        PRIM::AudioAdapter adapter(owner_.output, owner_.properties);
        const uint32_t n = 65536;
        std::vector<float> left(n), right(n);
        float* buffers[2] = {left.data(), right.data()};
        size_t frame = 0;
        for (int64_t block = 0; frame < frames; ++block) {
            uint32_t r = 0;
            // Only the first call names a position; -1 goes on where the call before ended, as the
            // running frame count below checks.
            adapter.GetAudio(r, block == 0 ? 0 : -1, n, buffers);
            ASSERT_EQ(r, Result::kSuccess);
            // Three blocks hold the stream; the end-of-stream block is not counted.
            EXPECT_EQ(adapter.NextIndex(), std::min<int64_t>(2 * (block + 1), 3));
            // Two blocks a call: n values of each channel.
            for (uint32_t j = 0; j < n && frame < frames; ++j, ++frame) {
                // Exact equality is fair here: a 16-bit value divided by 32768, a power of two,
                // fits a float without rounding, so 16384 gives 0.5.
                ASSERT_EQ(left[j], values[2 * frame] / 32768.0f) << frame;
                ASSERT_EQ(right[j], values[2 * frame + 1] / 32768.0f) << frame;
            }
        }
        // The blocks lie on the grid from the stream's start.
        PipelineSampleHandle s;
        uint32_t r = 0;
        owner_.output->WaitSample(r, 1, s);
        ASSERT_EQ(r, Result::kSuccess);
        // Block 1 starts 32768 frames in: 32768 * 10000000 / 48000 is 6826666.67 in units of 100
        // ns, cut to 6826666.
        EXPECT_EQ(MetaOf(s.Get()).time, 6826666);
        source_->Stop(r);
        source_ = nullptr;
    }
}

TEST_F(DecodePipelineTest, StreamsNothingDecodesFailToOpen) {
    // An audio stream of a codec no decoder takes: the open fails instead of
    // waiting for a pipeline that cannot be built.
    const std::string file =
        Media("a.aac", "-f lavfi -i sine=sample_rate=48000 -ac 2 -c:a aac -t 1 -f adts");
    const std::u16string wide = u"file:" + std::u16string(file.begin(), file.end());
    uint32_t result = 0;
    config_.SetCacheDiskFolder(u"");
    // Without a cache folder name the compressed cache cannot prepare.
    Extruder::Open(result, TK::StringW::Create(u"gopher://x"), end_, source_, &owner_, &config_,
                   KIND_AUDIO, 0, 5, 0);
    // A failed open must also leave both pointers null, or TearDown would call Stop on a source
    // that never opened.
    EXPECT_EQ(result, Result::kFileOpenFailed);
    EXPECT_EQ(source_, nullptr);
    EXPECT_EQ(end_, nullptr);
    // This URL names a file that exists, and the result must differ from that of the unknown
    // scheme above.
    Extruder::Open(result, TK::StringW::Create(wide.c_str()), end_, source_, &owner_, &config_,
                   MEDIA_DATA, 0, 5, 0);
    EXPECT_EQ(result, Result::kConfigurationError);
    EXPECT_EQ(source_, nullptr);
    EXPECT_EQ(end_, nullptr);
}

}  // namespace
