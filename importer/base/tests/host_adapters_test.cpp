// The host adapters: pixel routines for every orientation, bounded by both
// buffers; PCM blocks into planar floats; and the file manager lookup.

#include "importer/base/host_adapters.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "importer/base/extruder.h"
#include "importer/base/tests/decode_test_media.h"

namespace {

using namespace decodetest;
using PRIM::PixelSource;

// Pixel (row, column) of a 4 x 2 source: its four bytes all hold 16 r + c.
std::string Source4x2(int32_t stride) {
    // The filler after each row differs from every pixel value, the highest being 19, so a routine
    // that reads past a row's pixels shows up in the result.
    std::string s(size_t(stride) * 2, '\x7f');
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            for (int b = 0; b < 4; ++b) s[size_t(r * stride + 4 * c + b)] = char(16 * r + c);
    return s;
}

TEST(PixelRoutines, EveryOrientationOnAFourByTwoFrame) {
    struct Case {
        PRIM::PixelRoutine routine;
        int32_t outW, outH;
        std::vector<int> expected;  // 16 r + c of each output pixel, row by row
    };
    // As output (r, c) from source (row, column): CopyPixels takes (r, c), FlipPixels (1 - r, c),
    // RotatePixels1 (1 - c, 3 - r) and RotatePixels3 (1 - c, r). The first output pixel of
    // RotatePixels1 is thus (1, 3), 16 + 3 = 19.
    const Case cases[] = {
        {&PRIM::CopyPixels, 4, 2, {0, 1, 2, 3, 16, 17, 18, 19}},
        {&PRIM::RotatePixels1, 2, 4, {19, 3, 18, 2, 17, 1, 16, 0}},
        {&PRIM::FlipPixels, 4, 2, {16, 17, 18, 19, 0, 1, 2, 3}},
        {&PRIM::RotatePixels3, 2, 4, {16, 0, 17, 1, 18, 2, 19, 3}},
    };
    // The decoder's rows are 64 bytes (16 pixels) apart; the host's 12 bytes
    // apart here, with a guard byte after each row that must stay.
    const std::string source = Source4x2(64);
    for (const Case& c : cases) {
        // Four bytes wider than the pixels need; the first of them is the guard checked below.
        const int32_t rowBytes = c.outW * 4 + 4;
        std::string out(size_t(rowBytes) * c.outH, '\xee');
        const PixelSource s{reinterpret_cast<const uint8_t*>(source.data()), source.size(), 4, 2,
                            64};
        c.routine(s, reinterpret_cast<uint8_t*>(out.data()), rowBytes, c.outW, c.outH);
        std::vector<int> got;
        for (int r = 0; r < c.outH; ++r) {
            for (int col = 0; col < c.outW; ++col)
                got.push_back(out[size_t(r * rowBytes + 4 * col)]);
            // The row stride may only be used to step on, not to decide how much to write.
            EXPECT_EQ(out[size_t(r * rowBytes + 4 * c.outW)], '\xee');
        }
        EXPECT_EQ(got, c.expected);
    }
    // A short sample: only whole pixels inside it are read.
    std::string out(32, '\xee');
    // Row 1 starts at byte 64, so 70 bytes hold pixel (1, 0) at 64 to 67 but only half of (1, 1).
    // Flipping puts that row on top, where the cut pixel leaves its output untouched.
    const PixelSource s{reinterpret_cast<const uint8_t*>(source.data()), 70, 4, 2, 64};
    PRIM::FlipPixels(s, reinterpret_cast<uint8_t*>(out.data()), 16, 4, 2);
    EXPECT_EQ(out[0], char(16));
    EXPECT_EQ(out[4], '\xee');  // (1, 1) lies past the sample's end
}

TEST(VideoAdapter, OrientationChoosesRoutineAndSize) {
    // An unknown orientation such as 9 acts like 0. Orientations 1 and 3 swap width and height,
    // while 2 keeps the size but needs a routine other than the plain copy.
    for (int orientation : {0, 1, 2, 3, 9}) {
        StreamProperties_Env p;
        p.Instantiate();
        p.SetWidth(4);
        p.SetHeight(2);
        p.SetOrientation(orientation);
        PRIM::VideoAdapter adapter;
        uint32_t r = 0;
        adapter.Configure(r, nullptr, nullptr, 0, 0, 400000, p, nullptr, nullptr, nullptr);
        const bool turned = orientation == 1 || orientation == 3;
        EXPECT_EQ(adapter.OutputWidth(), turned ? 2 : 4);
        EXPECT_EQ(adapter.OutputHeight(), turned ? 4 : 2);
        EXPECT_EQ(adapter.Routine() == &PRIM::CopyPixels, orientation == 0 || orientation == 9);
    }
}

// Blocks of 16-bit values by index; answers 0xB249000E past the last.
class Blocks : public RawSampleInterface {
public:
    std::map<int64_t, std::vector<int16_t>> blocks;
    std::vector<int64_t> reads;
    void GetSample(uint32_t& r, int64_t i, PipelineSampleHandle& s, bool) override {
        // Logged before the lookup, so reads past the end appear in the list too. WaitSample goes
        // through here as well, so both kinds of read share one log.
        reads.push_back(i);
        auto found = blocks.find(i);
        if (found == blocks.end()) {
            r = Result::kReadPastEos;
            return;
        }
        // The values travel as raw 16-bit data, with time and duration left at 0.
        s = MakeSample(std::string(reinterpret_cast<const char*>(found->second.data()),
                                   found->second.size() * 2),
                       i, 0, 0, 0);
        r = Result::kSuccess;
    }
    void WaitSample(uint32_t& r, int64_t i, PipelineSampleHandle& s) override {
        GetSample(r, i, s, true);
    }
    void Request(uint32_t& r, int64_t) override { r = Result::kSuccess; }
};

StreamProperties_Env Audio(int32_t channels) {
    StreamProperties_Env p;
    p.Instantiate();
    p.SetChannels(channels);
    return p;
}

// Four stereo frames are eight interleaved values, so this one request has to be put together from
// two blocks of four. Each value is divided by 32768, which makes -32768 exactly -1 and keeps
// 32767 just below 1.
TEST(AudioAdapter, StereoValuesBecomeFloats) {
    Blocks source;
    source.blocks[0] = {1000, -32768, 32767, 0};
    source.blocks[1] = {5, 6, 7, 8};
    PRIM::AudioAdapter adapter(&source, Audio(2));
    // The 9.0f filler cannot come out of the conversion, so finding it later proves that a place
    // was not written.
    std::vector<float> left(8, 9.0f), right(8, 9.0f);
    float* buffers[] = {left.data(), right.data()};
    uint32_t r = 0;
    adapter.GetAudio(r, 0, 4, buffers);
    ASSERT_EQ(r, Result::kSuccess);
    EXPECT_FLOAT_EQ(left[0], 0.030517578f);
    EXPECT_FLOAT_EQ(left[1], 0.99996948f);
    EXPECT_FLOAT_EQ(right[0], -1.0f);
    EXPECT_FLOAT_EQ(right[1], 0.0f);
    // Block 1 carries on at frame 2, right behind the two frames of block 0.
    EXPECT_FLOAT_EQ(left[2], 5 / 32768.0f);
    EXPECT_FLOAT_EQ(right[3], 8 / 32768.0f);
    EXPECT_EQ(left[4], 9.0f);  // nothing past the request
    // The index after the last block read, where a request without a position would continue.
    EXPECT_EQ(adapter.NextIndex(), 2);
}

TEST(AudioAdapter, BlockIndexesEndOfStreamAndBadCounts) {
    struct Case {
        const char* name;
        int32_t channels;
        int64_t position;
        uint32_t n;
        std::vector<int64_t> reads;
        uint32_t result;
        int64_t next;
        size_t zeros;  // leading zero floats in each buffer
    };
    const uint32_t n = 4;
    // The first block is position * channels / n: stereo at 16 with n = 4 gives 16 * 2 / 4 = 8,
    // and then 9 for the other half. Past the end the call still succeeds, reads one block only,
    // does not move the next index and writes one block of silence. With n = 3 in stereo that
    // block would run left, right, left, so the left buffer gets two zeros.
    const Case cases[] = {
        {"mono at 4n", 1, 4 * n, n, {4}, Result::kSuccess, 5, 0},
        {"stereo at 4n", 2, 4 * n, n, {8, 9}, Result::kSuccess, 10, 0},
        {"mono past the end", 1, 40 * n, n, {40}, Result::kSuccess, 40, 4},
        {"stereo past the end", 2, 40 * 3, 3, {80}, Result::kSuccess, 80, 2},
        {"no count", 1, 0, 0, {}, Result::kBadArgument, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blocks source;
        // Blocks 0 to 11 exist, so 40 and 80 lie past the end.
        for (int64_t i = 0; i < 12; ++i) source.blocks[i] = {1, 2, 3, 4};
        PRIM::AudioAdapter adapter(&source, Audio(c.channels));
        std::vector<float> a(8, 9.0f), b(8, 9.0f);
        float* buffers[] = {a.data(), b.data()};
        uint32_t r = 0;
        adapter.GetAudio(r, c.position, c.n, buffers);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(source.reads, c.reads);
        EXPECT_EQ(adapter.NextIndex(), c.next);
        for (size_t i = 0; i < c.zeros; ++i) EXPECT_EQ(a[i], 0.0f);
        if (c.zeros) EXPECT_EQ(a[c.zeros], 9.0f);
        // A count of zero is refused before any block is read, and the buffer stays as it was.
        if (c.n == 0) EXPECT_EQ(a[0], 9.0f);
    }
    // A negative position continues after the previous request; a count
    // beyond a block takes the block's values only.
    Blocks source;
    for (int64_t i = 0; i < 12; ++i) source.blocks[i] = {1, 2, 3, 4};
    PRIM::AudioAdapter adapter(&source, Audio(1));
    std::vector<float> a(64, 9.0f);
    float* buffers[] = {a.data()};
    uint32_t r = 0;
    // Position 8 with a count of 4 reads block 2 and leaves the next index at 3, which is where
    // the -1 below goes on.
    adapter.GetAudio(r, 2 * 4, 4, buffers);
    adapter.GetAudio(r, -1, 40, buffers);
    EXPECT_EQ(source.reads, (std::vector<int64_t>{2, 3}));
    // Block 3 has overwritten the same four places, and the 36 further values that were asked for
    // stay unwritten.
    EXPECT_EQ(a[3], 4 / 32768.0f);
    EXPECT_EQ(a[4], 9.0f);
}

// A growing stream's blocks: whole ones, and ones given out before they were full
// (each with the duration of the sound it holds), which a plain wait answers first.
// Calls are logged as "wait 3".
class GrowingBlocks : public RawSampleInterface {
public:
    std::map<int64_t, int64_t> provisional;  // index -> held duration, 100 ns
    // Only the presence of a key counts; the bool is not looked at.
    std::map<int64_t, bool> whole;
    bool growing = false;  // the stream waits for its presentation to grow
    std::vector<std::string> calls;

    bool AwaitsGrowth() override { return growing; }
    // A plain get does not hand out provisional blocks: one that is not whole is answered with
    // kSamplePending, even if part of its sound is there.
    void GetSample(uint32_t& r, int64_t i, PipelineSampleHandle& s, bool) override {
        calls.push_back("get " + std::to_string(i));
        Whole(r, i, s);
    }
    void WaitSample(uint32_t& r, int64_t i, PipelineSampleHandle& s) override {
        calls.push_back("wait " + std::to_string(i));
        // Despite its name this returns at once. A provisional block wins over a whole one with
        // the same index, so the adapter has to ask again through WaitWholeSample to get past it.
        if (provisional.count(i)) {
            // Eight bytes stand for a block whatever its duration says, so the held length can be
            // learned from the duration only.
            s = MakeSample(std::string(8, '\x01'), i, 0, provisional[i],
                           SAMPLE_PROVISIONAL | SAMPLE_DURATION);
            r = Result::kSuccess;
            return;
        }
        Whole(r, i, s);
    }
    void WaitWholeSample(uint32_t& r, int64_t i, PipelineSampleHandle& s) override {
        calls.push_back("whole " + std::to_string(i));
        Whole(r, i, s);
    }
    void Request(uint32_t& r, int64_t) override { r = Result::kSuccess; }

private:
    void Whole(uint32_t& r, int64_t i, PipelineSampleHandle& s) {
        if (!whole.count(i)) {
            r = Result::kSamplePending;
            return;
        }
        s = MakeSample(std::string(8, '\x02'), i, 0, 0, 0);
        r = Result::kSuccess;
    }
};

// Stereo at 48 kHz in blocks of 4,000 values (2,000 frames): the host asks 4,000
// frames (blocks 2 and 3, frames 4,000 to 7,999) of a sound told `known` frames long.
TEST(AudioAdapter, ASoundThatMayStillGrowIsReadToItsToldLength) {
    struct Case {
        const char* name;
        bool growing;
        int64_t known;
        std::map<int64_t, int64_t> provisional;
        std::map<int64_t, bool> whole;
        std::vector<std::string> calls;
    };
    // 1000 frames come to 208333 units with the fraction cut off, slightly less than 1000 frames
    // when turned back. The comparison with the told end has to allow for that.
    const int64_t kThousandFrames = int64_t{10000000} * 1000 / 48000;  // 100 ns units
    // Block 2 covers frames 4000 to 5999 and block 3 starts at 6000. Told 5000, a provisional
    // block 2 holding 1000 frames reaches 4000 + 1000 and is enough; told 6000 it falls short and
    // is asked for whole. In both cases block 3 starts at or after the told end, so a growing
    // stream is only asked with a get. A length of -1 switches both checks off.
    const Case cases[] = {
        {"both whole", true, 8000, {}, {{2, true}, {3, true}}, {"wait 2", "wait 3"}},
        {"past the told end while the stream waits to grow: not waited for", true, 5000, {},
         {{2, true}}, {"wait 2", "get 3"}},
        {"past the told end of a stream that does not wait to grow: waited for", false, 5000,
         {}, {{2, true}, {3, true}}, {"wait 2", "wait 3"}},
        {"a provisional block holding the sound to the told end is taken", true, 5000,
         {{2, kThousandFrames}}, {}, {"wait 2", "get 3"}},
        {"one short of it (the stream grew since) is waited for whole", true, 6000,
         {{2, kThousandFrames}}, {{2, true}}, {"wait 2", "whole 2", "get 3"}},
        {"without a told length every block is waited for", true, -1, {{2, kThousandFrames}}, {},
         {"wait 2", "wait 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrowingBlocks source;
        source.growing = c.growing;
        source.provisional = c.provisional;
        source.whole = c.whole;
        StreamProperties_Env p = Audio(2);
        // The rate is needed to turn a block's duration into frames.
        p.SetSampleRate(48000);
        PRIM::AudioAdapter adapter(&source, p);
        std::vector<float> a(4000, 9.0f), b(4000, 9.0f);
        float* buffers[] = {a.data(), b.data()};
        uint32_t r = 0;
        adapter.GetAudio(r, 4000, 4000, buffers, c.known);
        // Only the order and kind of the calls are compared, not the result or the sound, since
        // some cases end on a block that is still pending.
        EXPECT_EQ(source.calls, c.calls);
    }
}

// A file manager that knows one name.
class Files : public TK::MessageQueue {
public:
    bool InterceptMessage(bool, int32_t type, uint64_t p1, uint64_t, uint32_t* r) override {
        EXPECT_EQ(type, PRIM::MSG_FILE_LOOKUP);
        // The name arrives as a raw pointer in p1 and is wrapped again before it is read.
        auto name = TK::StringWPtr::Adopt(reinterpret_cast<TK::StringW*>(p1));
        const std::u16string text = TK::StringW::CStr(name);
        *r = text == u"known" ? Result::kSuccess : text == u"one" ? 1u : Result::kFileOpenFailed;
        return true;
    }
};

TEST(FileManager, LookupAsksTheQueueItIsGiven) {
    Files files;
    PRIM::FileManager manager(&files);
    void* object = nullptr;
    EXPECT_TRUE(manager.Lookup(TK::StringW::Create(u"known"), &object));
    // Only kSuccess counts as found: the answer 1 gives false just as the failure code does.
    EXPECT_FALSE(manager.Lookup(TK::StringW::Create(u"one"), &object));
    EXPECT_FALSE(manager.Lookup(TK::StringW::Create(u"other"), &object));
    // Without a queue there is nobody to ask, so even the known name is not found.
    PRIM::FileManager none(nullptr);
    EXPECT_FALSE(none.Lookup(TK::StringW::Create(u"known"), &object));
}

}  // namespace
