/*
 * Runs the media-server sockets against a fake server that logs what reaches it, and checks both
 * the delivered bytes and the requests behind them. A typical test starts the server through the
 * fixture, opens a socket on one of its URLs, moves data, closes, and then reads the log. A
 * session runs in a fixed order: an optional delete, the data connection with its greeting, the
 * servicepoint, the datapoint, the starts and at last the closes. Failing steps are driven by
 * giving the fake another reply for one command. Entries about the end of a connection are waited
 * for, because the server notices them in its own time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/core/result_codes.h"
#include "framework/transport/qxserver_sockets.h"
#include "framework/transport/socket_wrapper.h"
#include "testing/peers/fake_media_server.h"

namespace {

using namespace QXLibrary;
using qxtest::FakeMediaServer;
using qxtest::FakeOptions;
using qxtest::Hex;

// The generator is seeded with a fixed number, so a failing transfer can be repeated with the same
// bytes. Each character is the low byte of one draw, so NUL and values over 127 occur too.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// A counted socket of an object id, released at the end of the test.
struct Held {
    // The count taken here is the one the destructor gives back. If no object is made, socket
    // stays null and nothing is released, which is why the tests check it before use.
    explicit Held(std::uint32_t id) {
        void* object = nullptr;
        if (CreateQxServerSocket(id, &object)) {
            socket = static_cast<IKelixSocket*>(object);
            socket->AddRef();
        }
    }
    ~Held() {
        if (socket != nullptr) socket->Release();
    }
    IKelixSocket* socket = nullptr;
};

// The request lines of the log (physical lines, as received).
std::vector<std::string> Requests(const FakeMediaServer& server) {
    // LogOf cuts the prefix off. The request lines themselves begin with a space, so expected
    // lines are written with that space in front.
    return server.LogOf("RX ");
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Position of the first log line starting with prefix, or -1.
int LogIndex(const FakeMediaServer& server, const std::string& prefix) {
    // One copy of the log is searched, so the index belongs to that moment. rfind with position 0
    // matches only at the start of an entry and doesn't scan the rest of it.
    auto log = server.Log();
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

class QxServerPortTest : public ::testing::Test {
protected:
    // Meant to be called inside ASSERT_TRUE: the server's own error text is recorded here, and the
    // false result then stops the test. A server from an earlier call is replaced.
    bool StartServer(const FakeOptions& options = {}) {
        server_ = std::make_unique<FakeMediaServer>();
        if (server_->Start(options)) return true;
        ADD_FAILURE() << server_->Error();
        return false;
    }
    std::unique_ptr<FakeMediaServer> server_;
};

// Follows a whole writing session, from the texts of the two created objects to the closes. The
// lengths given to the string constructors take in the closing NUL: "a/b.mxf" has 7 characters and
// is passed as 8.
TEST_F(QxServerPortTest, WritingSendsTheSessionAndTheBytesArriveUnchanged) {
    ASSERT_TRUE(StartServer());
    server_->MakeFolder("a");
    Held held(kQxServerSendId);
    IKelixSocket* socket = held.socket;
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(socket->Query(kSocketQuerySender));
    EXPECT_TRUE(socket->Query(kSocketQueryQxServer));

    ASSERT_EQ(socket->Open(server_->Url("a/b.mxf", "mediatype=MXF+AVC+AAC").c_str()),
              KelixResult::kOk);
    // Reading from a writer fails at once and takes nothing from the data connection.
    char none[16];
    std::uint64_t got = 7;
    EXPECT_EQ(socket->Recv(none, sizeof none, &got), KelixResult::kSocketRecvFailed);
    // 3145745 bytes; the odd 17 keeps the total from being a multiple of a round block size.
    const std::string bytes = RandomBytes(3 * 1024 * 1024 + 17, 5);
    std::size_t at = 0;
    // Sends pieces of uneven size: piece runs 1, 4, 13, 40, so n runs 2, 5, 14, 41, and stays at
    // or below 100003. The last piece is cut to what is left.
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
        std::size_t n = std::min(piece % 100003 + 1, bytes.size() - at);
        std::uint64_t sent = 0;
        ASSERT_EQ(socket->Send(bytes.data() + at, n, &sent), KelixResult::kOk);
        // A Send may take less than n, so the loop advances by the count it reports. A success
        // with zero bytes would repeat for ever, hence the assertion.
        ASSERT_GT(sent, 0u);
        at += static_cast<std::size_t>(sent);
    }
    EXPECT_EQ(socket->Close(), KelixResult::kOk);

    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(server_->ReadFile("a/b.mxf") == bytes);
    // Servicepoint: the path, then the property text, both with their NUL.
    EXPECT_EQ(
        server_->LogOf("SP "),
        (std::vector<std::string>{"3 " + Hex(std::string("a/b.mxf", 8)),
                                  "1 " + Hex(std::string("FILENAME=a//b.mxf/RECORDMODE=active/"
                                                         "STREAMFORMAT=MXF+AVC+AAC") +
                                             '\0')}));
    // Datapoint: empty text, transport, direction 7, the greeting's identifier.
    EXPECT_EQ(server_->LogOf("DP "),
              (std::vector<std::string>{"1 00", "4 " + Hex(std::string("tcp-ip", 7)), "6 07000000",
                                        "5 " + Hex(std::string("dc-1", 5))}));
    // The servicepoint id is 12 and the datapoint id 13 (the fake counts from 12).
    auto requests = Requests(*server_);
    // Two creates, two starts and two closes. The datapoint is started before the servicepoint and
    // closed before it as well.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].rfind(" \"create_servicepoint_blip\" ", 0), 0u);
    EXPECT_EQ(requests[1].rfind(" \"create_datapoint_blip\" 12 ", 0), 0u);
    EXPECT_EQ(requests[2], " \"start\" 13 ");
    EXPECT_EQ(requests[3], " \"start\" 12 ");
    EXPECT_EQ(requests[4], " \"close\" 13 ");
    EXPECT_EQ(requests[5], " \"close\" 12 ");
    // The data connection came before the servicepoint, and took every byte.
    EXPECT_LT(LogIndex(*server_, "DATA-CONNECT dc-1"), LogIndex(*server_, "SP "));
    // The server's own byte count has to equal the length sent, 3145745, which shows that nothing
    // was added to or lost from the data connection.
    EXPECT_TRUE(server_->WaitForLog("DATA-EOF dc-1 " + std::to_string(bytes.size())));
    EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF"));
}

// The same socket object goes through two full sessions, which shows that Close leaves no state
// that would hinder the next Open.
TEST_F(QxServerPortTest, AWriterWithoutFormatSendsNoStreamFormatAndCanBeOpenedAgain) {
    ASSERT_TRUE(StartServer());
    server_->MakeFolder("d");
    QXSERVERSOCKET_SEND_ZEL_PREMIERE_EXPORTER socket;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(socket.Open(server_->Url("d/x" + std::to_string(round) + ".mxf").c_str()));
        // The refused second Open must leave the running session alone: the Send below still
        // works, and the end of the test checks that this path never reached a servicepoint.
        EXPECT_FALSE(socket.Open(server_->Url("d/other.mxf").c_str()));  // already open
        EXPECT_EQ(socket.Send("abc", 3), 3);
        // Even an empty read is refused on a writer; it isn't answered with 0, which would look
        // like the end of a stream.
        EXPECT_EQ(socket.Recv(nullptr, 0), -1);
        char buffer[4];
        EXPECT_EQ(socket.Recv(buffer, 4), -1);
        EXPECT_TRUE(socket.Close());
        EXPECT_FALSE(socket.Close());
        EXPECT_EQ(socket.Send("abc", 3), -1);
        EXPECT_EQ(server_->ReadFile("d/x" + std::to_string(round) + ".mxf"), "abc");
    }
    auto sp = server_->LogOf("SP 1 ");
    // One property text per round. Without a format in the URL the text ends after RECORDMODE,
    // with no empty STREAMFORMAT entry.
    ASSERT_EQ(sp.size(), 2u);
    EXPECT_EQ(sp[0], Hex(std::string("FILENAME=d//x0.mxf/RECORDMODE=active") + '\0'));
    EXPECT_EQ(sp[1], Hex(std::string("FILENAME=d//x1.mxf/RECORDMODE=active") + '\0'));
    auto requests = Requests(*server_);
    // The rate request belongs to reading sessions; a writer must not send it.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const std::string& r) { return r.find("IDXSetRate") != r.npos; }),
              0);
    EXPECT_FALSE(Contains(server_->LogOf("SP 3 "), Hex(std::string("d/other.mxf", 12))));
}

TEST_F(QxServerPortTest, ReadingPlaysTheSbpStreamAndStopsAtTheEndControl) {
    ASSERT_TRUE(StartServer(FakeOptions().Seed(3)));
    const std::string file = RandomBytes(700 * 1024 + 3, 9);
    server_->WriteFile("clips/c.mxf", file);
    Held held(kQxServerRecvId);
    IKelixSocket* socket = held.socket;
    ASSERT_NE(socket, nullptr);
    EXPECT_TRUE(socket->Query(kSocketQueryReceiver));
    ASSERT_EQ(socket->Open(server_->Url("clips/c.mxf").c_str()), KelixResult::kOk);

    std::string got;
    std::vector<char> buffer(70000);
    // The sizes asked for run 1, 8, 57, 400, 2801 and so on. The remainder keeps them at 65521 or
    // less, within the buffer of 70000.
    std::size_t ask = 1;
    for (;;) {
        std::uint64_t received = 0;
        ASSERT_EQ(socket->Recv(buffer.data(), ask, &received), KelixResult::kOk);
        // Success with zero bytes is how Recv reports the end of the stream; a failure would have
        // stopped the test one line earlier.
        if (received == 0) break;
        ASSERT_LE(received, ask);
        got.append(buffer.data(), static_cast<std::size_t>(received));
        ask = ask * 7 % 65521 + 1;
        // Stops the loop if the stream delivers more than the file holds, for instance when its
        // end is missed.
        ASSERT_LE(got.size(), file.size());
    }
    EXPECT_TRUE(got == file) << got.size() << " of " << file.size();
    // The server keeps the data connection open: the end came from the stream.
    EXPECT_EQ(LogIndex(*server_, "DATA-EOF"), -1);
    // Starts at 5 so that the zero checked below must have been written by Recv. Reading past the
    // end stays a success with no bytes and doesn't turn into an error.
    std::uint64_t again = 5;
    EXPECT_EQ(socket->Recv(buffer.data(), 10, &again), KelixResult::kOk);
    EXPECT_EQ(again, 0u);
    std::uint64_t sent = 0;
    EXPECT_EQ(socket->Send("x", 1, &sent), KelixResult::kSocketSendFailed);
    EXPECT_EQ(socket->Close(), KelixResult::kOk);

    EXPECT_EQ(
        server_->LogOf("SP 1 "),
        std::vector<std::string>{Hex(
            std::string("FILENAME=clips//c.mxf/PLAYMODE=simple/SNKCAP=8192/ENCAP=sbp") + '\0')});
    // Direction 5 for reading, where a writer sends 7; the bytes are logged in hex with the low
    // byte first.
    EXPECT_TRUE(Contains(server_->LogOf("DP 6 "), "05000000"));
    auto requests = Requests(*server_);
    // One more than a writing session: the rate request, addressed to servicepoint 12, stands
    // between the creates and the starts.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[2], " \"IDXSetRate\" 12 100 1 ");
    EXPECT_EQ(requests[3], " \"start\" 13 ");
    EXPECT_EQ(requests[4], " \"start\" 12 ");
}

// For the delete, status 123 still lets the open go on, although the general status check accepts
// no more than 63. The next test shows 124 failing.
TEST_F(QxServerPortTest, ForceOverwriteDeletesFirstAndAStatusOf123IsNoFailure) {
    ASSERT_TRUE(StartServer(FakeOptions().Reply("VFSDelete=y 123")));
    server_->MakeFolder("x");
    QXSERVERSOCKET_SEND_ZEL socket;
    ASSERT_TRUE(socket.Open(server_->Url("x/y.mxf", "forceoverwrite=yes").c_str()));
    EXPECT_TRUE(socket.IsForceOverwrite());
    EXPECT_TRUE(socket.Close());
    auto requests = Requests(*server_);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], " \"VFSDelete\" \"x/y.mxf\" 0 ");
    // The delete must come before the data connection. The two spaces after RX are the log's own
    // and the one that begins the request line.
    EXPECT_LT(LogIndex(*server_, "RX  \"VFSDelete\""), LogIndex(*server_, "DATA-CONNECT"));
}

TEST_F(QxServerPortTest, ADeleteWithABadStatusFailsBeforeTheDataConnection) {
    ASSERT_TRUE(StartServer(FakeOptions().Reply("VFSDelete=y 124")));
    QXSERVERSOCKET_SEND socket;
    EXPECT_FALSE(socket.Open(server_->Url("x/y.mxf", "forceoverwrite=true").c_str()));
    // The refused status stays readable after the failed open has dropped the connection.
    EXPECT_EQ(socket.LastStatus(), 124u);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF"));
    EXPECT_EQ(LogIndex(*server_, "DATA-CONNECT"), -1);
    // The delete was the only request, so no servicepoint was created and none had to be closed.
    EXPECT_EQ(Requests(*server_).size(), 1u);
}

struct StartCase {
    const char* reply;
    bool opens;
};

// The start command has its own limit: 120 passes and 121 doesn't, on either side of the boundary.
TEST_F(QxServerPortTest, StartStatus120CountsAsSuccessAnd121Fails) {
    for (StartCase k : {StartCase{"start=y 120", true}, StartCase{"start=y 121", false}}) {
        ASSERT_TRUE(StartServer(FakeOptions().Reply(k.reply)));
        server_->MakeFolder("s");
        QXSERVERSOCKET_SEND socket;
        EXPECT_EQ(socket.Open(server_->Url("s/t.mxf").c_str()), k.opens) << k.reply;
        if (k.opens) {
            EXPECT_TRUE(socket.Close());
        } else {
            EXPECT_EQ(socket.LastStatus(), 121u);
            // A failed open gives up both ids, so -1 again means that there is no object.
            EXPECT_EQ(socket.ServicepointId(), -1);
            EXPECT_EQ(socket.DatapointId(), -1);
            EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF"));
            auto requests = Requests(*server_);
            // The first start failed: both objects are closed again.
            ASSERT_EQ(requests.size(), 5u);
            // Five requests: two creates, one start, two closes. Servicepoint 12 is never started
            // once the start of 13 has failed, but it is still closed because it was created.
            EXPECT_EQ(requests[2], " \"start\" 13 ");
            EXPECT_EQ(requests[3], " \"close\" 13 ");
            EXPECT_EQ(requests[4], " \"close\" 12 ");
        }
        // Ends this round's server before the next one is made. StartServer alone would construct
        // the new server while the old one still exists.
        server_.reset();
    }
}

TEST_F(QxServerPortTest, AServicepointRefusedLeavesNothingToClose) {
    ASSERT_TRUE(StartServer(FakeOptions().Reply("create_servicepoint_blip=n \"no room\"")));
    QXSERVERSOCKET_SEND socket;
    EXPECT_FALSE(socket.Open(server_->Url("a/b.mxf").c_str()));
    // A reply that begins with n carries a quoted text instead of a status, and the text comes
    // back without its quotes.
    EXPECT_STREQ(socket.ErrorText(), "no room");
    EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF"));
    // No id was handed out, so no close may follow the refused create. The data connection was
    // already open by then and has to end too.
    EXPECT_EQ(Requests(*server_).size(), 1u);
    EXPECT_TRUE(server_->WaitForLog("DATA-EOF"));
}

// The greeting may come in pieces: it is read up to its NUL.
TEST_F(QxServerPortTest, AGreetingInPiecesIsReadToItsNul) {
    ASSERT_TRUE(StartServer(FakeOptions().Greeting("split")));
    server_->MakeFolder("g");
    QXSERVERSOCKET_SEND socket;
    ASSERT_TRUE(socket.Open(server_->Url("g/h.mxf").c_str()));
    EXPECT_TRUE(Contains(server_->LogOf("DP 5 "), Hex(std::string("dc-1", 5))));
    EXPECT_TRUE(socket.Close());
}

TEST_F(QxServerPortTest, AGreetingWithoutNulFailsAndClosesTheControlConnection) {
    for (const char* mode : {"nonul", "long"}) {
        ASSERT_TRUE(StartServer(FakeOptions().Greeting(mode)));
        QXSERVERSOCKET_RECV socket;
        EXPECT_FALSE(socket.Open(server_->Url("g/h.mxf").c_str())) << mode;
        EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF")) << mode;
        // The greeting is read before the first request, so a bad one ends the open with nothing
        // sent on the control connection.
        EXPECT_TRUE(Requests(*server_).empty()) << mode;
        server_.reset();
    }
}

// A failure the server reports while closing its objects (a write that could
// not be finished, say) reaches the caller.
TEST_F(QxServerPortTest, CloseReportsAServerFailure) {
    // A refusal with a text leaves the status at 0. A status of 1000 lies below 1024, so its low
    // ten bits are still 1000, far over 63; no text is checked for that case.
    struct {
        const char* reply;
        std::uint32_t status;
        const char* text;
    } cases[] = {{"close=n \"write failed\"", 0, "write failed"}, {"close=y 1000", 1000, nullptr}};
    for (const auto& k : cases) {
        ASSERT_TRUE(StartServer(FakeOptions().Reply(k.reply)));
        server_->MakeFolder("w");
        // The wrapper is made directly so that the test can reach LastStatus and ErrorText through
        // Socket(), while calls go through the interface as a caller would make them. There is no
        // delete: the count taken by AddRef is given back by Release, and the wrapper isn't
        // touched afterwards.
        auto* wrapper = new SOCKETWRAPPER<QXSERVERSOCKET_SEND>();
        IKelixSocket* socket = wrapper->GetInterface();
        socket->AddRef();
        ASSERT_EQ(socket->Open(server_->Url("w/f.mxf").c_str()), KelixResult::kOk);
        std::uint64_t sent = 0;
        EXPECT_EQ(socket->Send("data", 4, &sent), KelixResult::kOk);
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed) << k.reply;
        EXPECT_EQ(wrapper->Socket().LastStatus(), k.status);
        if (k.text != nullptr) {
            EXPECT_STREQ(wrapper->Socket().ErrorText(), k.text);
        }
        // Closed all the same: both server objects got their close.
        EXPECT_FALSE(wrapper->Socket().IsOpen());
        auto requests = Requests(*server_);
        // The failed close of one object must not keep the other from being closed.
        EXPECT_TRUE(Contains(requests, " \"close\" 13 "));
        EXPECT_TRUE(Contains(requests, " \"close\" 12 "));
        // This failure has another cause than the first: the socket is no longer open.
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
        socket->Release();
        server_.reset();
    }
}

TEST_F(QxServerPortTest, BadUrlsFailWithoutConnecting) {
    ASSERT_TRUE(StartServer());
    const std::string base = "qndci://127.0.0.1:" + std::to_string(server_->Port());
    // Covers a missing file name or path, an option with an unknown name, a bad value or no value,
    // and broken percent codes in path and port.
    for (const std::string& url :
         {base + "/", base + "/dir/", base + "/dir\\", base, base + "/a?forceoverwrite=1",
          base + "/a?colour=red", base + "/a?mediatype", base + "/a%zz",
          std::string("qndci://127.0.0.1:%4/a")}) {
        QXSERVERSOCKET_SEND socket;
        EXPECT_FALSE(socket.Open(url.c_str())) << url;
    }
    // A good URL afterwards is the first thing the server sees.
    server_->MakeFolder("ok");
    QXSERVERSOCKET_SEND socket;
    ASSERT_TRUE(socket.Open((base + "/ok/f").c_str()));
    EXPECT_TRUE(socket.Close());
    auto log = server_->Log();
    ASSERT_FALSE(log.empty());
    // A connection made for one of the bad URLs would have left an entry ahead of this one.
    EXPECT_EQ(log[0], "DATA-CONNECT dc-1");
}

TEST_F(QxServerPortTest, AnOpenFailureKeepsTheSocketUsable) {
    // Status 77 is over the general limit of 63, and creating a datapoint has no wider limit as
    // delete and start do.
    ASSERT_TRUE(StartServer(FakeOptions().Reply("create_datapoint_blip=y 77 0 0")));
    QXSERVERSOCKET_SEND socket;
    EXPECT_FALSE(socket.Open(server_->Url("a/b").c_str()));
    EXPECT_EQ(socket.LastStatus(), 77u);
    EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF"));
    auto requests = Requests(*server_);
    // Only the servicepoint exists at this point, so a single close follows the two creates.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], " \"close\" 12 ");  // the servicepoint that was made
    // A failed open also clears the parsed address and path, so nothing of the old URL can be
    // mistaken for a current session.
    EXPECT_STREQ(socket.Host(), "");
    EXPECT_STREQ(socket.GetPath(), "");
}

// Without a port in the URL the control connection goes to the RPC port 11111,
// and without the data-port setting the data connection to 11119.
TEST_F(QxServerPortTest, TheDefaultPortsAre11111And11119) {
    server_ = std::make_unique<FakeMediaServer>();
    ASSERT_TRUE(qxtest::StartOnDefaultPorts(*server_)) << server_->Error();
    // The setting must be absent here, or the socket would take its data port from it and the
    // default would go untested.
    ASSERT_EQ(getenv(FakeMediaServer::kDataPortVariable), nullptr);
    server_->MakeFolder("p");
    QXSERVERSOCKET_SEND socket;
    ASSERT_TRUE(socket.Open(server_->UrlWithoutPort("p/q.mxf").c_str()));
    // Port() gives what the URL said; the default is used for connecting but isn't written back.
    EXPECT_STREQ(socket.Port(), "");
    EXPECT_TRUE(socket.Close());
    EXPECT_EQ(Requests(*server_).size(), 6u);
}

// A data-port setting that names no port fails the open before anything
// reaches the server; the stand-in's own (free) port opens the session.
TEST_F(QxServerPortTest, TheDataPortSettingIsObeyed) {
    ASSERT_TRUE(StartServer());
    server_->MakeFolder("p");
    // The URL and the right port are read before the loop changes the setting.
    const std::string url = server_->Url("p/q.mxf");
    const std::string right = std::to_string(server_->DataPort());
    // No number, zero, and one more than the highest port, 65535.
    for (const char* wrong : {"abc", "0", "65536"}) {
        setenv(FakeMediaServer::kDataPortVariable, wrong, 1);
        QXSERVERSOCKET_SEND socket;
        EXPECT_FALSE(socket.Open(url.c_str())) << wrong;
    }
    // The environment belongs to the whole process, so the last wrong value would also spoil this
    // open if it weren't replaced.
    setenv(FakeMediaServer::kDataPortVariable, right.c_str(), 1);
    QXSERVERSOCKET_SEND socket;
    ASSERT_TRUE(socket.Open(url.c_str()));
    EXPECT_TRUE(socket.Close());
    // Waiting for the end of the control connection makes sure that the counts below are taken
    // from a complete session.
    EXPECT_TRUE(server_->WaitForLog("CONTROL-EOF"));
    // Only the good open reached the server.
    EXPECT_EQ(server_->LogOf("DATA-CONNECT ").size(), 1u);
    EXPECT_EQ(Requests(*server_).size(), 6u);
}

}  // namespace
