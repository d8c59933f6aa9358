#pragma once

#include <cstdint>

namespace QXLibrary {

// One IPv4 address and port of a socket or a SOCKS route, kept as numbers,
// as network-order bytes and as texts. Names and service names are resolved
// through a transport socket of the record's protocol.
class INETADDRESS {
public:
    explicit INETADDRESS(const char* protocol = "tcp");

    // Address and port 0, texts made from them.
    void Reset();
    bool Set(std::uint32_t address, std::uint16_t port);
    // Null or "?" gives address 0; four dotted numbers of 0..255 give that
    // address; anything else is looked up as a host name. False (the record
    // unchanged) when the lookup finds nothing.
    bool SetHost(const char* text);
    // Null or "?" gives port 0; decimal digits give a port up to 65535;
    // anything else is looked up as a service name. False (unchanged) when
    // nothing fits.
    bool SetPort(const char* text);

    const char* AddressText() const { return addressText_; }
    const char* PortText() const { return portText_; }
    const std::uint8_t* AddressBytes() const { return addressBytes_; }
    const std::uint8_t* PortBytes() const { return portBytes_; }
    std::uint32_t Address() const { return address_; }
    std::uint16_t Port() const { return port_; }
    const char* Protocol() const { return protocol_; }

private:
    void SetAddress(std::uint32_t address);
    void SetPortNumber(std::uint16_t port);

    const char* protocol_;
    char addressText_[16];
    char portText_[16];
    std::uint8_t addressBytes_[4];
    std::uint8_t portBytes_[2];
    std::uint32_t address_;
    std::uint16_t port_;
};

}  // namespace QXLibrary
