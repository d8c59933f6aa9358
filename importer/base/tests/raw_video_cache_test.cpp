// The decoded-picture cache as the host reads it: a group of pictures read in
// order is decoded once at any picture size, with the decoder running ahead as
// far as the cache's flow control lets it (pause, then the pictures still in
// flight); the host's fetch waits for the picture's arrival.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "importer/base/cache_nodes.h"
#include "importer/base/host_adapters.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/tests/decode_test_media.h"
#include "importer/base/tests/host_frame_support.h"
#include "platform/codecs/dec_avc/decode_worker.h"

namespace {

using namespace decodetest;

// The decoder's side of the cache: pause, resume and seek as they arrive.
class Upstream : public TK::MessageQueue {
public:
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t p2, uint32_t* r) override {
        AnswerNodeMessage(type, p1, p2, r);
        std::lock_guard<std::mutex> guard(mutex);
        if (type == MSG_PAUSE) paused = true;
        if (type == MSG_RESUME) paused = false;
        if (type == MSG_SEEK) {
            ++seeks;
            seekTarget = int64_t(p2);
        }
        changed.notify_all();
        return true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    int seeks = 0;
    int64_t seekTarget = 0;
};

// Stands for libavcodec behind the cache: decodes the group from its key
// picture, keeps giving out the pictures already inside it for a while after a
// pause, and starts again from the key picture after a seek.
class GroupDecoder {
public:
    // Paused, the decoder takes no more units, and a frame-threaded decoder gives
    // out a picture only for a unit it takes: what still comes out is the
    // decode thread's queue, the unit it decodes and the one being collected.
    static constexpr int kInFlight = int(platform::codecs::DecodeWorker::kQueueLimit) + 2;

    GroupDecoder(PipelineNode& node, Upstream& up, int64_t pictures, uint64_t pictureBytes)
        : node_(node), up_(up), pictures_(pictures) {
        // One buffer stands for every picture: the cache counts each sample's length.
        picture_ = TK::StreamBuffer_Impl::Construct();
        picture_->Allocate(pictureBytes, 16, 0);
        picture_->Commit(pictureBytes);
        thread_ = std::thread([this] { Run(); });
    }
    ~GroupDecoder() {
        {
            std::lock_guard<std::mutex> guard(up_.mutex);
            quit_ = true;
        }
        up_.changed.notify_all();
        thread_.join();
    }
    std::map<int64_t, int> Decodes() {
        std::lock_guard<std::mutex> guard(up_.mutex);
        return decodes_;
    }

private:
    void Run() {
        int64_t next = 0;
        int seen = 0, inFlight = kInFlight;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(up_.mutex);
                if (up_.seeks != seen) {
                    seen = up_.seeks;
                    next = 0;  // every picture of the group hangs on the key picture
                }
                if (!up_.paused) inFlight = kInFlight;
                up_.changed.wait(lock, [&] {
                    return quit_ || up_.seeks != seen ||
                           (next < pictures_ && (!up_.paused || inFlight > 0));
                });
                if (quit_) return;
                if (up_.seeks != seen) continue;
                if (up_.paused) --inFlight;
                ++decodes_[next];
            }
            PipelineSampleHandle s;
            s.Get()->AddChunk(picture_, 0, uint32_t(picture_->Length()));
            SampleMeta_I& meta = MetaOf(s.Get());
            meta.index = next;
            meta.time = next * kFrameDuration;
            meta.duration = kFrameDuration;
            meta.flags = uint32_t(SAMPLE_COUNTED | SAMPLE_DURATION) |
                         (next == 0 ? uint32_t(SAMPLE_SYNC) : 0u);
            node_.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
            ++next;
        }
    }

    PipelineNode& node_;
    Upstream& up_;
    const int64_t pictures_;
    TK::StreamBuffer_Impl::Handle picture_;
    std::map<int64_t, int> decodes_;  // under the upstream's lock
    bool quit_ = false;
    std::thread thread_;
};

