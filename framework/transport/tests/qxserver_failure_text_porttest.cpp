// Why a media-server socket failed, as the user is told: a refused
// servicepoint or datapoint with the server's own text, nothing listening, a
// host that does not resolve, and a data connection the server closed. Each
// against the media-server stand-in or a port nobody listens on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/qxserver_sockets.h"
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

}  // namespace
