/*
 * Exercises the address type and the TCP and datagram calls of the sockets over loopback, so no
 * outside network is needed. It follows a socket through its states: refused texts and failed
 * connects leave it closed, a connect or listen opens it, and Close ends it, even while another
 * thread is blocked in a call. Failures come back as -1, false or null, with the reason in
 * LastError. Where timing matters, the tests use short sleeps and time-outs, and join a thread
 * before reading what it wrote.
 */
#include "framework/transport/tcp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "framework/transport/tests/tcp_test_server.h"
#include "framework/transport/tests/unused_port.h"

using QXLibrary::INETADDRESS;
using QXLibrary::INETSOCKET;
using QXLibrary::TCPSOCKET;
using tcp_test::Echo;
using tcp_test::ReadExactly;
using tcp_test::TestServer;

namespace {

// Gives the "host/port" form that Open also takes.
std::string Text(const INETADDRESS& a) {
    return std::string(a.AddressText()) + "/" + a.PortText();
}

TEST(INETADDRESS, NumbersBytesAndTexts) {
    INETADDRESS address;
    EXPECT_EQ(Text(address), "0.0.0.0/0");
    EXPECT_TRUE(address.SetHost("10.1.2.3"));
    EXPECT_TRUE(address.SetPort("8021"));
    EXPECT_EQ(address.Address(), 0x0A010203u);
    EXPECT_EQ(address.Port(), 8021);
    const std::uint8_t bytes[4] = {10, 1, 2, 3};
    EXPECT_EQ(std::memcmp(address.AddressBytes(), bytes, 4), 0);
    // The bytes are in network order, high byte first: 8021 is 0x1F55, so 0x1F and then 0x55.
    EXPECT_EQ(address.PortBytes()[0], 8021 >> 8);
    EXPECT_EQ(address.PortBytes()[1], 8021 & 0xFF);
    EXPECT_TRUE(address.SetPort("ftp"));  // a service name
    EXPECT_EQ(address.Port(), 21);
    EXPECT_TRUE(address.SetHost("localhost"));
    // Just the first byte is compared, since the whole block 127.x.x.x is loopback.
    EXPECT_EQ(address.Address() >> 24, 127u);
    // "?" as host and null as port set zero and succeed, unlike the malformed texts below.
    EXPECT_TRUE(address.SetHost("?"));
    EXPECT_TRUE(address.SetPort(nullptr));
    EXPECT_EQ(Text(address), "0.0.0.0/0");

    // A known value is set first, so that a failed call which had changed half of it would show.
    address.Set(0xC0A80001, 80);
    for (const char* bad : {"no-such-host.invalid", "1.2.3.256"})
        EXPECT_FALSE(address.SetHost(bad)) << bad;
    // 65536 is one more than a 16-bit port can hold, and "80x" must not be taken as 80.
    for (const char* bad : {"no-such-service", "65536", "80x"})
        EXPECT_FALSE(address.SetPort(bad)) << bad;
    EXPECT_EQ(Text(address), "192.168.0.1/80");  // unchanged by the failures
}

TEST(TCPSOCKET, OpenRefusesMalformedTextsWithoutATransport) {
    TCPSOCKET socket;
    // Each text breaks one rule: no slash, an empty host, an empty port, or a host or port of 64
    // characters.
    const std::string host64(64, 'h');
    const std::string port64(64, '1');
    for (const std::string& text :
         {std::string("localhost"), std::string("/21"), std::string("localhost/"), host64 + "/21",
          "localhost/" + port64}) {
        EXPECT_FALSE(socket.Open(text.c_str())) << text;
        EXPECT_EQ(socket.State(), INETSOCKET::kNone);
    }
    EXPECT_FALSE(socket.Open(nullptr));
}

// A socket that was never opened has to fail each call cleanly, Close included, and stay closed.
TEST(TCPSOCKET, ClosedSocketsRefuseEverything) {
    TCPSOCKET socket;
    char byte = 0;
    EXPECT_EQ(socket.Recv(&byte, 1), -1);
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_FALSE(socket.Close());
    EXPECT_EQ(socket.Accept(), nullptr);
    EXPECT_FALSE(socket.SetTimeout(100));
    EXPECT_FALSE(socket.IsOpen());
    STRINGBUFFER text;
    EXPECT_FALSE(socket.GetPeerAddressText(&text));
}

TEST(TCPSOCKET, ConnectsEchoesAndKnowsBothEnds) {
    TestServer server(Echo);
    TCPSOCKET socket;
    ASSERT_TRUE(socket.Open(server.Address().c_str()));
    EXPECT_EQ(socket.State(), INETSOCKET::kConnected);
    EXPECT_EQ(socket.Accept(), nullptr);  // not listening
    STRINGBUFFER peer;
    ASSERT_TRUE(socket.GetPeerAddressText(&peer));
    EXPECT_EQ(peer.ToString(), server.Address());
    EXPECT_EQ(socket.LocalAddress().Address(), 0x7F000001u);
    EXPECT_NE(socket.LocalAddress().Port(), 0);

    std::string block(100000, 0);
    // Neighbouring bytes differ and the pattern repeats after 256 bytes, so most lost or shifted
    // pieces would break the comparison.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    std::size_t sent = 0;
    while (sent < block.size()) {
        // Send may take less than it was offered, so the loop goes on from the count it returned.
        std::int32_t n = socket.Send(block.data() + sent, block.size() - sent);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(ReadExactly(socket, block.size()), block);
    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.IsOpen());
}

TEST(TCPSOCKET, APortMayBeAServiceNameAndAHostAName) {
    TestServer server(Echo);
    TCPSOCKET socket;
    // "localhost" resolves; the port goes through the service look-up only
    // when it is not a number.
    ASSERT_TRUE(socket.Connect("localhost", std::to_string(server.Port()).c_str()));
    socket.Close();
    TCPSOCKET unknown;
    // The host resolves, so the failure comes from the port name.
    EXPECT_FALSE(unknown.Connect("localhost", "no-such-service"));
    EXPECT_FALSE(unknown.IsOpen());
}

TEST(TCPSOCKET, AFailedConnectLeavesTheSocketClosedAndReusable) {
    const std::uint16_t port = transporttest::UnusedPort();
    TCPSOCKET socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", std::to_string(port).c_str()));
    EXPECT_EQ(socket.State(), INETSOCKET::kNone);
    EXPECT_EQ(socket.LastError(), 20);  // refused
    // The same object must connect after its failure, without being built anew.
    TestServer server(Echo);
    EXPECT_TRUE(socket.Open(server.Address().c_str()));
}

TEST(TCPSOCKET, ListenAcceptAndBoundedAccept) {
    TCPSOCKET listener;
    ASSERT_TRUE(listener.Listen(0x7F000001, 0));
    EXPECT_EQ(listener.State(), INETSOCKET::kListening);
    EXPECT_FALSE(listener.Listen(0));  // already open
    // Nobody has connected yet, so the bounded accept runs out and returns null, with the error
    // that also stands for a timed-out receive or send.
    EXPECT_EQ(listener.Accept(50), nullptr);
    EXPECT_EQ(listener.LastError(), 11);
    const std::string address = "127.0.0.1/" + std::to_string(listener.LocalAddress().Port());
    TCPSOCKET client;
    // The system completes the connection while it waits in the listener's queue, so one thread
    // can connect first and accept afterwards.
    ASSERT_TRUE(client.Open(address.c_str()));
    // The caller owns the accepted socket and has to delete it.
    std::unique_ptr<TCPSOCKET> accepted(listener.Accept());
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->PeerAddress().Port(), client.LocalAddress().Port());
    EXPECT_EQ(client.Send("abc", 3), 3);
    EXPECT_EQ(ReadExactly(*accepted, 3), "abc");
    EXPECT_TRUE(accepted->SetTimeout(50));
    char byte;
    EXPECT_EQ(accepted->Recv(&byte, 1), -1);
    EXPECT_EQ(accepted->LastError(), 11);
}

