// The stream cache front: seeks for missing samples, flow control by fill
// level, transient samples after a seek, and cache file names.

#include "importer/base/stream_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "importer/base/pipeline_messages.h"
#include "importer/base/tests/cache_test_support.h"
#include "toolkit/utf.h"

namespace {

using namespace cachetest;
using DPIPEL::Result::kSamplePastEos;
using DPIPEL::Result::kSeekPending;

constexpr uint32_t kCounted = DPIPEL::SAMPLE_COUNTED;
constexpr uint32_t kSync = DPIPEL::SAMPLE_SYNC;

// Records what the cache posts towards the source.
class Recorder : public TK::MessageQueue {
public:
    // Locked because posts can come from more than one thread, as in the pause and resume race
    // below. Only the type and the second parameter are kept, the latter being the target of a
    // seek.
    bool InterceptMessage(bool, int32_t type, uint64_t, uint64_t p2, uint32_t*) override {
        std::lock_guard<std::mutex> guard(mutex_);
        posted.emplace_back(type, p2);
        return true;
    }
    // Hands over the list and empties it in one step under the lock, so each check sees just what
    // was posted since the previous Take.
    std::vector<std::pair<int32_t, uint64_t>> Take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(posted, {});
    }
    std::vector<std::pair<int32_t, uint64_t>> posted;

private:
    std::mutex mutex_;
};

using Posts = std::vector<std::pair<int32_t, uint64_t>>;

class StreamCacheTest : public ::testing::Test {
protected:
    // With these default marks the seek tests find no flow messages among the recorded posts; the
    // flow tests pass marks and a small byte limit of their own.
    void Open(int32_t pause = 101, int32_t decel = -1, int32_t accel = -1, int32_t unpause = 0,
              uint64_t memoryLimit = 1 << 20) {
        config_.SetCacheStatInterval(0);
        uint32_t r = 0;
        cache_.Open(r, &config_, &target_, pause, decel, accel, unpause, memoryLimit, nullptr, 0,
                    nullptr, false);
        ASSERT_EQ(r, Code::kSuccess);
    }
    // The default of 10 bytes makes one sample one percent of the 1000-byte limit used by the flow
    // tests, so sample counts there can be read as fill percentages.
    uint32_t Write(int64_t index, uint32_t flags = kCounted, size_t size = 10, int64_t time = 0,
                   int64_t duration = 0) {
        uint32_t r = 0;
        cache_.Write(r, MakeSample(index, std::string(size, 'x'), flags, time, duration));
        return r;
    }
    // The sample handle is released on return, so a test using this helper holds no reference that
    // could keep a sample alive.
    uint32_t Read(int64_t index, bool keep = false) {
        uint32_t r = 0;
        SampleHandle sample;
        cache_.Read(r, index, sample, keep, false);
        return r;
    }

    // The cache is opened with pointers to the configuration and the recorder. Members are
    // destroyed in reverse order, so cache_ must stay declared after both.
    DPIPEL::PipelineConfiguration config_;
    Recorder target_;
    DPIPEL::StreamCache cache_;
};

TEST_F(StreamCacheTest, MissingSamplesBecomeOneSeekAtATime) {
    Open();
    // Before the first write a read is answered as pending but posts no seek, which is why other
    // tests write sample 0 before they expect one.
    EXPECT_EQ(Read(5), kSeekPending);  // nothing written yet
    EXPECT_TRUE(target_.Take().empty());
    Write(0, kCounted | kSync);
    EXPECT_EQ(Read(500), kSeekPending);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_SEEK, 500}}));
    // 600 is queued without a message because the seek for 500 is still out; Requests lists both
    // in the order they were asked for.
    EXPECT_EQ(Read(600), kSeekPending);
    EXPECT_TRUE(target_.Take().empty());
    EXPECT_EQ(cache_.Requests(), (std::vector<int64_t>{500, 600}));
    // The first arrives: the next request gets its own seek.
    Write(500);
    EXPECT_EQ(Read(500), Code::kSuccess);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_SEEK, 600}}));
    uint32_t r = 0;
    // Cancelling the last queued request also clears the outstanding state, so nothing is left
    // waiting for 600.
    cache_.CancelRequest(r, 600);
    EXPECT_EQ(r, Code::kSuccess);
    EXPECT_TRUE(cache_.Requests().empty());
    EXPECT_FALSE(cache_.RequestOutstanding());
}

