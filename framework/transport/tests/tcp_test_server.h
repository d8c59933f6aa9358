#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/transport/tcp_socket.h"

namespace tcp_test {

// A loopback server for the tests: listens on a free port and hands each
// accepted connection, in turn, to serve on its own thread.
class TestServer {
public:
    using Serve = std::function<void(QXLibrary::TCPSOCKET& connection)>;

    explicit TestServer(Serve serve, int connections = 1) : serve_(std::move(serve)) {
        EXPECT_TRUE(listener_.Listen(0x7F000001, 0));
        port_ = listener_.LocalAddress().Port();
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections && !stopping_; ++i) {
                std::unique_ptr<QXLibrary::TCPSOCKET> connection(listener_.Accept(10000));
                if (connection == nullptr) break;
                serve_(*connection);
                ++served_;
            }
        });
    }
    ~TestServer() {
        stopping_ = true;
        listener_.Close();
        thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "127.0.0.1/" + std::to_string(port_); }
    int Served() const { return served_; }

private:
    Serve serve_;
    QXLibrary::TCPSOCKET listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// Reads exactly n bytes (or fewer when the stream ends).
inline std::string ReadExactly(QXLibrary::BASESOCKET& socket, std::size_t n) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < n) {
        std::size_t want = std::min(sizeof(buffer), n - bytes.size());
        std::int32_t got = socket.Recv(buffer, want);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Echoes every byte back until the peer ends the stream.
inline void Echo(QXLibrary::TCPSOCKET& connection) {
    char buffer[4096];
    for (;;) {
        std::int32_t got = connection.Recv(buffer, sizeof(buffer));
        if (got <= 0) return;
        if (connection.Send(buffer, static_cast<std::uint64_t>(got)) != got) return;
    }
}

}  // namespace tcp_test
