// Why a media-server socket failed, as the user is told: a refused
// servicepoint, datapoint, start or close with the server's own text, nothing
// listening, a host that does not resolve, a data connection the server
// closed, a data port that does not greet, a control connection that closes
// or stays silent, an address the socket cannot reach, a wait setting that
// names no seconds. Each against the media-server stand-in or a port nobody
// listens on; the waits for a silent server are cut to a second through
// KELIX_QNDCI_TIMEOUT.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/result_codes.h"
#include "framework/transport/qxserver_data_port.h"
#include "framework/transport/qxserver_sockets.h"
#include "framework/transport/qxserver_timeout.h"
#include "framework/transport/socket_failure_text.h"
#include "framework/transport/tcp_socket.h"
#include "framework/transport/tests/unused_port.h"
#include "testing/peers/fake_media_server.h"

namespace {

using namespace QXLibrary;
using qxtest::FakeMediaServer;
using qxtest::FakeOptions;

// A counted sending socket, released at the end of the test.
struct Held {
    Held() {
        void* object = nullptr;
        if (CreateQxServerSocket(kQxServerSendPremiereId, &object)) {
            socket = static_cast<IKelixSocket*>(object);
            socket->AddRef();
        }
    }
    ~Held() {
        if (socket != nullptr) socket->Release();
    }
    IKelixSocket* socket = nullptr;
};

TEST(QxServerFailureText, RefusalsCarryTheServersOwnText) {
    struct Case {
        const char* reply;
        const char* text;
    };
    const Case cases[] = {
        {"create_servicepoint_blip=n \"volume news is full\"",
         "the media server refused the servicepoint: volume news is full"},
        // Bytes the user cannot be shown are replaced.
        {"create_servicepoint_blip=n \"no\\aroom\"",
         "the media server refused the servicepoint: no?room"},
        {"create_servicepoint_blip=y 70 -1 0",
         "the media server refused the servicepoint (status 70)"},
        {"create_datapoint_blip=n \"too many sessions\"",
         "the media server refused the datapoint: too many sessions"},
        {"create_datapoint_blip=y 77 0 0", "the media server refused the datapoint (status 77)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeMediaServer server;
        ASSERT_TRUE(server.Start(FakeOptions().Reply(c.reply))) << server.Error();
        server.MakeFolder("news");
        Held held;
        ASSERT_NE(held.socket, nullptr);
        EXPECT_EQ(held.socket->Open(server.Url("news/clip").c_str()),
                  KelixResult::kSocketOpenFailed);
        EXPECT_EQ(SocketFailureText(held.socket), c.text);
    }
}

TEST(QxServerFailureText, NothingListeningAndAnUnknownHostAreNamed) {
    FakeMediaServer server;  // for the data port setting only
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string port = std::to_string(transporttest::UnusedPort());
    {
        Held held;
        EXPECT_EQ(held.socket->Open(("qndci://127.0.0.1:" + port + "/news/clip").c_str()),
                  KelixResult::kSocketConnectionRefused);
        EXPECT_EQ(SocketFailureText(held.socket),
                  "nothing listens at media server 127.0.0.1:" + port);
    }
    {
        Held held;
        EXPECT_EQ(held.socket->Open("qndci://nonexistent.invalid/news/clip"),
                  KelixResult::kSocketHostNotFound);
        EXPECT_EQ(SocketFailureText(held.socket), "media server nonexistent.invalid");
    }
    // A server that answers again opens without a cause left over.
    Held held;
    server.MakeFolder("news");
    ASSERT_EQ(held.socket->Open(server.Url("news/clip").c_str()), KelixResult::kOk);
    EXPECT_EQ(SocketFailureText(held.socket), "");
    EXPECT_EQ(held.socket->Close(), KelixResult::kOk);
}

TEST(QxServerFailureText, ADataConnectionTheServerClosedIsSaidSo) {
    // The stand-in cannot store into a folder it does not have: it closes the
    // data connection at the first bytes.
    FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    Held held;
    ASSERT_EQ(held.socket->Open(server.Url("missing/clip").c_str()), KelixResult::kOk);
    const std::string block(65536, 'x');
    std::int32_t result = KelixResult::kOk;
    for (int i = 0; i < 1024 && result == KelixResult::kOk; ++i)
        result = held.socket->Send(block.data(), block.size(), nullptr);
    EXPECT_EQ(result, KelixResult::kSocketSendFailed);
    EXPECT_EQ(SocketFailureText(held.socket), "the media server closed the connection");
    held.socket->Close();
}

// Sets an environment variable for a test and puts back what the process had.
class Setting {
public:
    Setting(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~Setting() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Nothing is asked on a control connection after the server fell silent.
bool AskedNothingAfterSilence(const FakeMediaServer& server) {
    bool silent = false;
    for (const std::string& line : server.Log()) {
        if (silent && line.rfind("RX ", 0) == 0) return false;
        silent |= line.rfind("CONTROL-SILENT", 0) == 0;
    }
    return true;
}

TEST(QxServerFailureText, EachWayAnOpenFailsIsNamed) {
    Setting wait(kQxServerTimeoutVariable, "1");
    struct Case {
        const char* what;
        FakeOptions options;
        std::string query;
        std::string text;  // "{data}": the data port's address
    };
    const std::vector<Case> cases = {
        {"refused start", FakeOptions().Reply("start=n \"recorder busy\""), "",
         "the media server refused to start the datapoint: recorder busy"},
        {"start status", FakeOptions().Reply("start=y 121"), "",
         "the media server refused to start the datapoint (status 121)"},
        {"data port silent", FakeOptions().Greeting("silent"), "",
         "the media server's data port {data} did not answer within 1 s"},
        {"data port closes", FakeOptions().Greeting("nonul"), "",
         "the media server's data port {data} closed the connection without a greeting"},
        {"greeting too long", FakeOptions().Greeting("long"), "",
         "the media server's data port {data} sent no greeting (no NUL within 256 bytes)"},
        {"control closed at once", FakeOptions().HangUpAt("connect"), "",
         "the media server closed the control connection before answering the servicepoint "
         "request"},
        {"control closed at the servicepoint", FakeOptions().HangUpAt("create_servicepoint_blip"),
         "",
         "the media server closed the control connection before answering the servicepoint "
         "request"},
        {"control silent at the servicepoint",
         FakeOptions().FallSilentAt("create_servicepoint_blip"), "",
         "no answer to the servicepoint request within 1 s"},
        {"control silent at start", FakeOptions().FallSilentAt("start"), "",
         "no answer to start within 1 s"},
        {"refused delete", FakeOptions().Reply("VFSDelete=n \"read-only volume\""),
         "forceoverwrite=yes", "the media server refused to delete the old file: read-only volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMediaServer server;
        ASSERT_TRUE(server.Start(c.options)) << server.Error();
        server.MakeFolder("news");
        std::string text = c.text;
        const std::size_t data = text.find("{data}");
        if (data != std::string::npos)
            text.replace(data, 6, "127.0.0.1:" + std::to_string(server.DataPort()));
        Held held;
        ASSERT_NE(held.socket, nullptr);
        EXPECT_EQ(held.socket->Open(server.Url("news/clip", c.query).c_str()),
                  KelixResult::kSocketOpenFailed);
        EXPECT_EQ(SocketFailureText(held.socket), text);
        EXPECT_TRUE(AskedNothingAfterSilence(server));
    }
}

// The file is finished only when the server confirms both closes; a refusal,
// a closed control connection and a silent one each fail the close with
// their own text.
TEST(QxServerFailureText, AnUnconfirmedCloseFailsWithItsCause) {
    Setting wait(kQxServerTimeoutVariable, "1");
    struct Case {
        const char* what;
        FakeOptions options;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"refused", FakeOptions().Reply("close=n \"could not finalise\""),
         "the media server refused to close the file: could not finalise"},
        {"status", FakeOptions().Reply("close=y 70"),
         "the media server refused to close the file (status 70)"},
        {"control closed", FakeOptions().HangUpAt("close"),
         "the media server closed the control connection before confirming the file"},
        {"control silent", FakeOptions().FallSilentAt("close"), "no answer to close within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMediaServer server;
        ASSERT_TRUE(server.Start(c.options)) << server.Error();
        server.MakeFolder("news");
        Held held;
        ASSERT_NE(held.socket, nullptr);
        ASSERT_EQ(held.socket->Open(server.Url("news/clip").c_str()), KelixResult::kOk);
        const std::string bytes(4096, 'x');
        ASSERT_EQ(held.socket->Send(bytes.data(), bytes.size(), nullptr), KelixResult::kOk);
        EXPECT_EQ(held.socket->Close(), KelixResult::kSocketCloseFailed);
        EXPECT_EQ(SocketFailureText(held.socket), c.text);
        EXPECT_TRUE(AskedNothingAfterSilence(server));
    }
}

// Addresses the socket cannot connect to are refused by name before anything
// is connected: a bracketed IPv6 host (the connections are IPv4), port 0 or
// beyond 65535, a data-port setting that names no port.
TEST(QxServerFailureText, AnAddressThatCannotBeReachedIsRefusedAsSuch) {
    FakeMediaServer server;  // for the data port setting
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string url;
        std::string text;
    } cases[] = {
        {"qndci://[::1]:" + port + "/news/clip",
         "the media server address [::1] is an IPv6 address; the media server is reached over "
         "IPv4 only: give its IPv4 address or host name"},
        {"qndci://[::1]/news/clip",
         "the media server address [::1] is an IPv6 address; the media server is reached over "
         "IPv4 only: give its IPv4 address or host name"},
        {"qndci://127.0.0.1:0/news/clip", "the media server port 0 is not a port from 1 to 65535"},
        {"qndci://127.0.0.1:65536/news/clip",
         "the media server port 65536 is not a port from 1 to 65535"},
        {"qndci://:" + port + "/news/clip", "the media server URL names no host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Held held;
        EXPECT_EQ(held.socket->Open(c.url.c_str()), KelixResult::kSocketOpenFailed);
        EXPECT_EQ(SocketFailureText(held.socket), c.text);
    }
    EXPECT_TRUE(server.LogOf("RX ").empty());
    EXPECT_TRUE(server.LogOf("DATA-CONNECT").empty());
    Setting badPort(kQxServerDataPortVariable, "11119x");
    Held held;
    EXPECT_EQ(held.socket->Open(server.Url("news/clip").c_str()), KelixResult::kSocketOpenFailed);
    EXPECT_EQ(SocketFailureText(held.socket),
              "KELIX_QNDCI_DATA_PORT names no media server data port from 1 to 65535");
}

// A wait the setting does not name is refused at open, before anything
// connects, instead of becoming a minute.
TEST(QxServerFailureText, AWaitSettingThatNamesNoSecondsFailsTheOpen) {
    FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    for (const char* value : {"0", "3601", "abc", "", "-5"}) {
        SCOPED_TRACE(value);
        Setting wait(kQxServerTimeoutVariable, value);
        Held held;
        ASSERT_NE(held.socket, nullptr);
        EXPECT_EQ(held.socket->Open(server.Url("news/clip").c_str()),
                  KelixResult::kSocketOpenFailed);
        EXPECT_EQ(SocketFailureText(held.socket),
                  std::string("KELIX_QNDCI_TIMEOUT \"") + value +
                      "\" names no number of seconds from 1 to 3600");
    }
    EXPECT_TRUE(server.LogOf("RX ").empty());
    EXPECT_TRUE(server.LogOf("DATA-CONNECT").empty());
    // A good setting opens on the same server.
    Setting wait(kQxServerTimeoutVariable, "5");
    Held held;
    ASSERT_EQ(held.socket->Open(server.Url("news/clip").c_str()), KelixResult::kOk);
    EXPECT_EQ(SocketFailureText(held.socket), "");
    EXPECT_EQ(held.socket->Close(), KelixResult::kOk);
}

}  // namespace
