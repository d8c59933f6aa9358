// The socket server in this process: one request at a time per connection, replies to
// every kind of request, broken clients dropped while the others go on, the idle
// countdown, shutdown.
#include "stashd/server/socket_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include <boost/filesystem/operations.hpp>

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "stashd/tests/log_capture.h"
#include "stashd/tests/temp_folder.h"

namespace {

using namespace stashd_test;
using namespace std::chrono_literals;

// The server runs inside the test process, with io_ driven by runner_, while the tests talk to it
// through real sockets as blocking clients. This lets a test read the server's counters and log
// directly next to the replies.
class SocketServer : public ::testing::Test {
protected:
    // Only prepares the settings. The server is not started here, so a test can still change the
    // configuration before it calls Start().
    void SetUp() override {
        socket_ = (folder_.path() / "server.socket").string();
        configuration_.SetDiskFolder((folder_.path() / "cache").string().c_str());
        configuration_.SetSocket(socket_.c_str());
        // The countdown test relies on this 7, and the first test checks the 3 session threads set
        // below.
        configuration_.SetClientIdleTimeoutSeconds(7);
        configuration_.SetSessionThreads(3);
        boost::filesystem::create_directories(folder_.path() / "cache");
    }
    void Start() {
        // The server is bound before the thread starts, because io_context::run() returns at once
        // when there is no work waiting. After Start() returns, a client can connect without
        // waiting for the thread.
        server_ = KRVD::server::BindSocket(io_, socket_, configuration_);
        runner_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // A test that never called Start() has no server, and one that shut it down itself must
        // reset server_ first. The order matters: Shutdown lets run() return, the join waits for
        // that, and the session threads are joined last. Destroying runner_ while it is still
        // joinable would terminate the program.
        if (server_) {
            server_->Shutdown();
            runner_.join();
            server_->JoinThreads();
        }
    }
    // Waits until the server has as many sessions as said (up to 60 s, for a
    // loaded machine).
    bool Sessions(std::size_t n) {
        // Sessions are opened and ended on the server's side, after the client's call has
        // returned, so the count has to be polled rather than read once.
        for (int i = 0; i < 6000; ++i) {
            if (server_->manager().Count() == n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Destruction runs from the bottom up: the server pointer is released before the io_context it
    // was bound to, and the folder is removed last.
    KRVD::testing::TempFolder folder_;
    KRVD::testing::LogCapture log_;
    KRVD::MediaCacheConfiguration configuration_;
    std::string socket_;
    boost::asio::io_context io_;
    std::shared_ptr<KRVD::server> server_;
    std::thread runner_;
};

TEST_F(SocketServer, PingStoreAndFetchEachGetTheirReplyAndTheSessionReadsOn) {
    Start();
    EXPECT_EQ(server_->session_threads(), 3u);
    Client client;
    ASSERT_TRUE(client.Connect(socket_));
    auto reply = client.Ping();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    EXPECT_EQ(reply->header.size2, 0u);

    // Fetched before anything is stored under this key, so the server has to answer with an error
    // and keep the connection for the store that follows.
    reply = client.Fetch("abc", 4096, 1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kRError);
    EXPECT_EQ(reply->header.error, KrvdWord(KRVD::SegmentNotFound));

    const auto data = Pattern(1000, 1);
    reply = client.Store("abc", 4096, data);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    EXPECT_TRUE(reply->payload.empty());  // the data is never echoed
    reply = client.Fetch("abc", 4096, 1000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.size2, 1000u);
    EXPECT_EQ(reply->payload, data);
    // A body larger than the read buffer is received in place; the reply leaves whole.
    const auto large = Pattern(3u << 20, 4);
    reply = client.Store("large", 0, large);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    reply = client.Fetch("large", 0, large.size());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, large);
    EXPECT_TRUE(client.Ping());
    // The figures are offset and length, so these lines belong to the 1000-byte store and fetch at
    // 4096.
    EXPECT_TRUE(log_.Contains(KRVD::Severity::debug, "handling R_STORE request (4096+1000)."));
    EXPECT_TRUE(log_.Contains(KRVD::Severity::debug, "handling R_FETCH request (4096+1000)."));
    EXPECT_TRUE(log_.Contains(KRVD::Severity::debug, "async write FETCH response."));
    EXPECT_TRUE(log_.Contains(KRVD::Severity::debug, "async write PING response."));
}

// Fetched ranges are sent from the data file: a reply larger than the socket takes waits
// for room and arrives whole, a client leaving mid-reply costs only its own connection
// (no SIGPIPE), and a data file shorter than its index is a read error, never a short or
// wrong reply.
TEST_F(SocketServer, FetchesSentFromTheFileArriveWholeOrAreRefusedAndNeverHarmOthers) {
    struct sigaction byDefault {
    }, previous{};
    // The default action of SIGPIPE ends the process. Setting it explicitly means that a server
    // write raising the signal would kill the test, whatever handler was inherited. The previous
    // handler is put back at the end.
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &previous);
    Start();
    const auto first = Pattern(6u << 20, 7), second = Pattern(6u << 20, 8);
    Client client;
    ASSERT_TRUE(client.Connect(socket_));
    ASSERT_EQ(client.Store("big", 0, first)->header.code, KRVD::kROk);
    // The second half is stored exactly where the first ends, so the key holds 12 MiB without a
    // gap, mirrored in "whole".
    ASSERT_EQ(client.Store("big", first.size(), second)->header.code, KRVD::kROk);
    auto whole = first;
    whole.insert(whole.end(), second.begin(), second.end());

    // Two requests at once, read only later: the server meets a full socket.
    const std::string key = std::string("big") + '\0';
    // Bytes 1000 to 11535336, which crosses the border between the two stores at 6291456, so the
    // reply has to join both.
    ASSERT_TRUE(client.Send(Client::Request(KRVD::kRFetch, key.size(), 0, 1000, 11u << 20), key));
    // A small second request: its 300 bytes come out right only if the long reply before it ended
    // exactly where its header said.
    ASSERT_TRUE(client.Send(Client::Request(KRVD::kRFetch, key.size(), 0, 5, 300), key));
    std::this_thread::sleep_for(200ms);
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
    EXPECT_TRUE(reply->payload == std::vector<std::uint8_t>(whole.begin() + 1000,
                                                            whole.begin() + 1000 + (11u << 20)));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->payload ==
                std::vector<std::uint8_t>(whole.begin() + 5, whole.begin() + 305));

