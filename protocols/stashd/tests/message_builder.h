#pragma once
// Builds wire messages for the tests: the 48-byte header followed by the two bodies.

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/stashd/message_header.h"

namespace KRVD::testing {

inline std::vector<std::uint8_t> EncodeMessage(std::int32_t code, std::int32_t version,
                                               const std::vector<std::uint8_t>& body1,
                                               const std::vector<std::uint8_t>& body2,
                                               std::uint64_t offset = 0, std::uint64_t length = 0) {
    KRVD::MessageHeader h;
    h.code = code;
    h.version = version;
    h.size1 = body1.size();
    h.size2 = body2.size();
    h.offset = offset;
    h.length = length;
    const auto head = h.Encode();
    std::vector<std::uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), body1.begin(), body1.end());
    out.insert(out.end(), body2.begin(), body2.end());
    return out;
}

// A text with its terminating NUL, as keys and names travel.
inline std::vector<std::uint8_t> NulTerminated(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

}  // namespace KRVD::testing
