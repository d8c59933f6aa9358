/*
 * Implements what the TCP and UDP sockets share over IPv4: address texts, the checks at the start
 * of an open, data transfer, time-outs, closing and the mapping of Winsock errors. A protocol open
 * calls BeginOpen first and then creates and binds its own handle; calls that need an open socket
 * test state_ before they use that handle. close() shuts the handle down and parks it in closed_,
 * so a thread still inside send or recv keeps a valid number until the object is reopened or
 * destroyed.
 */
#include "framework/transport/qnsocket_ip.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace net = platform::net;

namespace {

// A longer host part is refused with kQnBadAddress before any lookup.
constexpr std::size_t kLongestHost = 1023;
// Together with the first attempt this allows 1000 receive calls in one recv.
constexpr int kWouldBlockRetries = 999;
constexpr int kDrainBlock = 16384;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits of a port number below 65536; the whole text must be used.
bool ParsePortNumber(const char* begin, const char* end, std::uint32_t* port) {
    // Catches a range with a missing end: in "-5000" or "5000-" one side is empty.
    if (begin == end) return false;
    std::uint32_t value = 0;
    for (const char* p = begin; p != end; ++p) {
        if (!IsDigit(*p)) return false;
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        // Checked after each digit, so the value is at most 65535 before the next multiplication
        // and cannot overflow: "655360" stops at its fifth digit, with 65536.
        if (value > 65535) return false;
    }
    *port = value;
    return true;
}

int CopyText(const std::string& text, char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return kQnBufferTooSmall;
    if (text.size() < static_cast<std::size_t>(length)) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return kQnOk;
    }
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(length - 1));
    buffer[length - 1] = 0;
    return kQnBufferTooSmall;
}

// The dotted address a caller left in the buffer as a hint; 0 when none.
std::uint32_t HintOf(const char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 0;
    // The terminator must lie within length, or the parser would read past the caller's buffer.
    const void* end = std::memchr(buffer, 0, static_cast<std::size_t>(length));
    if (end == nullptr) return 0;
    std::uint32_t hint = 0;
    if (!net::ParseDottedIpv4(buffer, &hint)) return 0;
    return hint == 0xFFFFFFFFu ? 0 : hint;
}

}  // namespace

QNWinSocket::~QNWinSocket() {
    const net::SocketHandle handle = handle_.exchange(net::kNoSocket);
    if (handle != net::kNoSocket) net::CloseSocket(handle);
    ReleaseClosed(closed_.exchange(net::kNoSocket));
}

// Pass -1 right after the failed call and on the same thread, because a later socket call, even
// closing the handle, may replace the last error. Numbers without a case here become kQnOther.
int QNWinSocket::MapError(int winsockError) {
    if (winsockError == -1) winsockError = net::LastError();
    switch (winsockError) {
        case 0:
            return kQnOk;
        case net::kWsaEintr:
            return kQnInterrupted;
        case net::kWsaEwouldblock:
            return kQnWouldBlock;
        case net::kWsaEnotsock:
            return kQnNotOpen;
        case net::kWsaEmsgsize:
            return kQnBufferTooSmall;
        case net::kWsaEaddrinuse:
            return kQnAddressInUse;
        case net::kWsaEnetdown:
            return kQnNetworkDown;
        case net::kWsaEconnaborted:
            return kQnAborted;
        case net::kWsaEconnreset:
            return kQnReset;
        case net::kWsaEnotconn:
            return kQnNotConnected;
        case net::kWsaEtimedout:
            return kQnTimedOut;
        case net::kWsaEconnrefused:
            return kQnRefused;
        default:
            return kQnOther;
    }
}

