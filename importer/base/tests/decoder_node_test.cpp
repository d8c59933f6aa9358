// The decoder nodes over the codec libraries: pictures and PCM against
// ffmpeg's own decode of ffmpeg-made media, the picture layouts, the ADTS
// headers built for stripped frames, and the failures of Prepare.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "importer/base/pipeline_codec.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/decode_test_media.h"
#include "toolkit/tk_event.h"

namespace {

using namespace decodetest;

// A video stream's properties as the upstream nodes announce them.
StreamProperties_Env VideoProperties(int32_t width, int32_t height, int32_t decodeMode) {
    StreamProperties_Env p;
    p.Instantiate();
    p.SetMediaKind(MEDIA_VIDEO);
    p.SetWidth(width);
    p.SetHeight(height);
    p.SetSampleDuration(kFrameDuration);
    p.SetDecodeMode(decodeMode);
    return p;
}

// Answers the decoder's pulls from a list of samples, then "past EOS". Before the sample
// at `seekAt` it tells the decoder of a discontinuity, as the media cache does at a seek.
class PullFeeder : public PipelineNode {
public:
    explicit PullFeeder(std::vector<PipelineSampleHandle> samples, PipelineNode* decoder = nullptr,
                        size_t seekAt = 0)
        : PipelineNode(NODE_MEDIA_CACHE),
          samples_(std::move(samples)),
          decoder_(decoder),
          seekAt_(seekAt) {
        Start();
    }
    ~PullFeeder() override { Stop(); }
    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override {
        if (type != MSG_PULL_SAMPLE) {
            if (type != MSG_START && type != MSG_CLOSE)
                PipelineNode::HandleMessage(result, type, p1, p2);
            return;
        }
        if (next_ >= samples_.size()) {
            result = Result::kSamplePastEos;
            return;
        }
        if (decoder_ != nullptr && next_ == seekAt_) decoder_->Post(MSG_DISCONTINUITY, 0, 0);
        *reinterpret_cast<PipelineSampleHandle*>(p1) = samples_[next_++];
        result = Result::kSuccess;
    }

private:
    std::vector<PipelineSampleHandle> samples_;
    PipelineNode* decoder_;
    size_t seekAt_;
    size_t next_ = 0;
};

// Copies what the decoder posts and gives the buffers back at once.
class OutputCatcher : public TK::MessageQueue {
public:
    struct Output {
        std::string bytes;
        int64_t index, time;
        uint32_t flags;
    };
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        if (r) *r = Result::kSuccess;
        if (type == MSG_NODE_PREPARED) StreamProperties_Env::FromMessage(p2);
        if (type != MSG_SAMPLE) return true;
        PipelineSampleHandle sample = SampleFromMessage(p1);
        Output out{std::string(sample.Get()->TotalLength(), '\0'), 0, 0, 0};
        sample.Get()->Read(out.bytes.data(), uint32_t(out.bytes.size()));
        out.index = MetaOf(sample.Get()).index;
        out.time = MetaOf(sample.Get()).time;
        out.flags = MetaOf(sample.Get()).flags;
        std::lock_guard<std::mutex> guard(mutex_);
        outputs.push_back(std::move(out));
        if (out.flags & SAMPLE_END_OF_STREAM) ended.Set();
        return true;
    }
    std::vector<Output> outputs;
    TK::AutoResetEvent ended;

private:
    std::mutex mutex_;
};

class DecoderNodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetCodecFolder(u"" KELIX_CODEC_FOLDER_U); }

    // Prepares the node with the properties; its last result.
    uint32_t Prepare(PipelineCodec& node, StreamProperties_Env& p) {
        node.Send(MSG_PROPERTIES, p.ToMessage(), reinterpret_cast<uint64_t>(&config_), nullptr);
        return node.LastResult();
    }
    // Runs the node over the samples until its end-of-stream output.
    void Run(PipelineCodec& node, std::vector<PipelineSampleHandle> samples, uint64_t bufferSize,
             uint32_t buffers = 4, size_t seekAt = 0) {
        feeder_ =
            std::make_unique<PullFeeder>(std::move(samples), seekAt != 0 ? &node : nullptr, seekAt);
        node.Post(MSG_SET_UPSTREAM, QueueToMessage(feeder_.get()), 0);
        node.Post(MSG_SET_DOWNSTREAM, QueueToMessage(&catcher_), 0);
        auto pool = TK::StreamBufferPool_Impl::Create();
        pool->AddBuffers(buffers, bufferSize, 16, 0);
        node.Post(MSG_SAMPLE_POOL,
                  reinterpret_cast<uint64_t>(TK::StreamBufferPool_Impl::Handle(pool).Detach()), 0);
        node.Post(MSG_START, 0, 0);
        catcher_.ended.Wait();
        uint32_t r = 0;
        node.Send(MSG_CLOSE, 0, 0, &r);
    }

    PipelineConfiguration config_;
    OutputCatcher catcher_;
    std::unique_ptr<PullFeeder> feeder_;
    kelix_test::TempFolder folder_{"decoder_node"};
};

// The samples of an H.264 file, in decoding order on the frame grid.
std::vector<PipelineSampleHandle> VideoSamples(const std::string& file) {
    AccessUnitSplitter splitter;
    const auto units = splitter.Split(kelix_test::ReadFile(file));
    std::vector<PipelineSampleHandle> samples;
    for (size_t i = 0; i < units.size(); ++i) {
        samples.push_back(
            MakeSample(units[i].bytes, int64_t(i), int64_t(i) * kFrameDuration, kFrameDuration,
                       SAMPLE_COUNTED | SAMPLE_DURATION | (units[i].sync ? SAMPLE_SYNC : 0)));
    }
    samples.push_back(MakeSample("", int64_t(units.size()), int64_t(units.size()) * kFrameDuration,
                                 kFrameDuration, SAMPLE_END_OF_STREAM));
    return samples;
}

double Psnr(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// A frame in the node's layout, repacked as ffmpeg writes raw video.
std::string Repack(const std::string& frame, const AVC_LLVideoCodec::Layout& l, int w, int h) {
    std::string out;
    auto rows = [&](int64_t offset, int32_t stride, int width, int count) {
        for (int y = 0; y < count; ++y)
            out.append(frame, size_t(offset + int64_t(y) * stride), size_t(width));
    };
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (l.pixelFormat == 2) {
        rows(l.plane[0], l.stride, w, h);
        rows(l.plane[2], l.stride, cw, ch);  // U after Y
        rows(l.plane[1], l.stride, cw, ch);  // then V
    } else if (l.pixelFormat == 1) {
        rows(l.plane[0], l.planeStride[0], 4 * w, h);
    } else {
        rows(l.plane[0], l.planeStride[0], w, h);
    }
    return out;
}

TEST_F(DecoderNodeTest, PicturesMatchFfmpegInEveryLayout) {
    struct Case {
        int width;
        int bframes;
        int mode;
        bool yuv;
        bool matte;  // the clip has a matte: its alpha is mixed into BGRA pictures
        const char* pixfmt;
        double minPsnr;  // 99: the same bytes
    };
    // Pictures for the host without a matte stay in the decoder's planes whatever
    // the YUV setting; a matte's need BGRA.
    const Case cases[] = {
        {320, 2, 0, true, false, "yuv420p", 99},  {320, 2, 0, false, true, "bgra", 45},
        {318, 2, 0, false, true, "bgra", 45},     {318, 0, 0, true, false, "yuv420p", 99},
        {318, 2, 0, false, false, "yuv420p", 99}, {320, 0, 1, true, false, "gray", 99},
        {318, 2, 1, false, false, "gray", 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " bf" + std::to_string(c.bframes) + " " + c.pixfmt);
        const std::string file =
            folder_.Join("v" + std::to_string(c.width) + "_" + std::to_string(c.bframes) + ".h264");
        if (!std::filesystem::exists(file)) {
            Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(c.width) +
                   "x240:rate=25 -t 2 -c:v libx264 -g 25 -bf " + std::to_string(c.bframes) +
                   " -x264-params aud=1 -f h264 -y " + file);
        }
        const std::string expected =
            Ffmpeg("-i " + file + " -fps_mode passthrough -pix_fmt " + c.pixfmt + " -f rawvideo -");
        config_.SetPipelineYUVDecode(c.yuv ? 1 : 0);
        StreamProperties_Env p = VideoProperties(c.width, 240, c.mode);
        if (c.matte) p.SetAlpha(1);
        catcher_.outputs.clear();
        AVC_LLVideoCodec node;
        ASSERT_EQ(Prepare(node, p), Result::kSuccess);
        AVC_LLVideoCodec::Layout l;
        const bool planar = c.yuv || (c.mode == 0 && !c.matte);
        ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(c.width, 240, c.mode, planar, c.matte, l));
        Run(node, VideoSamples(file), uint64_t(l.frameSize));
        ASSERT_EQ(catcher_.outputs.size(), 51u);  // 50 pictures and the end
        const size_t frameBytes = expected.size() / 50;
        for (int i = 0; i < 50; ++i) {
            const auto& o = catcher_.outputs[i];
            ASSERT_EQ(o.index, i);
            ASSERT_EQ(o.time, i * kFrameDuration);
            ASSERT_EQ(o.bytes.size(), size_t(l.frameSize));
            const std::string got = Repack(o.bytes, l, c.width, 240);
            const std::string want = expected.substr(i * frameBytes, frameBytes);
            if (c.minPsnr >= 99) {
                ASSERT_TRUE(got == want) << "frame " << i;
            } else {
                ASSERT_GE(Psnr(got, want), c.minPsnr) << "frame " << i;
            }
        }
        EXPECT_EQ(catcher_.outputs[50].flags & 0x141u, 0x141u);
        EXPECT_EQ(catcher_.outputs[50].index, 50);
    }
}

