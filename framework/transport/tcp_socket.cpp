/*
 * Carries IPv4 streams and datagrams over a replaceable transport object, and tracks state,
 * addresses and the last error beside it. An operation typically takes a use, checks the state and
 * copies the transport pointer under section_, then makes the blocking call outside it, so that
 * Close can get in from another thread. Close retires the transport, and the end of the last use
 * deletes it. Connect, Listen and BindUdp start from kNone and go back through Close when a step
 * after Create fails. A thread may enter section_ again while holding it, so it must be a
 * recursive lock.
 */
#include "framework/transport/tcp_socket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/core/result_codes.h"
#include "framework/transport/qnsocket.h"
#include "framework/transport/socks_route.h"

namespace QXLibrary {

namespace {

constexpr std::size_t kLongestPart = 63;
constexpr int kNameRoom = 65;

// Splits "address/port" and applies both parts to a record.
void ApplyName(const char* text, INETADDRESS* record) {
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr) return;
    char host[kNameRoom] = {};
    std::memcpy(host, text, static_cast<std::size_t>(slash - text));
    record->SetHost(host);
    record->SetPort(slash + 1);
}

// Transport calls take an int, so one call moves at most 2147483647 bytes and callers must go by
// the returned count.
int ClampInt(std::uint64_t count) {
    return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
}

}  // namespace

INETSOCKET::Use::Use(INETSOCKET& socket) : socket_(socket) {
    CriticalSectionGuard hold(socket_.section_);
    ++socket_.uses_;
}

INETSOCKET::Use::~Use() {
    // Uses nest, as when a failing Connect calls Close: the count goes 1, 2, 1, 0, and only the
    // last step empties the list. The transports are swapped out under the lock but deleted after
    // it, so their destructors do not run inside this guard.
    std::vector<QNSocket*> done;
    {
        CriticalSectionGuard hold(socket_.section_);
        if (--socket_.uses_ == 0) done.swap(socket_.retired_);
    }
    for (QNSocket* transport : done) delete transport;
}

// The protocol pointer is kept, not a copy of the text, so the string must outlive the socket and
// the sockets it accepts. local_ and peer_ can be built from protocol_ because it is declared
// before them.
INETSOCKET::INETSOCKET(const char* protocol, std::int32_t constructionValue)
    : protocol_(protocol != nullptr ? protocol : "tcp"),
      local_(protocol_),
      peer_(protocol_),
      constructionValue_(constructionValue) {}

// Takes no lock and does not look at uses_, so no operation may still be running on another
// thread.
INETSOCKET::~INETSOCKET() {
    if (transport_ != nullptr) {
        transport_->close();
        delete transport_;
    }
    for (QNSocket* transport : retired_) delete transport;
}

void INETSOCKET::Install(QNSocket* transport) {
    CriticalSectionGuard hold(section_);
    if (transport_ != nullptr) Retire(transport_);
    transport_ = transport;
}

void INETSOCKET::Retire(QNSocket* transport) {
    if (transport != nullptr) retired_.push_back(transport);
}

QNSocket* INETSOCKET::Transport() {
    CriticalSectionGuard hold(section_);
    return transport_;
}

void INETSOCKET::StoreError(int error) {
    CriticalSectionGuard hold(section_);
    lastError_ = error;
}

// A failed create leaves the state at kNone, with the error in lastError_. The connect time-out is
// read only here, so a later SetConnectTimeout does not reach this transport.
bool INETSOCKET::Create(bool udp) {
    CriticalSectionGuard hold(section_);
    if (state_ != kNone) return false;
    int error = 0;
    QNSocket* transport = QNSocket::create(udp ? "udp-ip" : "tcp-ip", &error);
    lastError_ = error;
    if (transport == nullptr) return false;
    if (connectTimeoutMs_ >= 0) transport->setconnecttimeout(connectTimeoutMs_);
    Install(transport);
    state_ = kCreated;
    return true;
}

// The name to bind comes from peer_, where Listen and BindUdp put it; Refresh then fills local_
// from what the transport reports. A zero part becomes "?", so address 0 with port 8080 opens
// "?/8080".
bool INETSOCKET::Bind() {
    QNSocket* transport = nullptr;
    char local[2 * 16 + 2];
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kCreated || transport_ == nullptr) return false;
        transport = transport_;
        std::snprintf(local, sizeof(local), "%s/%s",
                      peer_.Address() == 0 ? "?" : peer_.AddressText(),
                      peer_.Port() == 0 ? "?" : peer_.PortText());
    }
    int error = transport->open(local, nullptr);
    StoreError(error);
    if (error != kQnOk) return false;
    Refresh(kBound);
    return true;
}