    for (int i = 0; i < 3; ++i) {
        Client leaving;
        ASSERT_TRUE(leaving.Connect(socket_));
        ASSERT_TRUE(
            leaving.Send(Client::Request(KRVD::kRFetch, key.size(), 0, 0, whole.size()), key));
        std::uint8_t some[1000];
        // Having 1000 bytes in hand proves that the reply was under way. The client then leaves
        // scope with nearly 12 MiB unread.
        ASSERT_EQ(recv(leaving.fd(), some, sizeof(some), MSG_WAITALL), 1000);
    }
    // The three sessions that were cut off must end, and the first client's must remain.
    ASSERT_TRUE(Sessions(1));

    // The data file loses its tail behind the server's back.
    boost::filesystem::path data;
    for (const auto& entry :
         boost::filesystem::recursive_directory_iterator(folder_.path() / "cache"))
        if (entry.path().extension() == ".dat") data = entry.path();
    ASSERT_FALSE(data.empty());
    // Cuts the file from 12 MiB to 8 MiB while the index still lists everything.
    boost::filesystem::resize_file(data, 8u << 20);
    // 20 bytes starting 10 before the new end: half of them exist, yet the whole request is
    // refused instead of returning 10 bytes.
    reply = client.Fetch("big", (8u << 20) - 10, 20);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kRError);
    EXPECT_EQ(reply->header.error, KrvdWord(KRVD::CacheReadError));
    // The 10 bytes right up to the new end are still there and are served, on the same connection
    // that has just received the error.
    reply = client.Fetch("big", (8u << 20) - 10, 10);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->payload == std::vector<std::uint8_t>(whole.begin() + (8u << 20) - 10,
                                                            whole.begin() + (8u << 20)));
    sigaction(SIGPIPE, &previous, nullptr);
}