// Pictures off the frame grid: a picture shown again on the next frame (a repeat sample,
// no bytes) comes out twice, the second time under the repeat's index, also where the
// decoder holds it back for B pictures; a picture shown on no frame rides at the head of
// the next picture's sample and is decoded but not given out. Every picture that comes
// out is ffmpeg's own of the unit named.
TEST_F(DecoderNodeTest, RepeatedAndHiddenPicturesKeepEveryOtherOneInPlace) {
    for (const int bframes : {0, 2}) {
        SCOPED_TRACE("bf" + std::to_string(bframes));
        const std::string file = folder_.Join("grid" + std::to_string(bframes) + ".h264");
        Ffmpeg("-f lavfi -i testsrc2=size=160x90:rate=25 -t 2 -c:v libx264 -g 25 -bf " +
               std::to_string(bframes) + " -x264-params aud=1 -f h264 -y " + file);
        const std::string expected =
            Ffmpeg("-i " + file + " -fps_mode passthrough -pix_fmt yuv420p -f rawvideo -");
        AccessUnitSplitter splitter;
        const auto units = splitter.Split(kelix_test::ReadFile(file));
        ASSERT_EQ(units.size(), 50u);
        // Unit 10's picture hidden in unit 11's sample (index 10); a repeat after units 20
        // and 30 (indexes 20 and 31).
        std::vector<PipelineSampleHandle> samples;
        int64_t index = 0;
        const uint32_t counted = SAMPLE_COUNTED | SAMPLE_DURATION;
        for (size_t i = 0; i < units.size(); ++i) {
            if (i == 10) continue;
            const bool hides = i == 11;
            const std::string bytes = hides ? units[10].bytes + units[11].bytes : units[i].bytes;
            const uint32_t flags = counted | (units[hides ? 10 : i].sync ? SAMPLE_SYNC : 0) |
                                   (hides ? 1u << SAMPLE_HIDDEN_SHIFT : 0u);
            samples.push_back(
                MakeSample(bytes, index, index * kFrameDuration, kFrameDuration, flags));
            ++index;
            if (i == 20 || i == 30) {
                samples.push_back(MakeSample("", index, index * kFrameDuration, kFrameDuration,
                                             counted | SAMPLE_FILLER | SAMPLE_REPEAT));
                ++index;
            }
        }
        samples.push_back(
            MakeSample("", index, index * kFrameDuration, kFrameDuration, SAMPLE_END_OF_STREAM));
        config_.SetPipelineYUVDecode(1);
        StreamProperties_Env p = VideoProperties(160, 90, 0);
        catcher_.outputs.clear();
        AVC_LLVideoCodec node;
        ASSERT_EQ(Prepare(node, p), Result::kSuccess);
        AVC_LLVideoCodec::Layout l;
        ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(160, 90, 0, true, false, l));
        Run(node, samples, uint64_t(l.frameSize), 8);
        ASSERT_EQ(catcher_.outputs.size(), size_t(index) + 1);
        const size_t frameBytes = expected.size() / 50;
        std::vector<int> picture;  // decoded picture of each output, by PSNR
        for (int64_t k = 0; k < index; ++k) {
            const auto& o = catcher_.outputs[size_t(k)];
            ASSERT_EQ(o.index, k);
            ASSERT_EQ(o.flags & (SAMPLE_FILLER | SAMPLE_REPEAT), 0u) << "output " << k;
            const std::string got = Repack(o.bytes, l, 160, 90);
            int best = -1;
            for (int j = 0; j < 50 && best < 0; ++j)
                if (got == expected.substr(size_t(j) * frameBytes, frameBytes)) best = j;
            picture.push_back(best);
        }
        // Every output is one of ffmpeg's pictures, in order, none but the hidden one left
        // out, and the two repeats show the picture before them.
        std::vector<int> distinct;
        for (size_t k = 0; k < picture.size(); ++k) {
            ASSERT_GE(picture[k], 0) << "output " << k;
            if (k > 0 && picture[k] == picture[k - 1]) continue;
            distinct.push_back(picture[k]);
        }
        ASSERT_EQ(distinct.size(), 49u);
        for (size_t k = 1; k < distinct.size(); ++k) ASSERT_LT(distinct[k - 1], distinct[k]);
        EXPECT_EQ(std::count(distinct.begin(), distinct.end(), 10), 0);
        int repeats = 0;
        for (size_t k = 1; k < picture.size(); ++k) repeats += picture[k] == picture[k - 1];
        EXPECT_EQ(repeats, 2);
        EXPECT_EQ(picture[20], picture[19]);
        EXPECT_EQ(picture[31], picture[30]);
    }
}