int QNWinSocket::ParseAddress(const char* text, bool allowRange, QNADDRESSTEXT* parsed) {
    // Parsing fills a local record, so the caller's record is untouched when the text is refused.
    QNADDRESSTEXT result;
    if (text == nullptr || *text == 0) text = "?/?";
    const char* slash = std::strchr(text, '/');
    const std::size_t hostLength =
        slash != nullptr ? static_cast<std::size_t>(slash - text) : std::strlen(text);
    if (hostLength == 0 || hostLength > kLongestHost) return kQnBadAddress;
    const std::string host(text, hostLength);
    if (host != "?") {
        // Only a host that starts with a digit is tried as a dotted address. If that fails it
        // still goes to the resolver, so a name may begin with a digit.
        bool dotted = IsDigit(host[0]) && net::ParseDottedIpv4(host.c_str(), &result.address);
        if (!dotted && !net::ResolveHostIpv4(host.c_str(), &result.address)) return kQnBadAddress;
    }
    if (slash != nullptr) {
        const char* port = slash + 1;
        const char* end = port + std::strlen(port);
        // Where no range is allowed, ParsePortNumber meets the dash and refuses it, so
        // "?/5000-5010" gives kQnBadAddress.
        const char* dash = allowRange ? std::strchr(port, '-') : nullptr;
        if (dash != nullptr) {
            std::uint32_t low = 0;
            std::uint32_t high = 0;
            if (!ParsePortNumber(port, dash, &low) || !ParsePortNumber(dash + 1, end, &high) ||
                low == 0 || high == 0)
                return kQnBadAddress;
            // Keeps lowPort <= highPort: "?/5010-5000" is stored as 5000 and 5010.
            if (low > high) std::swap(low, high);
            result.lowPort = static_cast<std::uint16_t>(low);
            result.highPort = static_cast<std::uint16_t>(high);
            result.portGiven = true;
        } else if (!(port == end || std::strcmp(port, "?") == 0)) {
            std::uint32_t value = 0;
            if (!ParsePortNumber(port, end, &value)) return kQnBadAddress;
            // A single port is a range of one. An explicit "0" also sets portGiven, which tells it
            // apart from "?" or nothing, although the port is 0 in each case.
            result.lowPort = result.highPort = static_cast<std::uint16_t>(value);
            result.portGiven = true;
        }
    }
    if (parsed != nullptr) *parsed = result;
    return kQnOk;
}

int QNWinSocket::WriteAddress(const QNADDRESS& address, char* buffer, int length) {
    return CopyText(net::DottedIpv4(address.address) + "/" + std::to_string(address.port), buffer,
                    length);
}

// Runs before the protocol open creates a handle, so on failure the caller simply returns, without
// Abandon. Only the local address may carry a range, and local_ takes its low end.
int QNWinSocket::BeginOpen(const char* local, const char* remote, bool allowRange,
                           QNADDRESSTEXT* localOut, QNADDRESSTEXT* remoteOut, bool* hasRemote) {
    if (!QNSocketTransport::SocketsStarted()) return kQnUnavailable;
    if (state_ != kClosed) return kQnAlreadyOpen;
    // The handle parked by the last close is released now, and a stall of the earlier connection
    // must not make the next close abortive.
    ReleaseClosed(closed_.exchange(platform::net::kNoSocket));
    stalled_ = false;
    hasLocal_ = hasRemote_ = 0;
    int error = ParseAddress(local, allowRange, localOut);
    if (error != kQnOk) return error;
    local_.address = localOut->address;
    local_.port = localOut->lowPort;
    hasLocal_ = 1;
    *hasRemote = remote != nullptr && *remote != 0;
    if (*hasRemote) {
        error = ParseAddress(remote, false, remoteOut);
        if (error != kQnOk) return error;
        remote_.address = remoteOut->address;
        remote_.port = remoteOut->lowPort;
        hasRemote_ = 1;
    }
    return kQnOk;
}

// For opens that fail once the handle exists. It also resets the state, since the UDP open can
// fail after it has set kConnected.
void QNWinSocket::Abandon() {
    const net::SocketHandle handle = handle_.exchange(net::kNoSocket);
    if (handle != net::kNoSocket) net::CloseSocket(handle);
    state_ = kClosed;
}

// After a bind to port 0 this puts the port the system chose into local_. If the query fails, the
// requested values stay.
void QNWinSocket::ReadBackLocal() {
    net::Ipv4Endpoint bound;
    if (net::LocalEndpoint(handle_, &bound)) {
        local_.address = bound.address;
        local_.port = bound.port;
    }
}