TEST_F(StreamCacheTest, NearTestForFrameNumbers) {
    const struct {
        int32_t runOn;
        int64_t request;
        Posts posts;
    } cases[] = {
        {0, 120, {}},
        {0, 140, {{DPIPEL::MSG_SEEK, 140}}},
        {1, 120, {{DPIPEL::MSG_SEEK, 120}}},
        {0x11, 120, {{DPIPEL::MSG_SEEK, 120}}},
        {2, 120, {}},
    };
    for (const auto& c : cases) {
        // Each case gets a new cache, since an outstanding request from the one before would hold
        // back the seek being tested.
        DPIPEL::StreamCache cache;
        uint32_t r = 0;
        config_.SetCacheStatInterval(0);
        cache.Open(r, &config_, &target_, 101, -1, -1, 0, 1 << 20, nullptr, 0, nullptr, false);
        cache.SetRunOn(c.runOn);
        for (int64_t i = 0; i <= 100; ++i) cache.Write(r, MakeSample(i, 4, kCounted | kSync));
        SampleHandle sample;
        cache.Read(r, c.request, sample, false, false);
        // The code is the same whether the cache waits or seeks; the posted messages alone tell
        // the two apart.
        EXPECT_EQ(r, kSeekPending);
        EXPECT_EQ(target_.Take(), c.posts) << c.runOn << " " << c.request;
    }
}

TEST_F(StreamCacheTest, NearTestForTimesIsHalfASecond) {
    const int64_t t = 1000000;
    // Times count 10000000 to the second, so 5000000 is half a second. A gap one unit shorter
    // waits, while the exact half seeks, to 1000000 + 5000000 = 6000000.
    for (const auto& [gap, posts] :
         {std::pair<int64_t, Posts>{4999999, {}}, {5000000, {{DPIPEL::MSG_SEEK, t + 5000000}}}}) {
        DPIPEL::StreamCache cache;
        uint32_t r = 0;
        config_.SetCacheStatInterval(0);
        cache.Open(r, &config_, &target_, 101, -1, -1, 0, 1 << 20, nullptr, 0, nullptr, false);
        // Written without kCounted, so the index is a time. The gap runs from the sample's start:
        // measured from its end, 400000 later, the second case would be only 4600000 and fall
        // short of the limit.
        cache.Write(r, MakeSample(t, std::string(4, 'x'), kSync, t, 400000));
        SampleHandle sample;
        cache.Read(r, t + gap, sample, false, false);
        EXPECT_EQ(target_.Take(), posts) << gap;
    }
}

TEST_F(StreamCacheTest, SeekAimsAtANearPrecedingSample) {
    Open();
    for (int64_t i = 0; i <= 10; ++i) Write(i, kCounted | kSync);
    // This moves the newest written sample away from the request, so that 20 is not simply taken
    // as about to arrive after 10.
    Write(200);  // last written far away
    EXPECT_EQ(Read(20), kSeekPending);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_SEEK, 10}}));
    // Before the start time the preceding sample is not used.
    DPIPEL::StreamCache late;
    uint32_t r = 0;
    late.Open(r, &config_, &target_, 101, -1, -1, 0, 1 << 20, nullptr, 0, nullptr, false);
    // Sample 10 now lies before the start time of 15, so the seek goes to the requested 20 itself.
    late.SetStartTime(15);
    for (int64_t i = 0; i <= 10; ++i) late.Write(r, MakeSample(i, 4, kCounted | kSync));
    late.Write(r, MakeSample(200, 4));
    SampleHandle sample;
    late.Read(r, 20, sample, false, false);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_SEEK, 20}}));
}

TEST_F(StreamCacheTest, EndOfStreamAnswersPastEos) {
    Open();
    Write(0, kCounted | kSync);
    // The empty end-of-stream sample closes the stream at 1, so a read of 5 is refused outright
    // instead of being left pending or turned into a seek.
    Write(1, kCounted | DPIPEL::SAMPLE_END_OF_STREAM, 0);
    EXPECT_EQ(Read(5), kSamplePastEos);
    EXPECT_TRUE(target_.Take().empty());
}

