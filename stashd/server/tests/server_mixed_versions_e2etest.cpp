// This server with clients of the two releases before (a rolling upgrade: the plug-in of
// one machine is updated later), over a pool of five origin servers that give the same files
// validators of their own. Both earlier clients wrote the field after the count of other sets
// as 0, in requests written here byte by byte as they wrote them; the release before last
// reads a record of at most three other validator sets and takes one with more for none (it
// then asks its origin without validators, and the file comes whole), the last release reads
// fifteen. Each import reads each file twice (the open's look and the stream's read); the
// import's first read asks the origin with the sets it holds, the second reads the version
// the first confirmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocols/stashd/stream_record.h"
#include "protocols/stashd/tests/stashd_process.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int kServers = 5;
constexpr int kFiles = 4;
constexpr int kReadsPerImport = 2;

struct Set {
    std::string etag;
    std::string last_modified;
    bool operator==(const Set&) const = default;
};

// The validators origin server `server` gives file `file`.
Set ServerSet(int file, int server) {
    char etag[32], date[48];
    std::snprintf(etag, sizeof etag, "\"%x-%d\"", 0x5f1a + file, server);
    std::snprintf(date, sizeof date, "Mon, 01 Jan 2024 1%d:00:00 GMT", server);
    return {etag, date};
}

void PutU16(Bytes& out, std::size_t n) {
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
}
void PutU64(Bytes& out, std::uint64_t n) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
std::size_t U16(const std::uint8_t* p) {
    return p[0] | std::size_t(p[1]) << 8;
}

// A record block as the earlier release wrote it: no other sets, 4 zero bytes after their
// count.
Bytes EarlierBlock(const Set& set, std::uint64_t length, std::uint16_t flags) {
    Bytes out = {'v', 'r', 'e', 'c'};
    PutU16(out, flags);
    PutU16(out, set.etag.size());
    PutU16(out, set.last_modified.size());
    PutU16(out, 0);
    out.insert(out.end(), 4, 0);
    PutU64(out, length);
    PutU64(out, 0);
    out.insert(out.end(), set.etag.begin(), set.etag.end());
    out.insert(out.end(), set.last_modified.begin(), set.last_modified.end());
    return out;
}

