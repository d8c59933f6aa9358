/*
 * Answers questions about user identity and local sockets by asking the kernel, without reading
 * from the stream or keeping state.
 */
#include "platform/os/local_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

std::uint32_t CurrentUserId() {
    return static_cast<std::uint32_t>(geteuid());
}

std::optional<std::uint32_t> LocalPeerUserId(int handle) {
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    // A short answer counts as failure: a uid left at its initial zero would read as root.
    if (getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

bool IsListeningLocalStream(int handle) {
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(handle, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX)
        return false;
    // getsockopt overwrites the length with the size it returned, so it is reset before each
    // query.
    length = sizeof(value);
    if (getsockopt(handle, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM)
        return false;
    length = sizeof(value);
    return getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) == 0 && value != 0;
}

}  // namespace platform
