/*
 * Shared helpers for the transport tests: a throwaway registry folder, an owning socket pointer,
 * and functions that create a socket or read its local address while recording failures.
 * PrivateRegistry must exist before a test writes to the registry.
 */
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "framework/transport/qnsocket.h"

namespace qnsocket_test {

// A registry folder of the test's own, empty until the test writes to it.
class PrivateRegistry {
public:
    PrivateRegistry() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kelix-qnsocket-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) folder_ = pattern;
        // The variable belongs to the whole process, so only one of these should live at a time.
        setenv("KELIX_REGISTRY_DIR", (folder_ + "/registry").c_str(), 1);
    }
    ~PrivateRegistry() {
        unsetenv("KELIX_REGISTRY_DIR");
        // If no folder could be made, nothing is removed.
        if (!folder_.empty()) {
            std::string command = "rm -rf '" + folder_ + "'";
            if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << folder_;
        }
    }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
};

struct SocketDeleter {
    void operator()(QNSocket* socket) const { delete socket; }
};
using SocketPtr = std::unique_ptr<QNSocket, SocketDeleter>;

inline SocketPtr Make(const char* protocol) {
    int error = -1;
    SocketPtr socket(QNSocket::create(protocol, &error));
    EXPECT_EQ(error, kQnOk) << protocol;
    EXPECT_NE(socket, nullptr) << protocol;
    return socket;
}

// "a.b.c.d/port" of a socket's local side.
inline std::string LocalOf(QNSocket& socket) {
    char text[64] = "127.0.0.1";
    EXPECT_EQ(socket.getlocaladdress(text, sizeof(text)), kQnOk);
    return text;
}

}  // namespace qnsocket_test
