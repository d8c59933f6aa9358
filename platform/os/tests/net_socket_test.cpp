/*
 * Runs the socket layer over real loopback TCP connections and local stream sockets, and checks
 * that failures come back as Winsock error numbers although the system underneath reports errno.
 * Listener supplies a listening socket on a port the system picks; a test connects to it first and
 * accepts second, on one thread, because the system completes the connection from the listen
 * queue. Threads appear only where a blocked call has to be ended from outside. LastError is read
 * straight after the failing call, on the thread that made it.
 */
#include "platform/os/net_socket.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace net = platform::net;

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;

// A listening loopback socket on a free port.
struct Listener {
    net::SocketHandle handle = net::OpenIpv4(net::SocketKind::Stream);
    net::Ipv4Endpoint local;
    Listener() {
        EXPECT_NE(handle, net::kNoSocket);
        // Port 0 lets the system choose a free port. LocalEndpoint can report it only after the
        // bind, so the order of these calls matters.
        EXPECT_TRUE(net::Bind(handle, {kLoopback, 0}));
        EXPECT_TRUE(net::Listen(handle, 4));
        EXPECT_TRUE(net::LocalEndpoint(handle, &local));
    }
    ~Listener() { net::CloseSocket(handle); }
};

// The mapping is not one to one: EPIPE and ECONNRESET both become 10054, so a caller sees one
// number however a lost peer shows itself. ENOENT, which has no socket meaning, comes out as
// 10022.
TEST(NetSocket, ErrnoMapsToWinsockNumbers) {
    const struct {
        int error;
        int winsock;
    } table[] = {
        {0, 0},
        {EINTR, 10004},
        {EAGAIN, 10035},
        {ENOTSOCK, 10038},
        {EMSGSIZE, 10040},
        {EADDRINUSE, 10048},
        {ENETDOWN, 10050},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {ENOENT, 10022},
    };
    for (const auto& row : table) EXPECT_EQ(net::MapErrno(row.error), row.winsock) << row.error;
}