// Planes kept as decoded carry the range and matrix their stream states: pictures are
// marked so that their later conversion reads them as the decoder gave them. Full range
// comes as yuvj420p or as the VUI's flag on yuv420p; a stream that states nothing is
// marked with neither.
TEST_F(DecoderNodeTest, PlanesAreMarkedWithTheColourTheirStreamStates) {
    struct Case {
        const char* name;
        const char* encode;  // ffmpeg's picture options
        bool full;
        uint32_t matrix;  // H.264's matrix_coefficients as marked
    };
    const Case cases[] = {
        {"untagged", "-pix_fmt yuv420p", false, 0},
        {"yuvj420p", "-pix_fmt yuvj420p", true, 0},
        {"full-range flag", "-pix_fmt yuv420p -color_range pc", true, 0},
        {"bt709", "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
         false, 1},
        {"bt709 full", "-pix_fmt yuv420p -color_range pc -colorspace bt709", true, 1},
        {"smpte170m", "-pix_fmt yuv420p -colorspace smpte170m", false, 6},
        {"bt2020nc", "-pix_fmt yuv420p -colorspace bt2020nc -color_primaries bt2020", false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder_.Join(std::string("marks") + c.name + ".h264");
        Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -g 25 -bf 2 " +
               std::string(c.encode) + " -x264-params aud=1 -f h264 -y '" + file + "'");
        const std::string expected = Ffmpeg("-i '" + file + "' -fps_mode passthrough -pix_fmt " +
                                            (c.full ? "yuvj420p" : "yuv420p") + " -f rawvideo -");
        config_.SetPipelineYUVDecode(0);
        StreamProperties_Env p = VideoProperties(320, 240, 0);
        catcher_.outputs.clear();
        AVC_LLVideoCodec node;
        ASSERT_EQ(Prepare(node, p), Result::kSuccess);
        AVC_LLVideoCodec::Layout l;
        ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(320, 240, 0, true, false, l));
        Run(node, VideoSamples(file), uint64_t(l.frameSize));
        ASSERT_EQ(catcher_.outputs.size(), 26u);
        const size_t frameBytes = expected.size() / 25;
        for (int i = 0; i < 25; ++i) {
            const auto& o = catcher_.outputs[i];
            ASSERT_TRUE(Repack(o.bytes, l, 320, 240) == expected.substr(i * frameBytes, frameBytes))
                << "frame " << i;
            EXPECT_EQ((o.flags & SAMPLE_FULL_RANGE) != 0, c.full) << "frame " << i;
            EXPECT_EQ((o.flags & SAMPLE_MATRIX_MASK) >> SAMPLE_MATRIX_SHIFT, c.matrix)
                << "frame " << i;
        }
    }
}

