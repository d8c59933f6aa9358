/*
 * Checks what the media-server sockets do without any server: URL parsing, creation by object id,
 * the answers of a socket that isn't open, and the test for good status words. The URL cases form
 * a table that feeds one parameterised test. The remaining tests make sockets directly or through
 * CreateQxServerSocket and expect failures that need no connection. Together they fix the rules
 * that the sessions with a server build on.
 */
#include "framework/transport/qxserver_sockets.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/socket_wrapper.h"

namespace {

using namespace QXLibrary;

// One row of the URL table. When ok is false the test stops after the result of Parse, so the
// fields that follow are mere fillers.
struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    const char* port;
    const char* path;
    const char* format;
    bool force;
};

// GoogleTest finds this function by the type of its argument and prints the URL for a failing row;
// without it the message would show the raw bytes of the struct.
void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.url;
}

class QxServerUrlTable : public ::testing::TestWithParam<UrlCase> {};

// Parses through the base class and opens nothing, so the hosts in the table needn't exist.
TEST_P(QxServerUrlTable, ParsesHostPortPathAndOptions) {
    QXSERVERSOCKET_SEND socket;
    const UrlCase& k = GetParam();
    ASSERT_EQ(socket.URLBASE::Parse(k.url), k.ok);
    if (!k.ok) return;
    // Percent codes in host and port are decoded: "s%72v" gives "srv", and "7%3000" is 7, then %30
    // for a 0, then 00, hence "7000".
    EXPECT_STREQ(socket.Host(), k.host);
    EXPECT_STREQ(socket.Port(), k.port);
    // A backslash may end the host as a slash does, and backslashes within the path are kept as
    // they are.
    EXPECT_STREQ(socket.GetPath(), k.path);
    // mediatype and streamformat fill the same field and the later one wins. The value isn't
    // decoded: "X%41" stays as written, unlike a path.
    EXPECT_STREQ(socket.StreamFormat(), k.format);
    // The last forceoverwrite counts, so true followed by no gives false. Values are matched by
    // case: "yes" is accepted, while "YES" and "1" fail the whole URL.
    EXPECT_EQ(socket.IsForceOverwrite(), k.force);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, QxServerUrlTable,
    ::testing::Values(
        UrlCase{"qndci://srv/dir/clip.mxf", true, "srv", "", "dir/clip.mxf", "", false},
        UrlCase{"qndci://srv:7000/dir/clip.mxf", true, "srv", "7000", "dir/clip.mxf", "", false},
        UrlCase{"qndci://s%72v:7%3000/a%20b/c.mxf", true, "srv", "7000", "a b/c.mxf", "", false},
        UrlCase{"qndci://srv\\dir\\clip.mxf", true, "srv", "", "dir\\clip.mxf", "", false},
        UrlCase{"qndci://srv/a/b.mxf?mediatype=MXF+AVC+AAC", true, "srv", "", "a/b.mxf",
                "MXF+AVC+AAC", false},
        UrlCase{"qndci://srv/a?streamformat=X&mediatype=Y", true, "srv", "", "a", "Y", false},
        UrlCase{"qndci://srv/a?mediatype=Y&streamformat=X%41", true, "srv", "", "a", "X%41", false},
        UrlCase{"qndci://srv/a?forceoverwrite=yes", true, "srv", "", "a", "", true},
        UrlCase{"qndci://srv/a?forceoverwrite=true&forceoverwrite=no", true, "srv", "", "a", "",
                false},
        UrlCase{"qndci://srv/a?forceoverwrite=false", true, "srv", "", "a", "", false},
        UrlCase{"qndci://srv/a?forceoverwrite=1", false, "", "", "", "", false},
        UrlCase{"qndci://srv/a?forceoverwrite=YES", false, "", "", "", "", false},
        UrlCase{"qndci://srv/a?colour=red", false, "", "", "", "", false},
        UrlCase{"qndci://srv/a?mediatype", false, "", "", "", "", false},
        UrlCase{"qndci://srv/a?", false, "", "", "", "", false},
        UrlCase{"qndci://srv", false, "", "", "", "", false},
        UrlCase{"qndci://s%zzv/a", false, "", "", "", "", false},
        UrlCase{"qndci://srv:7%0/a", false, "", "", "", "", false},
        UrlCase{"file://srv/a", false, "", "", "", "", false}));