std::int64_t QNWinSocket::TimeoutMicros() const {
    if (!hasRecvTimeout_) return -1;
    // 2500 ms is stored as 2 s and 500000 us and comes back as 2500000. The cast matters: in 32
    // bits the product would overflow from 2148 s on.
    return static_cast<std::int64_t>(recvTimeoutSeconds_) * 1000000 + recvTimeoutMicroseconds_;
}

int QNWinSocket::WaitForData(platform::net::SocketHandle handle) {
    // Without a time-out there is no wait here; the receive or accept that follows does the
    // blocking.
    if (!hasRecvTimeout_) return kQnOk;
    switch (net::WaitReadable(handle, TimeoutMicros())) {
        case net::WaitResult::Ready:
            return kQnOk;
        case net::WaitResult::TimedOut:
            return kQnTimedOut;
        default:
            return MapError(-1);
    }
}

int QNWinSocket::close() {
    // The exchange lets just one of several closing calls do the work. The state changes before
    // the handle is taken away, so calls that start later are refused; closing a closed socket
    // succeeds.
    if (state_.exchange(kClosed) != kClosed) {
        const net::SocketHandle handle = handle_.exchange(net::kNoSocket);
        if (handle != net::kNoSocket) {
            // Bytes a stalled peer never took are not waited for: a send that
            // timed out or is still under way makes the close abortive.
            const bool abortive = stalled_ || sending_ > 0;
            // Linger with time 0 discards unsent data when the handle is closed, while 5 leaves
            // the system some time to deliver it.
            net::SetLinger(handle, true, abortive ? 0 : 5);
            // Shutting down wakes a thread blocked on this socket. The handle
            // itself is closed when the object goes or opens again, so a
            // thread still on its way into a call never meets a number that
            // the system has handed out anew.
            net::Shutdown(handle);
            ReleaseClosed(closed_.exchange(handle));
        }
    }
    return kQnOk;
}

void QNWinSocket::ReleaseClosed(platform::net::SocketHandle handle) {
    if (handle != net::kNoSocket) net::CloseSocket(handle);
}

int QNWinSocket::send(const void* data, int length, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    // The whole call works on this one copy, so a close in another thread cannot change the handle
    // midway.
    const net::SocketHandle handle = handle_.load();
    if (state_ == kClosed || handle == net::kNoSocket) {
        *error = kQnNotOpen;
        return -1;
    }
    if (length < 0 || (data == nullptr && length > 0)) {
        *error = kQnOther;
        return -1;
    }
    // A peer that stops reading must not hold the sender for ever: the
    // receive time-out bounds each send too.
    ++sending_;
    std::int64_t n =
        net::SendWithin(handle, data, static_cast<std::size_t>(length), TimeoutMicros());
    *error = n < 0 ? MapError(-1) : kQnOk;
    // Set before sending_ drops, so a concurrent close sees at least one of the two signs of a
    // send that timed out.
    if (*error == kQnTimedOut) stalled_ = true;
    --sending_;
    return n < 0 ? -1 : static_cast<int>(n);
}

int QNWinSocket::recv(void* buffer, int size, int* error) {
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    const net::SocketHandle handle = handle_.load();
    if (state_ == kClosed || handle == net::kNoSocket) {
        *error = kQnNotOpen;
        return -1;
    }
    if (size < 0 || (buffer == nullptr && size > 0)) {
        *error = kQnBufferTooSmall;
        return -1;
    }
    *error = WaitForData(handle);
    if (*error != kQnOk) return -1;
    for (int attempt = 0;; ++attempt) {
        std::int64_t n = net::Recv(handle, buffer, static_cast<std::size_t>(size));
        // *error is already kQnOk here, from the wait above.
        if (n >= 0) return static_cast<int>(n);
        if (net::LastError() != net::kWsaEwouldblock) {
            *error = MapError(-1);
            return -1;
        }
        if (attempt >= kWouldBlockRetries) {
            *error = kQnWouldBlock;
            return -1;
        }
        std::this_thread::yield();
    }
}

