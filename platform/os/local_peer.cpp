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
    if (getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

}  // namespace platform
