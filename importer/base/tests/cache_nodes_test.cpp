// The cache nodes: node names, seeks and generations at the compressed-sample
// cache, the dependency walk after a seek, readers of the decoded-sample
// cache woken by arrivals and by the stop, the alpha mix and the raw dump.

#include "importer/base/cache_nodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/decode_test_media.h"
#include "toolkit/utf.h"

namespace {

using namespace decodetest;

// Records every message; hands samples back at once.
class Recorder : public TK::MessageQueue {
public:
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        AnswerNodeMessage(type, p1, p2, r);
        std::lock_guard<std::mutex> guard(mutex_);
        messages.emplace_back(type, p2);
        return true;
    }
    int Count(int32_t type) {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (auto& m : messages) n += m.first == type;
        return n;
    }
    std::vector<std::pair<int32_t, uint64_t>> messages;

private:
    std::mutex mutex_;
};

StreamProperties_Env StreamOf(int32_t kind, int32_t track, int32_t decodedSize = 0) {
    StreamProperties_Env p;
    p.Instantiate();
    p.SetMediaKind(kind);
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    p.SetStreamID(MakeStreamID(id));
    p.SetTrackNumber(track);
    p.SetTag(7);
    if (decodedSize) p.SetDecodedSize(decodedSize);
    return p;
}

class CacheNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string folder(folder_.Path().begin(), folder_.Path().end());
        config_.SetCacheDiskFolder(folder.c_str());
        config_.SetCacheStatInterval(0);
        config_.SetRawCacheVideoMemoryLimit(524288);
    }
    template <class Node>
    uint32_t Prepare(Node& node, StreamProperties_Env p) {
        node.Send(MSG_SET_UPSTREAM, QueueToMessage(&up_), 0, nullptr);
        node.Send(MSG_SET_DOWNSTREAM, QueueToMessage(&down_), 0, nullptr);
        node.Send(MSG_PROPERTIES, p.ToMessage(), reinterpret_cast<uint64_t>(&config_), nullptr);
        return node.LastResult();
    }
    void Store(PipelineNode& node, int64_t index, uint32_t flags, int64_t dep = 0,
               const std::string& bytes = "abc") {
        PipelineSampleHandle s = MakeSample(bytes, index, index * kFrameDuration, kFrameDuration,
                                            flags | SAMPLE_COUNTED | SAMPLE_DURATION);
        if (flags & SAMPLE_FIRST_DEP) MetaOf(s.Get()).firstDependency = dep;
        node.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
    }
    // One sound sample (an AAC frame's length at 48 kHz) starting at `at`.
    static constexpr int64_t kBlock = 213333;
    void Sound(PipelineNode& node, int64_t at, uint32_t flags, const std::string& bytes = "aac") {
        PipelineSampleHandle s = MakeSample(flags & SAMPLE_END_OF_STREAM ? "" : bytes, at, at,
                                            kBlock, flags | SAMPLE_DURATION);
        node.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
    }
    void Finish(PipelineNode& node) {
        uint32_t ignored = 0;
        node.Send(MSG_STOP, 0, 0, &ignored);
        node.Send(MSG_CLOSE, 0, 0, &ignored);
    }
    int64_t Pull(PipelineNode& node, uint32_t* result = nullptr) {
        PipelineSampleHandle s;
        uint32_t r = 0;
        node.Send(MSG_PULL_SAMPLE, reinterpret_cast<uint64_t>(&s), 0, &r);
        if (result) *result = r;
        return Result::Failed(r) ? -1 : MetaOf(s.Get()).index;
    }

    kelix_test::TempFolder folder_{"cache_nodes"};
    PipelineConfiguration config_;
    Recorder up_, down_;
};

