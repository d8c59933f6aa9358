#pragma once

#include <cstdint>
#include <optional>

// Who is at the other end of a local stream socket, and who this process is.
namespace platform {

// The effective user id of this process.
std::uint32_t CurrentUserId();

// The user id of the process that connected (or accepted) the local stream socket
// `handle`, as the kernel recorded it at connection time; none when it cannot be read.
std::optional<std::uint32_t> LocalPeerUserId(int handle);

// True when `handle` is a local stream socket that listens for connections.
bool IsListeningLocalStream(int handle);

}  // namespace platform
