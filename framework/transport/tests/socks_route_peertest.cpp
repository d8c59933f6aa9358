#include "framework/transport/socks_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/tcp_test_server.h"
#include "testing/peers/peer_process.h"

using QXLibrary::TCPSOCKET;
using tcp_test::ReadExactly;
using tcp_test::TestServer;

namespace {

class SocksPeer : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = testpeers::Peer::Start("socks");
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // started proxy and a filled proxyPort_.
        ASSERT_TRUE(peer_) << testpeers::Peer::LastError();
        proxyPort_ = std::to_string(peer_->Port());
    }
    std::unique_ptr<testpeers::Peer> peer_;
    std::string proxyPort_;
};

TEST_F(SocksPeer, ARouteCarriesAConnectionThroughTheProxy) {
    // Atomic because the echo server's thread writes it while the test thread reads it.
    std::atomic<int> seenPeerPort{0};
    TestServer echo([&](TCPSOCKET& c) {
        seenPeerPort = c.PeerAddress().Port();
        tcp_test::Echo(c);
    });
    ASSERT_TRUE(
        QXLibrary::AddSocksRoute("127.0.0.1", proxyPort_.c_str(), "127.0.0.1", "", "kelix"));
    TCPSOCKET socket;
    ASSERT_TRUE(socket.Open(echo.Address().c_str()));
    STRINGBUFFER peer;
    ASSERT_TRUE(socket.GetPeerAddressText(&peer));
    EXPECT_EQ(peer.ToString(), echo.Address());

    std::mt19937 generator(3);
    std::string bytes(1 << 20, 0);
    for (char& c : bytes) c = static_cast<char>(generator());
    std::string back;
    // Each piece is read back before the next is sent, so at most 32768 bytes are under way and
    // neither end stalls on full buffers.
    for (std::size_t sent = 0; sent < bytes.size();) {
        std::int32_t n =
            socket.Send(bytes.data() + sent, std::min<std::size_t>(32768, bytes.size() - sent));
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
        back += ReadExactly(socket, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(back == bytes);
    // The echo server was reached by the proxy, not by this socket.
    EXPECT_NE(seenPeerPort.load(), 0);
    EXPECT_NE(seenPeerPort.load(), socket.LocalAddress().Port());
    socket.Close();
    EXPECT_TRUE(
        QXLibrary::RemoveSocksRoute("127.0.0.1", proxyPort_.c_str(), "127.0.0.1", "", "kelix"));
}

TEST_F(SocksPeer, ATargetTheProxyCannotReachFailsTheConnect) {
    std::string closedPort;
    {
        TCPSOCKET gone;
        // Port 0 lets the system choose a free port; its number is kept after the listener has
        // gone out of scope.
        ASSERT_TRUE(gone.Listen(0x7F000001, 0));
        closedPort = std::to_string(gone.LocalAddress().Port());
    }
    ASSERT_TRUE(QXLibrary::AddSocksRoute("127.0.0.1", proxyPort_.c_str(), "127.0.0.1", "", ""));
    TCPSOCKET socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", closedPort.c_str()));
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_TRUE(QXLibrary::RemoveSocksRoute("127.0.0.1", proxyPort_.c_str(), "127.0.0.1", "", ""));
}

}  // namespace
