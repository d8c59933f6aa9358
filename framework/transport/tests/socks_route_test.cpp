/*
 * Checks the table of SOCKS routes and the SOCKS 4 exchange that a TCP connect makes when its
 * target lies in a routed network. Local servers play the proxy: they take the request, send a
 * chosen reply and echo after a grant, so no real 10.x.x.x host is needed. The routes and their
 * time-out are shared by the whole process, so each test takes back what it added before the next
 * one runs.
 */
#include "framework/transport/socks_route.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/tcp_test_server.h"

using QXLibrary::AddSocksRoute;
using QXLibrary::FindSocksRoute;
using QXLibrary::RemoveSocksRoute;
using QXLibrary::TCPSOCKET;
using tcp_test::ReadExactly;
using tcp_test::TestServer;

namespace {

// A SOCKS 4 proxy stand-in: records the request, answers with the reply the
// test chose and, when granted, echoes as the target would.
struct FakeProxy {
    // Guards request and reply, which the server thread and the test thread both use.
    std::mutex lock;
    std::string request;
    // The length is given because the reply contains zero bytes, at which a plain C string would
    // end. The second byte, 0x5A, means granted.
    std::string reply = std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
    // Declared last so that its thread starts after the other members exist, and is joined before
    // they are destroyed.
    TestServer server{[this](TCPSOCKET& connection) {
        // The request has eight fixed bytes and then a user id of any length ended by a zero byte,
        // so the rest is read byte by byte.
        std::string got = ReadExactly(connection, 8);
        char byte = 1;
        while (connection.Recv(&byte, 1) == 1) {
            got += byte;
            if (byte == 0) break;
        }
        std::string answer;
        {
            // The request is stored before the reply goes out, so a client whose connect has
            // finished finds it complete.
            std::lock_guard<std::mutex> hold(lock);
            request = got;
            answer = reply;
        }
        connection.Send(answer.data(), answer.size());
        // After a refusal or a cut reply the handler returns instead, which closes the connection.
        if (answer.size() == 8 && answer[1] == 0x5A) tcp_test::Echo(connection);
    }};
    std::string Port() const { return std::to_string(server.Port()); }
    std::string Request() {
        std::lock_guard<std::mutex> hold(lock);
        return request;
    }
};

TEST(SocksRoutes, WithoutARouteNoSocksBytesAreSent) {
    std::string first;
    TestServer target([&](TCPSOCKET& c) { first = ReadExactly(c, 5); });
    EXPECT_EQ(FindSocksRoute(0x7F000001), nullptr);
    TCPSOCKET socket;
    ASSERT_TRUE(socket.Open(target.Address().c_str()));
    ASSERT_EQ(socket.Send("plain", 5), 5);
    // Served() rises after the handler has returned, so the wait below ensures that first has been
    // written before it is compared.
    socket.Close();
    while (target.Served() == 0) std::this_thread::yield();
    EXPECT_EQ(first, "plain");
}

TEST(SocksRoutes, AConnectIntoARoutedNetworkGoesThroughTheProxy) {
    FakeProxy proxy;
    ASSERT_TRUE(AddSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", "kelix"));
    TCPSOCKET socket;
    ASSERT_TRUE(socket.Open("10.1.2.3/8021"));
    // Version 4, command 1 (connect), port 8021 as 0x1F 0x55, the four address bytes, then the
    // user id and its zero: 8 + 5 + 1 = 14 bytes.
    EXPECT_EQ(proxy.Request(), std::string("\x04\x01\x1F\x55\x0A\x01\x02\x03kelix\x00", 14));
    // The socket reports the real peer, and talks to it.
    STRINGBUFFER peer;
    ASSERT_TRUE(socket.GetPeerAddressText(&peer));
    EXPECT_EQ(peer.ToString(), "10.1.2.3/8021");
    ASSERT_EQ(socket.Send("through", 7), 7);
    EXPECT_EQ(ReadExactly(socket, 7), "through");
    socket.Close();
    EXPECT_TRUE(
        RemoveSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", "kelix"));
    EXPECT_FALSE(
        RemoveSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", "kelix"));
}

TEST(SocksRoutes, ARefusedRequestFailsTheConnectAndClosesTheSocket) {
    FakeProxy proxy;
    proxy.reply = std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8);
    ASSERT_TRUE(AddSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", nullptr));
    TCPSOCKET socket;
    EXPECT_FALSE(socket.Open("10.9.9.9/80"));
    EXPECT_FALSE(socket.IsOpen());
    // The empty user id is a lone zero byte.
    EXPECT_EQ(proxy.Request(), std::string("\x04\x01\x00\x50\x0A\x09\x09\x09\x00", 9));
    // The route was added with a null user id and is found with an empty one, so the two count as
    // equal.
    EXPECT_TRUE(RemoveSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", ""));
}

TEST(SocksRoutes, AShortReplyFailsTheConnect) {
    FakeProxy proxy;
    // These three bytes begin like a grant, but the proxy then closes, so the eight bytes of a
    // full reply never arrive.
    proxy.reply = std::string("\x00\x5A\x00", 3);
    ASSERT_TRUE(AddSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", ""));
    TCPSOCKET socket;
    EXPECT_FALSE(socket.Open("10.1.1.1/80"));
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_TRUE(RemoveSocksRoute("127.0.0.1", proxy.Port().c_str(), "10.0.0.0", "255.0.0.0", ""));
}

// The reply may come in pieces, but all of it within the route's time-out: a
// proxy that sends part of it and then nothing fails the connect in time.
TEST(SocksRoutes, TheReplyIsReadWithinTheRoutesTimeOutHoweverSplit) {
    const std::string granted("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
    auto proxy = [&](bool finish) {
        return [&granted, finish](TCPSOCKET& connection) {
            ReadExactly(connection, 9);  // request and an empty user id
            // The full reply takes about 8 x 20 = 160 ms and arrives one byte at a time; the other
            // case stops after three bytes.
            for (std::size_t i = 0; i < (finish ? granted.size() : 3); ++i) {
                connection.Send(granted.data() + i, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (finish) {
                tcp_test::Echo(connection);
            } else {
                char byte;
                // Keeping the connection open makes the client fail by its time-out and not by the
                // end of the stream.
                connection.Recv(&byte, 1);  // silent until the client goes
            }
        };
    };
    QXLibrary::SetSocksRouteTimeout(1000);
    for (bool finish : {true, false}) {
        TestServer server(proxy(finish));
        const std::string port = std::to_string(server.Port());
        ASSERT_TRUE(AddSocksRoute("127.0.0.1", port.c_str(), "10.0.0.0", "255.0.0.0", ""));
        TCPSOCKET socket;
        EXPECT_EQ(socket.Open("10.1.2.3/80"), finish);
        if (finish) {
            EXPECT_EQ(socket.Send("ping", 4), 4);
            EXPECT_EQ(ReadExactly(socket, 4), "ping");
            socket.Close();
        }
        EXPECT_TRUE(RemoveSocksRoute("127.0.0.1", port.c_str(), "10.0.0.0", "255.0.0.0", ""));
    }
    // The time-out belongs to no single route, so the test's value of 1000 must not stay in force
    // for later tests.
    QXLibrary::SetSocksRouteTimeout(0);
}

TEST(SocksRoutes, DefaultsMatchingAndRemoval) {
    // A missing proxy host, an empty network and a host that does not resolve are each refused.
    EXPECT_FALSE(AddSocksRoute(nullptr, "1080", "10.0.0.0", "255.0.0.0", ""));
    EXPECT_FALSE(AddSocksRoute("127.0.0.1", "1080", "", "255.0.0.0", ""));
    EXPECT_FALSE(AddSocksRoute("no-such-host.invalid", "1080", "10.0.0.0", "", ""));
    EXPECT_FALSE(RemoveSocksRoute("127.0.0.1", "", "10.0.0.0", "", ""));  // nothing yet
    // Port 1080 and mask 255.255.255.255 by default: only the exact network.
    ASSERT_TRUE(AddSocksRoute("127.0.0.1", "", "10.0.0.5", "", ""));
    ASSERT_TRUE(AddSocksRoute("127.0.0.2", "9050", "192.168.0.0", "255.255.0.0", "u"));
    ASSERT_TRUE(AddSocksRoute("127.0.0.3", "9051", "192.168.1.0", "255.255.255.0", "u"));
    // The returned route carries a reference that the caller must give back with Release.
    // 0x0A000005 is 10.0.0.5.
    QXLibrary::SOCKSSERVER* route = FindSocksRoute(0x0A000005);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->proxy.Port(), 1080);
    EXPECT_EQ(route->mask.Address(), 0xFFFFFFFFu);
    // A route taken by a connect stays alive after its removal.
    EXPECT_TRUE(RemoveSocksRoute("127.0.0.1", "1080", "10.0.0.5", "255.255.255.255", nullptr));
    EXPECT_EQ(route->proxy.Address(), 0x7F000001u);
    route->Release();
    EXPECT_EQ(FindSocksRoute(0x0A000006), nullptr);
    // The first matching route in the order added answers.
    route = FindSocksRoute(0xC0A80102);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->proxy.Port(), 9050);
    route->Release();
    // The user id is part of what identifies a route, so another id removes nothing.
    EXPECT_FALSE(RemoveSocksRoute("127.0.0.2", "9050", "192.168.0.0", "255.255.0.0", "other"));
    EXPECT_TRUE(RemoveSocksRoute("127.0.0.2", "9050", "192.168.0.0", "255.255.0.0", "u"));
    // With the wider route gone, the same address now falls to the second one.
    route = FindSocksRoute(0xC0A80102);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->proxy.Port(), 9051);
    route->Release();
    EXPECT_TRUE(RemoveSocksRoute("127.0.0.3", "9051", "192.168.1.0", "255.255.255.0", "u"));
}

}  // namespace
