// The normalisers: frame renumbering, audio blocks on the start-time grid,
// silence for gaps, seek conversion, and refusal of unusable formats.

#include "importer/base/normaliser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "importer/base/pipeline_configuration.h"

namespace {

using namespace DPIPEL;

constexpr int64_t kSecond = 10000000;

// Keeps every message (and every sample) it is given.
class Catcher : public TK::MessageQueue {
public:
    struct Entry {
        int32_t type;
        uint64_t p1, p2;
    };
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (type == MSG_SAMPLE) {
            samples.push_back(SampleFromMessage(p1));
        } else if (type == MSG_SAMPLE_POOL) {
            TK::StreamBufferPool_Impl::Handle::Adopt(
                reinterpret_cast<TK::StreamBufferPool_Impl*>(p1));
        } else {
            messages.push_back({type, p1, p2});
        }
        if (r) *r = Result::kSuccess;
        return true;
    }
    std::vector<Entry> Messages() {
        std::lock_guard<std::mutex> guard(mutex_);
        return messages;
    }
    std::vector<PipelineSampleHandle> samples;
    std::vector<Entry> messages;

private:
    std::mutex mutex_;
};

std::vector<int16_t> Values(PipelineSampleHandle& sample) {
    auto* chunk = sample.Get()->FirstChunk();
    const auto* v = reinterpret_cast<const int16_t*>(chunk->buffer->Data() + chunk->offset);
    return std::vector<int16_t>(v, v + chunk->length / 2);
}

class AudioNormaliserTest : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = new AudioNormaliser();
        node_->SetUpstream(up_.Queue());
        node_->SetDownstream(&down_);
        pool_ = TK::StreamBufferPool_Impl::Create();
        pool_->AddBuffers(8, 2 * 65536, 16, 0);
        node_->Post(MSG_SAMPLE_POOL,
                    reinterpret_cast<uint64_t>(TK::StreamBufferPool_Impl::Handle(pool_).Detach()),
                    0);
    }
    void TearDown() override {
        uint32_t r = 0;
        node_->OnStop(r);
        down_.samples.clear();
        delete node_;
    }
    uint32_t Prepare(int32_t channels, int64_t rate, int32_t bits) {
        StreamProperties_Env p;
        p.Instantiate();
        p.SetMediaKind(MEDIA_AUDIO);
        if (channels) p.SetChannels(channels);
        if (rate) p.SetSampleRate(rate);
        if (bits) p.SetBitsPerSample(bits);
        uint32_t r = 0;
        node_->Send(MSG_PROPERTIES, p.ToMessage(), reinterpret_cast<uint64_t>(&config_), &r);
        return node_->LastResult();
    }
    void Start(int64_t s) { node_->Post(MSG_START_TIME, 0, uint64_t(s)); }
    // A stereo sample of the frames [first, first + frames) of a ramp, where
    // frame f holds values 2f and -2f.
    void Feed(int64_t time, int64_t first, int64_t frames, uint32_t flags = 0) {
        auto buffer = TK::StreamBuffer_Impl::Construct();
        buffer->Allocate(frames * 4, 16, 0);
        auto* v = reinterpret_cast<int16_t*>(buffer->Data());
        for (int64_t f = 0; f < frames; ++f) {
            v[2 * f] = int16_t(2 * (first + f));
            v[2 * f + 1] = int16_t(-2 * (first + f));
        }
        buffer->Commit(frames * 4);
        PipelineSampleHandle s;
        if (frames) s.Get()->AddChunk(buffer, 0, uint32_t(frames * 4));
        SampleMeta_I& meta = MetaOf(s.Get());
        meta.time = time;
        meta.flags = flags;
        node_->Post(MSG_SAMPLE, SampleToMessage(s), 0);
    }
    void Silence(int64_t time, int64_t duration) {
        PipelineSampleHandle s;
        MetaOf(s.Get()).time = time;
        MetaOf(s.Get()).duration = duration;
        node_->Post(MSG_SAMPLE, SampleToMessage(s), 0);
    }
    void End(int64_t time) { Feed(time, 0, 0, SAMPLE_END_OF_STREAM); }

    // Upstream of the normaliser: a node queue so that sends reach it.
    struct Up : Catcher {
        TK::IBaseMessageQueue* Queue() { return this; }
    } up_;
    Catcher down_;
    PipelineConfiguration config_;
    TK::StreamBufferPool_Impl::Handle pool_;
    AudioNormaliser* node_ = nullptr;
};