// A stream whose parameter sets change the colour they state (two encodes joined):
// each picture is marked with its own.
TEST_F(DecoderNodeTest, AChangeOfColourMidStreamMarksEachPictureWithItsOwn) {
    const std::string first = folder_.Join("first.h264"), second = folder_.Join("second.h264");
    const std::string joined = folder_.Join("joined.h264");
    const std::string encode =
        "-f lavfi -i testsrc2=size=320x240:rate=25 -t 1 -c:v libx264 -g 25 -bf 2 -x264-params "
        "aud=1 -f h264 -y ";
    Ffmpeg(encode + "-colorspace bt709 -color_range pc " + first);
    Ffmpeg(encode + "-colorspace bt2020nc " + second);
    kelix_test::WriteFile(joined, kelix_test::ReadFile(first) + kelix_test::ReadFile(second));
    config_.SetPipelineYUVDecode(0);
    StreamProperties_Env p = VideoProperties(320, 240, 0);
    AVC_LLVideoCodec node;
    ASSERT_EQ(Prepare(node, p), Result::kSuccess);
    AVC_LLVideoCodec::Layout l;
    ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(320, 240, 0, true, false, l));
    Run(node, VideoSamples(joined), uint64_t(l.frameSize));
    ASSERT_EQ(catcher_.outputs.size(), 51u);
    for (int i = 0; i < 50; ++i) {
        const auto& o = catcher_.outputs[size_t(i)];
        EXPECT_EQ((o.flags & SAMPLE_MATRIX_MASK) >> SAMPLE_MATRIX_SHIFT, i < 25 ? 1u : 9u)
            << "frame " << i;
        EXPECT_EQ((o.flags & SAMPLE_FULL_RANGE) != 0, i < 25) << "frame " << i;
    }
}

// Planes hold 8-bit 4:2:0 pictures exactly, and only those: a 4:2:2 or 10-bit
// 4:4:4 picture reduced to them would lose its chroma detail. Such pictures
// come as BGRA converted from the decoder's own frame (ffmpeg's conversion),
// marked, in a buffer larger than the pool's planar ones.
TEST_F(DecoderNodeTest, PicturesBeyond420AreConvertedFromTheDecodersFrame) {
    struct Case {
        const char* name;
        int width;
        const char* encode;  // ffmpeg's picture options
        const char* params;  // x264's
        bool bgra;           // kept as BGRA, not in planes
    };
    const Case cases[] = {
        {"high422i", 318, "-profile:v high422 -pix_fmt yuv422p -flags +ildct+ilme",
         "interlaced=1:", true},
        {"high444p10", 320, "-profile:v high444 -pix_fmt yuv444p10le", "", true},
        {"high420", 320, "-pix_fmt yuv420p", "", false},
        // Converted with the matrix and range the stream states, full range here coming
        // with a format that has no full-range twin.
        {"high422_bt709", 320, "-profile:v high422 -pix_fmt yuv422p -colorspace bt709", "",
         true},
        {"high10_full_bt2020", 320,
         "-profile:v high10 -pix_fmt yuv420p10le -color_range pc -colorspace bt2020nc", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder_.Join(std::string(c.name) + ".h264");
        Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(c.width) +
               "x240:rate=25 -t 1 -c:v libx264 -g 25 -bf 2 " + c.encode + " -x264-params " +
               c.params + "aud=1 -f h264 -y " + file);
        const std::string expected =
            Ffmpeg("-i " + file + " -fps_mode passthrough -pix_fmt " +
                   std::string(c.bgra ? "bgra" : "yuv420p") + " -f rawvideo -");
        config_.SetPipelineYUVDecode(0);
        StreamProperties_Env p = VideoProperties(c.width, 240, 0);
        catcher_.outputs.clear();
        AVC_LLVideoCodec node;
        ASSERT_EQ(Prepare(node, p), Result::kSuccess);
        AVC_LLVideoCodec::Layout planes, packed;
        ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(c.width, 240, 0, true, false, planes));
        ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(c.width, 240, 0, false, false, packed));
        const AVC_LLVideoCodec::Layout& l = c.bgra ? packed : planes;
        // The pool holds buffers for planes only, as the raw cache sizes them.
        Run(node, VideoSamples(file), uint64_t(planes.frameSize));
        ASSERT_EQ(catcher_.outputs.size(), 26u);
        ASSERT_EQ(expected.size() % 25, 0u);
        const size_t frameBytes = expected.size() / 25;
        for (int i = 0; i < 25; ++i) {
            const auto& o = catcher_.outputs[i];
            ASSERT_EQ(o.index, i);
            ASSERT_EQ(o.bytes.size(), size_t(l.frameSize));
            EXPECT_EQ((o.flags & SAMPLE_BGRA) != 0, c.bgra) << "frame " << i;
            const std::string got = Repack(o.bytes, l, c.width, 240);
            ASSERT_TRUE(got == expected.substr(i * frameBytes, frameBytes)) << "frame " << i;
        }
    }
}