TEST_F(StreamCacheTest, TransientSamplesWaitForTheSeeksMarkers) {
    Open();
    Write(0, kCounted | kSync);
    EXPECT_EQ(Read(1000), kSeekPending);
    ASSERT_EQ(cache_.SeekCount(), 1);
    constexpr uint32_t kTransient = kCounted | DPIPEL::SAMPLE_TRANSIENT;
    // 0x400 is 1024, past the target of 1000, so its position is no reason to drop it; the seek
    // still being out is. Write reports success all the same.
    EXPECT_EQ(Write(0x400, kTransient), Code::kSuccess);
    EXPECT_EQ(Read(0x400), kSeekPending) << "not stored while the seek is out";
    // The discontinuity marks the seek as done and takes the count from 1 to 0; from here
    // transient samples at or after the target are stored.
    cache_.OnDiscontinuity();
    EXPECT_EQ(cache_.SeekCount(), 0);
    EXPECT_EQ(Write(999, kTransient), Code::kSuccess);  // before the target
    EXPECT_EQ(Write(1000, kTransient), Code::kSuccess);
    EXPECT_EQ(Write(1001, kTransient), Code::kSuccess);
    EXPECT_EQ(Read(1000), Code::kSuccess);
    EXPECT_EQ(Read(1000), kSeekPending) << "a transient sample goes once read";
    EXPECT_EQ(Read(1001), Code::kSuccess);
    uint32_t r = 0;
    int64_t found = 0;
    MetaHandle meta;
    // 1000 has gone by being read and 999 came before the target, so the search falls back to
    // sample 0.
    cache_.Memory().FindPreceding(r, 1000, found, meta);
    EXPECT_EQ(found, 0) << "999 was never stored";
}

TEST_F(StreamCacheTest, PauseOnceThenResumeAndNoAccelerationWithMarksOff) {
    Open(50, -1, -1, 30, 1000);
    // 80 samples of 10 bytes reach 80 percent of the limit. The pause mark of 50 is passed on the
    // way, and the later writes must not post a second pause.
    for (int64_t i = 0; i < 80; ++i) Write(i, kCounted | (i == 0 ? kSync : 0));
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_PAUSE, 0}}));
    EXPECT_EQ(cache_.FlowState(), DPIPEL::StreamCache::FLOW_PAUSED);
    // Reading near the end brings the fill below the unpause mark.
    EXPECT_EQ(Read(70), Code::kSuccess);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_RESUME, 0}}));
    EXPECT_EQ(cache_.FlowState(), DPIPEL::StreamCache::FLOW_NORMAL);
    // Hardly anything is left ahead of 79, yet no accelerate message follows, because that mark
    // was given as -1.
    EXPECT_EQ(Read(79), Code::kSuccess);
    EXPECT_TRUE(target_.Take().empty());
}

