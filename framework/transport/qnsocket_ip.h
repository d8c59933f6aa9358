#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "framework/core/critical_section.h"
#include "framework/transport/qnsocket.h"
#include "platform/os/net_socket.h"

// The built-in TCP and UDP sockets of the transport and their factories.

// An IPv4 address record, numbers in host order.
struct QNADDRESS {
    std::uint16_t family = 2;  // IPv4
    std::uint16_t port = 0;
    std::uint32_t address = 0;
};

// One address text taken apart: host (0 for any), port or port range.
struct QNADDRESSTEXT {
    std::uint32_t address = 0;
    std::uint16_t lowPort = 0;
    std::uint16_t highPort = 0;
    bool portGiven = false;
};

// The IPv4 base: state, handle, address records and time-outs.
class QNWinSocket : public QNSocket {
public:
    enum State : std::int32_t { kClosed = 0, kListening = 1, kConnected = 2 };

    ~QNWinSocket() override;

    int close() override;
    int send(const void* data, int length, int* error) override;
    int recv(void* buffer, int size, int* error) override;
    int drain() override;
    int ioctl(long command, unsigned long* argument) override;
    int setoption(int level, int option, const void* value, int length) override;
    int setrecvbuffer(int size, int mode) override;
    int setconnecttimeout(int milliseconds) override;
    int settimeout(int milliseconds) override;
    int getlocaladdress(char* buffer, int length) override;
    int getremoteaddress(char* buffer, int length) override;
    int resolvehost(const char* name, char* buffer, int length) override;

    // A Winsock error number to the transport's code; -1 stands for the last
    // error of the calling thread.
    static int MapError(int winsockError);
    // Parses an address text; 0 or kQnBadAddress. allowRange accepts a port
    // range "low-high" (each 1..65535, either order).
    static int ParseAddress(const char* text, bool allowRange, QNADDRESSTEXT* parsed);
    // "a.b.c.d/port" into the buffer; cut to length - 1 characters with
    // kQnBufferTooSmall when it does not fit.
    static int WriteAddress(const QNADDRESS& address, char* buffer, int length);

    std::int32_t State() const { return state_; }
    // The system handle while open (kNoSocket when closed).
    platform::net::SocketHandle Handle() const { return handle_; }

protected:
    QNWinSocket() = default;

    // Shared steps of the protocol opens: the started and open checks, the
    // local address (default "?/?") and the remote address.
    int BeginOpen(const char* local, const char* remote, bool allowRange, QNADDRESSTEXT* localOut,
                  QNADDRESSTEXT* remoteOut, bool* hasRemote);
    // Closes the handle at once (no lingering) and forgets the state.
    void Abandon();
    static void ReleaseClosed(platform::net::SocketHandle handle);
    // The bound address, read back from the system.
    void ReadBackLocal();
    // Waits for data within the receive time-out: 0, kQnTimedOut or an error.
    int WaitForData(platform::net::SocketHandle handle);
    // The receive time-out, which bounds sends as well; -1 when none is set.
    std::int64_t TimeoutMicros() const;

    // Another thread may close the socket while a receive waits on it.
    std::atomic<std::int32_t> state_{kClosed};
    std::atomic<platform::net::SocketHandle> handle_{platform::net::kNoSocket};
    // A handle shut down by close, closed when the object goes or reopens.
    std::atomic<platform::net::SocketHandle> closed_{platform::net::kNoSocket};
    // Sends under way, and whether one timed out since the last open.
    std::atomic<std::int32_t> sending_{0};
    std::atomic<bool> stalled_{false};
    QNADDRESS local_;
    QNADDRESS remote_;
    std::int32_t hasLocal_ = 0;
    std::int32_t hasRemote_ = 0;
    std::int32_t hasConnectTimeout_ = 0;
    std::int32_t connectTimeoutMs_ = 0;
    std::int32_t hasRecvTimeout_ = 0;
    std::int32_t recvTimeoutSeconds_ = 0;
    std::int32_t recvTimeoutMicroseconds_ = 0;
};

class QNTCPSocket : public QNWinSocket {
public:
    QNTCPSocket() = default;

    int open(const char* local, const char* remote) override;
    // With wait set and a receive time-out stored, the wait for a connection
    // is bounded by that time-out (kQnTimedOut).
    int accept(int wait, QNSocket** newSocket) override;
    const char* getprotocol(int* kind, int* size) override;
    int getservice(const char* name, char* buffer, int length) override;

private:
    int Connect();
};

class QNUDPSocket : public QNWinSocket {
public:
    QNUDPSocket() = default;

    int open(const char* local, const char* remote) override;
    int accept(int wait, QNSocket** newSocket) override { return kQnNotListening; }
    int send(const void* data, int length, int* error) override;
    int recv(void* buffer, int size, int* error) override;
    const char* getprotocol(int* kind, int* size) override;
    int getservice(const char* name, char* buffer, int length) override;

    // The sender of the last datagram received.
    const QNADDRESS& LastSender() const { return sender_; }

private:
    int BindInRange(std::uint16_t low, std::uint16_t high);

    QNADDRESS sender_;
};

// A built-in factory for one socket class: starts the system's socket service
// on its first create and gives it back on unload.
template <class T>
class QNSocketFactoryFor : public QNSocketFactory {
public:
    QNSocketFactoryFor(const char* const* protocolNames, int count)
        : QNSocketFactory(protocolNames, count) {
        lock_.Construct();
    }
    ~QNSocketFactoryFor() override {
        unload();
        lock_.Delete();
    }

    QNSocket* create(const char* protocol, int* error) override {
        QXLibrary::CriticalSectionGuard hold(lock_);
        if (!started_) started_ = QNSocketTransport::StartSockets();
        T* made = new (std::nothrow) T();
        if (error != nullptr) *error = made != nullptr ? kQnOk : kQnNoMemory;
        return made;
    }
    void unload() override {
        QXLibrary::CriticalSectionGuard hold(lock_);
        if (started_) QNSocketTransport::GiveSocketsBack();
        started_ = false;
    }
    int getinterfaceversion() override { return 0x10001; }
    int getversion() override { return 0x10002; }

private:
    QXLibrary::CriticalSection lock_;
    bool started_ = false;
};
