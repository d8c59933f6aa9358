/*
 * Converts between dotted text and host-order addresses, and asks the system for host addresses,
 * service ports and this host's own interfaces. Results are copied out before the system's lists
 * are freed. The host and service look-ups set the per-thread last error when they fail; parsing
 * and the interface list do not.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "platform/os/net_socket.h"

// Names and numbers: dotted addresses, host and service look-ups and the
// addresses of this host.
namespace platform::net {

bool ParseDottedIpv4(const char* text, std::uint32_t* address) {
    if (text == nullptr) return false;
    in_addr parsed{};
    // inet_pton takes exactly four decimal numbers of 0..255.
    if (inet_pton(AF_INET, text, &parsed) != 1) return false;
    if (address != nullptr) *address = ntohl(parsed.s_addr);
    return true;
}

std::string DottedIpv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF);
    return text;
}

bool ResolveHostIpv4(const char* name, std::uint32_t* address) {
    if (name == nullptr || *name == 0) {
        SetLastError(kWsaHostNotFound);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo would list each address once for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        SetLastError(kWsaHostNotFound);
        return false;
    }
    bool ok = false;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (address != nullptr) *address = ntohl(in->sin_addr.s_addr);
        ok = true;
        break;
    }
    freeaddrinfo(found);
    if (!ok) SetLastError(kWsaHostNotFound);
    return ok;
}

// Gives an empty list when the system cannot be asked. Loopback is included, and an interface with
// several IPv4 addresses appears once for each.
std::vector<std::uint32_t> LocalHostAddresses() {
    std::vector<std::uint32_t> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so this must be tested before the
        // family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        addresses.push_back(ntohl(in->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return addresses;
}

bool LookupService(const char* name, const char* protocol, std::uint16_t* port) {
    if (name == nullptr || *name == 0 || protocol == nullptr) {
        SetLastError(kWsaNoData);
        return false;
    }
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    // The reentrant call keeps its strings in scratch, so threads do not share a static buffer;
    // only the port leaves this function.
    if (getservbyname_r(name, protocol, &entry, scratch, sizeof(scratch), &found) != 0 ||
        found == nullptr) {
        SetLastError(kWsaNoData);
        return false;
    }
    // s_port is an int holding a 16-bit number in network order, so it is narrowed before the
    // swap: port 80 reads as 0x5000 on a little-endian machine and becomes 0x0050.
    if (port != nullptr) *port = ntohs(static_cast<std::uint16_t>(found->s_port));
    return true;
}

}  // namespace platform::net