int QNWinSocket::drain() {
    if (state_ != kConnected) return kQnNotConnected;
    // Non-blocking mode lets the loop end when nothing is queued. That end is reported as
    // kQnWouldBlock; kQnOk means that a receive returned 0.
    net::SetNonBlocking(handle_, true);
    char block[kDrainBlock];
    int error = kQnOk;
    for (;;) {
        std::int64_t n = net::Recv(handle_, block, sizeof(block));
        if (n == 0) {
            error = kQnOk;
            break;
        }
        if (n > 0) continue;
        error = MapError(-1);
        // A datagram larger than the block fails with this code but is consumed all the same, so
        // the loop goes on.
        if (error != kQnBufferTooSmall) break;
    }
    net::SetNonBlocking(handle_, false);
    return error;
}

int QNWinSocket::ioctl(long command, unsigned long* argument) {
    if (state_ == kClosed) return kQnNotOpen;
    return net::Control(handle_, command, argument) ? kQnOk : MapError(-1);
}

int QNWinSocket::setoption(int level, int option, const void* value, int length) {
    if (state_ == kClosed) return kQnNotOpen;
    return net::SetOption(handle_, level, option, value, length) ? kQnOk : MapError(-1);
}

int QNWinSocket::setrecvbuffer(int size, int mode) {
    if (state_ == kClosed) return kQnNotOpen;
    // size counts only when mode is negative; otherwise the buffer is set to 65535.
    return net::SetReceiveBuffer(handle_, mode < 0 ? size : 65535) ? kQnOk : MapError(-1);
}

int QNWinSocket::setconnecttimeout(int milliseconds) {
    // Allowed while closed, because the TCP open reads this value. 0 is a real time-out, not the
    // absence of one.
    hasConnectTimeout_ = milliseconds >= 0 ? 1 : 0;
    connectTimeoutMs_ = milliseconds >= 0 ? milliseconds : 0;
    return kQnOk;
}

int QNWinSocket::settimeout(int milliseconds) {
    // Both protocol opens clear the receive time-out, so it has to be set again after each open.
    if (state_ == kClosed) return kQnNotOpen;
    if (milliseconds < 0) {
        hasRecvTimeout_ = 0;
        return kQnOk;
    }
    hasRecvTimeout_ = 1;
    recvTimeoutSeconds_ = milliseconds / 1000;
    recvTimeoutMicroseconds_ = (milliseconds % 1000) * 1000;
    return kQnOk;
}

int QNWinSocket::getlocaladdress(char* buffer, int length) {
    if (state_ == kClosed) return kQnNotOpen;
    if (!hasLocal_) return kQnBadAddress;
    if (local_.address == 0) {
        // Any address: the local address nearest the caller's hint stands in.
        const std::uint32_t hint = HintOf(buffer, length);
        const std::vector<std::uint32_t> own = net::LocalHostAddresses();
        if (!own.empty()) {
            std::uint32_t best = own.front();
            if (hint != 0)
                for (std::uint32_t candidate : own)
                    if ((candidate ^ hint) < (best ^ hint)) best = candidate;
            // The choice is stored, so later calls return it whatever their hint.
            local_.address = best;
        }
    }
    return WriteAddress(local_, buffer, length);
}

int QNWinSocket::getremoteaddress(char* buffer, int length) {
    if (state_ == kClosed) return kQnNotOpen;
    if (!hasRemote_) return kQnBadAddress;
    return WriteAddress(remote_, buffer, length);
}

int QNWinSocket::resolvehost(const char* name, char* buffer, int length) {
    if (name == nullptr || *name == 0) return kQnBadAddress;
    std::uint32_t address = 0;
    std::string text;
    // A dotted address is echoed as given, without a lookup.
    if (net::ParseDottedIpv4(name, &address)) {
        text = name;
    } else {
        if (!net::ResolveHostIpv4(name, &address)) return kQnBadAddress;
        text = net::DottedIpv4(address);
    }
    // Unlike WriteAddress, this leaves the buffer untouched when the text does not fit.
    if (buffer == nullptr || text.size() >= static_cast<std::size_t>(length < 0 ? 0 : length))
        return kQnBufferTooSmall;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kQnOk;
}
