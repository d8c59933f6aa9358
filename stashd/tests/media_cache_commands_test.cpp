/*
 * Runs the cache's commands directly through HandleCommand, without a session, and checks the
 * error code, the reply bytes and the effect on the cache or the settings. Each request is a
 * 24-byte command head, often followed by a block with offsets, counts and texts, and some
 * commands take a text in body 1 as well. Many tests send a good request, then the same bytes with
 * one field altered, and check that a refused request changed nothing. The peer passed along
 * decides which commands are allowed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/tests/fake_parameter_store.h"
#include "stashd/tests/media_cache_fixture.h"

namespace {

namespace fs = boost::filesystem;
using boost::system::error_code;
using KRVD::Bytes;
using KRVD::testing::LE;

const KRVD::PeerCredentials kOwner{true, 1000};
const KRVD::PeerCredentials kRoot{true, 0};
const KRVD::PeerCredentials kStranger{true, 1234};
// Has root's number 0 but a false first member, so a check of the number alone would let it
// through.
const KRVD::PeerCredentials kUnknown{false, 0};
// Missing rights are reported as the system's EACCES and not as a KRVD code, so a test can tell
// them from a malformed request.
const error_code kDenied(EACCES, boost::system::system_category());

std::string S(const KRVD::ReplyBuffer& b) {
    return std::string(b.data(), b.data() + b.length());
}
std::string S(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
// Adds no zero byte, which makes it the way to build a text that must be refused as unterminated.
Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// The parameter store is shared with the cache, so a test can plant settings before a command and
// look at them after it.
class CommandTest : public KRVD::testing::MediaCacheFixture {
protected:
    void SetUp() override {
        store = std::make_shared<KRVD::testing::FakeParameterStore>();
        cache = Start(store);
    }
    // Runs a command with `body2` and the text `arg` (with its zero byte) as body 1.
    error_code Run(const Bytes& body2, const std::optional<std::string>& arg = std::nullopt,
                   KRVD::PeerCredentials peer = kOwner) {
        Bytes body1;
        if (arg) {
            body1.assign(arg->begin(), arg->end());
            body1.push_back(0);
        }
        // The buffer is input and output at once: it carries body 2 into the command and holds the
        // reply afterwards. A new one for each run keeps an earlier reply out of the comparison.
        reply = KRVD::ReplyBuffer(body2.size());
        std::copy(body2.begin(), body2.end(), reply.data());
        reply.set_length(body2.size());
        return cache->HandleCommand(body1.size(), body1.data(), reply, peer);
    }
    // Passes body 1 exactly as given, for texts without their zero byte, which Run cannot send.
    error_code RunRawBody1(const Bytes& body2, const Bytes& body1,
                           KRVD::PeerCredentials peer = kOwner) {
        reply = KRVD::ReplyBuffer(body2.size());
        std::copy(body2.begin(), body2.end(), reply.data());
        reply.set_length(body2.size());
        return cache->HandleCommand(body1.size(), body1.data(), reply, peer);
    }
    // The value follows the 24-byte head directly, where the offset in the head's first 8 bytes
    // already points.
    Bytes WithValue(std::int32_t type, const std::string& value) {
        Bytes b = KRVD::CommandHead(type);
        b.insert(b.end(), value.begin(), value.end());
        b.push_back(0);
        return b;
    }

    std::shared_ptr<KRVD::testing::FakeParameterStore> store;
    std::unique_ptr<KRVD::MediaCache> cache;
    KRVD::ReplyBuffer reply;
};

TEST_F(CommandTest, QueryCachesListsEveryCacheInKeyOrder) {
    // Stored against the key order, so that "zz" gets the number (0,0) and still comes second in
    // the list.
    Store(*cache, "zz", 0, 10);
    now += 3;
    Store(*cache, "aa", 0, 5);
    cache->HeartBeat();  // poll sizes and times into the records
    ASSERT_FALSE(Run(KRVD::CommandHead(KRVD::CommandQueryCaches)));
    // The head takes 40 bytes and includes the summed sizes, 10 + 5. A record is 48 bytes and the
    // key with its zero byte, padded to a multiple of 8: 48 + 3 + 5 = 56. The whole reply is 40 +
    // 56 + 56 = 152 bytes.
    const std::string expected =
        LE(40, 8) + LE(15, 8) + LE(1, 4) + LE(0, 4) + LE(40 + 56 + 56, 8) + LE(2, 8) +
        // "aa": number (0,1)
        LE(48, 8) + LE(1, 4) + LE(0, 4) + LE(5, 8) + LE(1700000003, 8) + LE(0, 4) + LE(0, 4) +
        LE(3, 8) + std::string("aa\0", 3) + std::string(5, '\0') +
        // "zz": number (0,0)
        LE(48, 8) + LE(0, 4) + LE(0, 4) + LE(10, 8) + LE(1700000000, 8) + LE(0, 4) + LE(0, 4) +
        LE(3, 8) + std::string("zz\0", 3) + std::string(5, '\0');
    EXPECT_EQ(S(reply), expected);
    auto list = KRVD::ReadCacheList(reply.data(), reply.length());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->records.size(), 2u);
    EXPECT_EQ(list->records[1].key, "zz");
}

TEST_F(CommandTest, QueryCachesOnlyForTheServersUserOrRoot) {
    // A key can be a URL that carries a password or a token, so the list would give these away to
    // other users. Naming the right key in the request does not lift the refusal.
    Store(*cache, "http://u:secret@h/a.ts?token=1", 0, 10);
    const Bytes head = KRVD::CommandHead(KRVD::CommandQueryCaches);
    EXPECT_EQ(Run(head, std::nullopt, kStranger), kDenied);
    EXPECT_EQ(Run(head, std::nullopt, kUnknown), kDenied);
    EXPECT_EQ(Run(head, std::string("http://u:secret@h/a.ts?token=1"), kStranger), kDenied);
    ASSERT_FALSE(Run(head, std::nullopt, kRoot));
    ASSERT_FALSE(Run(head, std::nullopt, kOwner));
    EXPECT_EQ(KRVD::ReadCacheList(reply.data(), reply.length())->records.size(), 1u);
}

TEST_F(CommandTest, QueryCachesForOneKey) {
    Store(*cache, "present", 0, 10);
    // A key that is not held is no error: the reply is a bare head of 40 bytes with a count of 0.
    ASSERT_FALSE(Run(KRVD::CommandHead(KRVD::CommandQueryCaches), std::string("absent")));
    EXPECT_EQ(S(reply), LE(40, 8) + LE(0, 8) + LE(1, 4) + LE(0, 4) + LE(40, 8) + LE(0, 8));
    ASSERT_FALSE(Run(KRVD::CommandHead(KRVD::CommandQueryCaches), std::string("present")));
    auto list = KRVD::ReadCacheList(reply.data(), reply.length());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->records.size(), 1u);
    EXPECT_EQ(list->records[0].key, "present");
    // A key that does not end inside body 1.
    EXPECT_EQ(RunRawBody1(KRVD::CommandHead(KRVD::CommandQueryCaches), B("abc")),
              error_code(KRVD::MalformedCommand));
}

TEST_F(CommandTest, DropCacheAnswersPerRecord) {
    Store(*cache, "busy", 0, 10);
    Store(*cache, "idle", 0, 10);
    Unplug(*cache);
    // Stored to again after Unplug, so "busy" is in use when the drop arrives and "idle" is not.
    Store(*cache, "busy", 10, 10);
    // 24 bytes of command head, 16 of block head and three records of 32: 24 bytes of fields, then
    // the key padded to 8. "busy" with 5 bytes and "missing" with 8 both fill that room, which
    // gives 136 bytes in all.
    const Bytes body = KRVD::DropListRequest({"busy", "missing", "idle"});
    EXPECT_EQ(Run(body, std::nullopt, kStranger), kDenied);
    EXPECT_EQ(Run(body, std::nullopt, kUnknown), kDenied);
    // Both caches are still there, so a refusal for lack of rights comes before any record is
    // acted on.
    EXPECT_EQ(cache->Snapshot().size(), 2u);
    ASSERT_FALSE(Run(body, std::nullopt, kRoot));
    EXPECT_EQ(reply.length(), body.size() - 24);
    // The block is moved to the start, each record carrying its error word.
    Bytes expected(body.begin() + 24, body.end());
    // The error word lies 8 bytes into each record. Its low half is the number, 24 for the cache
    // in use and 25 for the unknown key; a high half of 1 over a zero low half means success. A
    // failed record does not stop those after it.
    KRVD::PutU64(expected.data() + 16 + 8, 0x0000000200000018ull);
    KRVD::PutU64(expected.data() + 16 + 32 + 8, 0x0000000200000019ull);
    KRVD::PutU64(expected.data() + 16 + 32 + 32 + 8, 0x0000000100000000ull);
    EXPECT_EQ(S(reply), S(expected));
    EXPECT_EQ(cache->Snapshot().count("idle"), 0u);
}

TEST_F(CommandTest, MalformedDropListsAreRefusedWhole) {
    Store(*cache, "idle", 0, 10);
    Unplug(*cache);
    // With one record the fields lie at fixed places: block offset at 0, record offset at 24,
    // count at 32, key offset at 40, key length at 56 and the key itself at 64.
    const Bytes good = KRVD::DropListRequest({"idle"});
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        // 0 leaves the body at its full size.
        std::size_t cut = 0;
    };
    // The largest values aim at sums that wrap in 64 bits: 2^63 records of 24 bytes multiply to 0,
    // and a key offset of 2^64 - 4 plus the key length 5 gives 1. Either result would pass a plain
    // comparison with the body size.
    const Case cases[] = {
        {"block offset inside the head", 0, 16},
        {"block offset past the body", 0, 4096},
        {"record offset before the head ends", 24, 8},
        {"count that cannot fit", 32, 1000000},
        {"count of 2^63", 32, 1ull << 63},
        {"key offset huge", 40, ~0ull - 3},
        {"key offset inside the record head", 40, 8},
        {"key length past the body", 56, 100},
        {"key length 0", 56, 0},
        {"key without its zero byte", 56, 4},
        {"body cut inside the key", 0, 24, 66},
    };
    for (const Case& c : cases) {
        Bytes body = good;
        // The last case writes the 24 that is there already, so its only change is the cut to 66
        // bytes, two bytes into the key.
        KRVD::PutU64(body.data() + c.at, c.value);
        if (c.cut) body.resize(c.cut);
        EXPECT_EQ(Run(body), error_code(KRVD::MalformedCommand)) << c.what;
    }
    EXPECT_EQ(cache->Snapshot().size(), 1u);
    // The unaltered request still works, so the refusals above came from the altered fields and
    // not from the state of the cache.
    ASSERT_FALSE(Run(good));
    EXPECT_TRUE(cache->Snapshot().empty());
}

TEST_F(CommandTest, ConfigurationMapIsTheTextAndItsZero) {
    // A peer without rights gets this text too. The tag has 19 characters; the newline and the
    // zero byte make 21.
    ASSERT_FALSE(Run(KRVD::CommandHead(KRVD::CommandGetConfigurationMap), std::nullopt, kStranger));
    EXPECT_EQ(S(reply), std::string("<ConfigurationMap/>\n\0", 21));
}

TEST_F(CommandTest, GetParameter) {
    store->values[{"Cache", "HighWaterMB"}] = "1234";
    store->values[{"Cache", "LowWaterMB"}] = "";
    const Bytes head = KRVD::CommandHead(KRVD::CommandGetParameter);
    struct Case {
        std::string id;
        error_code result;
        std::string payload;
    };
    // Either slash parts the group from the name, and whatever follows a second one is ignored. A
    // setting that is known but has no value fails with another code than one outside the table.
    const Case cases[] = {
        {"Cache", KRVD::MalformedParameterID, ""},
        {"/HighWaterMB", KRVD::MalformedParameterID, ""},
        {"Cache/", KRVD::MalformedParameterID, ""},
        {"Cache/NoSuch", KRVD::UnknownParameterID, ""},
        {"Cache/StorageMode", KRVD::GetStringParamFailed, ""},  // not set in the file
        {"Cache/LowWaterMB", KRVD::GetStringParamFailed, ""},   // set to an empty text
        {"Cache/HighWaterMB", {}, std::string("1234\0", 5)},
        {"Cache\\HighWaterMB", {}, std::string("1234\0", 5)},
        {"Cache/HighWaterMB/ignored", {}, std::string("1234\0", 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(head, c.id, kStranger), c.result) << c.id;
        if (!c.result) {
            EXPECT_EQ(S(reply), c.payload) << c.id;
        }
    }
    // An unterminated text counts as a malformed identifier here, while the cache list answers
    // MalformedCommand to the same mistake.
    EXPECT_EQ(RunRawBody1(head, B("Cache/HighWaterMB")), error_code(KRVD::MalformedParameterID));
}

TEST_F(CommandTest, SetParameter) {
    struct Case {
        std::string id;
        std::string value;
        error_code result;
        std::string stored;  // empty: nothing stored
    };
    const Case cases[] = {
        {"Cache/HighWaterMB", "20000", {}, "20000"},
        {"Cache/HighWaterMB", "99", KRVD::InvalidParameterValue, ""},
        {"Cache/StorageMode", "Sequential", {}, "0"},  // the checked form is stored
        {"Cache/StorageMode", "sparse", KRVD::InvalidParameterValue, ""},
        {"Cache/ServerPath", "/tmp/evil", KRVD::UnknownParameterID, ""},
        {"Cache/NoSuch", "1", KRVD::UnknownParameterID, ""},
        {"Cache", "1", KRVD::MalformedParameterID, ""},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that an empty map afterwards proves this case stored nothing.
        store->values.clear();
        EXPECT_EQ(Run(WithValue(KRVD::CommandSetParameter, c.value), c.id), c.result)
            << c.id << "=" << c.value;
        if (c.stored.empty()) {
            EXPECT_TRUE(store->values.empty()) << c.id;
        } else {
            const auto sep = c.id.find('/');
            const auto key = std::make_pair(c.id.substr(0, sep), c.id.substr(sep + 1));
            EXPECT_EQ(store->values[key], c.stored);
            EXPECT_EQ(reply.length(), 0u);
        }
    }
    store->values.clear();
    EXPECT_EQ(Run(WithValue(KRVD::CommandSetParameter, "200"), std::string("Cache/HighWaterMB"),
                  kStranger),
              kDenied);
    EXPECT_TRUE(store->values.empty());
    // A value text outside body 2, or without its zero byte.
    Bytes far = WithValue(KRVD::CommandSetParameter, "200");
    // The head's first 8 bytes are the offset of the value, and 4096 lies far outside this body of
    // 24 + 4 bytes.
    KRVD::PutU64(far.data(), 4096);
    EXPECT_EQ(Run(far, std::string("Cache/HighWaterMB")), error_code(KRVD::MalformedCommand));
    Bytes open = WithValue(KRVD::CommandSetParameter, "200");
    open.pop_back();
    EXPECT_EQ(Run(open, std::string("Cache/HighWaterMB")), error_code(KRVD::MalformedCommand));
    EXPECT_TRUE(store->values.empty());
    // Setting it this way does not move the purge threshold before the next start.
    ASSERT_FALSE(
        Run(WithValue(KRVD::CommandSetParameter, "300"), std::string("Cache/HighWaterMB")));
    // Still the 2 MB from the start, 2097152 bytes, although the store now holds 300. The command
    // for several settings does move the mark.
    EXPECT_EQ(cache->high_water(), 2u << 20);
}

TEST_F(CommandTest, WriteConfigurationReplacesTheFileWhole) {
    const fs::path target = dir.path() / "stashd.xml";
    KRVD::testing::WriteFile(target, "old");
    const Bytes head = KRVD::CommandHead(KRVD::CommandWriteConfiguration);
    // The store's path is still empty, so there is no target to write to.
    EXPECT_EQ(Run(head), error_code(KRVD::MissingConfigurationPath));
    store->path = target;
    store->values[{"Cache", "HighWaterMB"}] = "300";
    EXPECT_EQ(Run(head, std::nullopt, kStranger), kDenied);
    ASSERT_FALSE(Run(head));
    EXPECT_EQ(S(reply), S(head));  // the reply repeats body 2
    EXPECT_EQ(KRVD::testing::ReadFile(target), "<doc>Cache/HighWaterMB=300;</doc>\n");

    // From here the document cannot be produced, and the one written before must stay as it was.
    store->fail_write = true;
    EXPECT_EQ(Run(head), error_code(KRVD::ConfigurationWriteError));
    EXPECT_EQ(KRVD::testing::ReadFile(target), "<doc>Cache/HighWaterMB=300;</doc>\n");
    store->fail_write = false;
    store->path = dir.path() / "no" / "such" / "stashd.xml";
    // A missing folder is an error; it is not created on the way.
    EXPECT_EQ(Run(head), error_code(KRVD::ConfigurationWriteError));
    std::size_t files = 0;
    for (fs::directory_iterator it(dir.path()), end; it != end; ++it) {
        // The room held for the directory file is the cache's own.
        files += fs::is_regular_file(it->path()) && it->path().filename() != "Cache.map.new";
    }
    EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(CommandTest, BarrierWaitsForTheRunningCommand) {
    store->path = dir.path() / "stashd.xml";
    // Has to come before the writer starts, or the write could finish without a pause.
    store->Block();
    auto writer = std::async(std::launch::async, [&] {
        // Each thread has a buffer of its own, because Run would make both use the fixture's
        // `reply`.
        KRVD::ReplyBuffer b(24);
        const Bytes head = KRVD::CommandHead(KRVD::CommandWriteConfiguration);
        std::copy(head.begin(), head.end(), b.data());
        b.set_length(24);
        return cache->HandleCommand(0, nullptr, b, kOwner);
    });
    store->WaitUntilWriting();
    std::atomic<bool> passed{false};
    auto barrier = std::async(std::launch::async, [&] {
        KRVD::ReplyBuffer b(32);
        Bytes body = KRVD::CommandHead(KRVD::CommandBarrier);
        // Eight bytes more than the head, so that the echo is shown to cover the whole of body 2.
        body.resize(32, 0x5A);
        std::copy(body.begin(), body.end(), b.data());
        b.set_length(32);
        const error_code ec = cache->HandleCommand(0, nullptr, b, kStranger);
        passed = true;
        return std::make_pair(ec, S(b) == S(body));
    });
    // Leaves a barrier that does not wait enough time to pass. A slow thread start cannot make the
    // test fail, only make it less strict.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // EXPECT and not ASSERT: leaving the test here would hang, since the futures of std::async
    // wait for their threads when destroyed and the writer waits for Release.
    EXPECT_FALSE(passed.load());
    store->Release();
    EXPECT_FALSE(writer.get());
    const auto [ec, echoed] = barrier.get();
    EXPECT_FALSE(ec);
    EXPECT_TRUE(echoed);
}

TEST_F(CommandTest, GetParametersReplyLayout) {
    store->values[{"Cache", "HighWaterMB"}] = "777";
    store->values[{"Log", "Filter"}] = "";
    const Bytes body =
        KRVD::ParameterRequest({{"Cache", "HighWaterMB"}, {"Cache", "Unset"}, {"Log", "Filter"}});
    ASSERT_FALSE(Run(body, std::nullopt, kStranger));
    // Builds one record as the reply should hold it: 40 bytes of fields, then the texts with their
    // zero bytes, padded to a multiple of 8. Cache/HighWaterMB with 777 gives 40 + 6 + 12 + 4 =
    // 62, padded to 64. A value that is set counts at least its zero byte, so length 0 can only
    // mean that there is none.
    auto rec = [](std::uint64_t error, const std::string& g, const std::string& n,
                  const std::string* v) {
        std::string texts = g + '\0' + n + '\0';
        if (v) texts += *v + '\0';
        std::string r = LE(40, 8) + LE(error, 8) + LE(g.size() + 1, 8) + LE(n.size() + 1, 8) +
                        LE(v ? v->size() + 1 : 0, 8) + texts;
        r.resize(KRVD::RoundUp8(r.size()), '\0');
        return r;
    };
    const std::string v1 = "777", v3;
    // The unset name marks only its own record, with number 20, and the command as a whole still
    // succeeds.
    const std::string expected = LE(24, 8) + LE(0, 8) + LE(3, 8) +
                                 rec(0x0000000100000000ull, "Cache", "HighWaterMB", &v1) +
                                 rec(0x0000000200000014ull, "Cache", "Unset", nullptr) +
                                 rec(0x0000000100000000ull, "Log", "Filter", &v3);
    EXPECT_EQ(S(reply), expected);
    // The reply has the form command 8 takes.
    auto values = KRVD::ReadParameterValues(reply.data(), reply.length(), 0);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 3u);
    EXPECT_EQ(values->at(0).value, "777");
    EXPECT_FALSE(values->at(1).value);
    EXPECT_EQ(values->at(2).value, "");
}

TEST_F(CommandTest, MalformedParameterRequests) {
    const Bytes good = KRVD::ParameterRequest({{"Cache", "HighWaterMB"}});
    struct Case {
        const char* what;
        std::size_t at;
        std::uint64_t value;
    };
    // The count lies at 32, the record's text offset at 40, its group length at 48 and its name
    // length at 56. The shortened lengths end on a letter where the zero byte belongs: 3 ends on
    // the second "c" of "Cache", 11 on the final "B".
    const Case cases[] = {
        {"count that cannot fit", 32, 5000},
        {"text offset huge", 40, ~0ull},
        {"group length past the body", 48, 1000},
        {"group without its zero byte", 48, 3},
        {"name length 0", 56, 0},
        {"name length one short", 56, 11},
    };
    for (const Case& c : cases) {
        Bytes body = good;
        KRVD::PutU64(body.data() + c.at, c.value);
        EXPECT_EQ(Run(body), error_code(KRVD::MalformedCommand)) << c.what;
    }
}

TEST_F(CommandTest, SetParametersChecksEveryRecordAndMovesTheWaterMarksAtOnce) {
    using V = KRVD::ParameterValue;
    const Bytes good =
        KRVD::ParameterValuesRequest({V{"Cache", "HighWaterMB", std::string("300")},
                                      V{"Cache", "StorageMode", std::string("Sequential")}});
    EXPECT_EQ(Run(good, std::nullopt, kStranger), kDenied);
    EXPECT_TRUE(store->values.empty());
    ASSERT_FALSE(Run(good));
    EXPECT_EQ(reply.length(), 0u);
    EXPECT_EQ((store->values[{"Cache", "HighWaterMB"}]), "300");
    EXPECT_EQ((store->values[{"Cache", "StorageMode"}]), "0");
    // This command moves the running marks as well, here to 300 << 20 bytes. The low mark is read
    // from the store too, where it is unset and so gives the default 5000.
    EXPECT_EQ(cache->high_water(), 300ull << 20);
    EXPECT_EQ(cache->low_water(), 5000ull << 20);

    struct Case {
        const char* what;
        std::vector<V> values;
        error_code result;
    };
    const Case cases[] = {
        {"ServerPath",
         {V{"Cache", "HighWaterMB", std::string("400")},
          V{"Cache", "ServerPath", std::string("/x")}},
         KRVD::UnknownParameterID},
        {"log folder outside the table",
         {V{"Log", "Secret", std::string("/x")}},
         KRVD::UnknownParameterID},
        {"value out of range",
         {V{"Cache", "HighWaterMB", std::string("400")},
          V{"Cache", "LowWaterMB", std::string("1")}},
         KRVD::InvalidParameterValue},
        {"missing value", {V{"Cache", "LowWaterMB", std::nullopt}}, KRVD::InvalidParameterValue},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(KRVD::ParameterValuesRequest(c.values)), c.result) << c.what;
        // Every record is checked before the first is stored: the valid 400 ahead of a refused
        // record must not replace the 300 from above.
        EXPECT_EQ((store->values[{"Cache", "HighWaterMB"}]), "300") << c.what;  // nothing stored
    }
    struct Bad {
        const char* what;
        std::size_t at;
        std::uint64_t value;
    };
    // The block head takes 24 bytes in this command, so the count is at 40 and the first record at
    // 48, with the group length 16 bytes into it and the value length 32.
    const Bad bad[] = {
        {"head size too small", 24, 8},           {"count that cannot fit", 40, 99999},
        {"text offset before the texts", 48, 16}, {"value length past the body", 48 + 32, 4096},
        {"group length one short", 48 + 16, 5},
    };
    for (const Bad& b : bad) {
        Bytes body = good;
        KRVD::PutU64(body.data() + b.at, b.value);
        EXPECT_EQ(Run(body), error_code(KRVD::MalformedCommand)) << b.what;
    }
}

TEST_F(CommandTest, NumbersTooLongForSixtyFourBitsAreRefusedNotThrown) {
    using V = KRVD::ParameterValue;
    // 24 digits, while the largest 64-bit number has 20.
    const std::string huge = "123456789012345678901234";
    EXPECT_EQ(Run(KRVD::ParameterValuesRequest({V{"Cache", "HighWaterMB", huge}})),
              error_code(KRVD::InvalidParameterValue));
    EXPECT_EQ(Run(WithValue(KRVD::CommandSetParameter, huge), std::string("Cache/LowWaterMB")),
              error_code(KRVD::InvalidParameterValue));
    // A value already in the file that no number can hold reads as the default.
    store->values[{"Cache", "HighWaterMB"}] = huge;
    // Setting one mark reads both again, so the high mark falls to its default of 10000 though
    // only the low one was sent.
    ASSERT_FALSE(Run(KRVD::ParameterValuesRequest({V{"Cache", "LowWaterMB", std::string("200")}})));
    EXPECT_EQ(cache->high_water(), 10000ull << 20);
    EXPECT_EQ(cache->low_water(), 200ull << 20);
}

TEST_F(CommandTest, UnknownTypesAndShortBodies) {
    EXPECT_EQ(Run(KRVD::CommandHead(9)), error_code(KRVD::MalformedCommand));
    EXPECT_EQ(Run(KRVD::CommandHead(-1)), error_code(KRVD::MalformedCommand));
    // One byte less than a command head, so not even the type can be relied on.
    EXPECT_EQ(Run(Bytes(23, 0)), error_code(KRVD::MalformedCommand));
}

TEST_F(CommandTest, WithoutSettingsTheSettingCommandsFail) {
    KRVD::MediaCache bare;
    // Started without a parameter store, so the command has nothing to answer from and has to
    // report that as an error.
    bare.Initialise(Settings());
    KRVD::ReplyBuffer b(24);
    const Bytes head = KRVD::CommandHead(KRVD::CommandGetConfigurationMap);
    std::copy(head.begin(), head.end(), b.data());
    b.set_length(24);
    EXPECT_EQ(bare.HandleCommand(0, nullptr, b, kOwner), error_code(KRVD::ObjectNotInitialised));
}

}  // namespace