// Samples each larger than half the byte limit (a 2160p picture coded at megabytes in a
// cache of 10 MB): alone, the limit evicts each one unread as the next comes, and the
// reader's request becomes a seek that sends it again. With a minimum count the limit
// grows to that many of the largest sample written, every sample stays until it is read,
// and the fill is weighed at every write (not every 10th, the setting's), so the source
// is paused at the sample that fills the cache to the mark.
TEST(StreamCacheMinimum, LargeSamplesStayUntilReadAndPauseAtTheMark) {
    const struct {
        uint32_t minimum;
        uint64_t limit;  // after the writes
        bool kept;
        Posts posts;  // the writes' and the reads' (reading brings the fill down)
    } cases[] = {
        {0, 1000, false, {{DPIPEL::MSG_SEEK, 0}}},
        {4, 3600, true, {{DPIPEL::MSG_PAUSE, 0}, {DPIPEL::MSG_RESUME, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minimum);
        DPIPEL::PipelineConfiguration config;
        config.SetCacheStatInterval(10);
        Recorder target;
        DPIPEL::StreamCache cache;
        uint32_t r = 0;
        cache.Open(r, &config, &target, 50, -1, -1, 30, 1000, nullptr, 0, nullptr, false);
        ASSERT_EQ(r, Code::kSuccess);
        cache.SetMinimumSamples(c.minimum);
        // 600 bytes each, the last 900: a larger one raises the limit again.
        for (int64_t i = 0; i < 5; ++i) {
            cache.Write(r, MakeSample(i, i == 4 ? 900 : 600, kCounted | (i == 0 ? kSync : 0)));
            ASSERT_EQ(r, Code::kSuccess);
        }
        EXPECT_EQ(cache.Memory().Limit(), c.limit);
        for (int64_t i = 0; i < 5; ++i) {
            SampleHandle sample;
            cache.Read(r, i, sample, false, false);
            if (c.kept) {
                EXPECT_EQ(r, Code::kSuccess) << i;
            } else if (i == 0) {
                EXPECT_EQ(r, kSeekPending);
            }
        }
        EXPECT_EQ(target.Take(), c.posts);
    }
}

// Holds the writer inside its pause message while a reader brings the fill
// down; the reader's resume must reach the source after that pause.
class PauseGate : public Recorder {
public:
    std::function<void()> onPause;
    bool InterceptMessage(bool sent, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        // The hook is taken out before it runs, so it fires once. It runs before the pause is
        // recorded and without the recorder's mutex held, so a resume sent too early would be
        // listed ahead of the pause instead of being blocked.
        if (type == DPIPEL::MSG_PAUSE && onPause) std::exchange(onPause, nullptr)();
        return Recorder::InterceptMessage(sent, type, p1, p2, r);
    }
};

TEST(StreamCacheFlow, AResumeRacingAPauseReachesTheSourceAfterIt) {
    DPIPEL::PipelineConfiguration config;
    config.SetCacheStatInterval(0);
    PauseGate target;
    DPIPEL::StreamCache cache;
    uint32_t r = 0;
    cache.Open(r, &config, &target, 50, -1, -1, 30, 1000, nullptr, 0, nullptr, false);
    ASSERT_EQ(r, Code::kSuccess);
    std::thread reader;
    std::promise<void> read;
    target.onPause = [&] {
        reader = std::thread([&] {
            uint32_t result = 0;
            SampleHandle sample;
            // The pause comes at about 50 samples, so reading 40 leaves some 10 ahead, roughly 10
            // percent, and a resume is due under the mark of 30.
            cache.Read(result, 40, sample, false, false);
            read.set_value();
        });
        // Long enough for a reader that does not wait for the pause to post first.
        read.get_future().wait_for(std::chrono::milliseconds(500));
    };
    // The writes go on to 59, at most 20 samples from 40 onwards. That is 20 percent, under the
    // mark of 50, so no second pause is expected.
    for (int64_t i = 0; i < 60; ++i) {
        cache.Write(r, MakeSample(i, std::string(10, 'x'), kCounted | (i == 0 ? kSync : 0), 0, 0));
    }
    ASSERT_TRUE(reader.joinable());
    // Joined before the posts are taken, so that the resume is certain to be among them and the
    // thread no longer uses the locals it refers to.
    reader.join();
    EXPECT_EQ(target.Take(), (Posts{{DPIPEL::MSG_PAUSE, 0}, {DPIPEL::MSG_RESUME, 0}}));
    EXPECT_EQ(cache.FlowState(), DPIPEL::StreamCache::FLOW_NORMAL);
}

TEST_F(StreamCacheTest, AccelerateAndDecelerate) {
    // The marks are pause 90, decelerate 40, accelerate 20 and unpause 10. One sample is far below
    // 20, 42 samples pass 40 and 92 pass 90; each crossing posts one message.
    Open(90, 40, 20, 10, 1000);
    Write(0, kCounted | kSync);
    EXPECT_EQ(Read(0), Code::kSuccess);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_ACCELERATE, 0}}));
    for (int64_t i = 1; i <= 41; ++i) Write(i);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_DECELERATE, 0}}));
    for (int64_t i = 42; i <= 91; ++i) Write(i);
    EXPECT_EQ(target_.Take(), (Posts{{DPIPEL::MSG_PAUSE, 0}}));
}

TEST_F(StreamCacheTest, FillByTimeWithADiskCache) {
    tktest::TempDir dir;
    config_.SetCacheStatInterval(0);
    uint32_t r = 0;
    const int64_t second = 10000000;
    cache_.Open(r, &config_, &target_, 101, -1, -1, 0, 1 << 20,
                TK::Utf8ToUtf16(dir / "fill").c_str(), 1 << 20, GrowingPool(), false);
    ASSERT_EQ(r, Code::kSuccess);
    cache_.SetFirstTime(0);
    cache_.SetDuration(1000 * second);
    for (int64_t t = 100; t <= 400; t += 10) {
        cache_.Write(r, MakeSample(t * second, std::string(4, 'x'), t == 100 ? kSync : 0,
                                   t * second, 10 * second));
    }
    // The last sample starts at 400 s, 300 s after the position, and 900 s of the stream remain:
    // 300 / 900 is 33.3, cut to 33. Counting to that sample's end would give 310 / 900, or 34.
    EXPECT_EQ(cache_.FillLevel(100 * second), 33);
    // Nothing is stored at 50 s, so the level is 0 even though samples exist from 100 s on.
    EXPECT_EQ(cache_.FillLevel(50 * second), 0);
    // cache_ belongs to the fixture and outlives dir, so it has to be closed before the directory
    // object goes out of scope.
    cache_.Close(false);
}

