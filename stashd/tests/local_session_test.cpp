/*
 * Feeds encoded messages to a local session and compares the replies byte for byte with heads and
 * bodies built by hand. Stored ranges live in the cache and outlast a session, while the closed
 * state belongs to the session alone. Two kinds of refusal are kept apart: a malformed request
 * gets an error and the session reads on, but an announced size beyond the cap gets the same error
 * and ends the session.
 */
#include "stashd/local_session.h"

#include <gtest/gtest.h>

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/tests/message_builder.h"
#include "stashd/tests/media_cache_fixture.h"

namespace {

using KRVD::Bytes;
using KRVD::testing::LE;

// `length` is a field of the head in its own right and is not derived from `body2`; its meaning
// differs between a store and a fetch.
Bytes Request(std::int32_t code, const Bytes& body1, const Bytes& body2, std::uint64_t offset = 0,
              std::uint64_t length = 0, std::int32_t version = 258) {
    return KRVD::testing::EncodeMessage(code, version, body1, body2, offset, length);
}

Bytes Key(const std::string& k) {
    return KRVD::testing::NulTerminated(k);
}

std::string S(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A success head is 48 bytes: two fields of 4 and five of 8. The only one that varies here is the
// size of the body that follows, 1000 for a fetch of 1000 bytes.
std::string OkHead(std::uint64_t size2) {
    return LE(4, 4) + LE(258, 4) + LE(0, 8) + LE(0, 8) + LE(size2, 8) + LE(0, 8) + LE(0, 8);
}

// The error word starts at byte 8 and its low 32 bits hold the KRVD number. The 32 zero bytes
// bring the head to the same 48 bytes, and no body follows.
std::string ErrorHead(std::uint64_t word) {
    return LE(5, 4) + LE(258, 4) + LE(word, 8) + std::string(32, '\0');
}

class LocalSessionTest : public KRVD::testing::MediaCacheFixture {
protected:
    void SetUp() override { cache = Start(); }
    Bytes Send(KRVD::LocalSession& s, const Bytes& bytes) {
        return s.Receive(bytes.data(), bytes.size());
    }
    std::unique_ptr<KRVD::MediaCache> cache;
};

TEST_F(LocalSessionTest, StoreAndFetchOfTheExample) {
    KRVD::LocalSession s(*cache, {true, 1000});
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    // A fetch before any store: KRVD 1.
    EXPECT_EQ(S(Send(s, Request(KRVD::kRFetch, Key("abc"), {}, 4096, 1000))),
              ErrorHead(0x0000000200000001ull));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("abc"), data, 4096))), OkHead(0));
    const Bytes fetch = Request(KRVD::kRFetch, Key("abc"), {}, 4096, 1000);
    // 48 bytes of head and 4 for "abc" with its zero byte.
    ASSERT_EQ(fetch.size(), 52u);
    const Bytes reply = Send(s, fetch);
    ASSERT_EQ(reply.size(), 48u + 1000u);
    EXPECT_EQ(S(reply), OkHead(1000) + S(data));
    EXPECT_FALSE(s.closed());
}

TEST_F(LocalSessionTest, PingAndUnknownCodes) {
    KRVD::LocalSession s(*cache, {});
    EXPECT_EQ(S(Send(s, Request(KRVD::kRPing, {}, {}))), OkHead(0));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRPing, Key("ignored"), Bytes(10, 1)))), OkHead(0));
    // An unknown code of this version is answered (KRVD 16) and the session reads on.
    EXPECT_EQ(S(Send(s, Request(9, {}, {}))), ErrorHead(0x0000000200000010ull));
    EXPECT_EQ(S(Send(s, Request(-3, {}, {}))), ErrorHead(0x0000000200000010ull));
    // One of a newer version is skipped whole, without a reply.
    EXPECT_EQ(S(Send(s, Request(9, Key("x"), Bytes(5, 1), 0, 0, 300))), "");
    EXPECT_EQ(S(Send(s, Request(KRVD::kRPing, {}, {}))), OkHead(0));
}

TEST_F(LocalSessionTest, MalformedRequestsAreAnsweredAndTheConnectionStaysUsable) {
    KRVD::LocalSession s(*cache, {});
    const std::string malformed = ErrorHead(0x000000020000000Full);
    // One byte short of the 24 that a command head takes.
    EXPECT_EQ(S(Send(s, Request(KRVD::kRCommand, {}, Bytes(23, 0)))), malformed);
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, {}, Bytes(5, 1)))), malformed);  // no key
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Bytes{'a', 'b'}, Bytes(5, 1)))),
              malformed);  // no NUL
    EXPECT_EQ(S(Send(s, Request(KRVD::kRFetch, Bytes{'a'}, {}, 0, 5))), malformed);
    // An offset whose end does not fit 64 bits.
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("k"), Bytes(5, 1), ~0ull - 2))), malformed);
    // A ping understood here shows that every refused body was read to its end; leftover bytes
    // would have been taken for the next head.
    EXPECT_EQ(S(Send(s, Request(KRVD::kRPing, {}, {}))), OkHead(0));
    // A refused store leaves no cache behind.
    EXPECT_EQ(cache->Snapshot().count("k"), 0u);
}

