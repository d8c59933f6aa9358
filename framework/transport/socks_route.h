#pragma once

#include <cstdint>

#include "framework/core/stringbuffer.h"
#include "framework/core/usecount.h"
#include "framework/transport/tcp_socket_address.h"

namespace QXLibrary {

class INETSOCKET;

// One SOCKS route: connections to addresses inside network/mask go through
// the proxy. Routes are counted, so a route removed while a connect uses it
// lives until that connect lets it go.
class SOCKSSERVER : public USECOUNT {
public:
    static constexpr std::int32_t kDefaultTimeoutMs = 30000;

    SOCKSSERVER();
    ~SOCKSSERVER() override = default;

    // Runs the proxy's handshake on a socket just connected to the proxy,
    // asking for the target; on success the socket's peer record shows the
    // target.
    virtual bool Handshake(INETSOCKET* socket, const INETADDRESS& target) = 0;

    bool Matches(std::uint32_t address) const;

    INETADDRESS proxy;
    INETADDRESS network;
    INETADDRESS mask;
    STRINGBUFFER userId;
    // Bounds the handshake: the request's sends and the whole reply.
    std::int32_t timeoutMs = kDefaultTimeoutMs;
    SOCKSSERVER* next = nullptr;

protected:
    // Lets a handshake set the peer record of the socket it ran on.
    static void SetSocketPeer(INETSOCKET* socket, const INETADDRESS& peer);
};

// SOCKS version 4: connect request, user id, granted reply.
class SOCKSSERVER_V4 : public SOCKSSERVER {
public:
    bool Handshake(INETSOCKET* socket, const INETADDRESS& target) override;
};

// The process-wide route list. Proxy host and network are required; an empty
// or null proxy port, mask or user id takes the list's default ("1080",
// "255.255.255.255", "").
bool AddSocksRoute(const char* proxyHost, const char* proxyPort, const char* network,
                   const char* mask, const char* userId);
// The handshake time-out of routes added from now on (0 or less: the default).
void SetSocksRouteTimeout(std::int32_t milliseconds);
// Removes and releases the first route with the same proxy address and port,
// network and mask (as numbers) and user id (as text).
bool RemoveSocksRoute(const char* proxyHost, const char* proxyPort, const char* network,
                      const char* mask, const char* userId);
// The first route, in the order added, whose network holds the address, with
// one reference for the caller; null when none matches.
SOCKSSERVER* FindSocksRoute(std::uint32_t address);

}  // namespace QXLibrary
