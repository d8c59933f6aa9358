/*
 * Drives a buffered output stream through its C-style record, the way a codec library would, and
 * checks what comes out as samples. Write does the freeSpace, request, copy, confirm cycle; Close
 * reports the end of an access unit, which the Stream override turns into Emit. Emitted samples
 * reach Collector, which flattens each one to a string and a chunk count for the tests to compare.
 * The tests cover the three modes by when a sample leaves: at Emit, on each confirm, or when a
 * request no longer fits.
 */
#include "toolkit/buf_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Meta {};
using Sample = TK::LockedFacStreamSample<Meta, 10>;

struct Unit {
    std::int64_t start, end;
    std::string bytes;
    std::size_t chunks;
};

class Collector : public TK::IBufStreamOut<Sample> {
public:
    std::int32_t OnStreamSample(std::int64_t start, std::int64_t end, Sample& sample) override {
        // Declared next to data and kept until the string below is built, since data may point
        // into this handle's buffer.
        TK::StreamBuffer_Impl::Handle copy;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        EXPECT_TRUE(TK::ContiguousBytes(sample, copy, &data, &length));
        std::size_t chunks = 0;
        for (auto* c = sample.Peek()->FirstChunk(); c; c = sample.Peek()->NextChunk(c)) ++chunks;
        // The bytes are copied out because a sample only references stream buffers; keeping the
        // sample would hold those buffers and spoil the pool's free count check.
        units.push_back(
            {start, end, std::string(reinterpret_cast<const char*>(data), length), chunks});
        return 0;
    }
    std::vector<Unit> units;
};

// Closes a unit at the end-of-access-unit information with its times.
class Stream : public TK::BufStream<Meta, Sample> {
public:
    Stream(std::int32_t mode, Collector* out, PoolShape shape) : BufStream(mode, out, shape) {}
    std::uint32_t Information(std::uint32_t, std::uint32_t identifier, void* record) override {
        // The record is cast only for this identifier, so other identifiers may come with a null
        // record.
        if (identifier == platform::codecs::kEndOfAccessUnit) {
            auto* t = static_cast<platform::codecs::FrameTimes*>(record);
            Emit(t->start, t->end);
        }
        return 0;
    }
};

// Writes through the record as a library does: never more than the free space.
void Write(platform::codecs::bufstream* s, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t n =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(bytes.size() - at), s->freeSpace(s));
        // With no free space n would be 0 and the loop would never advance. A failed ASSERT leaves
        // only this helper, not the calling test.
        ASSERT_GT(n, 0u);
        std::uint8_t* p = s->request(s, n);
        ASSERT_NE(p, nullptr);
        std::memcpy(p, bytes.data() + at, n);
        ASSERT_EQ(s->confirm(s, n), n);
        at += n;
    }
}

void Close(platform::codecs::bufstream* s, std::int64_t a, std::int64_t b) {
    platform::codecs::FrameTimes t{a, b, 0};
    EXPECT_EQ(s->information(s, 0, platform::codecs::kEndOfAccessUnit, &t), 0u);
}

// Since 7 is odd, values repeat only after 256 bytes, so a lost or swapped slice shows up. With
// seed 1 the bytes run 1, 8, 15, and at i = 37 the sum 260 wraps to 4.
std::string Pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

TEST(BufStream, ModeZeroCollectsAUnitAcrossBuffersUntilItsEnd) {
    Collector out;
    Stream stream(0, &out, {2, 100, 1, 2});
    auto* s = stream.Record();
    EXPECT_EQ(s->freeSpace(s), 100u);
    const std::string big = Pattern(250, 1), small = Pattern(30, 2);
    Write(s, big);
    EXPECT_TRUE(out.units.empty());
    Close(s, 400000, 799999);
    Write(s, small);
    Write(s, small);  // two confirms, one chunk each, same buffer
    Close(s, 800000, 1199999);
    Close(s, 1, 2);  // nothing collected: nothing sent
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[0].bytes, big);
    // 250 bytes in buffers of 100 are confirmed as 100, 100 and 50, one chunk each.
    EXPECT_EQ(out.units[0].chunks, 3u);
    EXPECT_EQ(out.units[0].start, 400000);
    EXPECT_EQ(out.units[0].end, 799999);
    EXPECT_EQ(out.units[1].bytes, small + small);
    // Continuing in the 50 bytes left of the third buffer would have split the second write into
    // 20 and 10 and given three chunks.
    EXPECT_EQ(out.units[1].chunks, 2u);
    // Every buffer came back; the pool grew instead of blocking the writer.
    EXPECT_EQ(stream.Pool()->FreeCount(), stream.Pool()->Total());
    EXPECT_GE(stream.Pool()->Total(), 3u);
}

TEST(BufStream, ModeTwoSendsEveryConfirmAndModeOneClosesWhatDoesNotFit) {
    Collector frames;
    Stream two(2, &frames, {2, 64, 1, 2});
    Write(two.Record(), "abc");
    Write(two.Record(), "defg");
    ASSERT_EQ(frames.units.size(), 2u);
    EXPECT_EQ(frames.units[1].bytes, "defg");
    // No information call supplied times here, so the sample carries a start of 0.
    EXPECT_EQ(frames.units[1].start, 0);

    Collector units;
    Stream one(1, &units, {2, 64, 1, 2});
    auto* s = one.Record();
    Write(s, Pattern(40, 3));
    EXPECT_NE(s->request(s, 30), nullptr);  // 24 left: the 40 bytes go first
    ASSERT_EQ(units.units.size(), 1u);
    EXPECT_EQ(units.units[0].bytes, Pattern(40, 3));
}

TEST(BufStream, RefusesWhatWasNotRequestedAndUnsupportedEntriesDoNothing) {
    Collector out;
    Stream stream(0, &out, {1, 32, 0, 0});
    auto* s = stream.Record();
    EXPECT_EQ(s->confirm(s, 0), 0u);
    EXPECT_EQ(s->request(s, 33), nullptr);  // larger than a buffer
    // The refused request left nothing outstanding, so there is nothing to confirm.
    EXPECT_EQ(s->confirm(s, 33), 0u);
    const std::uint8_t byte = 1;
    EXPECT_EQ(s->copyBytes(s, &byte, 1), 0u);
    s->unused7(s);
    s->unused8(s);
    EXPECT_EQ(s->information(s, 0, 0x1B3, nullptr), 0u);
    EXPECT_EQ(stream.Pending(), 0u);
    EXPECT_TRUE(out.units.empty());
}

}  // namespace