TEST_F(LocalSessionTest, OversizedAnnouncementsEndTheConnection) {
    struct Case {
        const char* what;
        std::int32_t code;
        std::uint64_t size1, size2, length;
    };
    const std::uint64_t cap = KRVD::DefaultMaxBody2;
    const Case cases[] = {
        {"store beyond the cap", KRVD::kRStore, 4, cap + 1, 0},
        {"huge body 1", KRVD::kRFetch, 1ull << 32, 0, 0},
        {"fetch length beyond the cap", KRVD::kRFetch, 4, 0, cap + 1},
        {"command body of 2^63", KRVD::kRCommand, 1, 1ull << 63, 0},
    };
    for (const Case& c : cases) {
        // Each case closes its session, so the next one needs a new one.
        KRVD::LocalSession s(*cache, {});
        KRVD::MessageHeader h;
        h.code = c.code;
        h.size1 = c.size1;
        h.size2 = c.size2;
        h.length = c.length;
        const auto head = h.Encode();
        // Only the head is sent, so the refusal has to come from the announced sizes, before any
        // body byte arrives.
        EXPECT_EQ(S(s.Receive(head.data(), head.size())), ErrorHead(0x000000020000000Full))
            << c.what;
        EXPECT_TRUE(s.closed()) << c.what;
        // Once closed, the session gives no reply at all, not even an error.
        EXPECT_EQ(S(Send(s, Request(KRVD::kRPing, {}, {}))), "") << c.what;
    }
}

TEST_F(LocalSessionTest, TheCapIsASetting) {
    auto settings = Settings();
    settings.max_body_bytes = 1000;
    KRVD::MediaCache small;
    small.Initialise(settings);
    KRVD::LocalSession s(small, {});
    // The cap itself is still allowed: 1000 bytes are stored, while the 1001 further down close
    // the session.
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("k"), Bytes(1000, 7), 0, 1000))), OkHead(0));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRFetch, Key("k"), {}, 0, 0))),
              OkHead(1000) + std::string(1000, '\7'));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("k"), Bytes(1001, 7), 1000))),
              ErrorHead(0x000000020000000Full));
    EXPECT_TRUE(s.closed());
}

// A store's length field is the whole stream's length: a fetch of the whole (length 0)
// finds the stream only once all of it is held; a store passing the length it tells is
// refused (KRVD 15) and changes nothing.
TEST_F(LocalSessionTest, AStoresLengthIsTheStreamsLength) {
    KRVD::LocalSession s(*cache, {});
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("w"), Bytes(600, 3), 0, 1000))), OkHead(0));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRFetch, Key("w"), {}, 0, 0))),
              ErrorHead(0x0000000200000001ull));
    // 600 + 500 = 1100 passes the 1000 told. The next store, 600 + 400 = 1000, completes the
    // stream.
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("w"), Bytes(500, 3), 600, 1000))),
              ErrorHead(0x000000020000000Full));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRStore, Key("w"), Bytes(400, 3), 600, 1000))), OkHead(0));
    EXPECT_EQ(S(Send(s, Request(KRVD::kRFetch, Key("w"), {}, 0, 0))),
              OkHead(1000) + std::string(1000, '\3'));
    EXPECT_FALSE(s.closed());
}

TEST_F(LocalSessionTest, AnySplitGivesTheSameReplies) {
    // The store holds bytes 10 to 309, so the fetch of 20 to 119 succeeds and the last one, which
    // starts at 5, does not.
    Bytes stream = Request(KRVD::kRStore, Key("s"), Bytes(300, 3), 10);
    for (const Bytes& m :
         {Request(KRVD::kRFetch, Key("s"), {}, 20, 100), Request(KRVD::kRPing, {}, {}),
          Request(KRVD::kRCommand, {}, KRVD::CommandHead(KRVD::CommandQueryCaches)),
          Request(KRVD::kRFetch, Key("s"), {}, 5, 10)}) {
        stream.insert(stream.end(), m.begin(), m.end());
    }
    std::string whole;
    {
        // User 0, because the cache list in the stream is given only to root and the server's own
        // user.
        KRVD::LocalSession s(*cache, {true, 0});
        whole = S(Send(s, stream));
    }
    EXPECT_EQ(whole.substr(0, 48), OkHead(0));
    EXPECT_EQ(whole.substr(48, 48), OkHead(100));
    // The fetch reply takes 48 + 100 bytes, so the ping's head starts at 196.
    EXPECT_EQ(whole.substr(48 + 148, 48), OkHead(0));
    EXPECT_EQ(whole.substr(whole.size() - 48), ErrorHead(0x0000000200000001ull));
    // The stream is 570 bytes long. Steps of 1 deliver each byte alone, 49 ends one byte past the
    // first head, and 333 ends inside the store's body.
    for (std::size_t step : {1u, 7u, 49u, 333u}) {
        // The session is new but the cache is the same, so storing the range again must leave the
        // list reply unchanged.
        KRVD::LocalSession s(*cache, {true, 0});
        std::string got;
        for (std::size_t pos = 0; pos < stream.size(); pos += step) {
            const std::size_t n = std::min(step, stream.size() - pos);
            got += S(s.Receive(stream.data() + pos, n));
        }
        EXPECT_EQ(got, whole) << step;
    }
}

}  // namespace