TEST(CacheNodeNames, FromKindAndTrackNumber) {
    struct Case {
        char prefix;
        int32_t kind, track;
        const char* name;
    };
    const Case cases[] = {{'C', MEDIA_VIDEO, 2, "CV02"},   {'R', MEDIA_VIDEO, 2, "RV02"},
                          {'C', MEDIA_AUDIO, 12, "CA12"},  {'R', MEDIA_AUDIO, 12, "RA12"},
                          {'C', MEDIA_AUDIO, 120, "CA<0"}, {'R', MEDIA_AUDIO, -3, "RA0-"}};
    for (const Case& c : cases) {
        EXPECT_EQ(CacheNodeName(c.prefix, StreamOf(c.kind, c.track)), c.name);
    }
    StreamProperties_Env none;
    none.Instantiate();
    EXPECT_EQ(CacheNodeName('C', none), "CV00");
    // Only video and audio streams get cache nodes.
    EXPECT_EQ(CreateMediaCacheNode(StreamOf(MEDIA_DATA, 1)), nullptr);
    EXPECT_EQ(CreateRawCacheNode(StreamOf(MEDIA_NONE, 1)), nullptr);
}

TEST_F(CacheNodeTest, SeeksStartANewGenerationAtTheHeadOfTheChain) {
    VideoMediaCache node("CV01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1)), Result::kSuccess);
    // Nothing before the first sync sample.
    uint32_t r = 0;
    EXPECT_EQ(Pull(node, &r), -1);
    EXPECT_EQ(r, Result::kSamplePending);
    Store(node, 0, SAMPLE_SYNC);
    EXPECT_EQ(down_.Count(MSG_DATA_AVAILABLE), 1);
    for (int64_t i = 1; i < 10; ++i) Store(node, i, SAMPLE_FIRST_DEP, i - 1);
    EXPECT_EQ(Pull(node), 0);
    EXPECT_EQ(Pull(node), 1);
    EXPECT_EQ(node.Generation(), 1u);
    // Three seeks before the next pull: the two older ones are discarded.
    for (uint64_t target : {7, 8, 6}) node.Send(MSG_SEEK, 0, target, nullptr);
    EXPECT_EQ(Pull(node), 0);  // the sync sample heads the chain of frame 6
    EXPECT_EQ(down_.Count(MSG_DISCONTINUITY), 3);
    EXPECT_EQ(node.Generation(), 2u);
    for (int64_t i = 1; i < 10; ++i) EXPECT_EQ(Pull(node), i);
    EXPECT_EQ(Pull(node, &r), -1);  // nothing after the last stored sample
    EXPECT_EQ(r, Result::kSamplePending);
    EXPECT_EQ(down_.Count(MSG_DISCONTINUITY), 3);
    uint32_t ignored = 0;
    node.Send(MSG_STOP, 0, 0, &ignored);
    EXPECT_EQ(Pull(node, &r), -1);
    node.Send(MSG_CLOSE, 0, 0, &ignored);
}

// A seek to a picture the stream lost (a filler) hands the filler over, and the picture
// after it is still decoded from its key picture: a decoder started at the filler would
// be fed a picture without its references and name every picture after it wrongly.
TEST_F(CacheNodeTest, ASeekToALostPictureStillDecodesTheNextFromItsKeyPicture) {
    VideoMediaCache node("CV01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1)), Result::kSuccess);
    Store(node, 0, SAMPLE_SYNC);
    for (int64_t i = 1; i < 4; ++i) Store(node, i, SAMPLE_FIRST_DEP, 0);
    Store(node, 4, SAMPLE_FILLER, 0, "");
    for (int64_t i = 5; i < 7; ++i) Store(node, i, SAMPLE_FIRST_DEP, 0);
    for (int64_t i = 0; i < 7; ++i) EXPECT_EQ(Pull(node), i);
    node.Send(MSG_SEEK, 0, 4, nullptr);
    std::vector<int64_t> pulled;
    for (int i = 0; i < 8; ++i) pulled.push_back(Pull(node));
    EXPECT_EQ(pulled, (std::vector<int64_t>{4, 0, 1, 2, 3, 4, 5, 6}));
    Finish(node);
}

// A sound seek whose target the cache no longer holds: an end of stream that
// ends past the target's sample was sent from the old position before the
// seek, and must not end the seek; one whose last sample holds the target or
// lies before it means the target is past the end.
TEST_F(CacheNodeTest, OnlyAnEndOfStreamNearTheTargetEndsASoundSeek) {
    constexpr int64_t kTarget = 50 * kBlock;
    struct Case {
        int64_t endAt;
        bool endsTheSeek;
    };
    const Case cases[] = {
        {100 * kBlock, false},     // stale: from before the seek
        {51 * kBlock + 1, false},  // its last sample starts after the target
        {51 * kBlock, true},       // its last sample holds the target
        {kTarget + 1, true},       // the target rounded one tick short of the end
        {40 * kBlock, true},       // the target is past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endAt);
        AudioMediaCache node("CA01");
        node.Start();
        ASSERT_EQ(Prepare(node, StreamOf(MEDIA_AUDIO, 1)), Result::kSuccess);
        for (int64_t n = 0; n < 5; ++n) Sound(node, n * kBlock, SAMPLE_SYNC);
        EXPECT_EQ(Pull(node), 0);
        node.Send(MSG_SEEK, 0, uint64_t(kTarget), nullptr);
        uint32_t r = 0;
        EXPECT_EQ(Pull(node, &r), -1);  // not held: asked for upstream
        EXPECT_EQ(r, Result::kSamplePending);
        Sound(node, c.endAt, SAMPLE_SYNC | SAMPLE_END_OF_STREAM);
        if (c.endsTheSeek) {
            EXPECT_EQ(Pull(node), c.endAt);
        } else {
            EXPECT_EQ(Pull(node, &r), -1);
            // Sent again: the frame before the target first, for the decoder's overlap.
            for (int64_t n = 49; n < 53; ++n) Sound(node, n * kBlock, SAMPLE_SYNC);
            EXPECT_EQ(Pull(node), kTarget - kBlock);
            EXPECT_EQ(Pull(node), kTarget);
        }
        Finish(node);
    }
}

// A sound seek to a time within a sample the cache holds (the raw cache asks for the
// start of a block, which lies within an AAC frame): the pull reads that sample at once,
// even when the source sends nothing more (paused, or at its end), and asks nothing of it.
// The frame before it comes first when it is held: decoded alone, the frame would lack
// that one's overlap.
TEST_F(CacheNodeTest, ASoundSeekWithinAHeldSampleReadsThatSample) {
    const struct Case {
        int64_t target;
        int64_t primer;  // read first; -1: none
        int64_t read;    // -1: not held, asked for upstream
        int64_t next;    // the pull after it
    } cases[] = {
        {5 * kBlock + 100, 4 * kBlock, 5 * kBlock, 6 * kBlock},
        {5 * kBlock, 4 * kBlock, 5 * kBlock, 6 * kBlock},
        {10 * kBlock - 1, 8 * kBlock, 9 * kBlock, -1},  // the last one held
        {100, -1, 0, kBlock},                           // the first: nothing before it
        {40 * kBlock + 100, -1, -1, -1},                // far past the last one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        AudioMediaCache node("CA01");
        node.Start();
        ASSERT_EQ(Prepare(node, StreamOf(MEDIA_AUDIO, 1)), Result::kSuccess);
        for (int64_t n = 0; n < 10; ++n) Sound(node, n * kBlock, SAMPLE_SYNC);
        EXPECT_EQ(Pull(node), 0);
        const int seeks = up_.Count(MSG_SEEK);
        node.Send(MSG_SEEK, 0, uint64_t(c.target), nullptr);
        if (c.primer >= 0) EXPECT_EQ(Pull(node), c.primer);
        EXPECT_EQ(Pull(node), c.read);
        EXPECT_EQ(up_.Count(MSG_SEEK), seeks + (c.read < 0 ? 1 : 0));
        if (c.read >= 0) EXPECT_EQ(Pull(node), c.next);
        Finish(node);
    }
}

// The first sample is no longer held when the decoder first pulls (the source
// sent more than the cache keeps): once the source has sent it again, the
// next pull starts with it, not with the one after it.
TEST_F(CacheNodeTest, APullThatFailsAtTheStartTriesTheSameSampleAgain) {
    AudioMediaCache node("CA01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_AUDIO, 1)), Result::kSuccess);
    const std::string frame(8000, 'a');
    for (int64_t n = 0; n < 40; ++n) Sound(node, n * kBlock, SAMPLE_SYNC, frame);  // > 102,400
    uint32_t r = 0;
    EXPECT_EQ(Pull(node, &r), -1);
    EXPECT_EQ(r, Result::kSamplePending);
    for (int64_t n = 0; n < 3; ++n) Sound(node, n * kBlock, SAMPLE_SYNC, frame);
    for (int64_t n = 0; n < 3; ++n) EXPECT_EQ(Pull(node), n * kBlock);
    Finish(node);
}

// A stream whose parser cut no sample ends with its end of stream alone: the
// cache starts there, so the decoder gets the end instead of waiting.
TEST_F(CacheNodeTest, AStreamWithOnlyItsEndHandsTheEndOver) {
    AudioMediaCache node("CA01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_AUDIO, 1)), Result::kSuccess);
    uint32_t r = 0;
    EXPECT_EQ(Pull(node, &r), -1);
    EXPECT_EQ(r, Result::kSamplePending);
    Sound(node, kBlock, SAMPLE_END_OF_STREAM | SAMPLE_BLOCKS);
    EXPECT_EQ(down_.Count(MSG_DATA_AVAILABLE), 1);
    EXPECT_EQ(Pull(node), kBlock);
    Finish(node);
}

TEST_F(CacheNodeTest, TheSendersBuffersGoBackWhileTheCacheKeepsEverySample) {
    // A sender with a fixed pool of two buffers, as a source node has: the cache
    // copies each sample out of them, even once its own pool is all in use, so
    // the sender never waits for a buffer the cache keeps.
    VideoMediaCache node("CV01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1)), Result::kSuccess);
    auto sender = TK::StreamBufferPool_Impl::Create();
    ASSERT_TRUE(sender->AddBuffers(2, 0, 1, 0));
    const auto bytes = [](int64_t i) { return std::string(size_t(100 + i), char('a' + i)); };
    for (int64_t i = 0; i < 40; ++i) {
        ASSERT_EQ(sender->FreeCount(), 2u) << i;
        TK::StreamBuffer_Impl::Handle buffer;
        ASSERT_TRUE(sender->GetBuffer(buffer));
        const std::string data = bytes(i);
        ASSERT_TRUE(buffer->Allocate(data.size(), 16, 0));
        std::memcpy(buffer->Data(), data.data(), data.size());
        buffer->Commit(data.size());
        PipelineSampleHandle s = MakeSample("", i, i * kFrameDuration, kFrameDuration,
                                            SAMPLE_SYNC | SAMPLE_COUNTED | SAMPLE_DURATION);
        s.Get()->AddChunk(buffer, 0, uint32_t(data.size()));
        buffer.Destroy();
        node.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
    }
    EXPECT_EQ(sender->FreeCount(), 2u);
    for (int64_t i = 0; i < 40; ++i) {
        PipelineSampleHandle s;
        uint32_t r = 0;
        node.Send(MSG_PULL_SAMPLE, reinterpret_cast<uint64_t>(&s), 0, &r);
        ASSERT_EQ(r, Result::kSuccess) << i;
        ASSERT_EQ(MetaOf(s.Get()).index, i);
        std::string got(s.Get()->TotalLength(), '\0');
        s.Get()->Read(got.data(), uint32_t(got.size()));
        s.Get()->Reset();
        EXPECT_EQ(got, bytes(i)) << i;
    }
    uint32_t ignored = 0;
    node.Send(MSG_STOP, 0, 0, &ignored);
    node.Send(MSG_CLOSE, 0, 0, &ignored);
}

TEST_F(CacheNodeTest, StreamsWithoutNameOrSizeAreNotCached) {
    VideoMediaCache media("CV01");
    media.Start();
    StreamProperties_Env anonymous;
    anonymous.Instantiate();
    anonymous.SetMediaKind(MEDIA_VIDEO);
    EXPECT_EQ(Prepare(media, anonymous), Result::kConfigurationError);
    RawVideoCache raw("RV01");
    raw.Start();
    EXPECT_EQ(Prepare(raw, StreamOf(MEDIA_VIDEO, 1)), Result::kConfigurationError);
}

TEST_F(CacheNodeTest, ReadersWakeForTheirFrameAndAtTheStop) {
    RawVideoCache node("RV01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1, 64)), Result::kSuccess);
    EXPECT_EQ(up_.Count(MSG_SAMPLE_POOL), 1);  // the decoder's buffers go upstream
    for (int64_t i = 0; i < 50; ++i) Store(node, i, 0);
    uint32_t got = 0, stopped = 0;
    int64_t gotIndex = -1;
    std::thread reader([&] {
        PipelineSampleHandle s;
        node.WaitSample(got, 50, s);
        if (!Result::Failed(got)) gotIndex = MetaOf(s.Get()).index;
    });
    std::thread late([&] {
        PipelineSampleHandle s;
        node.WaitSample(stopped, 80, s);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Store(node, 50, 0);
    reader.join();
    EXPECT_EQ(got, Result::kSuccess);
    EXPECT_EQ(gotIndex, 50);
    uint32_t r = 0;
    node.Send(MSG_STOP, 0, 0, &r);
    late.join();
    EXPECT_EQ(stopped, Result::kReadPastEos);
    PipelineSampleHandle s;
    node.WaitSample(r, 3, s);
    EXPECT_EQ(r, Result::kReadPastEos);
}

// A sample that never comes ends the wait at its limit as still pending, and
// the same sample asked again once it has come is delivered.
TEST_F(CacheNodeTest, AWaitForASampleThatDoesNotComeEndsAtItsLimit) {
    RawVideoCache node("RV01");
    node.Start();
    ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1, 64)), Result::kSuccess);
    node.SetSampleWaitLimit(std::chrono::milliseconds(200));
    for (int64_t i = 0; i < 5; ++i) Store(node, i, 0);
    uint32_t r = 0;
    PipelineSampleHandle s;
    node.WaitSample(r, 5, s);
    EXPECT_EQ(r, Result::kSamplePending);
    Store(node, 5, 0);
    PipelineSampleHandle again;
    node.WaitSample(r, 5, again);
    ASSERT_EQ(r, Result::kSuccess);
    EXPECT_EQ(MetaOf(again.Get()).index, 5);
    node.Send(MSG_STOP, 0, 0, &r);
}

TEST_F(CacheNodeTest, RawDumpIsOwnerOnlyAndRefusesLinks) {
    config_.SetDebugDumpRawMedia(1);
    const std::string pattern = folder_.Join("dump_%d.raw");
    const std::u16string wide(pattern.begin(), pattern.end());
    config_.SetDebugRawDumpPath(wide.c_str());
    {
        RawVideoCache node("RV01");
        node.Start();
        ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1, 64)), Result::kSuccess);
        Store(node, 0, 0, 0, "frame zero");
        Store(node, 1, 0, 0, "frame one");
        uint32_t r = 0;
        node.Send(MSG_STOP, 0, 0, &r);
    }
    const std::string dump = folder_.Join("dump_7.raw");
    EXPECT_EQ(kelix_test::ReadFile(dump), "frame zeroframe one");
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link in the dump's place is not followed.
    std::filesystem::remove(dump);
    const std::string target = folder_.WriteFile("target", "keep");
    std::filesystem::create_symlink(target, dump);
    {
        RawVideoCache node("RV01");
        node.Start();
        ASSERT_EQ(Prepare(node, StreamOf(MEDIA_VIDEO, 1, 64)), Result::kSuccess);
        Store(node, 0, 0, 0, "frame zero");
        uint32_t r = 0;
        node.Send(MSG_STOP, 0, 0, &r);
    }
    EXPECT_EQ(kelix_test::ReadFile(target), "keep");
}

// A decoded-sample source of fixed frames.
class FixedFrames : public RawSampleInterface {
public:
    FixedFrames(std::string bytes, uint32_t failure = 0)
        : bytes_(std::move(bytes)), failure_(failure) {}
    void GetSample(uint32_t& result, int64_t index, PipelineSampleHandle& s, bool) override {
        if (failure_) {
            result = failure_;
            return;
        }
        s = MakeSample(bytes_, index, 0, 0, 0);
        result = Result::kSuccess;
    }
    void WaitSample(uint32_t& result, int64_t index, PipelineSampleHandle& s) override {
        GetSample(result, index, s, true);
    }
    void Request(uint32_t& result, int64_t) override { result = Result::kSuccess; }

private:
    std::string bytes_;
    uint32_t failure_;
};

// Answers MSG_GET_NODE with a node that is a raw interface.
class MainNode : public PipelineNode, public FixedFrames {
public:
    explicit MainNode(std::string bytes)
        : PipelineNode(NODE_RAW_CACHE), FixedFrames(std::move(bytes)) {}
    void HandleMessage(uint32_t& r, int32_t t, uint64_t p1, uint64_t p2) override {
        PipelineNode::HandleMessage(r, t, p1, p2);
    }
};

TEST_F(CacheNodeTest, MatteLumaBecomesTheAlpha) {
    struct Case {
        int32_t layout, width, height, matteWidth, matteHeight;
    };
    // Packed frames 18 wide (row bytes 128) with a matte of the same size,
    // and a smaller matte that touches only what both frames hold.
    for (const Case& c : {Case{1, 18, 3, 18, 3}, Case{1, 18, 3, 10, 2}, Case{2, 18, 4, 18, 4}}) {
        SCOPED_TRACE(std::to_string(c.layout) + " " + std::to_string(c.matteWidth));
        const int32_t rowBytes = c.layout == 1 ? 128 : 32;
        const int64_t frameBytes =
            c.layout == 1 ? int64_t(rowBytes) * c.height : int64_t(rowBytes) * c.height * 5 / 2;
        std::string matte;
        const int32_t matteRow = (c.matteWidth + 15) / 16 * 16;
        for (int i = 0; i < matteRow * c.matteHeight; ++i) matte.push_back(char(i % 251));
        MainNode main(std::string(size_t(frameBytes), '\x10'));
        main.Start();
        FixedFrames matteSource(matte);
        AlphaMixCache mix;
        mix.SetUpstream(main.Queue());
        mix.Start();
        StreamProperties_Env p;
        p.Instantiate();
        p.SetWidth(c.width);
        p.SetHeight(c.height);
        p.SetPixelLayout(c.layout);
        uint32_t r = 0;
        mix.Send(MSG_PROPERTIES, p.ToMessage(), reinterpret_cast<uint64_t>(&config_), &r);
        StreamProperties_Env mp;
        mp.Instantiate();
        mp.SetWidth(c.matteWidth);
        mp.SetHeight(c.matteHeight);
        mix.Send(MSG_ATTACH_MATTE,
                 reinterpret_cast<uint64_t>(static_cast<RawSampleInterface*>(&matteSource)),
                 mp.ToMessage(), &r);
        PipelineSampleHandle s;
        mix.GetSample(r, 3, s, false);
        ASSERT_EQ(r, Result::kSuccess);
        std::string frame(s.Get()->TotalLength(), '\0');
        s.Get()->Read(frame.data(), uint32_t(frame.size()));
        ASSERT_EQ(int64_t(frame.size()), frameBytes);
        if (c.layout == 1) {
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const bool covered = x < c.matteWidth && y < c.matteHeight;
                    const char want = covered ? matte[size_t(y * matteRow + x)] : '\x10';
                    ASSERT_EQ(frame[size_t(y * rowBytes + 4 * x + 3)], want) << x << "," << y;
                    ASSERT_EQ(frame[size_t(y * rowBytes + 4 * x)], '\x10');
                }
            }
        } else {
            const size_t at = size_t(rowBytes) * c.height * 3 / 2;
            EXPECT_EQ(frame.substr(0, at), std::string(at, '\x10'));
            EXPECT_EQ(frame.substr(at, matte.size()), matte);
        }
        mix.Stop();
        main.Stop();
    }
    // A failing matte read fails the whole read with its code.
    MainNode main(std::string(64, 'x'));
    main.Start();
    FixedFrames broken("", Result::kSamplePending);
    AlphaMixCache mix;
    mix.SetUpstream(main.Queue());
    mix.Start();
    StreamProperties_Env mp;
    mp.Instantiate();
    uint32_t r = 0;
    mix.Send(MSG_ATTACH_MATTE,
             reinterpret_cast<uint64_t>(static_cast<RawSampleInterface*>(&broken)), mp.ToMessage(),
             &r);
    PipelineSampleHandle s;
    mix.GetSample(r, 0, s, false);
    EXPECT_EQ(r, Result::kSamplePending);
    mix.Stop();
    main.Stop();
}

}  // namespace
