/*
 * Builds test streams bottom up, with numbers in big-endian order. Integers, identifiers and text
 * become item values, items are joined into a set's value, and the KLV wrapper puts a key and a
 * length in front. Each builder returns a new byte vector, so tests join the results in stream
 * order.
 */
#pragma once
// Hand-made MXF bytes for tests: KLV triplets, local sets and their items,
// a header partition pack, essence elements and batches.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace mxf_craft {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes U16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
inline Bytes U32(uint32_t v) {
    return Cat({U16(static_cast<uint16_t>(v >> 16)), U16(static_cast<uint16_t>(v))});
}
// Writes tag, two-byte length, then value: tag 0x3C0A with a 16-byte value starts 3C 0A 00 10. The
// length field holds at most 65535.
inline Bytes Item(uint16_t tag, const Bytes& value) {
    return Cat({U16(tag), U16(static_cast<uint16_t>(value.size())), value});
}
inline Bytes Uid(uint8_t n) {
    Bytes u(16, 0);
    u[0] = 0xA0;
    u[15] = n;
    return u;
}
// The length takes four bytes whatever the size, 0x83 and three size bytes, so 300 bytes give 83
// 00 01 2C. Values must stay below 16 MiB, as higher size bits are dropped.
inline Bytes Klv(const Bytes& key, const Bytes& value) {
    return Cat({key,
                Bytes{0x83, static_cast<uint8_t>(value.size() >> 16),
                      static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())},
                value});
}
inline Bytes SetKey(uint8_t kind) {
    return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
            0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, kind, 0x00};
}
inline Bytes Set(uint8_t kind, const Bytes& items) {
    return Klv(SetKey(kind), items);
}
inline Bytes Header() {
    Bytes pack(80, 0);
    pack[1] = 1;
    return Klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02,
                0x04, 0x00},
               Cat({pack, U32(0), U32(16)}));
}
inline Bytes Essence(uint8_t itemType, uint8_t number, size_t size) {
    return Klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, itemType,
                0x01, 0x01, number},
               Bytes(size, 0x55));
}
inline Bytes SystemPack() {
    return Klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x04, 0x01,
                0x01, 0x00},
               Bytes(57, 0));
}
// itemSize is written as given and not compared with the items, so a caller that wants a
// well-formed batch must pass their real size.
inline Bytes Batch(const std::vector<Bytes>& items, uint32_t itemSize = 16) {
    Bytes out = Cat({U32(static_cast<uint32_t>(items.size())), U32(itemSize)});
    for (const Bytes& i : items) out.insert(out.end(), i.begin(), i.end());
    return out;
}
// A primer pack mapping local tags to 16-byte labels.
inline Bytes Primer(const std::vector<std::pair<uint16_t, Bytes>>& entries) {
    // An entry is 18 bytes: a 2-byte tag and a label that must be 16 bytes long.
    Bytes body = Cat({U32(static_cast<uint32_t>(entries.size())), U32(18)});
    for (const auto& [tag, label] : entries) body = Cat({body, U16(tag), label});
    return Klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05,
                0x01, 0x00},
               body);
}
// A text as UTF-16BE (ASCII input), as header metadata strings are written.
inline Bytes Utf16(const char* text) {
    Bytes out;
    // A zero high byte precedes each character, so "AB" becomes 00 41 00 42, with no terminator.
    for (; *text; ++text) out.insert(out.end(), {0, static_cast<uint8_t>(*text)});
    return out;
}

}  // namespace mxf_craft
