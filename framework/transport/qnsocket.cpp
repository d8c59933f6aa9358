/*
 * Finds the factory that answers a protocol name and has it make the socket, and counts the users
 * of the platform's socket service. The factories form a linked chain held in one module-wide
 * object: QNSocket::create walks it under the chain lock and, when none answers, loads the library
 * the registry names for that protocol and walks it again. The use count is separate state under
 * its own mutex; the service starts with the first user and stops with the last.
 */
#include "framework/transport/qnsocket.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "framework/core/critical_section.h"
#include "framework/transport/qnsocket_ip.h"
#include "platform/os/module_loader.h"
#include "platform/os/net_socket.h"
#include "platform/os/registry.h"

namespace {

constexpr const char* kRegistryKey = "SOFTWARE\\Veltrane Systems\\QNSocket";
constexpr std::uint32_t kLibraryValueBytes = 260;

const char* const kTcpNames[] = {"tcp-ip", "tcpip", "tcp"};
const char* const kUdpNames[] = {"udp-ip", "udpip", "udp"};

// The transport's module-wide state, built when the module loads and torn
// down in reverse order when it unloads.
struct TransportModule {
    QXLibrary::CRITICAL_SECTION chainLock;
    // False until the constructor has set up chainLock and again once the destructor is about to
    // delete it; create and cleanup then go on without the lock.
    bool lockPresent = false;
    QNSocketFactoryFor<QNTCPSocket> tcp{kTcpNames, 3};
    QNSocketFactoryFor<QNUDPSocket> udp{kUdpNames, 3};
    QNSocketFactory* builtIn = nullptr;
    // Null until the first create points it at builtIn; a cleanup before that finds nothing to
    // unload.
    QNSocketFactory* head = nullptr;
    // Libraries whose factories are on the chain; each registers once.
    std::vector<platform::ModuleHandle> libraries;

    TransportModule() {
        chainLock.Initialise();
        lockPresent = true;
        // Each factory is pushed in front, so the built-in chain runs udp, tcp, null.
        tcp.next = builtIn;
        builtIn = &tcp;
        udp.next = builtIn;
        builtIn = &udp;
    }
    ~TransportModule() {
        udp.unload();
        tcp.unload();
        head = nullptr;
        lockPresent = false;
        chainLock.Delete();
    }
};

TransportModule transport;

// The socket service's use count; each factory changes it under its own lock,
// so the count has a lock of its own.
std::mutex socketsLock;
std::int32_t socketUsers = 0;

QNSocketFactory* FindFactory(const char* protocol) {
    // The first match wins: a factory nearer the head hides a later one that answers the same
    // name.
    for (QNSocketFactory* f = transport.head; f != nullptr; f = f->next)
        if (f->Answers(protocol)) return f;
    return nullptr;
}

// A library is loaded only when an administrator named it, by absolute path,
// in the machine-wide key for this protocol. Nothing is looked for beside the
// program or the module.
void LoadNamedLibrary(const char* protocol) {
    platform::RegistryKey key;
    if (key.Open(platform::RegistryHive::LocalMachine, kRegistryKey) != platform::kRegistryOk)
        return;
    char path[kLibraryValueBytes];
    std::uint32_t size = sizeof(path);
    std::uint32_t type = 0;
    if (key.QueryValue(protocol, &type, path, &size) != platform::kRegistryOk) return;
    if (type != platform::kRegString || size == 0) return;
    // A value that fills the whole buffer without a terminator is refused.
    if (std::memchr(path, 0, size) == nullptr) {
        // A value of 260 bytes leaves no room for a terminator; a shorter one, say 10 bytes, gets
        // it at path[10].
        if (size >= sizeof(path)) return;
        path[size] = 0;
    }
    if (path[0] != '/') return;
    platform::ModuleHandle library = platform::LoadModule(path);
    if (library == nullptr) return;
    for (platform::ModuleHandle known : transport.libraries)
        if (known == library) return;  // its factories are on the chain already
    auto entry = reinterpret_cast<QNRegisterFactoriesFunction>(
        platform::ModuleSymbol(library, "DllRegisterFactories"));
    if (entry == nullptr) return;  // loaded, never unloaded, never asked again
    transport.libraries.push_back(library);
    // The library gets the address of the head, so it can put its factories in front of those
    // already there. create has not yet let go of the chain lock here.
    entry(&transport.head);
}

QNSocket* CreateFrom(QNSocketFactory* factory, const char* protocol, int* error) {
    // Checked before the factory's create is called, so one with a version that is not accepted
    // makes no socket.
    if (!QNSocketFactory::VersionAccepted(factory->getversion())) {
        if (error != nullptr) *error = kQnBadVersion;
        return nullptr;
    }
    return factory->create(protocol, error);
}

}  // namespace

