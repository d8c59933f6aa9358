/*
 * Wraps the POSIX calls for IPv4 sockets and turns their failures into Winsock numbers. A failed
 * system call goes through Fail, which maps errno with MapErrno into a per-thread variable that
 * LastError reads; checks on arguments store their number there directly. A success leaves that
 * variable as it was, so it has meaning only right after a failure. Callers give and get endpoints
 * in host order, and ToSockaddr and FromSockaddr do the conversion. Timed waits end in WaitFor,
 * which measures them against a steady clock.
 */
#include "platform/os/net_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace platform::net {

namespace {

// Per thread like errno, so one thread's failure cannot replace the number another is about to
// read. The local-socket and name look-up functions write it through SetLastError.
thread_local int lastError = 0;

// Must run straight after the failed call, since a call in between may change errno. The constant
// false lets callers write "return Fail();".
bool Fail() {
    lastError = MapErrno(errno);
    return false;
}

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address);
    return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address) {
    return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

bool SetIntOption(SocketHandle handle, int level, int option, int value) {
    if (setsockopt(handle, level, option, &value, sizeof(value)) != 0) return Fail();
    return true;
}

// Polls one descriptor until an event, the deadline or an error. A negative time-out waits without
// limit and zero only looks. TimedOut does not touch the last error; Failed sets it.
WaitResult WaitFor(SocketHandle handle, short events, std::int64_t timeoutMicroseconds) {
    using Clock = std::chrono::steady_clock;
    // Fixed once before the loop, so signals and early wake-ups cannot stretch the total wait.
    const auto deadline =
        Clock::now() + std::chrono::microseconds(timeoutMicroseconds < 0 ? 0 : timeoutMicroseconds);
    for (;;) {
        int waitMs = -1;
        if (timeoutMicroseconds >= 0) {
            // What is left is worked out afresh on each pass: 1500 microseconds give (1500 + 999)
            // / 1000 = 2 ms, and 1 microsecond gives 1 ms.
            auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            // Round up, so a short wait is not cut to nothing.
            waitMs = left.count() <= 0 ? 0 : static_cast<int>((left.count() + 999) / 1000);
        }
        pollfd entry{handle, events, 0};
        int n = poll(&entry, 1, waitMs);
        // Ready means that a call on the socket will not block, not that it will succeed: poll
        // also counts error and hang-up conditions. Connect relies on this to learn of a failed
        // attempt.
        if (n > 0) return WaitResult::Ready;
        if (n == 0) {
            // poll counts in milliseconds, so the clock decides whether the time is really up; if
            // not, the loop waits for the rest.
            if (timeoutMicroseconds >= 0 && Clock::now() >= deadline) return WaitResult::TimedOut;
            continue;
        }
        if (errno == EINTR) continue;
        Fail();
        return WaitResult::Failed;
    }
}

// Winsock level/option numbers to this platform's; false when there is no twin.
bool NativeOption(int level, int option, int* nativeLevel, int* nativeOption) {
    struct Entry {
        int level, option, nativeLevel, nativeOption;
    };
    // Level and option must match together, because numbers repeat between levels: option 4 is
    // address reuse at kWsaLevelSocket but time to live at kWsaLevelIp. A new option needs only a
    // row here, unless its value is laid out differently on Winsock, as linger's is.
    static constexpr Entry kTable[] = {
        {kWsaLevelSocket, kWsaOptionReuseAddress, SOL_SOCKET, SO_REUSEADDR},
        {kWsaLevelSocket, kWsaOptionKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
        {kWsaLevelSocket, kWsaOptionBroadcast, SOL_SOCKET, SO_BROADCAST},
        {kWsaLevelSocket, kWsaOptionLinger, SOL_SOCKET, SO_LINGER},
        {kWsaLevelSocket, kWsaOptionSendBuffer, SOL_SOCKET, SO_SNDBUF},
        {kWsaLevelSocket, kWsaOptionReceiveBuffer, SOL_SOCKET, SO_RCVBUF},
        {kWsaLevelTcp, kWsaOptionTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
        {kWsaLevelIp, kWsaOptionIpTimeToLive, IPPROTO_IP, IP_TTL},
        {kWsaLevelIp, kWsaOptionIpMulticastTimeToLive, IPPROTO_IP, IP_MULTICAST_TTL},
        {kWsaLevelIp, kWsaOptionIpMulticastLoop, IPPROTO_IP, IP_MULTICAST_LOOP},
    };
    for (const Entry& e : kTable) {
        if (e.level == level && e.option == option) {
            *nativeLevel = e.nativeLevel;
            *nativeOption = e.nativeOption;
            return true;
        }
    }
    return false;
}

}  // namespace

// Several errno values can share one Winsock number (EACCES and EPERM, for example), so the
// mapping cannot be reversed. Only errno 0 gives kErrorNone, which lets PendingError use 0 for "no
// error".
int MapErrno(int error) {
    switch (error) {
        case 0:
            return kErrorNone;
        case EINTR:
            return kWsaEintr;
        case EBADF:
            return kWsaEbadf;
        case EACCES:
        case EPERM:
            return kWsaEacces;
        case EFAULT:
            return kWsaEfault;
        case EMFILE:
        case ENFILE:
            return kWsaEmfile;
        // Where both names have the same value, a second case label would not compile, hence the
        // preprocessor test.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return kWsaEwouldblock;
        case EINPROGRESS:
            return kWsaEinprogress;
        case EALREADY:
            return kWsaEalready;
        case ENOTSOCK:
            return kWsaEnotsock;
        case EDESTADDRREQ:
            return kWsaEdestaddrreq;
        case EMSGSIZE:
            return kWsaEmsgsize;
        case EPROTOTYPE:
            return kWsaEprototype;
        case ENOPROTOOPT:
            return kWsaEnoprotoopt;
        case EPROTONOSUPPORT:
            return kWsaEprotonosupport;
        case EOPNOTSUPP:
            return kWsaEopnotsupp;
        case EAFNOSUPPORT:
            return kWsaEafnosupport;
        case EADDRINUSE:
            return kWsaEaddrinuse;
        case EADDRNOTAVAIL:
            return kWsaEaddrnotavail;
        case ENETDOWN:
            return kWsaEnetdown;
        case ENETUNREACH:
            return kWsaEnetunreach;
        case ENETRESET:
            return kWsaEnetreset;
        case ECONNABORTED:
            return kWsaEconnaborted;
        // A send on a connection the peer has reset reports EPIPE here and
        // a reset on Winsock.
        case ECONNRESET:
        case EPIPE:
            return kWsaEconnreset;
        case ENOBUFS:
        case ENOMEM:
            return kWsaEnobufs;
        case EISCONN:
            return kWsaEisconn;
        case ENOTCONN:
            return kWsaEnotconn;
        case ESHUTDOWN:
            return kWsaEshutdown;
        case ETIMEDOUT:
            return kWsaEtimedout;
        case ECONNREFUSED:
            return kWsaEconnrefused;
        case ENAMETOOLONG:
            return kWsaEnametoolong;
        case EHOSTDOWN:
            return kWsaEhostdown;
        case EHOSTUNREACH:
            return kWsaEhostunreach;
        // Any other errno still yields a non-zero number, so an unknown failure is never taken for
        // success.
        default:
            return kWsaEinval;
    }
}

int LastError() {
    return lastError;
}

void SetLastError(int error) {
    lastError = error;
}

bool StartSockets(std::uint16_t requested, std::uint16_t* granted) {
    if (granted != nullptr) *granted = requested;
    return true;
}

void StopSockets() {}

SocketHandle OpenIpv4(SocketKind kind) {
    int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    int protocol = kind == SocketKind::Stream ? IPPROTO_TCP : IPPROTO_UDP;
    // Setting close-on-exec in the socket call itself leaves no moment in which another thread's
    // fork and exec could inherit the descriptor.
    SocketHandle handle = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (handle < 0) {
        Fail();
        return kNoSocket;
    }
    return handle;
}

// An interrupted close counts as done and is not repeated: by then the number may belong to a
// socket another thread has just opened.
bool CloseSocket(SocketHandle handle) {
    if (handle < 0) {
        lastError = kWsaEnotsock;
        return false;
    }
    // The descriptor is gone even when close reports an interruption.
    if (close(handle) != 0 && errno != EINTR) return Fail();
    return true;
}

bool Bind(SocketHandle handle, const Ipv4Endpoint& local) {
    sockaddr_in address = ToSockaddr(local);
    if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return Fail();
    return true;
}

bool Listen(SocketHandle handle, int backlog) {
    if (listen(handle, backlog) != 0) return Fail();
    return true;
}

// Interrupted accepts are repeated. On a non-blocking listener with no connection waiting, this
// returns kNoSocket with kWsaEwouldblock.
SocketHandle Accept(SocketHandle handle, Ipv4Endpoint* peer) {
    for (;;) {
        // The length is both input and output of accept4, so it and the address are set up again
        // on each pass.
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        SocketHandle accepted =
            accept4(handle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (accepted >= 0) {
            if (peer != nullptr) *peer = FromSockaddr(address);
            return accepted;
        }
        if (errno == EINTR) continue;
        Fail();
        return kNoSocket;
    }
}

bool Connect(SocketHandle handle, const Ipv4Endpoint& remote) {
    sockaddr_in address = ToSockaddr(remote);
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return true;
    if (errno == EINPROGRESS) {
        // Winsock reports a non-blocking connect under way as "would block".
        lastError = kWsaEwouldblock;
        return false;
    }
    // Calling connect again would report EALREADY or EISCONN rather than the result, so the code
    // waits for writability and then reads SO_ERROR.
    if (errno == EINTR) {
        // The connect goes on in the background; wait for its outcome.
        if (WaitFor(handle, POLLOUT, -1) != WaitResult::Ready) return false;
        int pending = PendingError(handle);
        if (pending == 0) return true;
        // Mapped numbers are not negative, so -1 means only that the outcome could not be read. It
        // is then reported as a refusal, replacing the number PendingError stored.
        lastError = pending < 0 ? kWsaEconnrefused : pending;
        return false;
    }
    return Fail();
}

WaitResult WaitReadable(SocketHandle handle, std::int64_t timeoutMicroseconds) {
    return WaitFor(handle, POLLIN, timeoutMicroseconds);
}

WaitResult WaitWritable(SocketHandle handle, std::int64_t timeoutMicroseconds) {
    return WaitFor(handle, POLLOUT, timeoutMicroseconds);
}

// Reading SO_ERROR also clears it in the system, so a second call normally returns 0. Keep the
// first result if it is needed twice.
int PendingError(SocketHandle handle) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        Fail();
        return -1;
    }
    return MapErrno(error);
}

// May return less than length, for example on a non-blocking socket with little buffer space left;
// the caller sends the rest. MSG_NOSIGNAL turns SIGPIPE into EPIPE, which becomes kWsaEconnreset.
std::int64_t Send(SocketHandle handle, const void* data, std::size_t length) {
    for (;;) {
        ssize_t n = send(handle, data, length, MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        Fail();
        return -1;
    }
}

// Sends as much as the system takes, and waits for room only when it takes nothing. Of 10000
// bytes, 6000 may go at once; the loop then waits and sends 4000 from offset 6000. The deadline
// covers the whole transfer, not each piece.
std::int64_t SendWithin(SocketHandle handle, const void* data, std::size_t length,
                        std::int64_t timeoutMicroseconds) {
    if (timeoutMicroseconds < 0) return Send(handle, data, length);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutMicroseconds);
    std::size_t sent = 0;
    while (sent < length) {
        // MSG_DONTWAIT makes this one call non-blocking and leaves the socket's own mode alone,
        // which other threads may depend on.
        ssize_t n = send(handle, static_cast<const char*>(data) + sent, length - sent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Fail();
            return -1;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        // The test for left <= 0 must come first, because WaitFor takes a negative time as no
        // limit. After a failed wait the loop tries send again, which reports the socket's own
        // error.
        if (left <= 0 || WaitFor(handle, POLLOUT, left) == WaitResult::TimedOut) {
            lastError = kWsaEtimedout;
            return -1;
        }
    }
    return static_cast<std::int64_t>(length);
}

std::int64_t SendTo(SocketHandle handle, const void* data, std::size_t length,
                    const Ipv4Endpoint& remote) {
    sockaddr_in address = ToSockaddr(remote);
    for (;;) {
        ssize_t n = sendto(handle, data, length, MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        Fail();
        return -1;
    }
}

// On a stream, 0 means that the peer has closed its sending side; it is not an error and sets
// none.
std::int64_t Recv(SocketHandle handle, void* buffer, std::size_t length) {
    for (;;) {
        ssize_t n = recv(handle, buffer, length, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        Fail();
        return -1;
    }
}

std::int64_t RecvFrom(SocketHandle handle, void* buffer, std::size_t length, Ipv4Endpoint* from) {
    for (;;) {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        ssize_t n =
            recvfrom(handle, buffer, length, 0, reinterpret_cast<sockaddr*>(&address), &size);
        if (n >= 0) {
            if (from != nullptr) *from = FromSockaddr(address);
            return n;
        }
        if (errno == EINTR) continue;
        Fail();
        return -1;
    }
}

// Reads the flags first so that the other status flags survive. The two steps are not atomic: a
// flag change by another thread in between would be lost.
bool SetNonBlocking(SocketHandle handle, bool nonBlocking) {
    int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0) return Fail();
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(handle, F_SETFL, flags) != 0) return Fail();
    return true;
}

bool SetNoDelay(SocketHandle handle, bool on) {
    return SetIntOption(handle, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

// With on set and 0 seconds, closing a TCP connection drops unsent data and resets it instead of
// ending it in the normal way.
bool SetLinger(SocketHandle handle, bool on, int seconds) {
    linger value{on ? 1 : 0, seconds};
    if (setsockopt(handle, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) return Fail();
    return true;
}

bool SetReuseAddress(SocketHandle handle, bool on) {
    return SetIntOption(handle, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

bool SetReceiveBuffer(SocketHandle handle, int bytes) {
    return SetIntOption(handle, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SetSendBuffer(SocketHandle handle, int bytes) {
    return SetIntOption(handle, SOL_SOCKET, SO_SNDBUF, bytes);
}

int ReceiveBufferSize(SocketHandle handle) {
    int value = 0;
    socklen_t length = sizeof(value);
    if (getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) {
        Fail();
        return -1;
    }
    return value;
}

bool Shutdown(SocketHandle handle) {
    if (shutdown(handle, SHUT_RDWR) != 0) return Fail();
    return true;
}

// After a Bind to port 0 this tells which port the system chose.
bool LocalEndpoint(SocketHandle handle, Ipv4Endpoint* local) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return Fail();
    if (local != nullptr) *local = FromSockaddr(address);
    return true;
}

bool PeerEndpoint(SocketHandle handle, Ipv4Endpoint* peer) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return Fail();
    if (peer != nullptr) *peer = FromSockaddr(address);
    return true;
}

// Both addresses are in host order. An interfaceAddress of 0 lets the system choose the interface.
bool JoinMulticastGroup(SocketHandle handle, std::uint32_t group, std::uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(group);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    if (setsockopt(handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0)
        return Fail();
    return true;
}

// The option is looked up before the value is checked, so an unknown option gives kWsaEnoprotoopt
// even with a null value.
bool SetOption(SocketHandle handle, int level, int option, const void* value, int length) {
    int nativeLevel = 0;
    int nativeOption = 0;
    if (!NativeOption(level, option, &nativeLevel, &nativeOption)) {
        lastError = kWsaEnoprotoopt;
        return false;
    }
    if (value == nullptr || length < 0) {
        lastError = kWsaEfault;
        return false;
    }
    // Linger needs its own path because the POSIX structure holds two ints. Winsock's fields {1,
    // 5} become SetLinger(handle, true, 5).
    if (nativeOption == SO_LINGER && nativeLevel == SOL_SOCKET) {
        // Winsock's linger holds two 16-bit fields.
        if (length < 4) {
            lastError = kWsaEfault;
            return false;
        }
        const auto* fields = static_cast<const std::uint16_t*>(value);
        return SetLinger(handle, fields[0] != 0, fields[1]);
    }
    // Socket-level options need a whole int here, so a short value is widened from its first byte:
    // a single byte 1 becomes the int 1, and length 0 becomes 0.
    if (length < static_cast<int>(sizeof(int))) {
        // Winsock takes a single byte for boolean options.
        int widened = length >= 1 ? *static_cast<const unsigned char*>(value) : 0;
        return SetIntOption(handle, nativeLevel, nativeOption, widened);
    }
    if (setsockopt(handle, nativeLevel, nativeOption, value, static_cast<socklen_t>(length)) != 0)
        return Fail();
    return true;
}

// The argument is input for kWsaFionbio (non-zero turns blocking off) and output for kWsaFionread,
// which writes the count of bytes waiting only on success.
bool Control(SocketHandle handle, long command, unsigned long* argument) {
    if (argument == nullptr) {
        lastError = kWsaEfault;
        return false;
    }
    if (command == kWsaFionbio) return SetNonBlocking(handle, *argument != 0);
    if (command == kWsaFionread) {
        int pending = 0;
        if (ioctl(handle, FIONREAD, &pending) != 0) return Fail();
        *argument = static_cast<unsigned long>(pending);
        return true;
    }
    lastError = kWsaEinval;
    return false;
}

bool IsMulticastIpv4(std::uint32_t address) {
    return (address >> 28) == 0xE;
}

}  // namespace platform::net
