/*
 * Tests whether bytes start with a packet header of the object's version and name, and works out
 * the payload length.
 */
#include "framework/media/userdata_version.h"

namespace QXMetaData {

bool USERDATAVERSION::CheckHeader(const std::uint8_t* header, std::uint64_t length,
                                  std::uint32_t* payloadLength) const {
    if (header == nullptr || length < UserDataFormat::kPacketHeaderSize) return false;
    if (!NameAt(header + 1, name_)) return false;
    std::uint32_t payload = 0;
    if (version_ != 0) {
        if (header[7] != static_cast<std::uint8_t>(version_ & 0xFF)) return false;
        // Bytes 0x81 and 0x03 give 16512 | 1 = 16513, and the mask leaves 129.
        payload = LengthWordPayload(header[8], header[9]);
    } else {
        if (header[7] < 4 || header[8] != 0 || header[9] != 0) return false;
        payload = header[7] - 4u;
    }
    if (payloadLength != nullptr) *payloadLength = payload;
    return true;
}

}  // namespace QXMetaData
