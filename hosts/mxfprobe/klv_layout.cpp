#include "hosts/mxfprobe/klv_layout.h"

#include <algorithm>
#include <cstring>

namespace mxfprobe {
namespace {

constexpr std::uint64_t kLongestRunIn = 65535;
// The SMPTE label prefix every KLV key begins with.
constexpr std::uint8_t kKeyPrefix[] = {0x06, 0x0E, 0x2B, 0x34};
// A header partition pack key up to its status byte (open/closed, complete or not).
constexpr std::uint8_t kHeaderPartition[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01,
                                             0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02};
constexpr std::uint64_t kKeySize = 16;

// Offset of the header partition pack key within the run-in, or `size` when none.
std::uint64_t FindHeaderPartition(const std::uint8_t* data, std::uint64_t size) {
    const std::uint64_t last = std::min(size, kLongestRunIn + sizeof kHeaderPartition);
    const std::uint8_t* end = data + last;
    const std::uint8_t* at =
        std::search(data, end, kHeaderPartition, kHeaderPartition + sizeof kHeaderPartition);
    return at == end ? size : static_cast<std::uint64_t>(at - data);
}

}  // namespace

std::string KlvLayout::Text(std::uint64_t fileSize) const {
    switch (kind) {
        case kNotMxf:
            return "is not an MXF file: it has no header partition pack in its first " +
                   std::to_string(kLongestRunIn + 1) + " bytes";
        case kCutShort:
            return "is cut short: its KLV packet at byte " + std::to_string(packetAt) +
                   " ends at byte " + std::to_string(packetEnd) + ", past the file's end at " +
                   std::to_string(fileSize);
        case kWhole:
            break;
    }
    return "";
}

KlvLayout CheckKlvLayout(const std::uint8_t* data, std::uint64_t size) {
    KlvLayout layout;
    std::uint64_t at = FindHeaderPartition(data, size);
    if (at == size) {
        layout.kind = KlvLayout::kNotMxf;
        return layout;
    }
    while (at < size) {
        const std::uint64_t left = size - at;
        if (left >= sizeof kKeyPrefix && std::memcmp(data + at, kKeyPrefix, sizeof kKeyPrefix) != 0)
            break;
        // The key, then a BER length: one byte below 0x80, else 0x80 + the count of bytes
        // that follow (at most 8 are read; more could not be a length here).
        std::uint64_t end = at + kKeySize + 1;
        std::uint64_t length = 0;
        if (left > kKeySize) {
            const std::uint8_t first = data[at + kKeySize];
            const std::uint64_t count = first < 0x80 ? 0 : first & 0x7F;
            if (count > 8) break;
            end += count;
            if (end <= size) {
                length = first < 0x80 ? first : 0;
                for (std::uint64_t i = 0; i < count; ++i)
                    length = (length << 8) | data[at + kKeySize + 1 + i];
                end = length > UINT64_MAX - end ? UINT64_MAX : end + length;
            }
        }
        if (end > size) {
            layout.kind = KlvLayout::kCutShort;
            layout.packetAt = at;
            layout.packetEnd = end;
            return layout;
        }
        at = end;
    }
    return layout;
}

}  // namespace mxfprobe
