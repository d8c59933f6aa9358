/*
 * Drives the protocol parser with encoded messages and checks what it delivers, skips or refuses.
 * Bytes enter through Feed, or are written straight to body_target and reported with Advance;
 * complete messages arrive at OnMessage, where RecordingParser copies them into a list for the
 * tests to compare. Other tests watch what the parser keeps between calls: the bytes left to skip,
 * the body buffers that grow and are released, and the failed mark set by sizes past the bounds.
 */
#include "protocols/stashd/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/stashd/little_endian.h"
#include "protocols/stashd/tests/message_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using KRVD::testing::EncodeMessage;
using KRVD::testing::NulTerminated;

struct Seen {
    KRVD::MessageHeader header;
    Bytes body1;
    Bytes body2;
};

class RecordingParser : public KRVD::Parser {
public:
    std::vector<Seen> seen;
    int oversized = 0;

protected:
    void OnMessage(const KRVD::MessageHeader& h, std::uint8_t* b1, std::uint8_t* b2) override {
        // The bodies are copied here because the parser uses the same buffers for the next
        // message; the pointers would then show other bytes.
        seen.push_back({h, Bytes(b1, b1 + h.size1), Bytes(b2, b2 + h.size2)});
    }
    void OnOversized(const KRVD::MessageHeader&) override { ++oversized; }
};

TEST(Parser, FetchRequestOfTheExampleIs52Bytes) {
    const Bytes msg = EncodeMessage(KRVD::kRFetch, 258, NulTerminated("abc"), {}, 4096, 1000);
    ASSERT_EQ(msg.size(), 52u);
    const Bytes expected = {2,    0,    0,    0,   2, 1, 0, 0,  // code 2, version 258
                            0,    0,    0,    0,   0, 0, 0, 0,  // error
                            4,    0,    0,    0,   0, 0, 0, 0,  // size1
                            0,    0,    0,    0,   0, 0, 0, 0,  // size2
                            0,    0x10, 0,    0,   0, 0, 0, 0,  // offset 4096
                            0xE8, 0x03, 0,    0,   0, 0, 0, 0,  // length 1000
                            0x61, 0x62, 0x63, 0x00};
    EXPECT_EQ(msg, expected);

    KRVD::MessageHeader reply;
    KRVD::MakeOkReply(reply, 1000);
    const auto head = reply.Encode();
    EXPECT_EQ(KRVD::GetU32(&head[0]), 4u);
    EXPECT_EQ(KRVD::GetU32(&head[4]), 258u);
    EXPECT_EQ(KRVD::GetU64(&head[24]), 1000u);
    // These words are error, size1, offset and length; the one at 24 is size2, which alone carries
    // the 1000.
    for (std::size_t i : {8u, 16u, 32u, 40u}) EXPECT_EQ(KRVD::GetU64(&head[i]), 0u);
}