TEST(DecoderLayout, SizesAndOffsets) {
    struct Case {
        int w, h, mode;
        bool yuv, alpha;
        const char* fourcc;
        int32_t stride;
        int64_t size, plane0, plane1, plane2;
        int32_t stride0;
    };
    const Case cases[] = {
        {1920, 1080, 0, true, false, "YV12", 1920, 3110400, 0, 2073600, 2074560, 1920},
        {1920, 1080, 0, true, true, "YV12", 1920, 5184000, 0, 2073600, 2074560, 1920},
        {1918, 1081, 0, false, false, "BGRA", 7680, 8302080, 8294400, -1, -1, -7680},
        {1918, 1081, 1, false, false, "GRAY", 1920, 2075520, 2073600, -1, -1, -1920},
        {1918, 1081, 1, true, false, "GRAY", 1920, 2075520, 0, -1, -1, 1920},
        {1918, 1081, 0, true, false, "YV12", 1920, 1082 * 1920 * 3 / 2, 0, 1082 * 1920,
         1082 * 1920 + 960, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.fourcc);
        AVC_LLVideoCodec::Layout l;
        ASSERT_TRUE(AVC_LLVideoCodec::ComputeLayout(c.w, c.h, c.mode, c.yuv, c.alpha, l));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&l.fourcc), 4), c.fourcc);
        EXPECT_EQ(l.stride, c.stride);
        EXPECT_EQ(l.frameSize, c.size);
        EXPECT_EQ(l.plane[0], c.plane0);
        EXPECT_EQ(l.plane[1], c.plane1);
        EXPECT_EQ(l.plane[2], c.plane2);
        EXPECT_EQ(l.planeStride[0], c.stride0);
    }
    AVC_LLVideoCodec::Layout l;
    EXPECT_FALSE(AVC_LLVideoCodec::ComputeLayout(1920, 1080, 2, true, false, l));
}

TEST(AdtsHeader, BuiltFromTheConfigurationBytes) {
    uint8_t h[7];
    ASSERT_TRUE(AAC_LLAudioCodec::BuildAdtsHeader(0x11, 0x90, 371, h));
    EXPECT_EQ(std::vector<uint8_t>(h, h + 7),
              (std::vector<uint8_t>{0xFF, 0xF1, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}));
    EXPECT_TRUE(AAC_LLAudioCodec::BuildAdtsHeader(0x11, 0x90, 8184, h));
    EXPECT_FALSE(AAC_LLAudioCodec::BuildAdtsHeader(0x11, 0x90, 8185, h));  // beyond 13 bits
}