void INETSOCKET::Refresh(std::int32_t newState) {
    QNSocket* transport = Transport();
    char localName[kNameRoom] = {};
    char peerName[kNameRoom] = {};
    bool haveLocal = false;
    bool havePeer = false;
    if (transport != nullptr) {
        {
            CriticalSectionGuard hold(section_);
            std::snprintf(localName, sizeof(localName), "%s", peer_.AddressText());
        }
        haveLocal = transport->getlocaladdress(localName, sizeof(localName)) == kQnOk;
        havePeer = transport->getremoteaddress(peerName, sizeof(peerName)) == kQnOk;
    }
    CriticalSectionGuard hold(section_);
    // A name that could not be read leaves its record as it was; the state changes either way.
    if (haveLocal) ApplyName(localName, &local_);
    if (havePeer) ApplyName(peerName, &peer_);
    state_ = newState;
}

void INETSOCKET::Adopt(QNSocket* transport) {
    Use use(*this);
    {
        CriticalSectionGuard hold(section_);
        Install(transport);
    }
    Refresh(kConnected);
}

bool INETSOCKET::Listen(std::uint16_t port) {
    return Listen(0, port);
}

bool INETSOCKET::Listen(std::uint32_t address, std::uint16_t port) {
    Use use(*this);
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kNone) return false;
        peer_.Set(address, port);
    }
    if (!Create(false)) return false;
    // Create has already moved the state on, so without Close a second Listen would be turned away
    // at the kNone check.
    if (!Bind()) {
        Close();
        return false;
    }
    CriticalSectionGuard hold(section_);
    state_ = kListening;
    return true;
}

bool INETSOCKET::BindUdp(std::uint16_t port) {
    Use use(*this);
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kNone) return false;
        peer_.Set(0, port);
    }
    if (!Create(true)) return false;
    if (!Bind()) {
        Close();
        return false;
    }
    return true;
}

bool INETSOCKET::Connect(const char* host, const char* port) {
    Use use(*this);
    INETADDRESS target(protocol_);
    if (!target.SetHost(host) || !target.SetPort(port)) return false;
    SOCKSSERVER* route = nullptr;
    char remote[2 * 16 + 2];
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kNone) return false;
        peer_ = target;
        // The route locks are taken inside section_ here, so route code must not wait for a
        // socket's section while holding them. With a match, the proxy's address replaces the
        // target in peer_ and in the text to open.
        route = FindSocksRoute(target.Address());
        if (route != nullptr) peer_.Set(route->proxy.Address(), route->proxy.Port());
        std::snprintf(remote, sizeof(remote), "%s/%s", peer_.AddressText(), peer_.PortText());
    }
    bool ok = Create(false);
    if (ok) {
        int error = Transport()->open(nullptr, remote);
        StoreError(error);
        ok = error == kQnOk;
        // Must come before the handshake, whose SetTimeout, Send and Recv work only in kConnected.
        if (ok) Refresh(kConnected);
        if (ok && route != nullptr) ok = route->Handshake(this, target);
        if (!ok) Close();
    }
    if (route != nullptr) route->Release();
    return ok;
}

bool INETSOCKET::ConnectUdp(const char* host, const char* port) {
    Use use(*this);
    INETADDRESS target(protocol_);
    if (!target.SetHost(host) || !target.SetPort(port)) return false;
    char remote[2 * 16 + 2];
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kNone) return false;
        peer_ = target;
        std::snprintf(remote, sizeof(remote), "%s/%s", peer_.AddressText(), peer_.PortText());
    }
    if (!Create(true)) return false;
    int error = Transport()->open("?/?", remote);
    StoreError(error);
    if (error != kQnOk) {
        Close();
        return false;
    }
    Refresh(kConnected);
    return true;
}

TCPSOCKET* INETSOCKET::Accept(std::int32_t timeoutMs) {
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kListening || transport_ == nullptr) return nullptr;
        transport = transport_;
    }
    // Made before the accept, so that running out of memory here cannot cost a connection already
    // accepted.
    auto* made = new (std::nothrow) TCPSOCKET(protocol_);
    if (made == nullptr) return nullptr;
    // Set on the transport directly, as SetTimeout refuses a socket that is not kConnected.
    transport->settimeout(timeoutMs < 0 ? -1 : timeoutMs);
    QNSocket* accepted = nullptr;
    int error = transport->accept(1, &accepted);
    StoreError(error);
    if (error != kQnOk || accepted == nullptr) {
        delete made;
        return nullptr;
    }
    made->Adopt(accepted);
    return made;
}

bool INETSOCKET::Close() {
    // This use keeps the retired transport alive until close() below has returned, even if another
    // operation ends in between.
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        CriticalSectionGuard hold(section_);
        if (state_ == kNone) return false;
        transport = transport_;
        transport_ = nullptr;
        Retire(transport);
        // The records go back to zero but lastError_ stays, so ConnectFailureCause can still read
        // it after a failed Connect.
        local_.Reset();
        peer_.Reset();
        state_ = kNone;
    }
    // Closing wakes an operation blocked on the transport; the object itself
    // is deleted when the last use ends.
    if (transport != nullptr) transport->close();
    return true;
}

bool INETSOCKET::SetTimeout(std::int32_t milliseconds) {
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kConnected) return false;
        transport = transport_;
    }
    return transport != nullptr && transport->settimeout(milliseconds < 0 ? -1 : milliseconds) == 0;
}