TEST_F(StreamCacheTest, KeptFilesAreFoundAgainWithLoad) {
    tktest::TempDir dir;
    config_.SetCacheStatInterval(0);
    const std::u16string path = TK::Utf8ToUtf16(dir / "kept");
    auto pool = GrowingPool();
    {
        DPIPEL::StreamCache cache;
        uint32_t r = 0;
        cache.Open(r, &config_, &target_, 101, -1, -1, 0, 100, path.c_str(), 1 << 20, pool, false);
        ASSERT_EQ(r, Code::kSuccess);
        // Only two 40-byte samples fit into the 100-byte memory limit, so finding all ten again
        // depends on the disk file.
        for (int64_t i = 0; i < 10; ++i) cache.Write(r, MakeSample(i, 40, kCounted | kSync));
        // Closing with true keeps the file for the Open below, whose last argument asks for it to
        // be loaded. The final Close(false) removes it.
        cache.Close(true);
    }
    DPIPEL::StreamCache cache;
    uint32_t r = 0;
    cache.Open(r, &config_, &target_, 101, -1, -1, 0, 100, path.c_str(), 1 << 20, pool, true);
    ASSERT_EQ(r, Code::kSuccess);
    {
        // The entries are inspected with the cache's lock held, as they are its internal state.
        TK::ScopedLock<MediaCache_Impl> guard(cache.Memory());
        EXPECT_EQ(cache.Memory().Entries().size(), 10u);
    }
    SampleHandle sample;
    cache.Read(r, 3, sample, false, true);
    EXPECT_EQ(r, kSeekPending) << "nothing written in this run yet";
    cache.Write(r, MakeSample(10, 40, kCounted | kSync));
    cache.Read(r, 3, sample, false, true);
    ASSERT_EQ(r, Code::kSuccess);
    // The sized form of MakeSample fills by index, 'a' plus 3 here, so the letter proves that the
    // bytes belong to sample 3.
    EXPECT_EQ(BytesOf(sample), std::string(40, 'd'));
    EXPECT_EQ(DPIPEL::MetaOf(sample.Peek()).index, 3);
    cache.Close(false);
    EXPECT_FALSE(std::filesystem::exists(dir / "kept.dat"));
}

TEST_F(StreamCacheTest, OpenTwiceIsRefused) {
    Open();
    uint32_t r = 0;
    // A second Open on an open cache gets its own error code.
    cache_.Open(r, &config_, &target_, 101, -1, -1, 0, 1 << 20, nullptr, 0, nullptr, false);
    EXPECT_EQ(r, Code::kAlreadyOpen);
}

TEST(CacheFileName, BuiltFromIdentifierTagKindAndTrack) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    DPIPEL::StreamProperties_Env p;
    p.SetStreamID(DPIPEL::MakeStreamID(bytes));
    p.SetTag(7);
    p.SetTrackNumber(26);
    // The properties are taken by value, so each call is given a reference of its own; the count
    // checked at the end shows that none of them leaks.
    auto name = [](DPIPEL::StreamProperties_Env props, bool persistent, int kind) {
        return TK::Utf16ToUtf8(
            TK::StringW::CStr(DPIPEL::MakeCacheFileName(props, persistent, kind)));
    };
    // The identifier is written as upper-case hex and the track in hex too, 26 becoming 1A. A
    // persistent name leaves out the tag, and a kind of 5 gives X.
    EXPECT_EQ(name(p, false, 0), "000102030405060708090A0B0C0D0E0F_7_C_1A.dat");
    EXPECT_EQ(name(p, true, 0), "000102030405060708090A0B0C0D0E0F_C_1A.dat");
    EXPECT_EQ(name(p, false, 1), "000102030405060708090A0B0C0D0E0F_7_R_1A.dat");
    EXPECT_EQ(name(p, true, 5), "000102030405060708090A0B0C0D0E0F_X_1A.dat");
    DPIPEL::StreamProperties_Env noTag;
    noTag.SetStreamID(DPIPEL::MakeStreamID(bytes));
    noTag.SetTrackNumber(1);
    // Without a tag the name is empty, even in the persistent form that would not contain it.
    EXPECT_EQ(name(noTag, true, 0), "");
    EXPECT_EQ(p->GetRefCount(), 1) << "the reference passed in is released";
}

}  // namespace
