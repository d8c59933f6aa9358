#include "testing/peers/fake_media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace {

// A listener on a free port of 127.0.0.1, held while the object lives.
class HeldPort {
public:
    HeldPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// The stand-in takes free ports and tells this process's clients its data
// port; a port that is taken fails the start with a message naming it.
TEST(FakeMediaServerPeer, FreePortsOrAMessageThatTheDataPortIsTaken) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    EXPECT_GT(server.Port(), 0);
    EXPECT_GT(server.DataPort(), 0);
    EXPECT_NE(server.DataPort(), 11119);
    const char* setting = getenv(qxtest::FakeMediaServer::kDataPortVariable);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(std::string(setting), std::to_string(server.DataPort()));
    EXPECT_EQ(server.Environment(), "KELIX_QNDCI_DATA_PORT=" + std::to_string(server.DataPort()));

    HeldPort held;
    ASSERT_GT(held.Port(), 0);
    qxtest::FakeMediaServer refused;
    EXPECT_FALSE(refused.Start(qxtest::FakeOptions().DataPort(held.Port())));
    EXPECT_NE(refused.Error().find("data port " + std::to_string(held.Port())), std::string::npos)
        << refused.Error();
    EXPECT_NE(refused.Error().find("Address already in use"), std::string::npos) << refused.Error();
}

}  // namespace
