/*
 * Opens TCP sockets as clients or listeners and accepts connections. With a remote address, open
 * binds, connects and ends in kConnected; without one it binds, listens and ends in kListening.
 * accept works only in kListening and either turns the listener into the connection or hands out a
 * new object. Sending, receiving and closing come from QNWinSocket.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "framework/transport/qnsocket_ip.h"

namespace net = platform::net;

namespace {
constexpr int kListenBacklog = 20;
}

int QNTCPSocket::open(const char* local, const char* remote) {
    QNADDRESSTEXT localText;
    QNADDRESSTEXT remoteText;
    bool hasRemote = false;
    int error = BeginOpen(local, remote, false, &localText, &remoteText, &hasRemote);
    if (error != kQnOk) return error;
    if (net::IsMulticastIpv4(localText.address)) return kQnNotSupported;
    if (hasRemote && net::IsMulticastIpv4(remoteText.address)) return kQnNotSupported;

    handle_ = net::OpenIpv4(net::SocketKind::Stream);
    if (handle_ == net::kNoSocket) return MapError(-1);
    if (!net::Bind(handle_, {local_.address, local_.port})) {
        // The code is fetched before Abandon, because closing the handle could change the last
        // error.
        error = MapError(-1);
        Abandon();
        return error;
    }
    if (hasRemote) {
        error = Connect();
        if (error != kQnOk) {
            Abandon();
            return error;
        }
        // Read after connecting, since a socket bound to any address gets its concrete local
        // address only then.
        ReadBackLocal();
        net::SetNoDelay(handle_, true);
        state_ = kConnected;
    } else {
        if (!net::Listen(handle_, kListenBacklog)) {
            error = MapError(-1);
            Abandon();
            return error;
        }
        ReadBackLocal();
        state_ = kListening;
    }
    hasRecvTimeout_ = 0;
    return kQnOk;
}

// Connects the bound handle to the remote address, within the connect
// time-out when one is set.
int QNTCPSocket::Connect() {
    const net::Ipv4Endpoint target{remote_.address, remote_.port};
    // Without a connect time-out the handle stays blocking, and the system decides how long the
    // attempt may last.
    if (!hasConnectTimeout_) return net::Connect(handle_, target) ? kQnOk : MapError(-1);
    if (!net::SetNonBlocking(handle_, true)) return MapError(-1);
    int error = kQnOk;
    if (!net::Connect(handle_, target)) {
        // Would-block means the attempt is under way. The handle turns writable once it is
        // connected, and PendingError then tells whether an error is stored.
        if (net::LastError() != net::kWsaEwouldblock) return MapError(-1);
        switch (net::WaitWritable(handle_, static_cast<std::int64_t>(connectTimeoutMs_) * 1000)) {
            case net::WaitResult::TimedOut:
                // The handle is still non-blocking on this return; open abandons it on any error.
                return kQnTimedOut;
            case net::WaitResult::Failed:
                return MapError(-1);
            case net::WaitResult::Ready: {
                // A negative result must not reach MapError as -1, which would fetch the thread's
                // last error instead.
                int pending = net::PendingError(handle_);
                // A failure that names no error counts as a refusal.
                if (pending != 0) error = MapError(pending < 0 ? net::kWsaEconnrefused : pending);
                break;
            }
        }
    }
    if (error == kQnOk && !net::SetNonBlocking(handle_, false)) error = MapError(-1);
    return error;
}

int QNTCPSocket::accept(int wait, QNSocket** newSocket) {
    if (state_ != kListening) return kQnNotListening;
    if (wait && hasRecvTimeout_) {
        // A listening handle becomes readable when a connection is waiting, so the receive wait
        // serves here too.
        int error = WaitForData(handle_);
        if (error != kQnOk) return error;
    }
    // Set on each call, because the previous accept may have left the other mode.
    net::SetNonBlocking(handle_, wait == 0);
    net::Ipv4Endpoint peer;
    net::SocketHandle accepted = net::Accept(handle_, &peer);
    if (accepted == net::kNoSocket) {
        // A poll with wait 0 that finds nobody gives kQnNotConnected, and the socket goes on
        // listening.
        int error = net::LastError() == net::kWsaEwouldblock ? kQnNotConnected : MapError(-1);
        return error;
    }
    // The listener may just have been made non-blocking, and an accepted handle can inherit that
    // mode.
    net::SetNonBlocking(accepted, false);
    net::SetNoDelay(accepted, true);
    QNADDRESS bound = local_;
    net::Ipv4Endpoint own;
    // A listener on any address has no concrete one; the accepted handle knows which local address
    // the peer reached.
    if (net::LocalEndpoint(accepted, &own)) {
        bound.address = own.address;
        bound.port = own.port;
    }
    QNADDRESS remote;
    remote.address = peer.address;
    remote.port = peer.port;

    // The listening handle is closed in this branch, so a further accept returns kQnNotListening.
    // A receive time-out set on the listener stays in force, while a new object starts without
    // one.
    if (newSocket == nullptr) {
        // This object becomes the connection.
        net::CloseSocket(handle_.exchange(accepted));
        local_ = bound;
        remote_ = remote;
        hasLocal_ = hasRemote_ = 1;
        state_ = kConnected;
        return kQnOk;
    }
    auto* made = new (std::nothrow) QNTCPSocket();
    if (made == nullptr) {
        // No object owns the accepted handle yet, so it has to be closed here.
        net::CloseSocket(accepted);
        return kQnNoMemory;
    }
    made->handle_ = accepted;
    made->local_ = bound;
    made->remote_ = remote;
    made->hasLocal_ = made->hasRemote_ = 1;
    made->state_ = kConnected;
    *newSocket = made;
    return kQnOk;
}

const char* QNTCPSocket::getprotocol(int* kind, int* size) {
    if (kind != nullptr) *kind = 6;
    if (size != nullptr) *size = 0;
    return "tcp-ip";
}

int QNTCPSocket::getservice(const char* name, char* buffer, int length) {
    std::uint16_t port = 0;
    if (!net::LookupService(name, "tcp", &port)) return kQnBadAddress;
    const std::string text = std::to_string(port);
    // Port text "80" needs length 3; if it does not fit, the buffer is left untouched.
    if (buffer == nullptr || length <= 0 || text.size() >= static_cast<std::size_t>(length))
        return kQnBufferTooSmall;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kQnOk;
}