// An earlier release's reader of an answer's record: its sets, the current one first; none
// for a block it cannot read (more than `most` other sets among them: 3 for the release
// before last, 15 for the last).
std::optional<std::vector<Set>> EarlierRead(const Bytes& block, std::size_t most = 3) {
    if (block.size() < 32 || std::string(block.begin(), block.begin() + 4) != "vrec")
        return std::nullopt;
    const std::size_t others = U16(&block[10]);
    if (others > most) return std::nullopt;
    std::size_t at = 32;
    auto text = [&](std::size_t n) {
        std::string s(block.begin() + static_cast<std::ptrdiff_t>(at),
                      block.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return s;
    };
    std::vector<Set> sets;
    const std::size_t etag = U16(&block[6]), modified = U16(&block[8]);
    if (block.size() < at + etag + modified) return std::nullopt;
    sets.push_back({text(etag), ""});
    sets.back().last_modified = text(modified);
    for (std::size_t i = 0; i < others; ++i) {
        if (block.size() < at + 4) return std::nullopt;
        const std::size_t e = U16(&block[at]), m = U16(&block[at + 2]);
        at += 4;
        if (block.size() < at + e + m) return std::nullopt;
        Set set{text(e), ""};
        set.last_modified = text(m);
        sets.push_back(set);
    }
    return sets;
}

// This release's block (telling `reads` other sets in a fetch) and reader.
Bytes CurrentBlock(const Set& set, std::uint64_t length, std::uint16_t flags,
                   std::uint16_t reads = KRVD::MaxOtherValidators) {
    KRVD::StreamRecord record;
    record.etag = set.etag;
    record.last_modified = set.last_modified;
    record.length = length;
    record.flags = flags;
    record.others_read = reads;
    Bytes out;
    KRVD::AppendStreamRecord(record, out);
    return out;
}
std::optional<std::vector<Set>> CurrentRead(const Bytes& block) {
    const auto record = KRVD::ReadStreamRecord(block.data(), block.size());
    if (!record) return std::nullopt;
    std::vector<Set> sets{{record->etag, record->last_modified}};
    for (const KRVD::Validators& v : record->others) sets.push_back({v.etag, v.last_modified});
    return sets;
}

// The clients: this release's, the last release's, the release before last's, and one
// telling the earlier bound of three (which this server answers as the release before last's
// own server did: the three newest other sets).
enum class Release { kCurrent, kLast, kBeforeLast, kTellsThree };

// Which origin server of the pool answers a file's `turn`-th question.
using Pool = std::function<int(int file, int turn)>;
int InTurn(int file, int turn) {
    return (turn + file) % kServers;
}
// A fixed scramble: the servers in no order, some twice in a row.
int Scrambled(int file, int turn) {
    std::uint32_t x = static_cast<std::uint32_t>(turn * 7919 + file * 104729 + 17);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<int>(x % kServers);
}

// A cache client of one release over its connection, and the pool it imports from.
class PoolImporter {
public:
    PoolImporter(Client& client, bool earlier)
        : PoolImporter(client, earlier ? Release::kBeforeLast : Release::kCurrent) {}
    PoolImporter(Client& client, Release release, Pool pool = nullptr)
        : client_(client), release_(release), pool_(std::move(pool)) {}

    struct Answer {
        bool hit = false;
        std::optional<std::vector<Set>> sets;  // none: no record it can read
    };

    // One import of every file; the whole answers the pool gave.
    int Import(std::vector<int>& turns) {
        int whole = 0;
        for (int file = 0; file < kFiles; ++file) {
            std::optional<Set> confirmed;
            for (int read = 0; read < kReadsPerImport; ++read) {
                const Answer held = Fetch(file, confirmed ? &*confirmed : nullptr);
                // The version this import confirmed, held: read without asking.
                if (held.hit && held.sets && confirmed) continue;
                const int turn = turns[std::size_t(file)]++;
                const int server = pool_ ? pool_(file, turn) : turn % kServers;
                const Set answered = ServerSet(file, server);
                const bool unchanged = held.hit && held.sets &&
                                       std::find(held.sets->begin(), held.sets->end(),
                                                 answered) != held.sets->end();
                if (!unchanged) {
                    ++whole;
                    ++whole_from_[{file, server}];
                }
                Store(file, answered, !unchanged);
                confirmed = answered;
            }
        }
        return whole;
    }

    // The most whole answers one server sent of one file.
    int MostWholeFromOneServer() const {
        int most = 0;
        for (const auto& [at, n] : whole_from_) most = std::max(most, n);
        return most;
    }

    // What the last fetch of a file that hit gave, as this client reads it.
    const std::optional<std::vector<Set>>& last_sets() const { return last_sets_; }

private:
    static std::string Key(int file) {
        return "http://pool.example/show/s_1_00" + std::to_string(file) + ".ts";
    }
    static Bytes Content(int file) { return Pattern(3000 + 188 * std::size_t(file), file + 1); }

    Bytes Block(const Set& set, std::uint64_t length, std::uint16_t flags) const {
        switch (release_) {
            case Release::kLast:
            case Release::kBeforeLast:
                return EarlierBlock(set, length, flags);
            case Release::kTellsThree:
                return CurrentBlock(set, length, flags, KRVD::EarlierMaxOtherValidators);
            case Release::kCurrent:
                break;
        }
        return CurrentBlock(set, length, flags);
    }
    std::optional<std::vector<Set>> Read(const Bytes& block) const {
        switch (release_) {
            case Release::kBeforeLast:
            case Release::kTellsThree:
                return EarlierRead(block, KRVD::EarlierMaxOtherValidators);
            case Release::kLast:
                return EarlierRead(block, KRVD::MaxOtherValidators);
            case Release::kCurrent:
                break;
        }
        return CurrentRead(block);
    }

    Answer Fetch(int file, const Set* confirmed) {
        const Bytes block = confirmed ? Block(*confirmed, Content(file).size(),
                                              KRVD::RecordConfirmed)
                                      : Block({}, 0, 0);
        std::string body1 = Key(file) + '\0';
        body1.append(block.begin(), block.end());
        EXPECT_TRUE(client_.Send(Client::Request(KRVD::kRFetch, body1.size(), 0), body1));
        Bytes record, payload;
        const KRVD::MessageHeader reply = Receive(record, payload);
        Answer answer;
        answer.hit = reply.code == KRVD::kROk && payload == Content(file);
        if (answer.hit) answer.sets = Read(record);
        if (answer.hit) last_sets_ = answer.sets;
        return answer;
    }

    void Store(int file, const Set& set, bool bytes) {
        const Bytes content = Content(file);
        const Bytes block =
            Block(set, content.size(), bytes ? std::uint16_t(0) : KRVD::RecordFreshen);
        std::string body1 = Key(file) + '\0';
        body1.append(block.begin(), block.end());
        KRVD::MessageHeader head = Client::Request(KRVD::kRStore, body1.size(),
                                                   bytes ? content.size() : 0, 0, content.size());
        EXPECT_TRUE(client_.Send(head, body1, bytes ? content : Bytes{}));
        Bytes record, payload;
        EXPECT_EQ(Receive(record, payload).code, KRVD::kROk) << Key(file);
    }

    KRVD::MessageHeader Receive(Bytes& body1, Bytes& body2) {
        std::uint8_t raw[KRVD::HeaderSize];
        KRVD::MessageHeader header;
        header.code = -1;
        if (!ReadAll(raw, sizeof raw)) return header;
        header = KRVD::MessageHeader::Decode(raw);
        body1.resize(header.size1);
        body2.resize(header.size2);
        if (!ReadAll(body1.data(), body1.size()) || !ReadAll(body2.data(), body2.size()))
            header.code = -1;
        return header;
    }
    bool ReadAll(std::uint8_t* out, std::size_t n) {
        while (n > 0) {
            const ssize_t got = recv(client_.fd(), out, n, 0);
            if (got <= 0) return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    Client& client_;
    Release release_;
    Pool pool_;
    std::optional<std::vector<Set>> last_sets_;
    std::map<std::pair<int, int>, int> whole_from_;  // (file, server): whole answers
};

class MixedVersions : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.WriteUserConfiguration(80, 0);
        server_ = std::make_unique<Program>(std::vector<std::string>{}, tree_.Environment(),
                                            tree_.root());
        ASSERT_TRUE(client_.Connect(tree_.Socket())) << server_->Err();
    }
    void TearDown() override {
        client_.Close();
        server_->Signal(SIGTERM);
        EXPECT_EQ(server_->Wait(30s), 0) << server_->Err();
    }
    Tree tree_;
    std::unique_ptr<Program> server_;
    Client client_;
};

// The earlier client is given records it reads (the newest sets, at most three others):
// each file comes whole at most once an import, as with the earlier server, and imports
// cost no more as they go on. The server keeps every set: this release's client on the
// same server is then asked about each file and sent none whole.
TEST_F(MixedVersions, AnEarlierClientIsGivenARecordItReadsAndCostsNoMoreThanAlone) {
    std::vector<int> turns(kFiles, 0);
    PoolImporter earlier(client_, true);
    int first = -1;
    for (int run = 1; run <= 3 * kServers; ++run) {
        SCOPED_TRACE("earlier client, import " + std::to_string(run));
        const int whole = earlier.Import(turns);
        if (first < 0) first = whole;
        EXPECT_LE(whole, kFiles);
        // Every answer it read was a record it reads: the server answering last first,
        // then those before it, newest first.
        ASSERT_TRUE(earlier.last_sets());
        const std::vector<Set>& sets = *earlier.last_sets();
        EXPECT_LE(sets.size(), KRVD::EarlierMaxOtherValidators + 1);
        const int last = (turns[kFiles - 1] - 1) % kServers;
        for (std::size_t i = 0; i < sets.size() && run > kServers; ++i)
            EXPECT_EQ(sets[i], ServerSet(kFiles - 1, (last + kServers - int(i)) % kServers)) << i;
    }
    EXPECT_EQ(first, kFiles);

    PoolImporter current(client_, false);
    for (int run = 1; run <= kServers; ++run) {
        SCOPED_TRACE("this release's client, import " + std::to_string(run));
        EXPECT_EQ(current.Import(turns), 0);
        ASSERT_TRUE(current.last_sets());
        EXPECT_EQ(current.last_sets()->size(), std::size_t(kServers));
    }
}

// A record of more other sets than the earlier bound is given whole to this release's
// client, and to the earlier one as its bound allows, in a block its reader takes byte by
// byte.
TEST_F(MixedVersions, TheAnswersRecordFollowsWhatTheClientReads) {
    std::vector<int> turns(kFiles, 0);
    PoolImporter current(client_, false);
    for (int run = 1; run <= kServers; ++run) current.Import(turns);
    PoolImporter earlier(client_, true);
    std::vector<int> again = turns;
    earlier.Import(again);
    ASSERT_TRUE(earlier.last_sets());
    EXPECT_EQ(earlier.last_sets()->size(), KRVD::EarlierMaxOtherValidators + 1);
    current.Import(turns);
    ASSERT_TRUE(current.last_sets());
    EXPECT_EQ(current.last_sets()->size(), std::size_t(kServers));
}

}  // namespace

