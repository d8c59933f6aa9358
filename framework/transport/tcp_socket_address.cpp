/*
 * Keeps one IPv4 address and port in three forms, number, bytes and text, and changes them
 * together through SetAddress and SetPortNumber. SetHost and SetPort first try to read the text as
 * numbers and only then ask a temporary transport, checking its answer with the same scanners.
 * Nothing is written until a value has passed, so a failed call leaves the old record.
 */
#include "framework/transport/tcp_socket_address.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "framework/transport/qnsocket.h"

namespace QXLibrary {

namespace {

struct TransportDeleter {
    void operator()(QNSocket* socket) const { delete socket; }
};

bool ScanDotted(const char* text, std::uint32_t* address) {
    int parts[4] = {};
    int used = 0;
    if (std::sscanf(text, "%d.%d.%d.%d%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) !=
            4 ||
        text[used] != 0)
        return false;
    std::uint32_t value = 0;
    for (int part : parts) {
        if (part < 0 || part > 255) return false;
        value = (value << 8) | static_cast<std::uint32_t>(part);
    }
    *address = value;
    return true;
}

bool ScanPort(const char* text, std::uint16_t* port) {
    if (*text == 0) return false;
    std::uint32_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        // Checked at each digit, so value never passes 655359 and cannot wrap.
        if (value > 65535) return false;
    }
    *port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

INETADDRESS::INETADDRESS(const char* protocol) : protocol_(protocol != nullptr ? protocol : "tcp") {
    // The address and port members have no initial values of their own; this gives them their
    // first.
    Reset();
}

void INETADDRESS::Reset() {
    SetAddress(0);
    SetPortNumber(0);
}

bool INETADDRESS::Set(std::uint32_t address, std::uint16_t port) {
    SetAddress(address);
    SetPortNumber(port);
    return true;
}

void INETADDRESS::SetAddress(std::uint32_t address) {
    address_ = address;
    for (int i = 0; i < 4; ++i)
        addressBytes_[i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    std::snprintf(addressText_, sizeof(addressText_), "%d.%d.%d.%d", addressBytes_[0],
                  addressBytes_[1], addressBytes_[2], addressBytes_[3]);
}

void INETADDRESS::SetPortNumber(std::uint16_t port) {
    port_ = port;
    // High byte first: port 8080 is 0x1F90 and becomes 0x1F, 0x90.
    portBytes_[0] = static_cast<std::uint8_t>(port >> 8);
    portBytes_[1] = static_cast<std::uint8_t>(port);
    std::snprintf(portText_, sizeof(portText_), "%d", static_cast<int>(port));
}

bool INETADDRESS::SetHost(const char* text) {
    if (text == nullptr || std::strcmp(text, "?") == 0) {
        SetAddress(0);
        return true;
    }
    std::uint32_t address = 0;
    if (!ScanDotted(text, &address)) {
        int error = 0;
        std::unique_ptr<QNSocket, TransportDeleter> resolver(QNSocket::create(protocol_, &error));
        char dotted[16] = {};
        if (resolver == nullptr || resolver->resolvehost(text, dotted, sizeof(dotted)) != kQnOk ||
            !ScanDotted(dotted, &address))
            return false;
    }
    SetAddress(address);
    return true;
}

bool INETADDRESS::SetPort(const char* text) {
    if (text == nullptr || std::strcmp(text, "?") == 0) {
        SetPortNumber(0);
        return true;
    }
    std::uint16_t port = 0;
    // Text that is no valid port number, such as "70000" or an empty one, goes on to the service
    // lookup.
    if (!ScanPort(text, &port)) {
        int error = 0;
        std::unique_ptr<QNSocket, TransportDeleter> resolver(QNSocket::create(protocol_, &error));
        char number[6] = {};
        if (resolver == nullptr || resolver->getservice(text, number, sizeof(number)) != kQnOk ||
            !ScanPort(number, &port))
            return false;
    }
    SetPortNumber(port);
    return true;
}

}  // namespace QXLibrary