// Every split of a stream of mixed messages gives the same messages in order.
TEST(Parser, AnySplitDeliversTheSameMessages) {
    Bytes body2(700);
    // The low byte of i * 7 repeats only after 256 bytes, so a chunk that is lost or shifted shows
    // in the comparison.
    for (std::size_t i = 0; i < body2.size(); ++i) body2[i] = static_cast<std::uint8_t>(i * 7);
    Bytes stream = EncodeMessage(KRVD::kRStore, 258, NulTerminated("key-one"), body2, 100);
    // Code 9 with version 1 falls under the skip rule: four messages go in and three come out.
    const Bytes skipped = EncodeMessage(9, 1, NulTerminated("ignored"), Bytes(33, 0xAA));
    stream.insert(stream.end(), skipped.begin(), skipped.end());
    const Bytes ping = EncodeMessage(KRVD::kRPing, 258, {}, {});
    stream.insert(stream.end(), ping.begin(), ping.end());
    const Bytes fetch = EncodeMessage(KRVD::kRFetch, 258, NulTerminated("k2"), {}, 5, 6);
    stream.insert(stream.end(), fetch.begin(), fetch.end());

    // `first` is the size of the first chunk and `step` that of the later ones, so the cuts fall
    // at shifting places in headers and bodies. With first == 0 the parser is fed an empty chunk
    // before the rest.
    for (std::size_t first = 0; first <= stream.size(); first += 7) {
        for (std::size_t step : {1u, 3u, 48u, 1000u}) {
            RecordingParser p;
            std::size_t pos = 0;
            std::size_t chunk = first;
            while (pos < stream.size()) {
                const std::size_t n = std::min(chunk, stream.size() - pos);
                p.Feed(stream.data() + pos, n);
                pos += n;
                chunk = step;
            }
            ASSERT_EQ(p.seen.size(), 3u) << first << "/" << step;
            EXPECT_EQ(p.seen[0].header.code, KRVD::kRStore);
            EXPECT_EQ(p.seen[0].header.offset, 100u);
            EXPECT_EQ(p.seen[0].body1, NulTerminated("key-one"));
            EXPECT_EQ(p.seen[0].body2, body2);
            EXPECT_EQ(p.seen[1].header.code, KRVD::kRPing);
            EXPECT_EQ(p.seen[2].header.code, KRVD::kRFetch);
            EXPECT_EQ(p.seen[2].header.length, 6u);
            EXPECT_EQ(p.seen[2].body1, NulTerminated("k2"));
            EXPECT_EQ(p.state(), KRVD::Parser::ReadingHeader);
            EXPECT_EQ(p.skip_count(), 0u);
        }
    }
}

// Feed gives false when the bytes end with a complete message, and true when there are none or
// when a header is cut short at 47 of its 48 bytes.
TEST(Parser, FeedReturnValue) {
    RecordingParser p;
    EXPECT_TRUE(p.Feed(nullptr, 0));
    EXPECT_TRUE(p.seen.empty());

    Bytes two = EncodeMessage(KRVD::kRPing, 258, {}, {});
    const Bytes second = EncodeMessage(KRVD::kRFetch, 258, NulTerminated("a"), {});
    two.insert(two.end(), second.begin(), second.end());
    // One call delivers both messages; it does not stop after the first.
    EXPECT_FALSE(p.Feed(two.data(), two.size()));
    ASSERT_EQ(p.seen.size(), 2u);
    EXPECT_EQ(p.seen[0].header.code, KRVD::kRPing);
    EXPECT_EQ(p.seen[1].header.code, KRVD::kRFetch);

    const Bytes ping = EncodeMessage(KRVD::kRPing, 258, {}, {});
    EXPECT_TRUE(p.Feed(ping.data(), 47));
    EXPECT_EQ(p.seen.size(), 2u);
    EXPECT_FALSE(p.Feed(ping.data() + 47, 1));  // complete at its 48th byte
    EXPECT_EQ(p.seen.size(), 3u);
}

// Codes below 6, negative ones too, arrive whatever their version, as 5 with 99 does; from 6 on,
// only 258 of the versions tried arrives. The ping behind each message must arrive either way,
// which shows that a skipped message takes exactly its own 4 + 10 body bytes with it.
TEST(Parser, SkipRuleLooksAtVersionOnlyForCodesSixAndAbove) {
    struct Case {
        std::int32_t code;
        std::int32_t version;
        bool delivered;
    };
    const Case cases[] = {
        {7, 257, false}, {6, 0, false}, {100, 259, false}, {6, 258, true},
        {3, 1, true},    {-1, 7, true}, {0, 0, true},      {5, 99, true},
    };
    for (const Case& c : cases) {
        RecordingParser p;
        Bytes stream = EncodeMessage(c.code, c.version, NulTerminated("xyz"), Bytes(10, 1));
        const Bytes ping = EncodeMessage(KRVD::kRPing, 258, {}, {});
        stream.insert(stream.end(), ping.begin(), ping.end());
        p.Feed(stream.data(), stream.size());
        ASSERT_EQ(p.seen.size(), c.delivered ? 2u : 1u) << c.code << "/" << c.version;
        EXPECT_EQ(p.seen.back().header.code, KRVD::kRPing);
        if (c.delivered) {
            EXPECT_EQ(p.seen.front().header.code, c.code);
        }
    }
}