TEST(NetSocket, ConnectAcceptSendReceiveOnLoopback) {
    Listener listener;
    ASSERT_NE(listener.local.port, 0);
    net::SocketHandle client = net::OpenIpv4(net::SocketKind::Stream);
    ASSERT_TRUE(net::Connect(client, {kLoopback, listener.local.port}));
    net::Ipv4Endpoint peer;
    net::SocketHandle server = net::Accept(listener.handle, &peer);
    ASSERT_NE(server, net::kNoSocket);
    net::Ipv4Endpoint clientLocal;
    ASSERT_TRUE(net::LocalEndpoint(client, &clientLocal));
    EXPECT_EQ(peer.address, kLoopback);
    // Accept reports the port the system gave the client, not the listener's port, so it is
    // compared with the client's own local endpoint.
    EXPECT_EQ(peer.port, clientLocal.port);

    EXPECT_EQ(net::Send(client, "hello", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(net::Recv(server, buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "hello");
    net::CloseSocket(client);
    // Zero means the peer closed in an orderly way and no bytes are left; it is not an error.
    EXPECT_EQ(net::Recv(server, buffer, sizeof(buffer)), 0);
    net::CloseSocket(server);
}

TEST(NetSocket, RefusedConnectReportsWinsockRefusal) {
    net::Ipv4Endpoint unused;
    {
        Listener listener;  // learn a free port, then let it go
        // The listener closes at the end of this block, before the connect below, so nothing
        // listens on the port any more and the system refuses the connection.
        unused = listener.local;
    }
    net::SocketHandle client = net::OpenIpv4(net::SocketKind::Stream);
    EXPECT_FALSE(net::Connect(client, {kLoopback, unused.port}));
    EXPECT_EQ(net::LastError(), net::kWsaEconnrefused);
    net::CloseSocket(client);
}

TEST(NetSocket, SendToAClosedPeerFailsWithoutSignal) {
    // With SIGPIPE at its default action a raised signal would end the test.
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &previous);

    Listener listener;
    net::SocketHandle client = net::OpenIpv4(net::SocketKind::Stream);
    ASSERT_TRUE(net::Connect(client, {kLoopback, listener.local.port}));
    net::SocketHandle server = net::Accept(listener.handle, nullptr);
    // Lingering for zero seconds makes the close send a reset instead of the normal end of stream.
    net::SetLinger(server, true, 0);  // close with a reset
    net::CloseSocket(server);
    std::string block(65536, 'x');
    std::int64_t result = 0;
    // A send may still succeed while the reset is on its way, so the loop goes on until the first
    // failure, with 100 blocks as its bound.
    for (int i = 0; i < 100 && result >= 0; ++i)
        result = net::Send(client, block.data(), block.size());
    EXPECT_EQ(result, -1);
    // Either errno that can end the loop, ECONNRESET or EPIPE, maps to this number, so the check
    // does not depend on timing.
    EXPECT_EQ(net::LastError(), net::kWsaEconnreset);
    net::CloseSocket(client);
    // The signal action belongs to the whole process, so the one found at the start goes back for
    // the tests that follow.
    sigaction(SIGPIPE, &previous, nullptr);
}

// A peer that never reads: the bounded send gives up with a time-out, a send
// the peer does take goes whole, and a shutdown on another thread ends a send
// that waits.
TEST(NetSocket, SendWithinGivesUpOnAPeerThatNeverReads) {
    Listener listener;
    net::SocketHandle client = net::OpenIpv4(net::SocketKind::Stream);
    ASSERT_TRUE(net::Connect(client, {kLoopback, listener.local.port}));
    net::SocketHandle server = net::Accept(listener.handle, nullptr);
    ASSERT_NE(server, net::kNoSocket);
    // Small buffers on both sides keep the system from holding much unread data, so the 8 MiB
    // block below cannot be taken whole while the server does not read.
    net::SetSendBuffer(client, 4096);
    net::SetReceiveBuffer(server, 4096);
    EXPECT_EQ(net::SendWithin(client, "hello", 5, 200000), 5);
    char greeting[5];
    EXPECT_EQ(net::Recv(server, greeting, sizeof(greeting)), 5);

    const std::string block(8 * 1024 * 1024, 'x');
    // Part of the block may already be queued when the time runs out. The result is still -1, not
    // a byte count, so the stream cannot be resumed at a known position.
    EXPECT_EQ(net::SendWithin(client, block.data(), block.size(), 200000), -1);
    EXPECT_EQ(net::LastError(), net::kWsaEtimedout);

    std::int64_t result = 0;
    int error = 0;
    std::thread sender([&] {
        // The server has still read nothing of the first block, so this send has to wait. Its
        // limit is 300 times the earlier one, which leaves the shutdown as the expected end of the
        // wait.
        result = net::SendWithin(client, block.data(), block.size(), 60000000);
        error = net::LastError();
    });
    // Gives the sender time to get into its wait before the socket is shut down.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(net::Shutdown(client));
    // Result and error are plain variables written by the sender, so they may be read only after
    // the join.
    sender.join();
    EXPECT_EQ(result, -1);
    EXPECT_NE(error, net::kWsaEtimedout);
    net::CloseSocket(client);
    net::CloseSocket(server);
}

TEST(NetSocket, WaitReadableTimesOutThenSeesData) {
    Listener listener;
    net::SocketHandle client = net::OpenIpv4(net::SocketKind::Stream);
    ASSERT_TRUE(net::Connect(client, {kLoopback, listener.local.port}));
    net::SocketHandle server = net::Accept(listener.handle, nullptr);
    // Nothing has been sent yet, so the wait can end only by its time limit.
    EXPECT_EQ(net::WaitReadable(server, 20000), net::WaitResult::TimedOut);
    net::Send(client, "x", 1);
    EXPECT_EQ(net::WaitReadable(server, -1), net::WaitResult::Ready);
    net::CloseSocket(client);
    net::CloseSocket(server);
}

TEST(NetSocket, ShutdownWakesABlockedAccept) {
    Listener listener;
    net::SocketHandle accepted = 0;
    int error = 0;
    std::thread waiter([&] {
        accepted = net::Accept(listener.handle, nullptr);
        error = net::LastError();
    });
    // The accept may start before or after the shutdown: either way it returns.
    usleep(50000);
    // The handle stays open while the other thread uses it; only Listener's destructor closes it,
    // after the join. Closing it here instead could let its number be reused under the waiting
    // accept.
    net::Shutdown(listener.handle);
    waiter.join();
    EXPECT_EQ(accepted, net::kNoSocket);
    EXPECT_NE(error, 0);
}

TEST(NetSocket, NamesAndNumbers) {
    std::uint32_t address = 0;
    EXPECT_TRUE(net::ParseDottedIpv4("192.168.100.200", &address));
    // 192, 168, 100 and 200 are C0, A8, 64 and C8 in hex, with the first number in the highest
    // byte.
    EXPECT_EQ(address, 0xC0A864C8u);
    EXPECT_EQ(net::DottedIpv4(address), "192.168.100.200");
    for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4x", "", "host"})
        EXPECT_FALSE(net::ParseDottedIpv4(bad, &address)) << bad;
    EXPECT_TRUE(net::ResolveHostIpv4("localhost", &address));
    EXPECT_EQ(address >> 24, 127u);
    // Names under .invalid are reserved and never resolve, so this fails with or without a
    // network.
    EXPECT_FALSE(net::ResolveHostIpv4("no-such-host.invalid", &address));
    EXPECT_EQ(net::LastError(), net::kWsaHostNotFound);
    std::uint16_t port = 0;
    EXPECT_TRUE(net::LookupService("ftp", "tcp", &port));
    EXPECT_EQ(port, 21);
    EXPECT_FALSE(net::LookupService("no-such-service", "tcp", &port));
    EXPECT_TRUE(net::IsMulticastIpv4(0xEF010101));
    EXPECT_FALSE(net::IsMulticastIpv4(0xDFFFFFFF));
    bool hasLoopback = false;
    for (std::uint32_t a : net::LocalHostAddresses()) hasLoopback |= a == kLoopback;
    EXPECT_TRUE(hasLoopback);
}

TEST(NetSocket, WinsockOptionsAndControls) {
    net::SocketHandle handle = net::OpenIpv4(net::SocketKind::Stream);
    int on = 1;
    EXPECT_TRUE(net::SetOption(handle, net::kWsaLevelTcp, net::kWsaOptionTcpNoDelay, &on, 4));
    // Options arrive under Winsock numbers and must be translated. One without a translation is
    // refused with an error rather than passed on to the system.
    EXPECT_FALSE(net::SetOption(handle, net::kWsaLevelSocket, 0x7777, &on, 4));
    EXPECT_EQ(net::LastError(), net::kWsaEnoprotoopt);
    unsigned long argument = 1;
    EXPECT_TRUE(net::Control(handle, net::kWsaFionbio, &argument));
    EXPECT_FALSE(net::Control(handle, 0x1234, &argument));
    ASSERT_TRUE(net::SetReceiveBuffer(handle, 16384));
    EXPECT_EQ(net::ReceiveBufferSize(handle), 2 * 16384);  // Linux doubles the value set
    net::CloseSocket(handle);
    // Nothing opens a descriptor after the close, so the old number is still free and the query
    // fails.
    EXPECT_EQ(net::ReceiveBufferSize(handle), -1);
}

// Points KELIX_PIPE_DIR at a folder that does not exist yet, inside a fresh temporary one.
// LocalPipePath has to create it, which lets the tests check the mode it gets.
class LocalPipes : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-pipes-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        folder_ = base_ + "/pipes";
        setenv("KELIX_PIPE_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KELIX_PIPE_DIR");
        std::string command = "rm -rf '" + base_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string base_;
    std::string folder_;
};

TEST_F(LocalPipes, PathsLieInAPrivateFolder) {
    std::string path = net::LocalPipePath("media/cache%1");
    // The slash becomes %2F, so the name stays a single entry in the folder. The percent sign is
    // escaped too, as %25; otherwise a/b and a%2Fb would end up as the same path.
    EXPECT_EQ(path, folder_ + "/media%2Fcache%251");
    struct stat info {};
    ASSERT_EQ(stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::string longName(300, 'p');
    std::string hashed = net::LocalPipePath(longName);
    EXPECT_EQ(hashed.rfind(folder_ + "/h-", 0), 0u);
    // A Unix socket address on Linux holds 108 bytes with the closing NUL, so a 300-character name
    // is replaced by a short hashed one. The check with an added q shows that the tail of the name
    // still counts.
    EXPECT_LT(hashed.size(), 108u);
    EXPECT_NE(hashed, net::LocalPipePath(longName + "q"));
    EXPECT_NE(net::LocalPipePath(".."), folder_ + "/..");
}

TEST_F(LocalPipes, AFolderOthersCanEnterIsRefused) {
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    // The umask may remove bits from the mode given to mkdir; chmod sets exactly 0755.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    EXPECT_EQ(net::LocalPipePath("x"), "");
}

TEST_F(LocalPipes, StreamBetweenServerAndClient) {
    std::string path = net::LocalPipePath("duplex");
    net::SocketHandle server = net::OpenLocalStream();
    ASSERT_TRUE(net::BindLocal(server, path));
    ASSERT_TRUE(net::Listen(server, 1));
    net::SocketHandle client = net::OpenLocalStream();
    ASSERT_TRUE(net::ConnectLocal(client, path));
    net::SocketHandle accepted = net::Accept(server, nullptr);
    ASSERT_NE(accepted, net::kNoSocket);
    EXPECT_EQ(net::Send(client, "ping", 4), 4);
    char buffer[8] = {};
    EXPECT_EQ(net::Recv(accepted, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer), "ping");
    net::CloseSocket(client);
    net::CloseSocket(accepted);
    net::CloseSocket(server);
    // Closing a bound local socket leaves its entry in the file system, so the path has to be
    // removed separately.
    EXPECT_TRUE(net::RemoveLocalPath(path));
    net::SocketHandle late = net::OpenLocalStream();
    EXPECT_FALSE(net::ConnectLocal(late, path));
    net::CloseSocket(late);
}

}  // namespace