namespace {

// A server of its own, fresh, and a connection to it.
struct OwnServer {
    OwnServer() {
        tree.WriteUserConfiguration(80, 0);
        server = std::make_unique<Program>(std::vector<std::string>{}, tree.Environment(),
                                           tree.root());
        EXPECT_TRUE(Connect(client)) << server->Err();
    }
    ~OwnServer() {
        client.Close();
        server->Signal(SIGTERM);
        EXPECT_EQ(server->Wait(30s), 0) << server->Err();
    }
    bool Connect(Client& c) { return c.Connect(tree.Socket()); }
    Tree tree;
    std::unique_ptr<Program> server;
    Client client;
};

constexpr int kImports = 20;

// The whole answers of each of `kImports` imports by one client of `release` on a fresh
// server over `pool`; `sets` gets how many sets the last answer it read held.
std::vector<int> Imports(Release release, const Pool& pool, std::size_t* sets = nullptr,
                         int* most_from_one = nullptr) {
    OwnServer own;
    PoolImporter importer(own.client, release, pool);
    std::vector<int> turns(kFiles, 0), whole;
    for (int run = 0; run < kImports; ++run) whole.push_back(importer.Import(turns));
    if (sets != nullptr) *sets = importer.last_sets() ? importer.last_sets()->size() : 0;
    if (most_from_one != nullptr) *most_from_one = importer.MostWholeFromOneServer();
    return whole;
}

int Sum(const std::vector<int>& v) {
    int n = 0;
    for (int x : v) n += x;
    return n;
}

struct PoolCase {
    const char* name;
    int (*pool)(int, int);
};
const PoolCase kPools[] = {{"in turn", InTurn}, {"scrambled", Scrambled}};

}  // namespace