// Ids 66 and 67 make receivers, 68 to 70 senders. Each object is also tried before any Open, where
// every transfer, Close and Seek must give the failure code of its own kind.
TEST(QxServerSocketTest, ObjectIdsGiveTheirDirections) {
    struct {
        std::uint32_t id;
        bool receiver;
    } cases[] = {{66, true}, {67, true}, {68, false}, {69, false}, {70, false}};
    for (const auto& k : cases) {
        void* object = nullptr;
        ASSERT_TRUE(CreateQxServerSocket(k.id, &object)) << k.id;
        auto* socket = static_cast<IKelixSocket*>(object);
        socket->AddRef();
        EXPECT_EQ(socket->Query(kSocketQueryReceiver), k.receiver) << k.id;
        EXPECT_EQ(socket->Query(kSocketQuerySender), !k.receiver) << k.id;
        EXPECT_TRUE(socket->Query(kSocketQueryQxServer));
        EXPECT_FALSE(socket->Query(kSocketQueryForceOverwrite));
        EXPECT_FALSE(socket->Query(kSocketQueryFile));
        EXPECT_FALSE(socket->Query(kSocketQueryOpen));
        std::uint64_t n = 9;
        char buffer[8];
        EXPECT_EQ(socket->Recv(buffer, sizeof buffer, &n), KelixResult::kSocketRecvFailed);
        EXPECT_EQ(socket->Send("x", 1, &n), KelixResult::kSocketSendFailed);
        EXPECT_EQ(socket->Close(), KelixResult::kSocketCloseFailed);
        EXPECT_EQ(socket->Seek(0), KelixResult::kSocketSeekFailed);
        socket->Release();
    }
    void* object = nullptr;
    // 65 and 71 lie just outside the range of ids. A refused call leaves the pointer null, as the
    // last check shows.
    EXPECT_FALSE(CreateQxServerSocket(65, &object));
    EXPECT_FALSE(CreateQxServerSocket(71, &object));
    EXPECT_FALSE(CreateQxServerSocket(66, nullptr));
    EXPECT_EQ(object, nullptr);
}

TEST(QxServerSocketTest, AClosedSocketRefusesEverything) {
    QXSERVERSOCKET_RECV receiver;
    QXSERVERSOCKET_SEND sender;
    char buffer[4];
    EXPECT_FALSE(receiver.IsOpen());
    EXPECT_EQ(receiver.Recv(buffer, 4), -1);
    EXPECT_EQ(receiver.Send(buffer, 4), -1);
    EXPECT_EQ(sender.Send(buffer, 4), -1);
    EXPECT_EQ(sender.Recv(buffer, 4), -1);
    EXPECT_FALSE(receiver.Close());
    EXPECT_FALSE(sender.Close());
    // -1 stands for no object, and the status is 0 as long as no reply has been received.
    EXPECT_EQ(sender.ServicepointId(), -1);
    EXPECT_EQ(sender.DatapointId(), -1);
    EXPECT_EQ(sender.LastStatus(), 0u);
}

TEST(QxServerSocketTest, UrlsThatCannotBeOpenedFailBeforeAnyConnection) {
    // Nothing listens on port 1; these fail before trying it.
    for (const char* url :
         {"qndci://127.0.0.1:1/", "qndci://127.0.0.1:1/dir/", "qndci://127.0.0.1:1/dir\\",
          "qndci://127.0.0.1:1", "qndci://127.0.0.1:1/a?x=y"}) {
        QXSERVERSOCKET_SEND socket;
        EXPECT_FALSE(socket.Open(url)) << url;
        EXPECT_FALSE(socket.IsOpen());
    }
    // An address over 255 characters.
    QXSERVERSOCKET_SEND socket;
    // The host's 250 characters and the 6 of ":12345" make 256, one over the limit; the host alone
    // would still fit.
    EXPECT_FALSE(socket.Open(("qndci://" + std::string(250, 'h') + ":12345/a").c_str()));
}

// Only the low ten bits count: 0x400 + 5 leaves 5 and is good, while -1 leaves 1023 and is bad.
// 120 is bad here even though the start command accepts it, so that allowance must be made outside
// this check.
TEST(QxServerSocketTest, StatusWordsAreGoodUpTo63InTheLowTenBits) {
    EXPECT_TRUE(QXSERVERSOCKET::IsGoodStatus(0));
    EXPECT_TRUE(QXSERVERSOCKET::IsGoodStatus(63));
    EXPECT_FALSE(QXSERVERSOCKET::IsGoodStatus(64));
    EXPECT_FALSE(QXSERVERSOCKET::IsGoodStatus(120));
    EXPECT_TRUE(QXSERVERSOCKET::IsGoodStatus(0x400 + 5));
    EXPECT_FALSE(QXSERVERSOCKET::IsGoodStatus(-1));
}

}  // namespace
