/*
 * Opens UDP sockets on a single port or the first free port of a range, with an optional fixed
 * remote address, and moves datagrams through them. BeginOpen parses the addresses, BindInRange
 * picks the port, and the address actually bound is then read back. An open socket is in
 * kConnected even without a remote address, so it can receive, but send needs the remote given to
 * open. recv notes each sender apart from that remote.
 */
#include <cstring>
#include <string>

#include "framework/transport/qnsocket_ip.h"

namespace net = platform::net;

int QNUDPSocket::open(const char* local, const char* remote) {
    QNADDRESSTEXT localText;
    QNADDRESSTEXT remoteText;
    bool hasRemote = false;
    int error = BeginOpen(local, remote, true, &localText, &remoteText, &hasRemote);
    if (error != kQnOk) return error;

    handle_ = net::OpenIpv4(net::SocketKind::Datagram);
    if (handle_ == net::kNoSocket) return MapError(-1);
    const bool multicast = net::IsMulticastIpv4(localText.address);
    // Without a remote address and a local port the socket is bound twice
    // (see below); both binds need address reuse here.
    const bool rebind = !hasRemote && !localText.portGiven;
    if (multicast || (hasRemote && localText.lowPort != 0) || rebind)
        net::SetReuseAddress(handle_, true);

    // With no port given both ends are 0, so there is one bind and the system chooses the port.
    error = BindInRange(localText.lowPort, localText.highPort);
    if (error != kQnOk) {
        Abandon();
        return error;
    }
    // The group is joined once for each of the host's own addresses, so datagrams can arrive
    // through any of those interfaces.
    if (multicast) {
        for (std::uint32_t own : net::LocalHostAddresses())
            net::JoinMulticastGroup(handle_, localText.address, own);
    }
    if (hasRemote && !net::Connect(handle_, {remote_.address, remote_.port})) {
        error = MapError(-1);
        Abandon();
        return error;
    }
    state_ = kConnected;
    // Must come before the second bind, which needs the real port in local_ instead of 0.
    ReadBackLocal();
    if (rebind) {
        net::SocketHandle second = net::OpenIpv4(net::SocketKind::Datagram);
        // The second handle is bound while the first still holds the port, so the port is not
        // given up in between. An explicit "?/0" sets portGiven and therefore skips this step.
        if (second == net::kNoSocket || !net::SetReuseAddress(second, true) ||
            !net::Bind(second, {local_.address, local_.port})) {
            // The code is fetched before the handles are closed, as closing could change the last
            // error.
            error = MapError(-1);
            if (second != net::kNoSocket) net::CloseSocket(second);
            Abandon();
            return error;
        }
        // The exchange puts the new handle in place before the first one is closed, so handle_
        // does not name a closed handle.
        net::CloseSocket(handle_.exchange(second));
    }
    hasRecvTimeout_ = 0;
    return kQnOk;
}

// Binds to the first free port from low to high, moving on only while the
// port is taken or not available.
int QNUDPSocket::BindInRange(std::uint16_t low, std::uint16_t high) {
    // The counter is wider than a port, and the test against high comes before the increment, so a
    // range ending at 65535 stops there. For 5000 to 5002 with 5000 taken, the second bind tries
    // 5001. If the last port fails too, its error is the result.
    for (std::uint32_t port = low;; ++port) {
        if (net::Bind(handle_, {local_.address, static_cast<std::uint16_t>(port)})) return kQnOk;
        // Saved once, so the tests and the mapping work on the same error.
        const int failure = net::LastError();
        if ((failure != net::kWsaEaddrinuse && failure != net::kWsaEaddrnotavail) || port >= high)
            return MapError(failure);
    }
}

int QNUDPSocket::send(const void* data, int length, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    if (state_ == kClosed) {
        *error = kQnNotOpen;
        return -1;
    }
    // kConnected does not imply a peer here, so the remote record is tested by itself.
    if (!hasRemote_) {
        *error = kQnNotConnected;
        return -1;
    }
    if (length < 0 || (data == nullptr && length > 0)) {
        *error = kQnOther;
        return -1;
    }
    // The target is the remote from open; receiving from another sender does not redirect it.
    std::int64_t n = net::SendTo(handle_, data, static_cast<std::size_t>(length),
                                 {remote_.address, remote_.port});
    *error = n < 0 ? MapError(-1) : kQnOk;
    return n < 0 ? -1 : static_cast<int>(n);
}

int QNUDPSocket::recv(void* buffer, int size, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    if (state_ == kClosed) {
        *error = kQnNotOpen;
        return -1;
    }
    if (size < 0 || (buffer == nullptr && size > 0)) {
        *error = kQnBufferTooSmall;
        return -1;
    }
    *error = WaitForData(handle_);
    // After a time-out or an error, sender_ still names the source of the last datagram that
    // arrived.
    if (*error != kQnOk) return -1;
    net::Ipv4Endpoint from;
    std::int64_t n = net::RecvFrom(handle_, buffer, static_cast<std::size_t>(size), &from);
    if (n < 0) {
        *error = MapError(-1);
        return -1;
    }
    // The sender is kept apart, so the local address stays what was bound.
    sender_.address = from.address;
    sender_.port = from.port;
    return static_cast<int>(n);
}

const char* QNUDPSocket::getprotocol(int* kind, int* size) {
    // Either output may be null when the caller does not want it. The returned name is a literal
    // and must not be freed.
    if (kind != nullptr) *kind = 1;
    if (size != nullptr) *size = 4500;
    return "udp-ip";
}

int QNUDPSocket::getservice(const char* name, char* buffer, int length) {
    std::uint16_t port = 0;
    if (!net::LookupService(name, "udp", &port)) return kQnBadAddress;
    const std::string text = std::to_string(port);
    // The terminator counts as well: a four-digit port needs length 5. A text that does not fit
    // leaves the buffer unchanged.
    if (buffer == nullptr || length <= 0 || text.size() >= static_cast<std::size_t>(length))
        return kQnBufferTooSmall;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kQnOk;
}