TEST(Parser, SkippedMessageSpanningChunks) {
    RecordingParser p;
    Bytes skipped = EncodeMessage(8, 1, Bytes(300, 1), Bytes(500, 2));
    const Bytes ping = EncodeMessage(KRVD::kRPing, 258, {}, {});
    p.Feed(skipped.data(), 60);
    // The first 60 bytes are the 48 of the header and 12 of the 800 in the bodies. The next 400
    // leave 788 - 400 = 388.
    EXPECT_EQ(p.skip_count(), 800u - 12u);
    p.Feed(skipped.data() + 60, 400);
    EXPECT_EQ(p.skip_count(), 388u);
    // The message is 848 bytes long, so the last 388 begin at 460. The ping shares their chunk, to
    // show that skipping ends at the right byte.
    Bytes rest(skipped.begin() + 460, skipped.end());
    rest.insert(rest.end(), ping.begin(), ping.end());
    EXPECT_FALSE(p.Feed(rest.data(), rest.size()));
    ASSERT_EQ(p.seen.size(), 1u);
    EXPECT_EQ(p.seen[0].header.code, KRVD::kRPing);
}

TEST(Parser, BuffersGrowToExactlyTheAnnouncedSizeAndNeverShrink) {
    RecordingParser p;
    EXPECT_EQ(p.body1_capacity(), 512u);
    EXPECT_EQ(p.body2().capacity(), 32768u);
    auto feed = [&](const Bytes& m) { p.Feed(m.data(), m.size()); };
    feed(EncodeMessage(KRVD::kRStore, 258, Bytes(100, 'a'), Bytes(10, 1)));
    EXPECT_EQ(p.body1_capacity(), 512u);
    feed(EncodeMessage(KRVD::kRStore, 258, Bytes(600, 'b'), Bytes(40000, 2)));
    EXPECT_EQ(p.body1_capacity(), 600u);
    EXPECT_EQ(p.body2().capacity(), 40000u);
    EXPECT_EQ(p.body2().length(), 40000u);
    const std::uint8_t* before = p.body1();
    feed(EncodeMessage(KRVD::kRStore, 258, Bytes(100, 'c'), {}));
    // The same address shows that a smaller body goes into the block already there.
    EXPECT_EQ(p.body1(), before);
    EXPECT_EQ(p.body1_capacity(), 600u);
    EXPECT_EQ(p.body2().length(), 40000u);  // a message without body 2 leaves the length
    ASSERT_EQ(p.seen.size(), 3u);
    EXPECT_EQ(p.seen[2].body1, Bytes(100, 'c'));
}

TEST(Parser, LargeBodyBuffersAreGivenBackBetweenMessagesOnly) {
    RecordingParser p;
    const Bytes big = EncodeMessage(KRVD::kRStore, 258, NulTerminated("k"), Bytes(3 << 20, 5));
    p.Feed(big.data(), big.size());
    EXPECT_EQ(p.body2().capacity(), 3u << 20);
    // The capacity of 3 MiB is above the limit of 1 MiB, so body 2 returns to the 32768 bytes it
    // starts with.
    p.ReleaseLargeBuffers(1 << 20);
    EXPECT_EQ(p.body2().capacity(), 32768u);
    // One below the limit stays; so does one whose body is still arriving.
    const Bytes small = EncodeMessage(KRVD::kRStore, 258, NulTerminated("k"), Bytes(1 << 20, 6));
    p.Feed(small.data(), small.size());
    p.ReleaseLargeBuffers(1 << 20);
    // The capacity equals the limit here and stays; a block has to exceed the limit to be
    // released.
    EXPECT_EQ(p.body2().capacity(), 1u << 20);
    p.Feed(big.data(), big.size() - 10);
    // Body 2 still lacks 10 bytes. Releasing its block now would lose what has arrived, and the
    // comparison at the end would fail.
    p.ReleaseLargeBuffers(1 << 20);
    p.Feed(big.data() + big.size() - 10, 10);
    ASSERT_EQ(p.seen.size(), 3u);
    EXPECT_EQ(p.seen[2].body2, Bytes(3 << 20, 5));
}

