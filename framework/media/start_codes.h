#pragma once

#include <cstdint>

// The one Annex B start-code scanner of the system: the video handler's SEI
// work, the importer's parameter-set scanner and the fragmented-MP4 payloads
// all find NAL units with it. A start code is two or more zero bytes and a
// 01; the last two (00 00 01) or three (00 00 00 01) zeros belong to it, and
// any earlier zeros to the unit before. Header only, so every library that
// reaches framework/media can use it without another link dependency.
namespace StartCodes {

// Byte-at-a-time recognition, for callers that receive a stream in pieces.
struct Tracker {
    std::uint32_t zeros = 0;  // zero bytes seen since the last other byte

    // True when b completes a start code.
    bool Step(std::uint8_t b) {
        if (b == 0) {
            ++zeros;
            return false;
        }
        const bool complete = b == 1 && zeros >= 2;
        zeros = 0;
        return complete;
    }
};

struct Found {
    std::uint32_t at = 0;      // its first byte
    std::uint32_t length = 0;  // 3 or 4
    std::uint32_t unit = 0;    // the unit's first byte (its NAL header): at + length
};

// Where a start code may sit. kHeaderFollows: only where at least one byte
// (the NAL header) follows it, so every unit found holds its header byte.
// kAnywhere: also as the last bytes of the data.
enum class Placement { kHeaderFollows, kAnywhere };

// The first start code that begins at or after `from`.
inline bool Find(const std::uint8_t* data, std::uint32_t length, std::uint32_t from, Found* out,
                 Placement placement = Placement::kHeaderFollows) {
    Tracker tracker;
    for (std::uint32_t i = from; i < length; ++i) {
        const std::uint32_t zeros = tracker.zeros;
        if (!tracker.Step(data[i])) continue;
        if (placement == Placement::kHeaderFollows && i + 1 >= length) return false;
        out->length = zeros >= 3 ? 4 : 3;
        out->at = i + 1 - out->length;
        out->unit = i + 1;
        return true;
    }
    return false;
}

// The end of the unit whose header byte is at `unit`: the first byte of the
// next start code after that header, or the length.
inline std::uint32_t UnitEnd(const std::uint8_t* data, std::uint32_t length, std::uint32_t unit,
                             Placement placement = Placement::kHeaderFollows) {
    Found next;
    return Find(data, length, unit + 1, &next, placement) ? next.at : length;
}

}  // namespace StartCodes
