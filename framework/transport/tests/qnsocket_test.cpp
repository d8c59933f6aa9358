/*
 * Checks how a protocol name becomes a socket: from a built-in factory, or from a library that the
 * registry names by absolute path. Tests that touch the registry first set up a PrivateRegistry,
 * write the library's path under the protocol's name and then call create, which adds the
 * library's factories to a chain shared by the whole process. Libraries stay loaded and the chain
 * persists between tests, so some checks depend on what ran earlier. The error texts, the Winsock
 * error mapping and clean-up are covered as well.
 */
#include "framework/transport/qnsocket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/transport/qnsocket_ip.h"
#include "framework/transport/tests/qnsocket_test_support.h"
#include "platform/os/module_loader.h"
#include "platform/os/registry.h"

using qnsocket_test::Make;
using qnsocket_test::PrivateRegistry;
using qnsocket_test::SocketPtr;

namespace {

// Needs a live PrivateRegistry, so that the value lands in the test's own folder. A failed ASSERT
// leaves only this helper; the calling test goes on.
void NameInRegistry(const char* protocol, const std::string& library) {
    platform::RegistryKey key;
    ASSERT_EQ(
        key.Create(platform::RegistryHive::LocalMachine, "SOFTWARE\\Veltrane Systems\\QNSocket"),
        0);
    ASSERT_EQ(key.SetString(protocol, library), 0);
}

TEST(QNSocketErrors, EveryCodeHasItsText) {
    EXPECT_STREQ(QNSocket::errortext(0), "Success (no error)");
    EXPECT_STREQ(QNSocket::errortext(2), "Bad protocol");
    EXPECT_STREQ(QNSocket::errortext(11), "Connect or receive timed out");
    EXPECT_STREQ(QNSocket::errortext(14), "Malloc (or new) failed");
    EXPECT_STREQ(QNSocket::errortext(20), "Connection refused");
    EXPECT_STREQ(QNSocket::errortext(22), "Connection reset");
    for (int code : {23, 100, -1}) EXPECT_STREQ(QNSocket::errortext(code), "Unknown error code!");
}

TEST(QNSocketErrors, WinsockErrorsMapToTransportCodes) {
    // Pairs a Winsock number with the transport's code: 10061, connection refused, gives 20. The
    // last two, 10049 and 11001, share code 1.
    const struct {
        int winsock;
        int code;
    } table[] = {{0, 0},      {10004, 18}, {10035, 12}, {10038, 7},  {10040, 13},
                 {10048, 16}, {10050, 19}, {10053, 21}, {10054, 22}, {10057, 8},
                 {10060, 11}, {10061, 20}, {10049, 1},  {11001, 1}};
    for (const auto& row : table)
        EXPECT_EQ(QNWinSocket::MapError(row.winsock), row.code) << row.winsock;
}

TEST(QNSocketFactories, VersionsInTheFirstMajorFromMinorTwoAreAccepted) {
    // The high 16 bits are the major version and the low 16 the minor: 0x10001 is 1.1, 0x20002 is
    // 2.2, and 0xFFFF has major 0.
    EXPECT_FALSE(QNSocketFactory::VersionAccepted(0x10001));
    EXPECT_FALSE(QNSocketFactory::VersionAccepted(0x20002));
    EXPECT_FALSE(QNSocketFactory::VersionAccepted(0xFFFF));
    EXPECT_TRUE(QNSocketFactory::VersionAccepted(0x10002));
    EXPECT_TRUE(QNSocketFactory::VersionAccepted(0x1FFFF));
}

TEST(QNSocketFactories, BuiltInNamesNeedNoLibrary) {
    PrivateRegistry registry;
    for (const char* name : {"tcp", "tcpip", "tcp-ip"}) {
        SocketPtr socket = Make(name);
        ASSERT_NE(socket, nullptr);
        int kind = 0;
        // Starts at a value other than the expected 0, so the check proves that the call wrote it.
        int size = -1;
        EXPECT_STREQ(socket->getprotocol(&kind, &size), "tcp-ip");
        EXPECT_EQ(kind, 6);
        EXPECT_EQ(size, 0);
    }
    for (const char* name : {"udp", "udpip", "udp-ip"}) {
        SocketPtr socket = Make(name);
        ASSERT_NE(socket, nullptr);
        int kind = 0;
        int size = 0;
        EXPECT_STREQ(socket->getprotocol(&kind, &size), "udp-ip");
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(size, 4500);
    }
    EXPECT_GT(QNSocketTransport::SocketUsers(), 0);
    EXPECT_FALSE(platform::ModuleIsLoaded(QNSOCKET_BESIDE_PROGRAM_MODULE));
}

TEST(QNSocketFactories, ANameInAnotherCaseFindsNothingAndLoadsNothingBesideTheProgram) {
    PrivateRegistry registry;
    int error = 0;
    // Names are compared with their case: "tcp-ip" is built in, "TCP-IP" is unknown.
    EXPECT_EQ(QNSocket::create("TCP-IP", &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    EXPECT_EQ(QNSocket::create("no-such-protocol", &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    EXPECT_EQ(QNSocket::create(nullptr, &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    // A library with the system's name lies beside this program; it answers
    // "TCP-IP" but must never be loaded unasked.
    EXPECT_FALSE(platform::ModuleIsLoaded(QNSOCKET_BESIDE_PROGRAM_MODULE));
}

TEST(QNSocketFactories, ALibraryNamedByAbsolutePathAddsItsFactories) {
    PrivateRegistry registry;
    NameInRegistry("probe-good", QNSOCKET_PROTOCOL_MODULE);
    SocketPtr socket = Make("probe-good");
    ASSERT_NE(socket, nullptr);
    EXPECT_STREQ(socket->getprotocol(nullptr, nullptr), "probe");
    EXPECT_TRUE(platform::ModuleIsLoaded(QNSOCKET_PROTOCOL_MODULE));
    // Its other factories are on the chain now, with their versions judged.
    EXPECT_NE(Make("probe-other"), nullptr);
    // 0x1FFFF is the highest version in the first major and still passes.
    EXPECT_NE(Make("probe-top"), nullptr);
    int error = 0;
    // The name is found but its factory is version 1.1, so the code is "bad version" and not "bad
    // protocol".
    EXPECT_EQ(QNSocket::create("probe-old", &error), nullptr);
    EXPECT_EQ(error, kQnBadVersion);
    EXPECT_EQ(QNSocket::create("probe-new", &error), nullptr);
    EXPECT_EQ(error, kQnBadVersion);
    // A second name for the same library registers nothing twice: the chain
    // stays a list and an unknown name still ends in "bad protocol".
    NameInRegistry("probe-missing", QNSOCKET_PROTOCOL_MODULE);
    EXPECT_EQ(QNSocket::create("probe-missing", &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    EXPECT_NE(Make("tcp"), nullptr);

    // Clean-up reaches every factory: one that throws is reported and the
    // ones after it are still unloaded.
    platform::ModuleHandle library = platform::LoadModule(QNSOCKET_PROTOCOL_MODULE);
    ASSERT_NE(library, nullptr);
    auto unloadCount =
        reinterpret_cast<int (*)()>(platform::ModuleSymbol(library, "ProbeUnloadCount"));
    ASSERT_NE(unloadCount, nullptr);
    // The counter lives as long as the library and may already hold earlier unloads, so only the
    // difference counts.
    const int before = unloadCount();
    ::testing::internal::CaptureStderr();
    QNSocket::cleanup();
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(unloadCount() - before, 4);  // good, the thrower, then the two after it
    EXPECT_NE(reported.find("QNSocket::cleanup - caught exception\n"), std::string::npos);
    EXPECT_FALSE(QNSocketTransport::SocketsStarted());  // the built-in ones gave theirs back
    // Returns only the reference taken above; the library remains loaded after it.
    platform::FreeModule(library);
    EXPECT_TRUE(platform::ModuleIsLoaded(QNSOCKET_PROTOCOL_MODULE));  // never unloaded
}

TEST(QNSocketFactories, ARelativeOrOverlongLibraryNameLoadsNothing) {
    // A library stays in the process once loaded, which would make the final check fail for
    // reasons outside this test.
    if (platform::ModuleIsLoaded(QNSOCKET_PROTOCOL_MODULE))
        GTEST_SKIP() << "an earlier test in this process loaded the library";
    PrivateRegistry registry;
    NameInRegistry("probe-good", "qnsocket-protocols/qnsocket_test_protocol.so");
    int error = 0;
    EXPECT_EQ(QNSocket::create("probe-good", &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    // 260 bytes with no terminator.
    platform::RegistryKey key;
    ASSERT_EQ(
        key.Open(platform::RegistryHive::LocalMachine, "SOFTWARE\\Veltrane Systems\\QNSocket"), 0);
    std::string padded = QNSOCKET_PROTOCOL_MODULE;
    // Leading slashes do not change where an absolute path points, so only the length and the
    // missing terminator can cause the refusal. The path must be at most 260 characters, or the
    // subtraction wraps.
    padded.insert(0, 260 - padded.size(), '/');
    ASSERT_EQ(padded.size(), 260u);
    ASSERT_EQ(key.SetValue("probe-good", platform::kRegString, padded.data(), 260), 0);
    EXPECT_EQ(QNSocket::create("probe-good", &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    // Not a string value.
    ASSERT_EQ(key.SetValue("probe-good", platform::kRegBinary, QNSOCKET_PROTOCOL_MODULE,
                           sizeof(QNSOCKET_PROTOCOL_MODULE)),
              0);
    EXPECT_EQ(QNSocket::create("probe-good", &error), nullptr);
    EXPECT_EQ(error, kQnBadProtocol);
    EXPECT_FALSE(platform::ModuleIsLoaded(QNSOCKET_PROTOCOL_MODULE));
}

TEST(QNSocketFactories, CleanupGivesTheSocketServiceBack) {
    PrivateRegistry registry;
    SocketPtr before = Make("tcp");
    ASSERT_TRUE(QNSocketTransport::SocketsStarted());
    QNSocket::cleanup();
    EXPECT_FALSE(QNSocketTransport::SocketsStarted());
    // A socket made before the clean-up still exists but can no longer open.
    EXPECT_EQ(before->open(nullptr, nullptr), kQnUnavailable);
    // The next create starts the service again.
    SocketPtr after = Make("tcp");
    EXPECT_EQ(after->open("127.0.0.1/?", nullptr), kQnOk);
    after->close();
}

}  // namespace