TEST(Parser, BodiesReceivedInPlaceGiveTheSameMessages) {
    RecordingParser p;
    const Bytes body(100000, 9);
    const Bytes m = EncodeMessage(KRVD::kRStore, 258, NulTerminated("key"), body);
    std::size_t missing = 0;
    EXPECT_EQ(p.body_target(missing), nullptr);  // no body before the header
    p.Feed(m.data(), KRVD::HeaderSize + 4);      // header and body 1
    std::uint8_t* target = p.body_target(missing);
    ASSERT_NE(target, nullptr);
    // body_target points to where the next body byte belongs and sets `missing` to what the body
    // still lacks: 100000 here, 40000 after Advance(60000).
    EXPECT_EQ(missing, body.size());
    std::memcpy(target, body.data(), 60000);
    EXPECT_TRUE(p.Advance(60000));
    target = p.body_target(missing);
    EXPECT_EQ(missing, 40000u);
    // The copy may start at the front of `body` again because all its bytes are 9.
    std::memcpy(target, body.data(), 40000);
    EXPECT_FALSE(p.Advance(40000));  // the message is complete
    ASSERT_EQ(p.seen.size(), 1u);
    EXPECT_EQ(p.seen[0].body2, body);
    EXPECT_EQ(p.body_target(missing), nullptr);
}

// With bounds of 16 and 64 a size equal to its bound passes and one more fails. A fetch's length
// is held against the second bound too, so 64 passes and 65 fails. Skipped messages may be larger
// than the bounds, but their two sizes must add up within 64 bits: ~0 + 2 would wrap to 1.
TEST(Parser, AnnouncedSizesAboveTheBoundsFailTheReader) {
    struct Case {
        std::uint64_t size1, size2, length;
        std::int32_t code;
        std::int32_t version;
        bool fails;
    };
    const Case cases[] = {
        {16, 64, 0, KRVD::kRStore, 258, false},
        {16, 65, 0, KRVD::kRStore, 258, true},
        {17, 0, 0, KRVD::kRFetch, 258, true},
        {4, 0, 64, KRVD::kRFetch, 258, false},
        {4, 0, 65, KRVD::kRFetch, 258, true},
        {4, 0, ~0ull, KRVD::kRFetch, 258, true},
        {~0ull, 2, 0, 9, 1, true},                 // skip count would wrap
        {1ull << 40, 1ull << 40, 0, 9, 1, false},  // skipped, never allocated
    };
    for (const Case& c : cases) {
        RecordingParser p;
        p.SetLimits(16, 64);
        KRVD::MessageHeader h;
        h.code = c.code;
        h.version = c.version;
        h.size1 = c.size1;
        h.size2 = c.size2;
        h.length = c.length;
        const auto head = h.Encode();
        // Only the header is fed, so the parser has to decide before a single body byte arrives.
        p.Feed(head.data(), head.size());
        EXPECT_EQ(p.failed(), c.fails) << c.size1 << "/" << c.size2 << "/" << c.length;
        EXPECT_EQ(p.oversized, c.fails ? 1 : 0);
        if (c.fails) {
            const Bytes ping = EncodeMessage(KRVD::kRPing, 258, {}, {});
            // A failed parser delivers nothing more: Feed gives true, as if waiting for bytes, and
            // the ping never reaches OnMessage.
            EXPECT_TRUE(p.Feed(ping.data(), ping.size()));
            EXPECT_TRUE(p.seen.empty());
        }
    }
}

TEST(Parser, DefaultBoundsAreSet) {
    RecordingParser p;
    EXPECT_EQ(p.max_body1(), KRVD::DefaultMaxBody1);
    EXPECT_EQ(p.max_body2(), KRVD::DefaultMaxBody2);
    KRVD::MessageHeader h;
    h.code = KRVD::kRStore;
    h.size2 = 1ull << 62;
    const auto head = h.Encode();
    // No limits were set in this test, so the failure comes from the default bounds.
    p.Feed(head.data(), head.size());
    EXPECT_TRUE(p.failed());
}

}  // namespace