TEST_F(DecoderNodeTest, PcmMatchesFfmpegWithAndWithoutHeaders) {
    const std::string file = folder_.Join("a.aac");
    Ffmpeg("-f lavfi -i sine=sample_rate=48000 -ac 2 -c:a aac -t 2 -f adts -y " + file);
    const std::string adts = kelix_test::ReadFile(file);
    const std::string expected = Ffmpeg("-i " + file + " -f s16le -");
    ASSERT_GT(expected.size(), 300000u);
    config_.SetPipelineAudioBlockSamples(65536);
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "codec 6" : "codec 5");
        AdtsSplitter splitter;
        const auto frames = splitter.Split(adts, strip);
        ASSERT_GT(frames.size(), 90u);
        // Without headers, the headers the node builds give the file back.
        if (strip) {
            std::string rebuilt;
            for (const auto& f : frames) {
                uint8_t h[7];
                ASSERT_TRUE(AAC_LLAudioCodec::BuildAdtsHeader(
                    splitter.config[0], splitter.config[1], uint32_t(f.bytes.size()), h));
                rebuilt.append(reinterpret_cast<char*>(h), 7).append(f.bytes);
            }
            EXPECT_TRUE(rebuilt == adts);
        } else {
            ASSERT_EQ(uint8_t(frames[0].bytes[0]), 0xFF);
        }
        StreamProperties_Env p;
        p.Instantiate();
        p.SetMediaKind(MEDIA_AUDIO);
        p.SetChannels(2);
        p.SetSampleRate(48000);
        p.SetBitsPerSample(16);
        p.SetCodec(strip ? 6 : 5);
        catcher_.outputs.clear();
        AAC_LLAudioCodec node;
        ASSERT_EQ(Prepare(node, p), Result::kSuccess);
        if (strip) {
            node.Post(MSG_AUDIO_DECODER_CONFIG,
                      reinterpret_cast<uint64_t>(CountedBytes::Make(splitter.config, 2)), 0);
        }
        const int64_t start = 5000000;
        std::vector<PipelineSampleHandle> samples;
        for (size_t i = 0; i < frames.size(); ++i) {
            const int64_t t = start + int64_t(i) * 1024 * 10000000 / 48000;
            samples.push_back(MakeSample(frames[i].bytes, t, t, 213333,
                                         SAMPLE_BLOCKS | SAMPLE_DURATION | SAMPLE_SYNC));
        }
        samples.push_back(
            MakeSample("", 0, start + int64_t(frames.size()) * 213333, 0, SAMPLE_END_OF_STREAM));
        Run(node, std::move(samples), 2 * 65536);
        std::string pcm;
        for (size_t i = 0; i + 1 < catcher_.outputs.size(); ++i) {
            const auto& o = catcher_.outputs[i];
            // Blocks of 32,768 frames from the first input's time.
            EXPECT_EQ(o.time, start + int64_t(i) * 32768 * 10000000 / 48000);
            EXPECT_EQ(o.index, o.time);
            pcm += o.bytes;
        }
        ASSERT_GE(pcm.size(), expected.size());
        EXPECT_TRUE(pcm.compare(0, expected.size(), expected) == 0);
        EXPECT_EQ(pcm.find_first_not_of('\0', expected.size()), std::string::npos);
        EXPECT_TRUE(catcher_.outputs.back().flags & SAMPLE_END_OF_STREAM);
    }
}