TEST(TCPSOCKET, CloseOnOneThreadEndsAReceiveOnAnother) {
    TCPSOCKET listener;
    ASSERT_TRUE(listener.Listen(0x7F000001, 0));
    TCPSOCKET client;
    ASSERT_TRUE(
        client.Open(("127.0.0.1/" + std::to_string(listener.LocalAddress().Port())).c_str()));
    std::unique_ptr<TCPSOCKET> accepted(listener.Accept());
    // Starts at 1 so that the check for zero or less proves that Recv returned and stored its
    // answer.
    std::int32_t result = 1;
    std::thread reader([&] {
        char buffer[8];
        result = client.Recv(buffer, sizeof(buffer));
    });
    // Gives the reader time to block in Recv, so that Close meets a pending call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(client.Close());
    reader.join();
    EXPECT_LE(result, 0);
    // A pending accept ends the same way.
    TCPSOCKET* none = reinterpret_cast<TCPSOCKET*>(1);
    std::thread acceptor([&] { none = listener.Accept(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(listener.Close());
    acceptor.join();
    EXPECT_EQ(none, nullptr);
}

// A peer that never reads: the socket's time-out bounds the send, which fails
// instead of blocking; without a time-out, Close on another thread ends it.
TEST(TCPSOCKET, ASendThePeerNeverTakesFailsWithinTheTimeOutOrAtClose) {
    TCPSOCKET listener;
    ASSERT_TRUE(listener.Listen(0x7F000001, 0));
    const std::string address = "127.0.0.1/" + std::to_string(listener.LocalAddress().Port());
    // 16 MiB is meant to exceed what the buffers of both ends hold, so a send that nobody reads
    // has to block.
    const std::string block(16 * 1024 * 1024, 'x');
    {
        TCPSOCKET client;
        ASSERT_TRUE(client.Open(address.c_str()));
        std::unique_ptr<TCPSOCKET> accepted(listener.Accept());
        ASSERT_NE(accepted, nullptr);
        ASSERT_TRUE(client.SetTimeout(200));
        // A send that fits in the buffers still succeeds under the time-out.
        EXPECT_EQ(client.Send("abc", 3), 3);
        // Part of the block has been taken by then, but under a time-out the result is -1 and not
        // the partial count.
        EXPECT_EQ(client.Send(block.data(), block.size()), -1);
        EXPECT_EQ(client.LastError(), 11);  // timed out
    }
    // A send under a (long) time-out ends failed; a plain blocking one ends
    // with what the peer's buffers took, short of the whole block.
    for (const bool timed : {true, false}) {
        TCPSOCKET client;
        ASSERT_TRUE(client.Open(address.c_str()));
        std::unique_ptr<TCPSOCKET> accepted(listener.Accept());
        // 60000 is far longer than the sleep below, so the send is ended by Close and not by its
        // own time-out.
        if (timed) ASSERT_TRUE(client.SetTimeout(60000));
        std::int32_t result = 0;
        std::thread sender([&] { result = client.Send(block.data(), block.size()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(client.Close());
        sender.join();
        if (timed)
            EXPECT_EQ(result, -1);
        else
            EXPECT_LT(result, static_cast<std::int32_t>(block.size()));
    }
}

TEST(TCPSOCKET, RecvBeforeADeadline) {
    TestServer server([](TCPSOCKET& c) {
        // The delay separates the calls below: a 20 ms deadline passes before the data is sent, a
        // 10 s deadline does not.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c.Send("late", 4);
        ReadExactly(c, 1);  // until the client goes
    });
    TCPSOCKET client;
    ASSERT_TRUE(client.Open(server.Address().c_str()));
    using Clock = std::chrono::steady_clock;
    char buffer[8];
    // The deadline has already passed, so the call fails at once instead of waiting for data.
    EXPECT_EQ(client.RecvBefore(buffer, sizeof(buffer), Clock::now()), -1);
    EXPECT_EQ(
        client.RecvBefore(buffer, sizeof(buffer), Clock::now() + std::chrono::milliseconds(20)),
        -1);
    EXPECT_EQ(client.LastError(), 11);  // timed out
    // The two failed calls did not harm the connection: the next one gets the four bytes as soon
    // as they arrive, well before its deadline.
    EXPECT_EQ(client.RecvBefore(buffer, sizeof(buffer), Clock::now() + std::chrono::seconds(10)),
              4);
    EXPECT_EQ(std::string(buffer, 4), "late");
}

TEST(INETSOCKET, DatagramsThroughTheUdpForms) {
    TCPSOCKET receiver;  // the datagram forms live on the base
    // Port 0 asks for a free port, which is then read back for the sender.
    ASSERT_TRUE(receiver.BindUdp(0));
    EXPECT_EQ(receiver.State(), INETSOCKET::kBound);
    const std::uint16_t port = receiver.LocalAddress().Port();
    ASSERT_NE(port, 0);
    TCPSOCKET sender;
    // This fixes the destination, so SendDatagram needs no address; the receiver is merely bound
    // and therefore cannot send.
    ASSERT_TRUE(sender.ConnectUdp("127.0.0.1", std::to_string(port).c_str()));
    EXPECT_EQ(sender.SendDatagram("dgram", 5), 5);
    EXPECT_EQ(receiver.SendDatagram("x", 1), -1);  // bound only
    // The buffer is zeroed, so the five received bytes are followed by a terminator for the string
    // comparison.
    char buffer[16] = {};
    EXPECT_EQ(receiver.RecvDatagram(buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "dgram");
}

}  // namespace