// Requests that arrive together are answered in turn, each reply whole and in order,
// whether it is sent from the data file on the turn that read it or waits for room.
TEST_F(SocketServer, RequestsSentTogetherAreAnsweredInOrder) {
    Start();
    Client client;
    ASSERT_TRUE(client.Connect(socket_));
    const auto small = Pattern(5000, 11), large = Pattern(6u << 20, 12);
    ASSERT_EQ(client.Store("small", 0, small)->header.code, KRVD::kROk);
    ASSERT_EQ(client.Store("large", 0, large)->header.code, KRVD::kROk);

    struct Expected {
        std::string key;
        std::uint64_t offset, length;
        bool found;
    };
    // Mixes tiny, partial and multi-megabyte ranges with a missing key in third place. {"small",
    // 4999, 1} asks for the last byte of 5000, and the final entry for the last 7 bytes of 6 MiB.
    const std::vector<Expected> batch = {
        {"small", 0, 5000, true},   {"small", 10, 20, true},
        {"none", 0, 10, false},     {"large", 0, 6u << 20, true},
        {"small", 4999, 1, true},   {"large", 100, 65536, true},
        {"small", 100, 4900, true}, {"large", (6u << 20) - 7, 7, true},
    };
    std::string requests;
    for (const auto& e : batch) {
        const std::string key = e.key + '\0';
        const auto head =
            Client::Request(KRVD::kRFetch, key.size(), 0, e.offset, e.length).Encode();
        requests.append(reinterpret_cast<const char*>(head.data()), head.size());
        requests += key;
    }
    // All eight requests leave before the first reply is read, so the server must hold later ones
    // back while a large reply waits for room.
    ASSERT_TRUE(client.SendRaw(requests.data(), requests.size()));
    for (const auto& e : batch) {
        SCOPED_TRACE(e.key + " " + std::to_string(e.offset) + "+" + std::to_string(e.length));
        const auto reply = client.Receive();
        ASSERT_TRUE(reply);
        // The error has to arrive in its own place in the sequence. Were it sent early or left
        // out, the entries after it would be compared with the wrong reply.
        if (!e.found) {
            EXPECT_EQ(reply->header.code, KRVD::kRError);
            continue;
        }
        ASSERT_EQ(reply->header.code, KRVD::kROk);
        const auto& whole = e.key == "small" ? small : large;
        EXPECT_TRUE(reply->payload ==
                    std::vector<std::uint8_t>(whole.begin() + e.offset,
                                              whole.begin() + e.offset + e.length));
    }
    // A clean ping reply shows that no stray bytes were left over from the batch.
    EXPECT_TRUE(client.Ping());
}

TEST_F(SocketServer, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    // Set before Start(), because the server is given the configuration when it is bound.
    configuration_.SetString("Cache", "MaxClientConnections", "2");
    Start();
    EXPECT_EQ(server_->max_connections(), 2u);
    Client first, second, third;
    ASSERT_TRUE(first.Connect(socket_));
    ASSERT_TRUE(second.Connect(socket_));
    ASSERT_TRUE(first.Ping());
    ASSERT_TRUE(second.Ping());
    // Both places must be taken before the third client comes, otherwise it might be let in.
    ASSERT_TRUE(Sessions(2));
    // Connecting still succeeds, because the system completes the connection before the server
    // decides. The refusal shows only when the ping gets no reply.
    ASSERT_TRUE(third.Connect(socket_));
    EXPECT_FALSE(third.Ping());
    EXPECT_TRUE(log_.Contains(KRVD::Severity::warning, "Connection limit of 2 clients reached"));
    // Those served go on, and a place that comes free is taken again.
    ASSERT_TRUE(first.Ping());
    second.Close();
    // The fourth client may come only after the server has dropped the closed session. Until then
    // its place still counts towards the limit.
    ASSERT_TRUE(Sessions(1));
    Client fourth;
    ASSERT_TRUE(fourth.Connect(socket_));
    auto reply = fourth.Ping();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);
}