TEST_F(AudioNormaliserTest, BlocksLieOnTheGridFromTheStart) {
    ASSERT_EQ(Prepare(2, 48000, 16), Result::kSuccess);
    Start(0);
    // 70 packets of 1,024 frames: two full blocks of 32,768 frames.
    for (int64_t i = 0; i < 70; ++i) Feed(i * 1024 * kSecond / 48000, i * 1024, 1024);
    ASSERT_EQ(down_.samples.size(), 2u);
    const int64_t times[] = {0, 6826666};
    for (int i = 0; i < 2; ++i) {
        SampleMeta_I& meta = MetaOf(down_.samples[i].Get());
        EXPECT_EQ(meta.index, i);
        EXPECT_EQ(meta.time, times[i]);
        EXPECT_EQ(meta.flags, 0xC2u);
        EXPECT_EQ(meta.duration, 32768 * kSecond / 48000);
        const auto v = Values(down_.samples[i]);
        ASSERT_EQ(v.size(), 65536u);
        EXPECT_EQ(v[0], int16_t(2 * 32768 * i));
        EXPECT_EQ(v[65535], int16_t(-2 * (32768 * i + 32767)));
    }
    // The end pads the open block with silence and follows it.
    End(70 * 1024 * kSecond / 48000);
    ASSERT_EQ(down_.samples.size(), 4u);
    EXPECT_EQ(MetaOf(down_.samples[2].Get()).time, 13653333);
    EXPECT_EQ(MetaOf(down_.samples[2].Get()).index, 2);
    const auto tail = Values(down_.samples[2]);
    EXPECT_EQ(tail[2 * (70 * 1024 - 65536) - 1], int16_t(-2 * (70 * 1024 - 1)));
    EXPECT_EQ(tail[2 * (70 * 1024 - 65536)], 0);
    EXPECT_TRUE(MetaOf(down_.samples[3].Get()).flags & SAMPLE_END_OF_STREAM);
    EXPECT_EQ(MetaOf(down_.samples[3].Get()).index, 3);
}

