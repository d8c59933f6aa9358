/*
 * Keeps the process-wide list of SOCKS routes and runs the version 4 handshake that turns a
 * connection to a proxy into one to the target. Routes join at the end of a linked list, and a
 * search returns the first whose network fits, with a reference the caller must release. Adding,
 * removing and finding take the global lock first and the list's own section second, and new code
 * must keep that order. Connect runs the handshake outside both locks, and its reference keeps the
 * route alive meanwhile.
 */
#include "framework/transport/socks_route.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "framework/transport/tcp_socket.h"

namespace QXLibrary {

namespace {

constexpr std::uint8_t kVersion4 = 0x04;
constexpr std::uint8_t kCommandConnect = 0x01;
constexpr std::uint8_t kGranted = 0x5A;
constexpr std::size_t kReplyLength = 8;

// The process-wide list, made by the first route added.
struct RouteList {
    CriticalSection section;
    const char* defaultPort = "1080";
    const char* defaultMask = "255.255.255.255";
    const char* defaultUser = "";
    SOCKSSERVER* first = nullptr;
};

// Built when the module loads; at module end the list releases every route
// it still holds, then the global lock goes.
struct RouteModule {
    CRITICAL_SECTION globalLock;
    RouteList* list = nullptr;
    std::atomic<std::int32_t> timeoutMs{SOCKSSERVER::kDefaultTimeoutMs};