// The last release's client writes its fetches as the release before last's did, but reads
// fifteen other sets: it is given them all, and costs import by import what this release's
// client costs (as it did with its own server, which gave every client all it held): no
// server of the pool sends a file whole twice.
TEST(MixedVersionsLastRelease, IsGivenEverySetAndCostsAsThisReleasesClient) {
    for (const PoolCase& pool : kPools) {
        SCOPED_TRACE(pool.name);
        std::size_t last_sets = 0, current_sets = 0;
        int last_most = 0, current_most = 0;
        const std::vector<int> last = Imports(Release::kLast, pool.pool, &last_sets, &last_most);
        const std::vector<int> current =
            Imports(Release::kCurrent, pool.pool, &current_sets, &current_most);
        EXPECT_EQ(last, current);
        EXPECT_EQ(last_sets, std::size_t(kServers));
        EXPECT_EQ(current_sets, std::size_t(kServers));
        EXPECT_EQ(last_most, 1);
        EXPECT_EQ(current_most, 1);
        // Settled: the last imports send nothing whole.
        for (std::size_t i = kImports - 3; i < last.size(); ++i) EXPECT_EQ(last[i], 0) << i;
    }
}

// The release before last's client writes the same fetches. It is given every set until it
// shows it read none (a whole answer stored under a set it was just given); from then on
// this connection is given the three newest other sets, as its own server gave. That costs
// it at most the one answer it could not read, and only where a file has more sets than it
// reads.
TEST(MixedVersionsReleaseBeforeLast, CostsAtMostOneAnswerMoreThanWithItsOwnServer) {
    for (const PoolCase& pool : kPools) {
        SCOPED_TRACE(pool.name);
        std::size_t sets = 0;
        const std::vector<int> before_last = Imports(Release::kBeforeLast, pool.pool, &sets);
        const std::vector<int> alone = Imports(Release::kTellsThree, pool.pool);
        EXPECT_LE(Sum(before_last), Sum(alone) + 1);
        EXPECT_GE(Sum(before_last), Sum(alone));
        EXPECT_EQ(sets, KRVD::EarlierMaxOtherValidators + 1);
        for (int whole : before_last) EXPECT_LE(whole, kFiles);
        // Past the connection's first answer it could not read, import by import as alone.
        std::size_t differ = 0;
        for (std::size_t i = 0; i < alone.size(); ++i) differ += before_last[i] != alone[i];
        EXPECT_LE(differ, 1u);
    }
}