TEST_F(AudioNormaliserTest, GapsAndEarlySamplesKeepTheSoundOnTheGrid) {
    struct Case {
        const char* name;
        int64_t start;
        int64_t firstTime;
        bool silence;
        int64_t leadingZeroFrames;  // silence before the first sample frame
        int64_t firstFrame;         // the sample frame that follows it
        uint32_t flags;
    };
    const Case cases[] = {
        // 1 ms late: 48 frames of inserted silence, flagged as a gap.
        {"late", 0, 10000, false, 48, 0, 0x4C2},
        // A sample with no data stands for silence: no gap flag.
        {"silence", 0, 0, true, 960, 0, 0xC2},
        // Starting 48 frames (1 ms) before the grid: those frames are dropped,
        // the sound that follows stays where it belongs.
        {"early", 10000, 0, false, 0, 48, 0xC2},
        // The same by a frame and a half less a little: rounded to the nearest frame.
        {"early by 1.4 frames", 291, 0, false, 0, 1, 0xC2},
        {"early by 1.6 frames", 333, 0, false, 0, 2, 0xC2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(Prepare(2, 48000, 16), Result::kSuccess);
        Start(c.start);
        if (c.silence) Silence(c.firstTime, 20 * 10000);
        // Enough frames after it to fill the first block.
        const int64_t t = c.firstTime + (c.silence ? 20 * 10000 : 0);
        Feed(t, 0, 33000);
        ASSERT_FALSE(down_.samples.empty());
        SampleMeta_I& meta = MetaOf(down_.samples[0].Get());
        EXPECT_EQ(meta.flags, c.flags);
        EXPECT_EQ(meta.time, c.start);
        const auto v = Values(down_.samples[0]);
        for (int64_t f = 0; f < c.leadingZeroFrames; ++f) ASSERT_EQ(v[2 * f], 0) << f;
        EXPECT_EQ(v[2 * c.leadingZeroFrames], int16_t(2 * c.firstFrame));
        EXPECT_EQ(v[2 * c.leadingZeroFrames + 1], int16_t(-2 * c.firstFrame));
        if (c.firstFrame == 0 && c.leadingZeroFrames > 0) {
            EXPECT_EQ(v[2 * c.leadingZeroFrames + 2], 2);  // frame 1 right after
        }
    }
}

TEST_F(AudioNormaliserTest, DiscontinuityDropsThePartialBlock) {
    ASSERT_EQ(Prepare(2, 48000, 16), Result::kSuccess);
    Start(0);
    Feed(0, 0, 1000);
    node_->Post(MSG_DISCONTINUITY, 0, 0);
    EXPECT_TRUE(down_.samples.empty());
    // Block 3 starts at 3 x 6,826,666.67; a sample 10 frames after it.
    const int64_t t = 3 * 32768 * kSecond / 48000 + 10 * kSecond / 48000 + 1;
    Feed(t, 0, 32768);
    ASSERT_EQ(down_.samples.size(), 1u);
    EXPECT_EQ(MetaOf(down_.samples[0].Get()).index, 3);
    EXPECT_EQ(MetaOf(down_.samples[0].Get()).time, 20480000);
    const auto v = Values(down_.samples[0]);
    EXPECT_EQ(v[18], 0);
    EXPECT_EQ(v[20], 0);  // frame 0 of the sample is value 0 as well
    EXPECT_EQ(v[22], 2);  // frame 1
    bool sawDiscontinuity = false;
    for (auto& m : down_.Messages()) sawDiscontinuity |= m.type == MSG_DISCONTINUITY;
    EXPECT_TRUE(sawDiscontinuity);
}

// A source that waits for its presentation to grow: the open block goes out at once as
// a silence-padded copy that says how much sound it holds, the block stays open, and the
// sound that comes later completes it under the same index.
TEST_F(AudioNormaliserTest, AWaitForGrowthGivesOutTheOpenBlockProvisionally) {
    ASSERT_EQ(Prepare(2, 48000, 16), Result::kSuccess);
    Start(0);
    Feed(0, 0, 33000);  // block 0 whole, 232 frames of block 1
    node_->Post(MSG_AWAITING_GROWTH, 0, 0);
    ASSERT_EQ(down_.samples.size(), 2u);
    SampleMeta_I& early = MetaOf(down_.samples[1].Get());
    EXPECT_EQ(early.index, 1);
    EXPECT_EQ(early.time, 6826666);
    EXPECT_EQ(early.flags, 0xC2u | SAMPLE_PROVISIONAL);
    EXPECT_EQ(early.duration, 232 * kSecond / 48000);
    const auto v = Values(down_.samples[1]);
    ASSERT_EQ(v.size(), 65536u);
    EXPECT_EQ(v[2 * 231], int16_t(2 * (32768 + 231)));
    EXPECT_EQ(v[2 * 232], 0);
    EXPECT_EQ(v[65535], 0);
    bool passedOn = false;
    for (auto& m : down_.Messages()) passedOn |= m.type == MSG_AWAITING_GROWTH;
    EXPECT_TRUE(passedOn);

    // Nothing open: nothing to give out.
    Feed(33000 * kSecond / 48000, 33000, 32536);
    ASSERT_EQ(down_.samples.size(), 3u);
    SampleMeta_I& whole = MetaOf(down_.samples[2].Get());
    EXPECT_EQ(whole.index, 1);
    EXPECT_EQ(whole.flags, 0xC2u);
    EXPECT_EQ(Values(down_.samples[2])[2 * 232], int16_t(2 * 33000));
    node_->Post(MSG_AWAITING_GROWTH, 0, 0);
    EXPECT_EQ(down_.samples.size(), 3u);
}

// Sound whose first sample comes after the block it was asked from (a sound rendition
// that starts after the pictures, at the start or after a seek) is preceded by silence
// from that block on, so every block the host may ask for exists.
TEST_F(AudioNormaliserTest, SoundThatStartsLateIsPrecededBySilence) {
    struct Case {
        const char* name;
        int64_t seekBlock;  // -1: none
        int64_t firstTime;
        int64_t firstBlock;  // the first block emitted
        size_t soundBlock;   // the block of the first sample frame, from the first
        size_t soundValue;   // and its value there
    };
    const Case cases[] = {
        // 2 s = value 192,000: block 2, value 60,928.
        {"at the start", -1, 2 * kSecond, 0, 2, 60928},
        // 10 s = value 960,000; block 5 starts at value 327,680.
        {"after a seek", 5, 10 * kSecond, 5, 9, 42496},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        pool_->AddBuffers(8, 2 * 65536, 16, 0);
        ASSERT_EQ(Prepare(2, 48000, 16), Result::kSuccess);
        Start(0);
        if (c.seekBlock >= 0) {
            uint32_t r = 0;
            node_->Send(MSG_SEEK, 0, uint64_t(c.seekBlock), &r);
            node_->Post(MSG_DISCONTINUITY, 0, 0);
        }
        Feed(c.firstTime, 1, 40000);
        ASSERT_GT(down_.samples.size(), c.soundBlock);
        for (size_t i = 0; i < c.soundBlock; ++i) {
            EXPECT_EQ(MetaOf(down_.samples[i].Get()).index, c.firstBlock + int64_t(i));
            for (int16_t v : Values(down_.samples[i])) ASSERT_EQ(v, 0) << "block " << i;
        }
        const auto v = Values(down_.samples[c.soundBlock]);
        EXPECT_EQ(v[c.soundValue - 1], 0);
        EXPECT_EQ(v[c.soundValue], 2);
        EXPECT_EQ(v[c.soundValue + 1], -2);
    }
}

// Six channels: a block of 65,536 values may start within a frame (block 5 at frame
// 54,613 and two values). Laid from there, after a seek or a discontinuity, every value
// keeps its own place and channel, whether the sound starts before the block (the frame
// that holds a sought block's start, and the one before it that primes the decoder: no
// earlier block is laid again) or after it (silence up to it).
TEST_F(AudioNormaliserTest, SixChannelsKeepTheirPlacesFromABlockWithinAFrame) {
    const struct Case {
        const char* name;
        bool seek;           // to block 5, else a discontinuity no seek brought
        int64_t firstFrame;  // the first sound frame's place from the start
    } cases[] = {
        {"seek, sound from two frames before the block", true, 54613 - 2 * 1024 + 512},
        {"seek, sound from a frame after the block's start", true, 54700},
        {"discontinuity, sound within the block", false, 54700},
    };
    constexpr int64_t kBlock = 65536;
    // Value v of the stream (frame v / 6, channel v % 6) holds v modulo 32,749.
    auto valueAt = [](int64_t v) { return int16_t(v % 32749); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_EQ(Prepare(6, 48000, 16), Result::kSuccess);
        Start(0);
        if (c.seek) {
            uint32_t r = 0;
            node_->Send(MSG_SEEK, 0, 5, &r);
        }
        node_->Post(MSG_DISCONTINUITY, 0, 0);
        // Four samples of 4,096 frames: the block whole and no more.
        for (int64_t part = 0; part < 4; ++part) {
            const int64_t first = c.firstFrame + part * 4096;
            auto buffer = TK::StreamBuffer_Impl::Construct();
            buffer->Allocate(4096 * 12, 16, 0);
            auto* v = reinterpret_cast<int16_t*>(buffer->Data());
            for (int64_t i = 0; i < 4096 * 6; ++i) v[i] = valueAt(first * 6 + i);
            buffer->Commit(4096 * 12);
            PipelineSampleHandle s;
            s.Get()->AddChunk(buffer, 0, 4096 * 12);
            MetaOf(s.Get()).time = (first * kSecond + 24000) / 48000;
            node_->Post(MSG_SAMPLE, SampleToMessage(s), 0);
        }
        ASSERT_EQ(down_.samples.size(), 1u);
        EXPECT_EQ(MetaOf(down_.samples[0].Get()).index, 5);
        const auto v = Values(down_.samples[0]);
        ASSERT_EQ(v.size(), size_t(kBlock));
        const int64_t sound = std::max<int64_t>(c.firstFrame * 6 - 5 * kBlock, 0);
        for (int64_t i = 0; i < kBlock; ++i) {
            const int16_t want = i < sound ? 0 : valueAt(5 * kBlock + i);
            ASSERT_EQ(v[size_t(i)], want) << "value " << i;
        }
    }
}

TEST_F(AudioNormaliserTest, SeekWaitsForTheStartTime) {
    ASSERT_EQ(Prepare(2, 48000, 16), Result::kSuccess);
    std::thread seeker([&] {
        uint32_t r = 0;
        node_->Send(MSG_SEEK, 0, 4, &r);
    });
    // Nothing may go upstream before the start is known.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& m : up_.Messages()) EXPECT_NE(m.type, MSG_SEEK);
    Start(5000);
    seeker.join();
    auto messages = up_.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().type, MSG_SEEK);
    EXPECT_EQ(int64_t(messages.back().p2), 4 * 65536 * kSecond / (2 * 48000) + 5000);
}

