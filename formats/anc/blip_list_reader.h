#pragma once

#include <cstdint>

// Walks the flat form of a blip list (per item: 16-bit little-endian tag,
// 16-bit little-endian length, payload) without reading outside the bytes it
// is given. The list ends at an item of tag 0, at the end of the bytes, or at
// an item whose header or payload would run past the end.
class BlipListReader {
public:
    struct Item {
        std::uint16_t tag = 0;
        std::uint16_t length = 0;
        const std::uint8_t* payload = nullptr;
    };

    BlipListReader(const void* data, std::uint32_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(data != nullptr ? size : 0) {}

    // The next item; false once the list has ended.
    bool Next(Item& item);

    // The first item with the tag and a non-empty payload, looked for from
    // the start of the list; false when there is none.
    static bool FindFirst(const void* data, std::uint32_t size, std::uint16_t tag, Item& item);

private:
    const std::uint8_t* data_;
    std::uint32_t size_;
    std::uint32_t offset_ = 0;
    bool ended_ = false;
};