std::int32_t INETSOCKET::RecvBefore(void* buffer, std::uint64_t count,
                                    std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Whole milliseconds count, so with 0.8 ms left the result is already -1. The time-out set
    // here stays on the socket afterwards, which is why Handshake clears it once the reply is in.
    if (left <= 0 ||
        !SetTimeout(static_cast<std::int32_t>(std::min<std::int64_t>(left, 0x7FFFFFFF))))
        return -1;
    return Recv(buffer, count);
}

bool INETSOCKET::SetConnectTimeout(std::int32_t milliseconds) {
    CriticalSectionGuard hold(section_);
    connectTimeoutMs_ = milliseconds < 0 ? -1 : milliseconds;
    return true;
}

bool INETSOCKET::IsOpen() {
    CriticalSectionGuard hold(section_);
    return state_ != kNone;
}

std::int32_t INETSOCKET::RecvDatagram(void* buffer, std::uint64_t count) {
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kBound && state_ != kConnected) return -1;
        transport = transport_;
    }
    int error = 0;
    int n = transport->recv(buffer, ClampInt(count), &error);
    StoreError(error);
    return n;
}

std::int32_t INETSOCKET::SendDatagram(const void* data, std::uint64_t count) {
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        CriticalSectionGuard hold(section_);
        if (state_ != kConnected) return -1;
        transport = transport_;
    }
    int error = 0;
    int n = transport->send(data, ClampInt(count), &error);
    StoreError(error);
    return n;
}

bool INETSOCKET::GetLocalAddressText(STRINGBUFFER* text) {
    CriticalSectionGuard hold(section_);
    if (state_ == kNone || text == nullptr) return false;
    // The longest text, 15 characters of address, a slash and 5 digits, needs 22 bytes with its
    // terminator, so 34 are enough.
    char buffer[2 * 16 + 2];
    std::snprintf(buffer, sizeof(buffer), "%s/%s", local_.AddressText(), local_.PortText());
    return text->Assign(buffer);
}

bool INETSOCKET::GetPeerAddressText(STRINGBUFFER* text) {
    CriticalSectionGuard hold(section_);
    if (state_ == kNone || text == nullptr) return false;
    char buffer[2 * 16 + 2];
    std::snprintf(buffer, sizeof(buffer), "%s/%s", peer_.AddressText(), peer_.PortText());
    return text->Assign(buffer);
}

INETADDRESS INETSOCKET::LocalAddress() {
    CriticalSectionGuard hold(section_);
    return local_;
}

INETADDRESS INETSOCKET::PeerAddress() {
    CriticalSectionGuard hold(section_);
    return peer_;
}

std::int32_t INETSOCKET::State() {
    CriticalSectionGuard hold(section_);
    return state_;
}

std::int32_t INETSOCKET::LastError() {
    CriticalSectionGuard hold(section_);
    return lastError_;
}

// The first slash splits, so "a/b/c" gives host "a" and port "b/c". The host is copied because it
// needs its own terminator, which the zeroed buffer supplies; the port already ends with the text.
bool TCPSOCKET::Open(const char* text) {
    if (text == nullptr) return false;
    const char* slash = std::strchr(text, '/');
    if (slash == nullptr) return false;
    const std::size_t hostLength = static_cast<std::size_t>(slash - text);
    const std::size_t portLength = std::strlen(slash + 1);
    if (hostLength < 1 || hostLength > kLongestPart || portLength < 1 || portLength > kLongestPart)
        return false;
    char host[kLongestPart + 1] = {};
    std::memcpy(host, text, hostLength);
    return Connect(host, slash + 1);
}

std::int32_t TCPSOCKET::Recv(void* buffer, std::uint64_t count) {
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        // State() and Transport() each lock for themselves; holding section_ across both makes the
        // state and the pointer belong together.
        CriticalSectionGuard hold(section_);
        if (State() != kConnected) return -1;
        transport = Transport();
    }
    int error = 0;
    int n = transport->recv(buffer, ClampInt(count), &error);
    StoreError(error);
    return n;
}

// Makes one transport call and passes its result on; a caller that needs all of the data sent must
// compare the count, as SendAll does.
std::int32_t TCPSOCKET::Send(const void* data, std::uint64_t count) {
    Use use(*this);
    QNSocket* transport = nullptr;
    {
        CriticalSectionGuard hold(section_);
        if (State() != kConnected) return -1;
        transport = Transport();
    }
    int error = 0;
    int n = transport->send(data, ClampInt(count), &error);
    StoreError(error);
    return n;
}

// Resolves the host again, then reads the error the last transport call left, so call it before
// any other operation on the connection. When a route was used, a refused open is the proxy's,
// since that is the address opened.
std::int32_t ConnectFailureCause(const char* host, TCPSOCKET& connection) {
    INETADDRESS target("tcp");
    if (!target.SetHost(host)) return KelixResult::kSocketHostNotFound;
    return connection.LastError() == kQnRefused ? KelixResult::kSocketConnectionRefused : 0;
}

}  // namespace QXLibrary
