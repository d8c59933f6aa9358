#pragma once

#include <cstdint>
#include <cstring>

// The framework's lowest network layer: an abstract socket created by protocol
// name through a chain of socket factories. Two factories are built in (TCP and
// UDP); protocol libraries may add more. Every operation that returns an error
// code returns 0 for success or one of QNError; no exception leaves an
// operation. A socket has no lock of its own: its owner serialises calls.
//
// This header is all a protocol library needs: it exports
//   extern "C" void DllRegisterFactories(QNSocketFactory** chainHead);
// which appends the library's factories to the end of the chain.

enum QNError : int {
    kQnOk = 0,
    kQnOther = 1,
    kQnBadProtocol = 2,
    kQnBadAddress = 3,
    kQnBadVersion = 4,
    kQnUnavailable = 5,
    kQnAlreadyOpen = 6,
    kQnNotOpen = 7,
    kQnNotConnected = 8,
    kQnNotListening = 9,
    kQnTooManyListens = 10,
    kQnTimedOut = 11,
    kQnWouldBlock = 12,
    kQnBufferTooSmall = 13,
    kQnNoMemory = 14,
    kQnNotImplemented = 15,
    kQnAddressInUse = 16,
    kQnNotSupported = 17,
    kQnInterrupted = 18,
    kQnNetworkDown = 19,
    kQnRefused = 20,
    kQnAborted = 21,
    kQnReset = 22,
};

class QNSocket {
public:
    virtual ~QNSocket() {}

    // Addresses are texts "host/port": host a dotted IPv4 address, a host
    // name or "?" (any); port decimal, "?" or nothing (any). Null or empty
    // local means "?/?"; null or empty remote means none (a TCP socket then
    // listens).
    virtual int open(const char* local, const char* remote) = 0;
    virtual int close() = 0;
    // newSocket null: this socket becomes the connection.
    virtual int accept(int wait, QNSocket** newSocket) = 0;
    virtual int send(const void* data, int length, int* error) = 0;
    // Bytes received, 0 at an orderly end, or -1.
    virtual int recv(void* buffer, int size, int* error) = 0;
    virtual int drain() = 0;
    virtual int ioctl(long command, unsigned long* argument) = 0;
    virtual int setoption(int level, int option, const void* value, int length) = 0;
    virtual int setrecvbuffer(int size, int mode) = 0;
    virtual int setconnecttimeout(int milliseconds) = 0;
    // Negative: no time-out. The time-out bounds each receive and each send
    // (a send not taken whole in time fails with kQnTimedOut).
    virtual int settimeout(int milliseconds) = 0;
    // The buffer's content on entry is an address hint (a dotted address).
    virtual int getlocaladdress(char* buffer, int length) = 0;
    virtual int getremoteaddress(char* buffer, int length) = 0;
    virtual const char* getprotocol(int* kind, int* size) = 0;
    virtual int resolvehost(const char* name, char* buffer, int length) = 0;
    virtual int getservice(const char* name, char* buffer, int length) = 0;

    // A new closed socket for the protocol name, or null with the error.
    static QNSocket* create(const char* protocol, int* error);
    // Unloads every factory of the chain.
    static void cleanup();
    static const char* errortext(int code);
};

class QNSocketFactory {
public:
    QNSocketFactory(const char* const* protocolNames, int count)
        : names(protocolNames), nameCount(count) {}
    virtual ~QNSocketFactory() {}
    virtual QNSocket* create(const char* protocol, int* error) = 0;
    virtual void unload() = 0;
    virtual int getinterfaceversion() = 0;
    virtual int getversion() = 0;

    // Exact comparison, as the chain search does it.
    bool Answers(const char* protocol) const {
        for (int i = 0; i < nameCount; ++i)
            if (names[i] != nullptr && std::strcmp(names[i], protocol) == 0) return true;
        return false;
    }
    // 0x10000..0x1FFFF with a minor number of at least 2.
    static bool VersionAccepted(int version) {
        return version >= 0x10000 && version <= 0x1FFFF && (version & 0xFFFF) >= 2;
    }

    QNSocketFactory* next = nullptr;
    const char* const* names;
    int nameCount;
};

// The entry a protocol library exports.
using QNRegisterFactoriesFunction = void (*)(QNSocketFactory** chainHead);

namespace QNSocketTransport {

// The process-wide use count of the system's socket service ("Winsock"). The
// first start asks for version 1.1; a failed start leaves the count at 0.
bool StartSockets();
void GiveSocketsBack();
bool SocketsStarted();
std::int32_t SocketUsers();

}  // namespace QNSocketTransport
