/*
 * Drives the IPv4 TCP and UDP sockets over real loopback traffic, after checking the address
 * parser and writer on their own. TcpListener opens on a port the system picks and keeps its
 * address text; TcpPair connects a client to that text and accepts the other end, so most TCP
 * tests start from a live connection. Calls go through the QNSocket interface and are judged by
 * their transport codes, and a cast reaches the concrete class where a test needs the handle or
 * the last sender. The last tests check the open and close states and the receive buffer rule.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/transport/qnsocket_ip.h"
#include "framework/transport/tests/qnsocket_test_support.h"
#include "platform/os/net_socket.h"

using qnsocket_test::LocalOf;
using qnsocket_test::Make;
using qnsocket_test::SocketPtr;

namespace {

std::uint16_t PortOf(const std::string& address) {
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.find('/') + 1)));
}

// A listening TCP transport on a free loopback port.
struct TcpListener {
    SocketPtr socket = Make("tcp");
    std::string address;
    // Uses EXPECT because the ASSERT macros return from the function and cannot stand in a
    // constructor; after a failure the construction goes on.
    TcpListener() {
        // No remote address makes the stream socket listen on its local one. The "?" port leaves
        // the choice to the system, so the number must be read back before a client can connect.
        EXPECT_EQ(socket->open("127.0.0.1/?", nullptr), kQnOk);
        address = LocalOf(*socket);
    }
};

// A connected pair through a listener.
struct TcpPair {
    // Declared first, so it is built before the client connects to its address and destroyed after
    // both ends.
    TcpListener listener;
    SocketPtr client = Make("tcp");
    SocketPtr server;
    TcpPair() {
        // The system completes the connection in the listener's queue, so this returns before
        // accept is called and one thread can play both ends.
        EXPECT_EQ(client->open(nullptr, listener.address.c_str()), kQnOk);
        QNSocket* accepted = nullptr;
        EXPECT_EQ(listener.socket->accept(1, &accepted), kQnOk);
        // The pair owns the accepted socket from here. After a failed accept the pointer is null,
        // so tests should check server before using it.
        server.reset(accepted);
    }
};

TEST(QNSocketAddresses, TextsAreCheckedBeforeAnyUse) {
    QNADDRESSTEXT parsed;
    EXPECT_EQ(QNWinSocket::ParseAddress("10.1.2.3/80", false, &parsed), kQnOk);
    // The first octet goes into the high byte: 10, 1, 2, 3 become 0A, 01, 02, 03.
    EXPECT_EQ(parsed.address, 0x0A010203u);
    EXPECT_EQ(parsed.lowPort, 80);
    EXPECT_EQ(QNWinSocket::ParseAddress("?/?", false, &parsed), kQnOk);
    EXPECT_EQ(parsed.address, 0u);
    EXPECT_FALSE(parsed.portGiven);
    EXPECT_EQ(QNWinSocket::ParseAddress("localhost", false, &parsed), kQnOk);
    // Compares only the first octet, so a machine that maps localhost to another 127.x.x.x address
    // passes too.
    EXPECT_EQ(parsed.address >> 24, 127u);
    EXPECT_EQ(QNWinSocket::ParseAddress("10.0.0.1/", false, &parsed), kQnOk);
    EXPECT_FALSE(parsed.portGiven);
    EXPECT_EQ(QNWinSocket::ParseAddress(nullptr, false, &parsed), kQnOk);  // "?/?"
    // The third argument allows a port range. The ends may come in either order and are stored
    // sorted, here 5000 and 5002.
    EXPECT_EQ(QNWinSocket::ParseAddress("?/5002-5000", true, &parsed), kQnOk);
    EXPECT_EQ(parsed.lowPort, 5000);
    EXPECT_EQ(parsed.highPort, 5002);
    // Each text breaks one rule: trailing letters, a port above 65535, a sign, an empty host, an
    // unresolvable name, a range where none is allowed, a space before the digits.
    const char* bad[] = {"srv/80x",     "10.0.0.1/65536",         "10.0.0.1/-1",
                         "/80",         "no-such-host.invalid/1", "10.0.0.1/5000-5002",
                         "10.0.0.1/ 80"};
    for (const char* text : bad)
        EXPECT_EQ(QNWinSocket::ParseAddress(text, false, &parsed), kQnBadAddress) << text;
    // Port 0 is refused as the low end of a range, even though ranges are allowed in this call.
    EXPECT_EQ(QNWinSocket::ParseAddress("?/0-5", true, &parsed), kQnBadAddress);
    EXPECT_EQ(QNWinSocket::ParseAddress((std::string(1024, 'h') + "/1").c_str(), false, &parsed),
              kQnBadAddress);
}

TEST(QNSocketAddresses, AnAddressThatDoesNotFitIsCut) {
    QNADDRESS address;
    address.address = 0xC0A864C8;  // 192.168.100.200
    address.port = 1234;
    // Eight bytes hold seven characters and the terminator, which is exactly "192.168". The 'x'
    // filling makes a missing terminator show up in the comparison.
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(QNWinSocket::WriteAddress(address, buffer, sizeof(buffer)), kQnBufferTooSmall);
    EXPECT_STREQ(buffer, "192.168");
    char room[32];
    EXPECT_EQ(QNWinSocket::WriteAddress(address, room, sizeof(room)), kQnOk);
    EXPECT_STREQ(room, "192.168.100.200/1234");
}

TEST(QNTCPSocket, OpenRefusesMulticastAndBadTexts) {
    SocketPtr socket = Make("tcp");
    EXPECT_EQ(socket->open("239.1.1.1/0", nullptr), kQnNotSupported);
    EXPECT_EQ(socket->open(nullptr, "239.1.1.1/80"), kQnNotSupported);
    EXPECT_EQ(socket->open(nullptr, "srv/80x"), kQnBadAddress);
    // The failed opens must leave the socket closed, so sending and receiving fail. The error
    // pointer may be null; the -1 still tells the caller.
    EXPECT_EQ(socket->send("x", 1, nullptr), -1);
    int error = 0;
    char buffer[4];
    EXPECT_EQ(socket->recv(buffer, sizeof(buffer), &error), -1);
    EXPECT_EQ(error, kQnNotOpen);
    EXPECT_EQ(socket->close(), kQnOk);
}

TEST(QNTCPSocket, ConnectsFromAnEphemeralPortAndMovesBytes) {
    TcpPair pair;
    ASSERT_NE(pair.server, nullptr);
    const std::string clientLocal = LocalOf(*pair.client);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(clientLocal.rfind("127.0.0.1/", 0), 0u);
    EXPECT_NE(PortOf(clientLocal), 0);
    char remote[64];
    ASSERT_EQ(pair.server->getremoteaddress(remote, sizeof(remote)), kQnOk);
    // Each end must report the other's address exactly as the other reports its own.
    EXPECT_EQ(std::string(remote), clientLocal);
    ASSERT_EQ(pair.client->getremoteaddress(remote, sizeof(remote)), kQnOk);
    EXPECT_EQ(std::string(remote), pair.listener.address);

    int error = -1;
    EXPECT_EQ(pair.client->send("hello", 5, &error), 5);
    EXPECT_EQ(error, kQnOk);
    // Zero-filled, so the five received bytes, which carry no terminator, can be compared as a
    // string.
    char buffer[16] = {};
    EXPECT_EQ(pair.server->recv(buffer, sizeof(buffer), &error), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(pair.client->open(nullptr, pair.listener.address.c_str()), kQnAlreadyOpen);
    pair.client->close();
    // 0 means the peer closed in order; a failure would be -1.
    EXPECT_EQ(pair.server->recv(buffer, sizeof(buffer), &error), 0);
}

TEST(QNTCPSocket, ARefusedConnectGivesError20AndLeavesTheSocketClosed) {
    std::string address;
    {
        // The listener lives only in this block. Its destructor frees the port, which leaves an
        // address where nobody listens.
        TcpListener gone;
        address = gone.address;
    }
    SocketPtr socket = Make("tcp");
    EXPECT_EQ(socket->open(nullptr, address.c_str()), kQnRefused);
    char text[64];
    EXPECT_EQ(socket->getlocaladdress(text, sizeof(text)), kQnNotOpen);
    // The same connect with a time limit must still be reported as refused and not as timed out.
    socket->setconnecttimeout(2000);
    EXPECT_EQ(socket->open(nullptr, address.c_str()), kQnRefused);
}

TEST(QNTCPSocket, AConnectThatNobodyAnswersTimesOut) {
    // A listener whose queue is full drops further connection requests.
    platform::net::SocketHandle full = platform::net::OpenIpv4(platform::net::SocketKind::Stream);
    ASSERT_TRUE(platform::net::Bind(full, {0x7F000001, 0}));
    ASSERT_TRUE(platform::net::Listen(full, 0));
    platform::net::Ipv4Endpoint local;
    ASSERT_TRUE(platform::net::LocalEndpoint(full, &local));
    const std::string address = "127.0.0.1/" + std::to_string(local.port);
    // Keeps the earlier sockets open so that their connections go on filling the queue, which
    // nobody accepts from.
    std::vector<SocketPtr> queued;
    int result = kQnOk;
    // Even a backlog of 0 lets some connections through, so it tries until one fails. Eight
    // successes would leave kQnOk in result and fail the check below.
    for (int i = 0; i < 8 && result == kQnOk; ++i) {
        queued.push_back(Make("tcp"));
        queued.back()->setconnecttimeout(200);
        result = queued.back()->open(nullptr, address.c_str());
    }
    EXPECT_EQ(result, kQnTimedOut);
    platform::net::CloseSocket(full);
}

TEST(QNTCPSocket, AReceiveTimeOutGivesError11) {
    TcpPair pair;
    EXPECT_EQ(pair.server->settimeout(200), kQnOk);
    int error = 0;
    char buffer[4];
    EXPECT_EQ(pair.server->recv(buffer, sizeof(buffer), &error), -1);
    EXPECT_EQ(error, kQnTimedOut);
    // The timed-out receive must not harm the connection: with the limit changed, bytes sent
    // afterwards still arrive.
    EXPECT_EQ(pair.server->settimeout(-1), kQnOk);
    pair.client->send("ab", 2, nullptr);
    EXPECT_EQ(pair.server->recv(buffer, sizeof(buffer), &error), 2);
}

TEST(QNTCPSocket, AcceptKindsAndStates) {
    TcpListener listener;
    QNSocket* accepted = nullptr;
    // Mode 0 returns at once when nothing is queued, while mode 1 below waits until the time-out.
    // Neither failure may touch the pointer.
    EXPECT_EQ(listener.socket->accept(0, &accepted), kQnNotConnected);  // nothing pending
    EXPECT_EQ(listener.socket->settimeout(100), kQnOk);
    EXPECT_EQ(listener.socket->accept(1, &accepted), kQnTimedOut);
    EXPECT_EQ(accepted, nullptr);

    SocketPtr client = Make("tcp");
    ASSERT_EQ(client->open(nullptr, listener.address.c_str()), kQnOk);
    EXPECT_EQ(client->accept(1, &accepted), kQnNotListening);
    // Without a place for a new socket the listener becomes the connection.
    ASSERT_EQ(listener.socket->accept(1, nullptr), kQnOk);
    // This client has been queued since its open, so its byte now comes out of the former
    // listener.
    EXPECT_EQ(client->send("z", 1, nullptr), 1);
    char byte = 0;
    EXPECT_EQ(listener.socket->recv(&byte, 1, nullptr), 1);
    EXPECT_EQ(byte, 'z');
}

TEST(QNTCPSocket, CloseFromAnotherThreadWakesABlockedReceive) {
    TcpPair pair;
    // Starts at 1, a value the final check rejects, so the test fails unless the receive really
    // returned 0 or less.
    int result = 1;
    std::thread reader([&] {
        char buffer[8];
        result = pair.server->recv(buffer, sizeof(buffer), nullptr);
    });
    // Whether the receive has begun or not, it must come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closes without destroying, because the reader thread may still be inside a method of this
    // object. The join must come before result is read.
    pair.server->close();
    reader.join();
    EXPECT_LE(result, 0);
}

TEST(QNTCPSocket, DrainReportsHowTheDataEnded) {
    TcpPair pair;
    pair.client->send("pending", 7, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The connection is still open, so draining ends in "would block" whether or not the bytes
    // have arrived yet.
    EXPECT_EQ(pair.server->drain(), kQnWouldBlock);
    // Leaves data ahead of the peer's end, so drain has to read through it before it can report
    // kQnOk.
    pair.client->send("more", 4, nullptr);
    pair.client->close();
    // The peer's end arrives soon; drain until it has.
    int result = kQnWouldBlock;
    for (int i = 0; i < 12000 && result == kQnWouldBlock; ++i) {  // 60 s
        result = pair.server->drain();
        if (result == kQnWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, kQnOk);
    EXPECT_EQ(pair.listener.socket->drain(), kQnNotConnected);
}

TEST(QNTCPSocket, SendingToAResetConnectionFailsWithoutSignal) {
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    // With the default action SIGPIPE would end the whole test process, so a send that raises it
    // cannot go unnoticed. The previous action is put back at the end.
    sigaction(SIGPIPE, &byDefault, &previous);
    TcpPair pair;
    // The Winsock linger structure is two 16-bit fields, on/off and seconds, hence four bytes with
    // the low byte first.
    const unsigned char abortive[4] = {1, 0, 0, 0};  // linger on, 0 seconds
    EXPECT_EQ(pair.server->setoption(platform::net::kWsaLevelSocket,
                                     platform::net::kWsaOptionLinger, abortive, 4),
              kQnOk);
    // A closed handle without lingering resets the connection.
    pair.server.reset();
    std::string block(65536, 'x');
    int error = 0;
    int sent = 0;
    // The first sends may succeed, since the system can take the data before the reset is noticed.
    // Up to 100 blocks of 64 KB are tried.
    for (int i = 0; i < 100 && sent >= 0; ++i)
        sent = pair.client->send(block.data(), static_cast<int>(block.size()), &error);
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(error, kQnReset);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(QNTCPSocket, LocalAnyAddressIsFixedByTheHint) {
    SocketPtr socket = Make("tcp");
    ASSERT_EQ(socket->open("?/?", nullptr), kQnOk);
    char text[64] = "127.0.0.9";
    ASSERT_EQ(socket->getlocaladdress(text, sizeof(text)), kQnOk);
    EXPECT_EQ(std::string(text).rfind("127.0.0.1/", 0), 0u) << text;
    // An open socket without a peer gives kQnBadAddress, while a closed one gives kQnNotOpen.
    EXPECT_EQ(socket->getremoteaddress(text, sizeof(text)), kQnBadAddress);
}

TEST(QNTCPSocket, NamesAndServices) {
    SocketPtr socket = Make("tcp");
    char text[32];
    EXPECT_EQ(socket->resolvehost("10.1.2.3", text, sizeof(text)), kQnOk);
    EXPECT_STREQ(text, "10.1.2.3");
    EXPECT_EQ(socket->resolvehost("localhost", text, sizeof(text)), kQnOk);
    EXPECT_EQ(std::string(text).rfind("127.", 0), 0u);
    EXPECT_EQ(socket->resolvehost("10.1.2.3", text, 8), kQnBufferTooSmall);
    // The .invalid domain is reserved and never resolves, so this holds on any network.
    EXPECT_EQ(socket->resolvehost("no-such-host.invalid", text, sizeof(text)), kQnBadAddress);
    EXPECT_EQ(socket->getservice("ftp", text, sizeof(text)), kQnOk);
    EXPECT_STREQ(text, "21");
    EXPECT_EQ(socket->getservice("ftp", text, 2), kQnBufferTooSmall);
    EXPECT_EQ(socket->getservice("no-such-service", text, sizeof(text)), kQnBadAddress);
}

TEST(QNUDPSocket, DatagramsGoBetweenTwoSockets) {
    SocketPtr receiver = Make("udp");
    ASSERT_EQ(receiver->open("127.0.0.1/?", nullptr), kQnOk);
    const std::string address = LocalOf(*receiver);
    SocketPtr sender = Make("udp");
    ASSERT_EQ(sender->open("127.0.0.1/?", address.c_str()), kQnOk);
    int error = 0;
    EXPECT_EQ(sender->send("datagram", 8, &error), 8);
    char buffer[32] = {};
    // Bounds the wait, so a lost datagram fails the test instead of hanging it.
    EXPECT_EQ(receiver->settimeout(5000), kQnOk);
    EXPECT_EQ(receiver->recv(buffer, sizeof(buffer), &error), 8);
    EXPECT_STREQ(buffer, "datagram");
    // LastSender is not on the QNSocket interface. The cast holds because Make("udp") creates this
    // class.
    auto* udp = static_cast<QNUDPSocket*>(receiver.get());
    EXPECT_EQ(udp->LastSender().port, PortOf(LocalOf(*sender)));
    EXPECT_EQ(LocalOf(*receiver), address);  // the sender did not replace it
    // The receiver was opened without a remote address, and receiving from a sender does not give
    // it one to send to.
    EXPECT_EQ(receiver->send("x", 1, &error), -1);
    EXPECT_EQ(error, kQnNotConnected);
    QNSocket* none = nullptr;
    EXPECT_EQ(receiver->accept(1, &none), kQnNotListening);
}

TEST(QNUDPSocket, APortRangeBindsTheFirstFreePort) {
    SocketPtr taken = Make("udp");
    ASSERT_EQ(taken->open("127.0.0.1/?", nullptr), kQnOk);
    const std::uint16_t low = PortOf(LocalOf(*taken));
    // Keeps low + 2 a valid 16-bit port.
    ASSERT_LT(low, 65533);
    SocketPtr ranged = Make("udp");
    const std::string range =
        "127.0.0.1/" + std::to_string(low + 2) + "-" + std::to_string(low);  // either order
    // The low port is held by the first socket, so the search has to go past it. With low 40000
    // the range is 40002-40000 and the result must be 40001 or 40002.
    ASSERT_EQ(ranged->open(range.c_str(), nullptr), kQnOk);
    const std::uint16_t got = PortOf(LocalOf(*ranged));
    EXPECT_GT(got, low);
    EXPECT_LE(got, low + 2);
}

TEST(QNWinSocket, ClosedSocketsAnswerNotOpenAndOpenSocketsRefuseASecondOpen) {
    for (const char* protocol : {"tcp", "udp"}) {
        SocketPtr socket = Make(protocol);
        char text[32] = {};
        unsigned long argument = 0;
        const int yes = 1;
        // The initializers run in order while the socket is closed, so all six results are in
        // before the open below.
        struct Case {
            const char* operation;
            int result;
        } closed[] = {
            {"settimeout", socket->settimeout(100)},
            {"ioctl", socket->ioctl(platform::net::kWsaFionread, &argument)},
            {"setoption", socket->setoption(platform::net::kWsaLevelSocket,
                                            platform::net::kWsaOptionKeepAlive, &yes, 4)},
            {"getlocaladdress", socket->getlocaladdress(text, sizeof(text))},
            {"getremoteaddress", socket->getremoteaddress(text, sizeof(text))},
            {"drain", socket->drain()},
        };
        for (const Case& c : closed) {
            // Drain answers for the missing connection, not for the missing open, so its code
            // differs from the others.
            const int expected =
                std::strcmp(c.operation, "drain") == 0 ? kQnNotConnected : kQnNotOpen;
            EXPECT_EQ(c.result, expected) << protocol << " " << c.operation;
        }
        // The connect time-out belongs to the next open, so it is taken while closed.
        EXPECT_EQ(socket->setconnecttimeout(500), kQnOk) << protocol;
        ASSERT_EQ(socket->open("127.0.0.1/?", nullptr), kQnOk) << protocol;
        EXPECT_EQ(socket->open("127.0.0.1/?", nullptr), kQnAlreadyOpen) << protocol;
        EXPECT_EQ(socket->close(), kQnOk);
        EXPECT_EQ(socket->close(), kQnOk);  // closing a closed socket is harmless
        EXPECT_EQ(socket->open("127.0.0.1/?", nullptr), kQnOk) << protocol;  // and it opens again
    }
}

TEST(QNWinSocket, ReceiveBufferTakesTheSizeOnlyForANegativeMode) {
    SocketPtr socket = Make("udp");
    ASSERT_EQ(socket->open("127.0.0.1/?", nullptr), kQnOk);
    auto* winSocket = static_cast<QNWinSocket*>(socket.get());
    struct Case {
        // A negative mode uses the size given; otherwise it is ignored and 65535 is set. So 8192
        // with mode 0 gives 65535, and 131072 with mode -5 stays 131072.
        int size, mode, expected;
    } cases[] = {{8192, -1, 8192}, {8192, 0, 65535}, {300000, 1, 65535}, {131072, -5, 131072}};
    for (const Case& c : cases) {
        ASSERT_EQ(socket->setrecvbuffer(c.size, c.mode), kQnOk);
        // Linux doubles the value asked for to leave room for its book-keeping.
        EXPECT_EQ(platform::net::ReceiveBufferSize(winSocket->Handle()), 2 * c.expected)
            << c.size << " " << c.mode;
    }
}

}  // namespace
