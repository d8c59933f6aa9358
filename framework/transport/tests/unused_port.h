#pragma once
// A loopback port nobody listens on (taken and let go at once): where a test needs a
// connection refused.

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/transport/tcp_socket.h"

namespace transporttest {

inline std::uint16_t UnusedPort() {
    QXLibrary::TCPSOCKET probe("tcp");
    EXPECT_TRUE(probe.Listen(0x7F000001, 0));
    const std::uint16_t port = probe.LocalAddress().Port();
    probe.Close();
    return port;
}

}  // namespace transporttest