// Both earlier releases at once on one server (two editors, each on its own connection),
// beside this release's client: each costs what it costs alone on a server of its own.
TEST(MixedVersionsBothEarlierReleases, EachCostsAsAloneBesideTheOther) {
    for (const PoolCase& pool : kPools) {
        SCOPED_TRACE(pool.name);
        OwnServer own;
        Client second, third;
        ASSERT_TRUE(own.Connect(second));
        ASSERT_TRUE(own.Connect(third));
        PoolImporter last(own.client, Release::kLast, pool.pool);
        PoolImporter before_last(second, Release::kBeforeLast, pool.pool);
        PoolImporter current(third, Release::kCurrent, pool.pool);
        // One pool, one turn after another whichever client asks.
        std::vector<int> turns(kFiles, 0);
        std::vector<int> last_whole, before_last_whole, current_whole;
        for (int run = 0; run < kImports; ++run) {
            last_whole.push_back(last.Import(turns));
            before_last_whole.push_back(before_last.Import(turns));
            current_whole.push_back(current.Import(turns));
        }
        // Once the pool's sets are all held, the clients that read them send nothing whole.
        for (std::size_t i = kImports / 2; i < last_whole.size(); ++i) {
            EXPECT_EQ(last_whole[i], 0) << i;
            EXPECT_EQ(current_whole[i], 0) << i;
        }
        for (int whole : before_last_whole) EXPECT_LE(whole, kFiles);
        ASSERT_TRUE(last.last_sets());
        EXPECT_EQ(last.last_sets()->size(), std::size_t(kServers));
        ASSERT_TRUE(before_last.last_sets());
        EXPECT_EQ(before_last.last_sets()->size(), KRVD::EarlierMaxOtherValidators + 1);
        second.Close();
        third.Close();
    }
}