TEST_F(SocketServer, ACommandBelowTwentyFourBytesAndAnUnknownCodeAreAnsweredAndReadOn) {
    Start();
    Client client;
    ASSERT_TRUE(client.Connect(socket_));
    // The command body is 23 bytes, one below the minimum, after a one-byte first part.
    ASSERT_TRUE(client.Send(Client::Request(KRVD::kRCommand, 1, 23), std::string(1, '\0'),
                            std::vector<std::uint8_t>(23, 0)));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kRError);
    // Written out as a full number instead of through KrvdWord, so the value that goes over the
    // wire is pinned independently of that helper.
    EXPECT_EQ(reply->header.error, 0x000000020000000Full);
    // The ping works only if the server has consumed the 23 rejected bytes. Left in the stream,
    // they would be read as the start of the next header.
    ASSERT_TRUE(client.Ping());

    ASSERT_TRUE(client.Send(Client::Request(static_cast<KRVD::RequestCode>(9), 0, 0)));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kRError);
    EXPECT_EQ(reply->header.error, KrvdWord(KRVD::UnknownCommand));
    EXPECT_TRUE(log_.Contains(KRVD::Severity::info, "Unexpected request code."));
    reply = client.Ping();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.code, KRVD::kROk);

    // Command 0 lists what the cache holds.
    ASSERT_TRUE(client.Store("listed", 0, Pattern(64, 2)));
    ASSERT_TRUE(client.Send(Client::Request(KRVD::kRCommand, 0, KRVD::CommandHeadSize), "",
                            KRVD::CommandHead(KRVD::CommandQueryCaches)));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->header.code, KRVD::kROk);
    const auto list = KRVD::ReadCacheList(reply->payload.data(), reply->payload.size());
    ASSERT_TRUE(list);
    // Exactly one record: the rejected command and the unknown request before it have left nothing
    // in the cache.
    ASSERT_EQ(list->records.size(), 1u);
    EXPECT_EQ(list->records[0].key, "listed");
}

TEST_F(SocketServer, SeveralRequestsInOneChunkAreAnsweredOneAfterTheOtherInOrder) {
    Start();
    Client client;
    ASSERT_TRUE(client.Connect(socket_));
    const auto a = Pattern(3000, 3), b = Pattern(700, 4);
    ASSERT_TRUE(client.Store("one", 0, a));
    ASSERT_TRUE(client.Store("two", 100, b));

    // Ping, two fetches of different sizes, an unknown request and a ping in one write.
    std::vector<std::uint8_t> chunk;
    // Appends an encoded header and its first body to the chunk. The two sizes given to Request
    // must match what is appended, or the server would lose its place in the stream.
    auto add = [&](const KRVD::MessageHeader& h, const std::string& body1) {
        const auto head = h.Encode();
        chunk.insert(chunk.end(), head.begin(), head.end());
        chunk.insert(chunk.end(), body1.begin(), body1.end());
    };
    add(Client::Request(KRVD::kRPing, 0, 0), "");
    add(Client::Request(KRVD::kRFetch, 4, 0, 0, 3000), std::string("one") + '\0');
    add(Client::Request(KRVD::kRFetch, 4, 0, 100, 700), std::string("two") + '\0');
    // An unknown request between valid ones. It has no body, so the next header follows directly
    // and the fetch after it must still be answered.
    add(Client::Request(static_cast<KRVD::RequestCode>(12), 0, 0), "");
    // The chunk ends with a repeat of the first fetch, so there are five replies to read. The ping
    // at the end is sent separately.
    add(Client::Request(KRVD::kRFetch, 4, 0, 0, 3000), std::string("one") + '\0');
    ASSERT_TRUE(client.SendRaw(chunk.data(), chunk.size()));

    auto r = client.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.code, KRVD::kROk);
    EXPECT_EQ(r->header.size2, 0u);
    r = client.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, a);
    r = client.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, b);
    r = client.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header.error, KrvdWord(KRVD::UnknownCommand));
    r = client.Receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload, a);
    ASSERT_TRUE(client.Ping());
}