// Sound read again after a seek (a block evicted from the raw cache) is decoded from
// the frame before the one sought: it must come out as in the first decode, whatever the
// decoder decoded before the seek. Here the first frames, then a seek back to the start:
// the sound from there is ffmpeg's decode of the file, value for value. (A reset that
// kept the last frame's window sequence changed the sound of the frames after the
// onset's short windows.)
TEST_F(DecoderNodeTest, SoundDecodedAgainAfterASeekIsAsDecodedFirst) {
    const std::string file = folder_.Join("again.aac");
    Ffmpeg("-f lavfi -i sine=sample_rate=48000 -ac 2 -c:a aac -t 2 -f adts -y " + file);
    const std::string expected = Ffmpeg("-i " + file + " -f s16le -");
    AdtsSplitter splitter;
    const auto frames = splitter.Split(kelix_test::ReadFile(file), false);
    ASSERT_GT(frames.size(), 90u);
    config_.SetPipelineAudioBlockSamples(65536);
    for (size_t before : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(before) + " frames before the seek");
        StreamProperties_Env p;
        p.Instantiate();
        p.SetMediaKind(MEDIA_AUDIO);
        p.SetChannels(2);
        p.SetSampleRate(48000);
        p.SetBitsPerSample(16);
        p.SetCodec(5);
        catcher_.outputs.clear();
        AAC_LLAudioCodec node;
        ASSERT_EQ(Prepare(node, p), Result::kSuccess);
        std::vector<PipelineSampleHandle> samples;
        auto add = [&](size_t i) {
            const int64_t t = int64_t(i) * 1024 * 10000000 / 48000;
            samples.push_back(MakeSample(frames[i].bytes, t, t, 213333,
                                         SAMPLE_BLOCKS | SAMPLE_DURATION | SAMPLE_SYNC));
        };
        for (size_t i = 0; i < before; ++i) add(i);
        for (size_t i = 0; i < frames.size(); ++i) add(i);
        samples.push_back(
            MakeSample("", 0, int64_t(frames.size()) * 213333, 0, SAMPLE_END_OF_STREAM));
        // The decoder's output buffer holds more than the frames before the seek: all of
        // what it gives out was decoded after it.
        Run(node, std::move(samples), 2 * 65536, 4, before);
        std::string pcm;
        for (size_t i = 0; i + 1 < catcher_.outputs.size(); ++i) {
            EXPECT_EQ(catcher_.outputs[i].time, int64_t(i) * 32768 * 10000000 / 48000);
            pcm += catcher_.outputs[i].bytes;
        }
        ASSERT_GE(pcm.size(), expected.size());
        size_t differing = 0, first = expected.size();
        for (size_t v = 0; v + 1 < expected.size(); v += 2) {
            const int a = int16_t(uint8_t(pcm[v]) | uint8_t(pcm[v + 1]) << 8);
            const int b = int16_t(uint8_t(expected[v]) | uint8_t(expected[v + 1]) << 8);
            if (a != b) {
                ++differing;
                first = std::min(first, v / 2);
            }
        }
        EXPECT_EQ(differing, 0u) << "first at value " << first;
    }
}

TEST_F(DecoderNodeTest, MissingLibrariesAndPropertiesFailPrepare) {
    struct Case {
        bool audio;
        bool libraries;
        int32_t bits;  // audio: bits per sample; video: 0 drops the width
        uint32_t expected;
    };
    const Case cases[] = {
        {false, false, 8, Result::kVideoCodecLoadFailed},
        {true, false, 16, Result::kAudioCodecLoadFailed},
        {false, true, 0, Result::kConfigurationError},
        {true, true, 4, Result::kConfigurationError},
        {true, true, 16, Result::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.audio) + std::to_string(c.libraries) +
                     std::to_string(c.bits));
        const std::string empty = folder_.MakeFolder("empty");
        const std::u16string emptyWide(empty.begin(), empty.end());
        SetCodecFolder(c.libraries ? u"" KELIX_CODEC_FOLDER_U : emptyWide.c_str());
        StreamProperties_Env p;
        p.Instantiate();
        p.SetMediaKind(c.audio ? MEDIA_AUDIO : MEDIA_VIDEO);
        p.SetChannels(2);
        p.SetSampleRate(48000);
        p.SetBitsPerSample(c.bits);
        if (c.bits) p.SetWidth(320);
        p.SetHeight(240);
        p.SetSampleDuration(kFrameDuration);
        std::unique_ptr<PipelineCodec> node;
        if (c.audio) {
            node = std::make_unique<AAC_LLAudioCodec>();
        } else {
            node = std::make_unique<AVC_LLVideoCodec>();
        }
        EXPECT_EQ(Prepare(*node, p), c.expected);
    }
    SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
    // Never a bare name or a name with a folder of its own.
    SetCodecFolder(u"relative/codecs");
    EXPECT_EQ(CodecModulePath(u"mc_dec_avc.dll"), u"");
    SetCodecFolder(u"/opt/x/codecs");
    EXPECT_EQ(CodecModulePath(u"mc_dec_avc.dll"), u"/opt/x/codecs/mc_dec_avc.so");
    EXPECT_EQ(CodecModulePath(u"../mc_dec_avc.dll"), u"");
    SetCodecFolder(u"" KELIX_CODEC_FOLDER_U);
}

}  // namespace
