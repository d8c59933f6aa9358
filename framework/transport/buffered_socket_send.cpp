/*
 * Decodes big-endian integers and sends whole blocks through the wrapped socket, repeating after
 * each partial send until everything is out or a send fails.
 */
#include <climits>

#include "framework/core/result_codes.h"
#include "framework/transport/buffered_socket.h"

namespace QXLibrary {

std::uint32_t ReadU16BE(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Bytes 01 02 give 258.
    return (static_cast<std::uint32_t>(b[0]) << 8) | b[1];
}

std::uint32_t ReadU24BE(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    return (static_cast<std::uint32_t>(b[0]) << 16) | (static_cast<std::uint32_t>(b[1]) << 8) |
           b[2];
}

std::uint32_t ReadU32BE(const void* bytes) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Widened to unsigned before shifting, because a first byte of 0x80 or more moved up 24 bits
    // would not fit an int.
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

std::int32_t KELIXSOCKET_SEND::SendAll(const void* data, std::uint64_t count, std::uint64_t* sent) {
    CriticalSectionGuard hold(section_);
    std::uint64_t done = 0;
    if (sent != nullptr) *sent = 0;
    if (socket_ == nullptr) return KelixResult::kSocketMissingInSend;
    // Null with a count of 0 is accepted: the loop does not run and the result is success.
    if (data == nullptr && count != 0) return KelixResult::kSocketSendFailed;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::int32_t result = KelixResult::kOk;
    while (done < count) {
        std::uint64_t moved = 0;
        result = socket_->Send(bytes + done, count - done, &moved);
        if (result != KelixResult::kOk) break;
        if (moved == 0) {
            // No progress is a failure; asking again would never end.
            result = KelixResult::kSocketSendFailed;
            break;
        }
        // Capped at what was asked for. If done passed count, count - done would wrap to a huge
        // length.
        done += moved < count - done ? moved : count - done;
    }
    if (sent != nullptr) *sent = done;
    return result;
}

std::int32_t KELIXSOCKET_SEND::Send(const void* data, std::uint64_t count) {
    const std::uint64_t limited = ClampCount(count);
    std::uint64_t sent = 0;
    // A failure part way gives -1 even if bytes went out; SendAll reports how many.
    if (SendAll(data, limited, &sent) != KelixResult::kOk) return -1;
    return static_cast<std::int32_t>(sent);
}

}  // namespace QXLibrary
