// The media-server sender against a server that takes the session but never
// reads the data connection: a Send fails once the connection's time-out has
// passed, and Close on another thread ends a Send that waits. The server here
// answers every RPC with success and holds the data connection on a free port,
// which the client takes from its data-port setting, without reading it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/transport/qxserver_data_port.h"
#include "framework/transport/qxserver_sockets.h"
#include "framework/transport/tests/tcp_test_server.h"
#include "platform/os/net_socket.h"

namespace net = platform::net;
using QXLibrary::TCPSOCKET;

namespace {

// Answers the RPC lines of a sending session; the ids of the created objects
// come back as 12 and 13.
void AnswerRpc(TCPSOCKET& control) {
    std::string line;
    std::string command;
    char byte = 0;
    while (control.Recv(&byte, 1) == 1) {
        if (byte != '\n') {
            line += byte;
            continue;
        }
        if (command.empty()) {
            const std::size_t open = line.find('"');
            const std::size_t close = line.find('"', open + 1);
            if (open != std::string::npos && close != std::string::npos)
                command = line.substr(open + 1, close - open - 1);
        }
        const bool continued = !line.empty() && line.back() == '+';
        line.clear();
        if (continued) continue;
        std::string reply = "y 0\n";
        if (command == "create_servicepoint_blip") reply = "y 0 12 0\n";
        if (command == "create_datapoint_blip") reply = "y 0 13 0\n";
        command.clear();
        if (control.Send(reply.data(), reply.size()) != static_cast<std::int32_t>(reply.size()))
            return;
    }
}

// Takes one data connection on a free port, greets it and never reads; the
// client is pointed at the port through its data-port setting.
class SilentDataPort {
public:
    SilentDataPort() {
        listener_ = net::OpenIpv4(net::SocketKind::Stream);
        net::Ipv4Endpoint local{};
        listening_ = listener_ != net::kNoSocket && net::Bind(listener_, {0x7F000001, 0}) &&
                     net::Listen(listener_, 4) && net::LocalEndpoint(listener_, &local);
        if (listening_)
            setenv(QXLibrary::kQxServerDataPortVariable, std::to_string(local.port).c_str(), 1);
        thread_ = std::thread([this] {
            if (!listening_ || net::WaitReadable(listener_, 120000000) != net::WaitResult::Ready)
                return;
            connection_ = net::Accept(listener_, nullptr);
            if (connection_ == net::kNoSocket) return;
            net::SetReceiveBuffer(connection_, 4096);
            net::Send(connection_, "dc-1", 5);  // the identifier and its NUL
        });
    }
    ~SilentDataPort() {
        thread_.join();
        if (connection_ != net::kNoSocket) net::CloseSocket(connection_);
        if (listener_ != net::kNoSocket) net::CloseSocket(listener_);
    }
    bool Listening() const { return listening_; }

private:
    net::SocketHandle listener_ = net::kNoSocket;
    net::SocketHandle connection_ = net::kNoSocket;
    bool listening_ = false;
    std::thread thread_;
};

// The data connection's time-out stands at 60 s; the test shortens it.
class Sender : public QXLibrary::QXSERVERSOCKET_SEND {
public:
    using QXSERVERSOCKET::DataConnection;
};

TEST(QxServerSendBound, ASendTheServerNeverTakesFailsOrIsEndedByClose) {
    const std::string block(16 * 1024 * 1024, 'x');
    for (bool closeWhileSending : {false, true}) {
        tcp_test::TestServer control(AnswerRpc);
        SilentDataPort data;
        ASSERT_TRUE(data.Listening());
        Sender sender;
        const std::string url =
            "qndci://127.0.0.1:" + std::to_string(control.Port()) + "/media/clip.mxf";
        ASSERT_TRUE(sender.Open(url.c_str()));
        if (!closeWhileSending) {
            ASSERT_TRUE(sender.DataConnection().SetTimeout(300));
            EXPECT_EQ(sender.Send(block.data(), block.size()), -1);
            EXPECT_TRUE(sender.Close());
            continue;
        }
        std::atomic<std::int32_t> result{1};
        std::thread sending([&] { result = sender.Send(block.data(), block.size()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(sender.Close());
        sending.join();
        EXPECT_EQ(result, -1);
    }
}

}  // namespace
