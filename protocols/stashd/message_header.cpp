/*
 * Converts a message header to and from its 48-byte little-endian form, two 4-byte fields and five
 * 8-byte ones, and turns a request's header into its reply in place. Encode and Decode must keep
 * the same offsets.
 */
#include "protocols/stashd/message_header.h"

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"

namespace KRVD {

std::array<std::uint8_t, HeaderSize> MessageHeader::Encode() const {
    std::array<std::uint8_t, HeaderSize> bytes{};
    PutU32(&bytes[0], static_cast<std::uint32_t>(code));
    PutU32(&bytes[4], static_cast<std::uint32_t>(version));
    PutU64(&bytes[8], error);
    PutU64(&bytes[16], size1);
    PutU64(&bytes[24], size2);
    PutU64(&bytes[32], offset);
    PutU64(&bytes[40], length);
    return bytes;
}

// Needs 48 readable bytes and checks no value; Parser judges the version, code and sizes.
MessageHeader MessageHeader::Decode(const std::uint8_t* bytes) {
    MessageHeader h;
    h.code = static_cast<std::int32_t>(GetU32(bytes));
    h.version = static_cast<std::int32_t>(GetU32(bytes + 4));
    h.error = GetU64(bytes + 8);
    h.size1 = GetU64(bytes + 16);
    h.size2 = GetU64(bytes + 24);
    h.offset = GetU64(bytes + 32);
    h.length = GetU64(bytes + 40);
    return h;
}

void MakeErrorReply(MessageHeader& header, const boost::system::error_code& ec) {
    header.code = kRError;
    header.error = ErrorWord(ec);
    // The request's sizes are cleared below, or the peer would wait for bodies that an error reply
    // does not have.
    header.size1 = 0;
    header.size2 = 0;
    header.offset = 0;
    header.length = 0;
}

void MakeOkReply(MessageHeader& header, std::uint64_t payload_length) {
    header.code = kROk;
    header.error = 0;
    header.size1 = 0;
    header.size2 = payload_length;
    header.offset = 0;
    header.length = 0;
}

}  // namespace KRVD
