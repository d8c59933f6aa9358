/*
 * Steps through tagged items in a byte block and hands out pointers into the caller's bytes rather
 * than copies, so the block must outlive the items. The tag search runs on the same walk and
 * therefore stops wherever the walk stops.
 */
#include "formats/anc/blip_list_reader.h"

namespace {
constexpr std::uint32_t kItemHeader = 4;

std::uint16_t Le16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
}  // namespace

bool BlipListReader::Next(Item& item) {
    if (ended_) return false;
    // Cannot wrap: offset_ moves only past items already checked to fit, so it stays at or below
    // size_.
    const std::uint32_t left = size_ - offset_;
    if (left < kItemHeader) {
        ended_ = true;
        return false;
    }
    const std::uint8_t* header = data_ + offset_;
    const std::uint16_t tag = Le16(header);
    const std::uint16_t length = Le16(header + 2);
    // A truncated item ends the list rather than being read past the end.
    if (tag == 0 || length > left - kItemHeader) {
        ended_ = true;
        return false;
    }
    item.tag = tag;
    item.length = length;
    item.payload = header + kItemHeader;
    offset_ += kItemHeader + length;
    return true;
}

bool BlipListReader::FindFirst(const void* data, std::uint32_t size, std::uint16_t tag,
                               Item& item) {
    BlipListReader reader(data, size);
    Item candidate;
    while (reader.Next(candidate)) {
        if (candidate.tag == tag && candidate.length > 0) {
            item = candidate;
            return true;
        }
    }
    return false;
}