TEST_F(SocketServer, BrokenClientsAreAnsweredOrDroppedWhileOthersGoOn) {
    Start();
    Client good;
    ASSERT_TRUE(good.Connect(socket_));
    ASSERT_TRUE(good.Store("kept", 0, Pattern(500, 5)));

    // A huge announced body: KRVD 15, then the connection is closed.
    Client huge;
    ASSERT_TRUE(huge.Connect(socket_));
    // Only the header is sent, announcing 1 TiB. The server has to refuse on the announced size
    // alone, since waiting for the body would never end.
    ASSERT_TRUE(huge.Send(Client::Request(KRVD::kRStore, 5, 1ull << 40)));
    auto reply = huge.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.error, KrvdWord(KRVD::MalformedCommand));
    EXPECT_TRUE(huge.Closed());

    // Garbage: whatever the bytes announce, the server answers or lets go.
    Client garbage;
    ASSERT_TRUE(garbage.Connect(socket_));
    const auto noise = Pattern(4096, 99);
    // The result is ignored, because the server may close the connection while the noise is still
    // being sent.
    garbage.SendRaw(noise.data(), noise.size());
    // Reads until the connection yields no more replies, at most 100. Any reply that does come has
    // to be an error.
    for (int i = 0; i < 100; ++i) {
        auto r = garbage.Receive();
        if (!r) break;
        EXPECT_EQ(r->header.code, KRVD::kRError);
    }

    // A truncated header and then the end: the session goes.
    Client truncated;
    ASSERT_TRUE(truncated.Connect(socket_));
    // The ping makes sure that a session exists before the broken header is sent, so the end of
    // input is met by a running session.
    ASSERT_TRUE(truncated.Ping());
    const auto head = Client::Request(KRVD::kRPing, 0, 0).Encode();
    ASSERT_TRUE(truncated.SendRaw(head.data(), 20));
    truncated.Close();
    // The server may still be waiting for the rest of a body the noise announced. Closing lets
    // that session end, which the count of one below depends on.
    garbage.Close();

    // Waits up to 60 s for the log line, because the server notices the closed connection in its
    // own time.
    for (int i = 0; i < 6000 && !log_.Contains("Read EOF."); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Sessions(1));
    reply = good.Fetch("kept", 0, 500);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, Pattern(500, 5));
    EXPECT_TRUE(log_.Contains(KRVD::Severity::info, "Read EOF. Client disconnected from socket"))
        << log_.All();
}

TEST_F(SocketServer, TheIdleCountdownStartsFromTheConfiguredTimeAndTheTimerWithTheFirstClient) {
    Start();
    // (7 + 4) / 5: the server would stop on the third tick without clients.
    EXPECT_EQ(server_->idle_countdown(), 2);
    EXPECT_FALSE(server_->timer_started());
    Client client;
    ASSERT_TRUE(client.Connect(socket_));
    // The reply proves that the server has accepted the client, so the timer flag can be read
    // without polling.
    ASSERT_TRUE(client.Ping());
    EXPECT_TRUE(server_->timer_started());
}

TEST_F(SocketServer, ShutdownClosesEverySessionAndMayRunTwice) {
    Start();
    Client a, b;
    ASSERT_TRUE(a.Connect(socket_));
    ASSERT_TRUE(b.Connect(socket_));
    ASSERT_TRUE(a.Ping());
    ASSERT_TRUE(b.Ping());
    // Both sessions must be open, so that the shutdown really has something to close.
    ASSERT_TRUE(Sessions(2));
    server_->Shutdown();
    server_->Shutdown();
    // After both joins no server thread is left, so the count can be checked once without waiting.
    runner_.join();
    server_->JoinThreads();
    EXPECT_EQ(server_->manager().Count(), 0u);
    EXPECT_TRUE(a.Closed());
    EXPECT_TRUE(b.Closed());
    EXPECT_TRUE(log_.Contains(KRVD::Severity::info, "Server is shutting down"));
    // Tells TearDown that the work is done. Otherwise it would join runner_ a second time, which
    // throws for a thread already joined.
    server_.reset();
}

TEST_F(SocketServer, AnAdoptedSocketMustBeAListeningLocalSocket) {
    // Descriptor 0 is the test's own standard input, not a listening local socket. The call throws
    // before there is a server, so nothing needs shutting down.
    EXPECT_THROW(KRVD::server::AdoptSocket(io_, 0, configuration_), boost::system::system_error);
}

}  // namespace