    RouteModule() { globalLock.Initialise(); }
    ~RouteModule() {
        if (list != nullptr) {
            {
                CriticalSectionGuard hold(list->section);
                while (list->first != nullptr) {
                    SOCKSSERVER* route = list->first;
                    // The list moves on before Release, because Release may delete the route and
                    // its next pointer with it.
                    list->first = route->next;
                    route->Release();
                }
            }
            // The guard's block has ended by now; deleting the list inside it would destroy the
            // section while it is still held.
            delete list;
            list = nullptr;
        }
        globalLock.Delete();
    }
};

RouteModule routes;

const char* Or(const char* text, const char* fallback) {
    return text == nullptr || *text == 0 ? fallback : text;
}

// The route's numbers from its texts; false when a name does not resolve.
struct RouteKey {
    INETADDRESS proxy;
    INETADDRESS network;
    INETADDRESS mask;
    bool Resolve(const char* proxyHost, const char* proxyPort, const char* networkText,
                 const char* maskText) {
        return proxy.SetHost(proxyHost) && proxy.SetPort(proxyPort) &&
               network.SetHost(networkText) && mask.SetHost(maskText);
    }
};

// A single Send must take everything; a short count is a failure, just as -1 is, and is not
// resumed.
bool SendAll(INETSOCKET* socket, const void* data, std::size_t length) {
    return socket->Send(data, length) == static_cast<std::int32_t>(length);
}

}  // namespace

SOCKSSERVER::SOCKSSERVER() = default;

bool SOCKSSERVER::Matches(std::uint32_t address) const {
    return (mask.Address() & network.Address()) == (address & mask.Address());
}

void SOCKSSERVER::SetSocketPeer(INETSOCKET* socket, const INETADDRESS& peer) {
    CriticalSectionGuard hold(socket->section_);
    socket->peer_.Set(peer.Address(), peer.Port());
}

bool SOCKSSERVER_V4::Handshake(INETSOCKET* socket, const INETADDRESS& target) {
    if (socket == nullptr) return false;
    std::uint8_t request[8] = {kVersion4, kCommandConnect};
    std::memcpy(request + 2, target.PortBytes(), 2);
    std::memcpy(request + 4, target.AddressBytes(), 4);
    // The route's time-out bounds the request's sends as well.
    if (!socket->SetTimeout(timeoutMs)) return false;
    if (!SendAll(socket, request, sizeof(request))) return false;
    const char* user = userId.Count() > 0 ? userId.CStr() : "";
    if (!SendAll(socket, user, std::strlen(user) + 1)) return false;
    // The reply may come in pieces; all of it must come within the route's
    // time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint8_t reply[kReplyLength];
    std::size_t got = 0;
    // Asking only for the missing bytes leaves data after the reply in the stream for the caller.
    // Pieces of 3 and 5 bytes move got from 0 to 3 to 8.
    while (got < kReplyLength) {
        const std::int32_t n = socket->RecvBefore(reply + got, kReplyLength - got, deadline);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    // The connection goes to the caller without a time-out, as a direct one.
    if (!socket->SetTimeout(-1)) return false;
    if (reply[0] != 0x00 || reply[1] != kGranted) return false;
    // Until here the peer record names the proxy, as Connect left it.
    SetSocketPeer(socket, target);
    return true;
}

void SetSocksRouteTimeout(std::int32_t milliseconds) {
    routes.timeoutMs = milliseconds > 0 ? milliseconds : SOCKSSERVER::kDefaultTimeoutMs;
}

bool AddSocksRoute(const char* proxyHost, const char* proxyPort, const char* network,
                   const char* mask, const char* userId) {
    if (proxyHost == nullptr || *proxyHost == 0 || network == nullptr || *network == 0)
        return false;
    CriticalSectionGuard global(&routes.globalLock);
    if (routes.list == nullptr) routes.list = new (std::nothrow) RouteList();
    RouteList* list = routes.list;
    if (list == nullptr) return false;
    auto* route = new (std::nothrow) SOCKSSERVER_V4();
    if (route == nullptr) return false;
    // This reference becomes the list's; on a failure below, Release gives it back before the
    // route was ever linked.
    route->AddRef();
    route->timeoutMs = routes.timeoutMs;
    RouteKey key;
    if (!key.Resolve(proxyHost, Or(proxyPort, list->defaultPort), network,
                     Or(mask, list->defaultMask)) ||
        !route->userId.Assign(Or(userId, list->defaultUser))) {
        route->Release();
        return false;
    }
    route->proxy = key.proxy;
    route->network = key.network;
    route->mask = key.mask;
    CriticalSectionGuard hold(list->section);
    // end points at the link to fill, so an empty list needs no case of its own. Duplicates are
    // not checked for, and order decides: a narrow network must be added before a wider one that
    // contains it.
    SOCKSSERVER** end = &list->first;
    while (*end != nullptr) end = &(*end)->next;
    *end = route;
    return true;
}

bool RemoveSocksRoute(const char* proxyHost, const char* proxyPort, const char* network,
                      const char* mask, const char* userId) {
    if (proxyHost == nullptr || *proxyHost == 0 || network == nullptr || *network == 0)
        return false;
    CriticalSectionGuard global(&routes.globalLock);
    RouteList* list = routes.list;
    if (list == nullptr) return false;
    RouteKey key;
    if (!key.Resolve(proxyHost, Or(proxyPort, list->defaultPort), network,
                     Or(mask, list->defaultMask)))
        return false;
    const char* user = Or(userId, list->defaultUser);
    SOCKSSERVER* removed = nullptr;
    {
        CriticalSectionGuard hold(list->section);
        // at points to the link that leads to the route, so the first route and later ones are
        // unlinked the same way. Of several equal routes, one call removes one.
        for (SOCKSSERVER** at = &list->first; *at != nullptr; at = &(*at)->next) {
            SOCKSSERVER* route = *at;
            if (route->proxy.Address() == key.proxy.Address() &&
                route->proxy.Port() == key.proxy.Port() &&
                route->network.Address() == key.network.Address() &&
                route->mask.Address() == key.mask.Address() &&
                std::strcmp(route->userId.CStr(), user) == 0) {
                *at = route->next;
                route->next = nullptr;
                removed = route;
                break;
            }
        }
    }
    if (removed == nullptr) return false;
    removed->Release();
    return true;
}

SOCKSSERVER* FindSocksRoute(std::uint32_t address) {
    CriticalSectionGuard global(&routes.globalLock);
    RouteList* list = routes.list;
    if (list == nullptr) return nullptr;
    CriticalSectionGuard hold(list->section);
    for (SOCKSSERVER* route = list->first; route != nullptr; route = route->next) {
        if (route->Matches(address)) {
            // Counted while the list is locked; otherwise a removal in between could release the
            // last reference before the caller has its own.
            route->AddRef();
            return route;
        }
    }
    return nullptr;
}

}  // namespace QXLibrary
