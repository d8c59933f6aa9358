#pragma once
// The fixed 48-byte head of every message between the cache server and its clients.

#include <array>
#include <cstdint>

#include <boost/system/error_code.hpp>

namespace KRVD {

constexpr std::int32_t ProtocolVersion = 258;
constexpr std::size_t HeaderSize = 48;

// Message codes (R_PING .. R_ERROR; the system headers own the name R_OK as a macro).
enum RequestCode : std::int32_t {
    kRPing = 0,
    kRStore = 1,
    kRFetch = 2,
    kRCommand = 3,
    kROk = 4,
    kRError = 5,
};

struct MessageHeader {
    std::int32_t code = kRError;
    std::int32_t version = ProtocolVersion;
    std::uint64_t error = 0;
    std::uint64_t size1 = 0;
    std::uint64_t size2 = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::array<std::uint8_t, HeaderSize> Encode() const;
    static MessageHeader Decode(const std::uint8_t* bytes);
};

// Turns a header into an R_ERROR reply carrying the error word of `ec`; the version stays.
void MakeErrorReply(MessageHeader& header, const boost::system::error_code& ec);

// Turns a header into an R_OK reply announcing `payload_length` bytes of body 2.
void MakeOkReply(MessageHeader& header, std::uint64_t payload_length);

}  // namespace KRVD
