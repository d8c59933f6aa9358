#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"
#include "framework/core/stringbuffer.h"
#include "framework/transport/tcp_socket_address.h"

class QNSocket;

namespace QXLibrary {

class TCPSOCKET;
class SOCKSSERVER;

// The framework's IPv4 socket over one transport socket (QNSocket). It adds a
// connection state, the local and peer address records and safe replacement
// of the transport while other threads are inside an operation: every
// operation counts itself as a use, and a transport that was closed or
// replaced is deleted only when the last running operation has finished. So
// Close on one thread makes a receive blocked on another return, without the
// transport going away under it.
class INETSOCKET : public BASESOCKET {
public:
    enum State : std::int32_t {
        kNone = 0,
        kCreated = 1,
        kBound = 2,
        kListening = 3,
        kConnected = 4
    };

    INETSOCKET(const char* protocol, std::int32_t constructionValue);
    ~INETSOCKET() override;
    INETSOCKET(const INETSOCKET&) = delete;
    INETSOCKET& operator=(const INETSOCKET&) = delete;

    // Listens on the address and port (0: any; 0 port: a free one).
    bool Listen(std::uint16_t port);
    bool Listen(std::uint32_t address, std::uint16_t port);
    bool BindUdp(std::uint16_t port);
    // Connects to host and port (texts), through a SOCKS route when one
    // matches the host's address.
    bool Connect(const char* host, const char* port);
    bool ConnectUdp(const char* host, const char* port);
    // One connection from the listening socket, owned by the caller; null on
    // failure. A non-negative timeoutMs bounds the wait.
    TCPSOCKET* Accept(std::int32_t timeoutMs = -1);
    bool Close() override;
    // Time-out of a connected socket (negative: none): it bounds each receive
    // and each send; a send the peer does not take in time fails (-1).
    bool SetTimeout(std::int32_t milliseconds);
    // One Recv that ends by the deadline (it sets the time-out to what is
    // left of it); -1 once the deadline has passed.
    std::int32_t RecvBefore(void* buffer, std::uint64_t count,
                            std::chrono::steady_clock::time_point deadline);
    // Connect time-out for the next Connect (negative: none).
    bool SetConnectTimeout(std::int32_t milliseconds);
    bool IsOpen() override;

    // Datagrams: receive in state 2 or 4, send in state 4; else -1.
    std::int32_t RecvDatagram(void* buffer, std::uint64_t count);
    std::int32_t SendDatagram(const void* data, std::uint64_t count);

    // "address/port" of the records while open; false otherwise.
    bool GetLocalAddressText(STRINGBUFFER* text);
    bool GetPeerAddressText(STRINGBUFFER* text);
    // Copies of the records, taken under the lock.
    INETADDRESS LocalAddress();
    INETADDRESS PeerAddress();
    std::int32_t State();
    // The transport's error code of the last call.
    std::int32_t LastError();

protected:
    // Holds one use of the socket for the span of an operation.
    class Use {
    public:
        explicit Use(INETSOCKET& socket);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        INETSOCKET& socket_;
    };

    // A transport of protocol "udp-ip" or "tcp-ip", in state 0 only.
    bool Create(bool udp);
    // Opens the transport's local side from the peer record (a TCP transport
    // then listens).
    bool Bind();
    // Reads the transport's names into the records and stores the new state.
    void Refresh(std::int32_t newState);
    // The transport to work on, or null; the caller holds a use.
    QNSocket* Transport();
    void StoreError(int error);
    // Takes over an accepted transport (state 4).
    void Adopt(QNSocket* transport);

    CriticalSection section_;
    const char* protocol_;

private:
    friend class SOCKSSERVER;

    // Replaces the transport; the old one is deleted after the last use.
    void Install(QNSocket* transport);
    void Retire(QNSocket* transport);

    std::int32_t uses_ = 0;
    QNSocket* transport_ = nullptr;
    std::vector<QNSocket*> retired_;
    std::int32_t lastError_ = 0;
    INETADDRESS local_;
    INETADDRESS peer_;
    std::int32_t constructionValue_;
    std::int32_t state_ = kNone;
    std::int32_t connectTimeoutMs_ = -1;
};

// The stream socket: Open("host/port"), Recv and Send on the connection.
class TCPSOCKET : public INETSOCKET {
public:
    TCPSOCKET() : INETSOCKET("tcp", 5) {}
    explicit TCPSOCKET(const char* protocol) : INETSOCKET(protocol, 5) {}

    // Host and port each of 1 to 63 characters, split at the first "/".
    bool Open(const char* text) override;
    std::int32_t Recv(void* buffer, std::uint64_t count) override;
    std::int32_t Send(const void* data, std::uint64_t count) override;
    bool Close() override { return INETSOCKET::Close(); }

private:
    friend class INETSOCKET;
};

// Why a connect to host failed, as a socket cause: the host does not resolve, or nothing
// listens there (the connection's last error); 0 for any other reason.
std::int32_t ConnectFailureCause(const char* host, TCPSOCKET& connection);

}  // namespace QXLibrary