StreamProperties_Env Picture(int32_t width, int32_t height, int32_t decodedSize) {
    StreamProperties_Env p;
    p.Instantiate();
    p.SetMediaKind(MEDIA_VIDEO);
    const uint8_t id[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    p.SetStreamID(MakeStreamID(id));
    p.SetTrackNumber(1);
    p.SetTag(7);
    p.SetWidth(width);
    p.SetHeight(height);
    p.SetDecodedSize(decodedSize);
    return p;
}

// A decoded-picture cache with the settings' defaults, its decoder's side and
// its reader's side standing by.
class CacheUnderTest {
public:
    CacheUnderTest(int32_t width, int32_t height, int32_t decodedSize, uint64_t memory = 0) {
        const std::u16string path(folder_.Path().begin(), folder_.Path().end());
        config.SetCacheDiskFolder(path.c_str());
        if (memory) config.SetRawCacheVideoMemoryLimit(memory);
        node.Start();
        node.SetSampleWaitLimit(std::chrono::seconds(20));  // a lost picture fails, not hangs
        node.Send(MSG_SET_UPSTREAM, QueueToMessage(&up), 0, nullptr);
        node.Send(MSG_SET_DOWNSTREAM, QueueToMessage(&down_), 0, nullptr);
        node.Send(MSG_PROPERTIES, Picture(width, height, decodedSize).ToMessage(),
                  reinterpret_cast<uint64_t>(&config), nullptr);
        prepared = node.LastResult();
    }
    ~CacheUnderTest() {
        uint32_t r = 0;
        node.Send(MSG_STOP, 0, 0, &r);
    }

    kelix_test::TempFolder folder_{"raw_video_cache"};
    PipelineConfiguration config;
    Upstream up, down_;
    RawVideoCache node{"RV01"};
    uint32_t prepared = 0;
};

// Each size with the settings' defaults (100 MiB of memory: three pictures at
// 2160p, twelve at 1080p).
TEST(RawVideoCache, AGroupReadInOrderIsDecodedOnceAtAnyPictureSize) {
    struct Case {
        int32_t width, height;
    };
    for (const Case& c : {Case{3840, 2160}, Case{1920, 1080}, Case{1280, 720}}) {
        SCOPED_TRACE(c.height);
        const uint64_t pictureBytes = uint64_t(c.width) * uint64_t(c.height) * 4;
        CacheUnderTest t(c.width, c.height, int32_t(pictureBytes));
        ASSERT_EQ(t.prepared, Result::kSuccess);
        EXPECT_GE(t.node.Cache().Memory().Limit(), RawVideoCache::kMinimumPictures * pictureBytes);
        EXPECT_GE(t.node.Cache().Memory().Limit(), t.config.GetRawCacheVideoMemoryLimit());

        constexpr int64_t kGroup = 50;  // two seconds at 25 pictures a second
        std::map<int64_t, int> decodes;
        {
            GroupDecoder decoder(t.node, t.up, kGroup, pictureBytes);
            for (int64_t i = 0; i < kGroup; ++i) {
                PipelineSampleHandle s;
                uint32_t r = 0;
                t.node.WaitSample(r, i, s);
                ASSERT_EQ(r, Result::kSuccess) << "picture " << i;
                ASSERT_EQ(MetaOf(s.Get()).index, i);
            }
            decodes = decoder.Decodes();
        }
        EXPECT_EQ(t.up.seeks, 0);
        ASSERT_EQ(int64_t(decodes.size()), kGroup);
        for (const auto& [index, count] : decodes) EXPECT_EQ(count, 1) << "picture " << index;
    }
}

// The host's call is answered when its picture arrives; past the end of the
// stream at once and as past the end, not at the host's time-out (a minute
// here); a picture that does not come within the time-out is not ready.
TEST(RawVideoCache, TheHostsFetchWakesOnArrivalAndEndsAtTheStreamsEnd) {
    constexpr int32_t kStride = 64;               // 4 pixels in the decoder's rows of 16
    CacheUnderTest t(4, 2, kStride * 2, 524288);  // the least memory: buffers for 4096
    ASSERT_EQ(t.prepared, Result::kSuccess);
    PRIM::VideoAdapter adapter;
    uint32_t r = 0;
    adapter.Configure(r, &t.config, &t.node, 0, 0, kFrameDuration, Picture(4, 2, kStride * 2),
                      nullptr, nullptr, &hostframe::kSuite);
    ASSERT_EQ(r, Result::kSuccess);
    auto store = [&](int64_t index, uint32_t flags, const std::string& bytes) {
        PipelineSampleHandle s = MakeSample(bytes, index, index * kFrameDuration, kFrameDuration,
                                            flags | SAMPLE_COUNTED | SAMPLE_DURATION);
        t.node.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
    };
    store(0, SAMPLE_SYNC, std::string(kStride * 2, 'a'));

    hostframe::HostFrame frame{4, 2, std::string(32, '\0')};
    uint32_t fetched = 99;
    std::thread host([&] { adapter.FetchFrame(fetched, 1, &frame, 60000); });
    // The picture comes once the host is waiting for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.node.Cache().Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_FALSE(t.node.Cache().Requests().empty());
    store(1, 0, std::string(kStride * 2, 'b'));
    host.join();
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(frame.pixels, std::string(32, 'b'));

    adapter.FetchFrame(fetched, 2, &frame, 300);
    EXPECT_EQ(fetched, 3u);
    store(2, SAMPLE_END_OF_STREAM, "");
    adapter.FetchFrame(fetched, 2, &frame, 60000);
    EXPECT_EQ(fetched, Result::kReadPastEos);  // it will never come
}

// A picture the decoder went past costs the host one wait: later fetches answer
// at once, until it arrives after all. One the decoder has not reached, or has
// not reached since a seek (its pictures since then all lie after it: a seek back
// still to begin), stays pending.
TEST(RawVideoCache, APictureTheDecoderWentPastCostsOneWait) {
    constexpr int32_t kStride = 64;
    CacheUnderTest t(4, 2, kStride * 2, 524288);
    ASSERT_EQ(t.prepared, Result::kSuccess);
    PRIM::VideoAdapter adapter;
    uint32_t r = 0;
    adapter.Configure(r, &t.config, &t.node, 0, 0, kFrameDuration, Picture(4, 2, kStride * 2),
                      nullptr, nullptr, &hostframe::kSuite);
    auto store = [&](int64_t index, uint32_t flags, char fill) {
        PipelineSampleHandle s =
            MakeSample(std::string(kStride * 2, fill), index, index * kFrameDuration,
                       kFrameDuration, flags | SAMPLE_COUNTED | SAMPLE_DURATION);
        t.node.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
    };
    hostframe::HostFrame frame{4, 2, std::string(32, '\0')};
    uint32_t fetched = 99;
    store(0, SAMPLE_SYNC, 'a');
    adapter.FetchFrame(fetched, 1, &frame, 200);
    EXPECT_EQ(fetched, 3u);
    EXPECT_FALSE(t.node.IsLost(1)) << "not reached yet";

    store(2, 0, 'c');
    adapter.FetchFrame(fetched, 1, &frame, 200);
    EXPECT_EQ(fetched, 3u);
    EXPECT_TRUE(t.node.IsLost(1));
    // With a time-out far beyond the test's patience the answer still comes at once.
    auto again = std::async(std::launch::async, [&] {
        uint32_t f = 99;
        hostframe::HostFrame other{4, 2, std::string(32, '\0')};
        adapter.FetchFrame(f, 1, &other, 120000);
        return f;
    });
    ASSERT_EQ(again.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(again.get(), 3u);

    store(1, 0, 'b');
    adapter.FetchFrame(fetched, 1, &frame, 60000);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(frame.pixels, std::string(32, 'b'));
    EXPECT_FALSE(t.node.IsLost(1));

    // After a seek the pictures stored before it say nothing of what was passed.
    t.node.Send(MSG_DISCONTINUITY, 0, 0, nullptr);
    adapter.FetchFrame(fetched, 5, &frame, 200);
    EXPECT_EQ(fetched, 3u);
    EXPECT_FALSE(t.node.IsLost(5));

    // A seek forward, then the host asks a picture before it: the decoder started after
    // it, so it is waited for again (its seek back may still be coming), and comes.
    t.node.Send(MSG_DISCONTINUITY, 0, 0, nullptr);
    store(8, SAMPLE_SYNC, 'h');
    store(9, 0, 'i');
    adapter.FetchFrame(fetched, 3, &frame, 200);
    EXPECT_EQ(fetched, 3u);
    EXPECT_FALSE(t.node.IsLost(3));
    t.node.Send(MSG_DISCONTINUITY, 0, 0, nullptr);
    store(3, SAMPLE_SYNC, 'd');
    adapter.FetchFrame(fetched, 3, &frame, 60000);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(frame.pixels, std::string(32, 'd'));

    // A seek made while a picture is waited for that lands after it went past it (the
    // seek is told once the wait has begun; a wait that ended first is tried again longer).
    const auto asked = [&](int64_t index) {
        const std::vector<int64_t> requests = t.node.Cache().Requests();
        return std::find(requests.begin(), requests.end(), index) != requests.end();
    };
    bool told_in_time = false;
    for (uint32_t wait_ms = 2000; !told_in_time && wait_ms <= 32000; wait_ms *= 2) {
        auto waited = std::async(std::launch::async, [&] {
            uint32_t f = 99;
            hostframe::HostFrame other{4, 2, std::string(32, '\0')};
            adapter.FetchFrame(f, 4, &other, wait_ms);
            return f;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!asked(4) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        t.node.Send(MSG_DISCONTINUITY, 0, 0, nullptr);
        store(6, SAMPLE_SYNC, 'f');
        store(7, 0, 'g');
        told_in_time = waited.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        EXPECT_EQ(waited.get(), 3u);
    }
    ASSERT_TRUE(told_in_time);
    EXPECT_TRUE(t.node.IsLost(4));
}

}  // namespace

// A block given out before it was full (a presentation waiting to grow) is answered
// until its whole one comes, the presentation grows or a discontinuity comes; a reader
// that needs the whole one passes over it.
TEST(RawVideoCache, AProvisionalSampleStandsInUntilItsWholeOne) {
    constexpr int32_t kStride = 64;
    CacheUnderTest t(4, 2, kStride * 2, 524288);
    ASSERT_EQ(t.prepared, Result::kSuccess);
    t.node.SetSampleWaitLimit(std::chrono::milliseconds(200));
    auto store = [&](int64_t index, uint32_t flags, char fill) {
        PipelineSampleHandle s =
            MakeSample(std::string(kStride * 2, fill), index, index * kFrameDuration,
                       kFrameDuration, flags | SAMPLE_COUNTED | SAMPLE_DURATION | SAMPLE_SYNC);
        t.node.Send(MSG_SAMPLE, SampleToMessage(s), 0, nullptr);
    };
    auto first = [](PipelineSampleHandle& s) {
        return char(s.Get()->FirstChunk()->buffer->Data()[s.Get()->FirstChunk()->offset]);
    };
    uint32_t r = 0;
    PipelineSampleHandle got;
    EXPECT_FALSE(t.node.AwaitsGrowth());
    store(0, SAMPLE_PROVISIONAL, 'p');
    EXPECT_TRUE(t.node.AwaitsGrowth());
    t.node.WaitSample(r, 0, got);
    ASSERT_EQ(r, Result::kSuccess);
    EXPECT_EQ(first(got), 'p');
    got.Release();
    t.node.WaitWholeSample(r, 0, got);
    EXPECT_EQ(r, Result::kSamplePending);
    store(0, 0, 'w');
    EXPECT_FALSE(t.node.AwaitsGrowth());
    t.node.WaitSample(r, 0, got);
    ASSERT_EQ(r, Result::kSuccess);
    EXPECT_EQ(first(got), 'w');

    for (const int32_t withdrawal : {int32_t(MSG_GROWTH_RESUMED), int32_t(MSG_DISCONTINUITY)}) {
        SCOPED_TRACE(withdrawal);
        store(1, SAMPLE_PROVISIONAL, 'p');
        t.node.Send(withdrawal, 0, 0, nullptr);
        EXPECT_FALSE(t.node.AwaitsGrowth());
        got.Release();
        t.node.WaitSample(r, 1, got);
        EXPECT_EQ(r, Result::kSamplePending);
    }
}
