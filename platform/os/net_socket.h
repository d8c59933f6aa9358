#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// IPv4 stream and datagram sockets and local stream sockets over POSIX, for
// the framework's socket transport. Failures are reported through this
// thread's last error (LastError), as Winsock numbers: errno is mapped to them
// in one place (MapErrno), so the callers keep the system's error numbers.
// Sends never raise SIGPIPE.
namespace platform::net {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// The Winsock error numbers the transport knows.
enum WinsockError : int {
    kErrorNone = 0,
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEdestaddrreq = 10039,
    kWsaEmsgsize = 10040,
    kWsaEprototype = 10041,
    kWsaEnoprotoopt = 10042,
    kWsaEprotonosupport = 10043,
    kWsaEopnotsupp = 10045,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEnametoolong = 10063,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaHostNotFound = 11001,
    kWsaNoData = 11004,
};

// Socket option levels and names as Winsock numbers them (SetOption).
enum WinsockOption : int {
    kWsaLevelSocket = 0xFFFF,
    kWsaLevelIp = 0,
    kWsaLevelTcp = 6,
    kWsaOptionReuseAddress = 0x0004,
    kWsaOptionKeepAlive = 0x0008,
    kWsaOptionBroadcast = 0x0020,
    kWsaOptionLinger = 0x0080,
    kWsaOptionSendBuffer = 0x1001,
    kWsaOptionReceiveBuffer = 0x1002,
    kWsaOptionTcpNoDelay = 0x0001,
    kWsaOptionIpTimeToLive = 4,
    kWsaOptionIpMulticastTimeToLive = 10,
    kWsaOptionIpMulticastLoop = 11,
};

// ioctlsocket commands (Control).
inline constexpr long kWsaFionbio = static_cast<long>(0x8004667EUL);
inline constexpr long kWsaFionread = 0x4004667F;

// Errno to Winsock; an errno without a Winsock twin gives kWsaEinval.
int MapErrno(int error);
// The Winsock number of this thread's last failure here (0 after none).
int LastError();
void SetLastError(int error);

// The system's socket service, use-counted by the caller: on this platform
// there is nothing to start and every version asked for is granted.
bool StartSockets(std::uint16_t requested, std::uint16_t* granted);
void StopSockets();

// An IPv4 endpoint, both numbers in host order (address 0: any).
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

enum class SocketKind { Stream, Datagram };
enum class WaitResult { Ready, TimedOut, Failed };

// A new blocking IPv4 socket (close-on-exec), or kNoSocket.
SocketHandle OpenIpv4(SocketKind kind);
bool CloseSocket(SocketHandle handle);
bool Bind(SocketHandle handle, const Ipv4Endpoint& local);
bool Listen(SocketHandle handle, int backlog);
// The accepted connection (blocking, close-on-exec) and its peer, or kNoSocket.
SocketHandle Accept(SocketHandle handle, Ipv4Endpoint* peer);
// On a non-blocking socket a connect under way fails with kWsaEwouldblock.
bool Connect(SocketHandle handle, const Ipv4Endpoint& remote);
// Waits up to timeoutMicroseconds (negative: without limit).
WaitResult WaitReadable(SocketHandle handle, std::int64_t timeoutMicroseconds);
WaitResult WaitWritable(SocketHandle handle, std::int64_t timeoutMicroseconds);
// The socket's pending error (SO_ERROR) as a Winsock number; -1 when it
// cannot be read.
int PendingError(SocketHandle handle);

// Byte counts, or -1 with the last error set. Receives and sends are retried
// when a signal interrupts them.
std::int64_t Send(SocketHandle handle, const void* data, std::size_t length);
// Sends all length bytes within timeoutMicroseconds, whatever the socket's
// blocking mode: length, or -1 with kWsaEtimedout when the peer did not take
// them in time (some may have gone), or with the socket's error (a socket shut
// down meanwhile fails at once). A negative time-out is one plain Send.
std::int64_t SendWithin(SocketHandle handle, const void* data, std::size_t length,
                        std::int64_t timeoutMicroseconds);
std::int64_t SendTo(SocketHandle handle, const void* data, std::size_t length,
                    const Ipv4Endpoint& remote);
std::int64_t Recv(SocketHandle handle, void* buffer, std::size_t length);
std::int64_t RecvFrom(SocketHandle handle, void* buffer, std::size_t length, Ipv4Endpoint* from);

bool SetNonBlocking(SocketHandle handle, bool nonBlocking);
bool SetNoDelay(SocketHandle handle, bool on);
bool SetLinger(SocketHandle handle, bool on, int seconds);
bool SetReuseAddress(SocketHandle handle, bool on);
bool SetReceiveBuffer(SocketHandle handle, int bytes);
bool SetSendBuffer(SocketHandle handle, int bytes);
// The receive buffer size the system reports (Linux doubles what was set);
// -1 on failure.
int ReceiveBufferSize(SocketHandle handle);
// Shuts both directions down; a thread blocked in a receive or accept on the
// socket returns.
bool Shutdown(SocketHandle handle);
bool LocalEndpoint(SocketHandle handle, Ipv4Endpoint* local);
bool PeerEndpoint(SocketHandle handle, Ipv4Endpoint* peer);
bool JoinMulticastGroup(SocketHandle handle, std::uint32_t group, std::uint32_t interfaceAddress);
// setsockopt with Winsock level and option numbers; an option this platform
// lacks fails with kWsaEnoprotoopt.
bool SetOption(SocketHandle handle, int level, int option, const void* value, int length);
// ioctlsocket with Winsock command numbers (FIONBIO, FIONREAD); others fail
// with kWsaEinval.
bool Control(SocketHandle handle, long command, unsigned long* argument);

// Four decimal numbers "a.b.c.d", each 0..255, nothing else.
bool ParseDottedIpv4(const char* text, std::uint32_t* address);
std::string DottedIpv4(std::uint32_t address);
// The host lookup's first IPv4 address; kWsaHostNotFound when there is none.
bool ResolveHostIpv4(const char* name, std::uint32_t* address);
// The IPv4 addresses of this host's interfaces that are up, in interface order.
std::vector<std::uint32_t> LocalHostAddresses();
// A service name's port for "tcp" or "udp"; kWsaNoData when unknown.
bool LookupService(const char* name, const char* protocol, std::uint16_t* port);
bool IsMulticastIpv4(std::uint32_t address);

// Local stream sockets (the stand-in for named pipes).
SocketHandle OpenLocalStream();
bool BindLocal(SocketHandle handle, const std::string& path);
bool ConnectLocal(SocketHandle handle, const std::string& path);
// The socket path of a named pipe: a file in a folder only this user can
// enter (KELIX_PIPE_DIR, else $XDG_RUNTIME_DIR/kelix-pipes, else
// /tmp/kelix-pipes-<uid>), created on demand. Names too long for a socket path
// are replaced by a hash of the name. "" when the folder cannot be made safe.
std::string LocalPipePath(const std::string& pipeName);
// Removes a socket file left by a server; true when it is gone.
bool RemoveLocalPath(const std::string& path);

}  // namespace platform::net
