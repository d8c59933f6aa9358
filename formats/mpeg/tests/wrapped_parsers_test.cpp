/*
 * Feeds H.264 and ADTS data through the wrapped parsers and checks the times and user-data events
 * that come out. One recorder class implements both callback interfaces and appends what it is
 * given to vectors, which the tests compare with times worked out by hand. Two tests read media
 * files, while the user-data test builds its own stream so that it knows where to cut it. Each
 * parser gets Init before Feed, but the time base is also set ahead of Init to exercise the
 * deferred path.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/tests/avc_stream_builder.h"
#include "formats/avc/tests/test_media.h"
#include "formats/mpeg/wrapped_parsers.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Times : public IAVCCallback, public IADTSCallback {
public:
    std::vector<int64_t> pictures, frames;
    std::vector<int32_t> notIdr;
    std::vector<std::pair<int32_t, bool>> chunks;
    int begins = 0;
    void OnPictureStart(int32_t, int32_t, int32_t n) override { notIdr.push_back(n); }
    void OnPictureTime(int32_t, int64_t t) override { pictures.push_back(t); }
    void OnUserDataBegin(int32_t, int32_t, int32_t, int64_t) override { ++begins; }
    void OnUserDataChunk(int32_t, int32_t, int32_t, const uint8_t*, int32_t n,
                         bool complete) override {
        chunks.emplace_back(n, complete);
    }
    void OnFrameTime(int32_t, int64_t t, int64_t) override { frames.push_back(t); }
};

const Bytes& Stream() {
    static const Bytes data = parsers_test::ReadFile(parsers_test::TestMedia::Get().Path("v.h264"));
    return data;
}

TEST(WrappedAvc, PictureTimesFollowTheEditRate) {
    // A timeBase of -1 means that none is set. Picture times are cut down, not rounded: at
    // 30000/1001 picture 1 falls at 333666.67 and is expected as 333666.
    struct Row {
        int64_t num, den, timeBase;
        std::vector<int64_t> first;
    } rows[] = {
        {25, 1, -1, {0, 400000, 800000}},
        {30000, 1001, -1, {0, 333666, 667333}},
        {25, 1, 10000000, {10000000, 10400000}},
        {25, 1, 10200000, {10400000, 10800000}},  // 25.5 pictures round up to 26
    };
    for (const Row& r : rows) {
        // Both orders must give the same times: a time base set before Init is held back and
        // applied by it.
        for (bool pendingFirst : {false, true}) {
            Times t;
            WrappedAVCParser p;
            if (pendingFirst && r.timeBase >= 0) p.SetTimeBase(r.timeBase);
            p.Init(0, &t, r.num, r.den);
            if (!pendingFirst && r.timeBase >= 0) p.SetTimeBase(r.timeBase);
            p.Feed(Stream().data(), static_cast<int32_t>(Stream().size()), 0);
            ASSERT_GE(t.pictures.size(), r.first.size());
            for (size_t i = 0; i < r.first.size(); ++i)
                EXPECT_EQ(t.pictures[i], r.first[i]) << r.num;
            EXPECT_EQ(t.notIdr[0], 0);  // the stream starts with an IDR picture
        }
    }
}

TEST(WrappedAvc, KnownUserDataArrivesInPieces) {
    using namespace parsers_test;
    // Must match kUserDataUuid0 in the parser byte for byte, or the events are dropped.
    const uint8_t known[16] = {0x56, 0x77, 0xC2, 0x77, 0xF3, 0x58, 0x47, 0x48,
                               0x89, 0x97, 0x9F, 0x39, 0xEC, 0xFD, 0xF1, 0xB9};
    auto sei = [](const uint8_t* uuid) {
        // Payload type 5 is unregistered user data; its size of 116 is the 16 UUID bytes plus 100
        // bytes of content.
        Bytes rbsp{5, 116};
        rbsp.insert(rbsp.end(), uuid, uuid + 16);
        rbsp.insert(rbsp.end(), 100, 0x11);
        rbsp.push_back(0x80);
        return Nal(0x06, rbsp);
    };
    const uint8_t other[16] = {1, 2, 3};
    for (const uint8_t* uuid : {known, other}) {
        const Bytes sps = Nal(0x67, SimpleSps(false));
        const Bytes stream = Join({sps, sei(uuid), Nal(0x09, {0x10})});
        Times t;
        WrappedAVCParser p;
        p.Init(0, &t, 25, 1);
        // The payload starts after 4 + 1 + 2 + 16 bytes; split it 60 + 40.
        const int32_t cut = static_cast<int32_t>(sps.size()) + 4 + 1 + 2 + 16 + 60;
        p.Feed(stream.data(), cut, 0);
        // The second call passes cut as its position base, since its data starts that far into the
        // stream.
        p.Feed(stream.data() + cut, static_cast<int32_t>(stream.size()) - cut, cut);
        // Compares pointers, not contents, which is enough to tell the two loop passes apart.
        if (uuid == known) {
            EXPECT_EQ(t.begins, 1);
            EXPECT_EQ(t.chunks, (std::vector<std::pair<int32_t, bool>>{{60, false}, {40, true}}));
        } else {
            EXPECT_EQ(t.begins, 0);
            EXPECT_TRUE(t.chunks.empty());
        }
    }
}

TEST(WrappedAdts, FrameTimesRoundToTheNearestTick) {
    const Bytes aac = parsers_test::ReadFile(parsers_test::TestMedia::Get().Path("a.aac"));
    Times t;
    WrappedADTSParser p;
    p.Init(0, &t, 48000, 1024);
    p.Feed(aac.data(), static_cast<int32_t>(aac.size()));
    ASSERT_GE(t.frames.size(), 3u);
    EXPECT_EQ(t.frames[0], 0);
    // 1024 samples at 48000 Hz last 213333.33 ticks and 2048 last 426666.67, so the two frames
    // show rounding down and up.
    EXPECT_EQ(t.frames[1], 213333);
    EXPECT_EQ(t.frames[2], 426667);
    Times later;
    WrappedADTSParser q;
    q.SetTimeBase(10000000);
    q.Init(0, &later, 48000, 1024);
    q.Feed(aac.data(), static_cast<int32_t>(aac.size()));
    ASSERT_FALSE(later.frames.empty());
    EXPECT_EQ(later.frames[0], 10000000);
}

}  // namespace