TEST_F(AudioNormaliserTest, UnusableFormatsFailPrepare) {
    struct Case {
        int32_t channels;
        int64_t rate;
        int32_t bits;
    };
    for (const Case& c :
         {Case{2, 48000, 4}, Case{0, 48000, 16}, Case{2, 0, 16}, Case{2, 48000, 0}}) {
        TearDown();
        SetUp();
        EXPECT_EQ(Prepare(c.channels, c.rate, c.bits), Result::kConfigurationError)
            << c.channels << " " << c.rate << " " << c.bits;
        // Samples for an unprepared node are dropped, nothing emitted.
        Feed(0, 0, 40000);
        EXPECT_TRUE(down_.samples.empty());
    }
}

TEST(VideoNormaliser, RenumbersFromTheFirstDisplayedFrame) {
    Catcher up, down;
    VideoNormaliser node;
    node.SetUpstream(&up);
    node.SetDownstream(&down);
    const struct {
        int64_t index;
        uint32_t flags;
    } frames[] = {
        {99, SAMPLE_NO_DISPLAY}, {100, SAMPLE_TIMECODE}, {101, 0}, {102, SAMPLE_NO_DISPLAY}};
    for (auto& f : frames) {
        PipelineSampleHandle s;
        MetaOf(s.Get()).index = f.index;
        MetaOf(s.Get()).flags = f.flags;
        MetaOf(s.Get()).time = f.index * 400000;
        node.Post(MSG_SAMPLE, SampleToMessage(s), 0);
    }
    ASSERT_EQ(down.samples.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MetaOf(down.samples[i].Get()).index, i);
    node.Post(MSG_SEEK, 0, 5);
    auto messages = up.Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].type, MSG_FIRST_TIMECODE);
    TK::Ptr<TK::AllocTimecode_Impl>::Adopt(
        reinterpret_cast<TK::AllocTimecode_Impl*>(messages[0].p1));
    EXPECT_EQ(messages[1].type, MSG_FIRST_TIME);
    EXPECT_EQ(messages[1].p2, 100u * 400000);
    EXPECT_EQ(messages[2].type, MSG_SEEK);
    EXPECT_EQ(messages[2].p2, 105u);
}

}  // namespace