namespace QNSocketTransport {

bool StartSockets() {
    std::lock_guard<std::mutex> hold(socketsLock);
    if (socketUsers == 0) {
        std::uint16_t granted = 0;
        if (!platform::net::StartSockets(0x0101, &granted)) return false;
        // Only the exact version asked for will do. The start is undone here because the count
        // stays 0 and no later GiveSocketsBack would stop the service.
        if (granted != 0x0101) {
            platform::net::StopSockets();
            return false;
        }
    }
    ++socketUsers;
    return true;
}

void GiveSocketsBack() {
    std::lock_guard<std::mutex> hold(socketsLock);
    // A surplus call changes nothing, so the count cannot fall below 0.
    if (socketUsers <= 0) return;
    if (--socketUsers == 0) platform::net::StopSockets();
}

bool SocketsStarted() {
    std::lock_guard<std::mutex> hold(socketsLock);
    return socketUsers > 0;
}

std::int32_t SocketUsers() {
    std::lock_guard<std::mutex> hold(socketsLock);
    return socketUsers;
}

}  // namespace QNSocketTransport

QNSocket* QNSocket::create(const char* protocol, int* error) {
    int ignored = 0;
    // From here on error is not null, so the writes below need no check.
    if (error == nullptr) error = &ignored;
    *error = kQnOk;
    if (protocol == nullptr) {
        *error = kQnBadProtocol;
        return nullptr;
    }
    QXLibrary::CriticalSectionGuard hold;
    if (transport.lockPresent) hold.Enter(&transport.chainLock);
    if (transport.head == nullptr) transport.head = transport.builtIn;
    QNSocketFactory* found = FindFactory(protocol);
    if (found == nullptr) {
        LoadNamedLibrary(protocol);
        QNSocketFactory* added = FindFactory(protocol);
        if (added == nullptr) {
            *error = kQnBadProtocol;
            return nullptr;
        }
        return CreateFrom(added, protocol, error);
    }
    // Let go before the factory runs, so that making this socket does not hold up other callers.
    // On the path above, through a newly loaded library, the lock is kept until CreateFrom
    // returns.
    hold.Leave();
    return CreateFrom(found, protocol, error);
}

void QNSocket::cleanup() {
    QXLibrary::CriticalSectionGuard hold;
    if (transport.lockPresent) hold.Enter(&transport.chainLock);
    for (QNSocketFactory* f = transport.head; f != nullptr; f = f->next) {
        // A factory that throws is reported and passed over, so those after it are still unloaded.
        // The chain stays linked, and a later create walks the same factories.
        try {
            f->unload();
        } catch (...) {
            std::fputs("QNSocket::cleanup - caught exception\n", stderr);
        }
    }
}

const char* QNSocket::errortext(int code) {
    static const char* const kTexts[] = {
        "Success (no error)",    "Other socket error",       "Bad protocol",
        "Bad address",           "Bad socket version",       "Sockets unavailable",
        "Socket already open",   "Socket not open",          "Socket not connected",
        "Socket not listening",  "Too many listens",         "Connect or receive timed out",
        "Operation would block", "Buffer too small",         "Malloc (or new) failed",
        "Not implemented",       "Address (port) in use",    "Operation not supported",
        "Operation interrupted", "Network down or unstable", "Connection refused",
        "Connection aborted",    "Connection reset",
    };
    // The code is the index into the table: 2 gives "Bad protocol", while -1 and 23 lie outside
    // its 23 texts.
    if (code < 0 || code >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0])))
        return "Unknown error code!";
    return kTexts[code];
}
