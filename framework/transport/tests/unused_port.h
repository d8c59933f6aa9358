#pragma once
// A loopback port nobody listens on: where a test needs a connection refused. The port
// stays bound (not listening) until the test process ends, so a parallel test's server
// cannot take it between here and the connect; a bound port that does not listen
// refuses a connect as a free one does.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace transporttest {

inline std::uint16_t UnusedPort() {
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(held, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)), 0);
    socklen_t length = sizeof(bound);
    EXPECT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    return ntohs(bound.sin_port);
}

}  // namespace transporttest
