/*
 * Turns each decoder callback into one formatted line: the operation name, its arguments, the
 * index in brackets and, on request, the position. The overrides only format their own arguments;
 * a single private method assembles the line, appends it to the shared list and works out the
 * return value. Lines are kept in call order, so nesting shows as begin and end lines around their
 * content. Byte arguments become hex text during the callback, so no pointer into the decoder's
 * memory is kept. The two options apply to calls that arrive after they are set.
 */
#pragma once

// A listener that writes every report of the user-data decoder as one line of
// text, so tests compare whole call sequences.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/media/metadata_listeners.h"

namespace userdata_test {

// Two lowercase digits per byte with no separator, so the bytes 1, 2, 171 give "0102ab". A count
// of zero gives an empty string and does not touch the pointer.
inline std::string Hex(const std::uint8_t* bytes, std::uint32_t count) {
    std::string text;
    // Room for two digits and the terminating zero that snprintf writes.
    char digits[4];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Positions are decimal, except the unknown marker, which prints as "?" so that expected lines
// need not contain its numeric value.
inline std::string Num(std::uint64_t value) {
    return value == QXMetaData::kUnknownPosition ? "?" : std::to_string(value);
}

class Recorder : public QXMetaData::CQXMetaData_UserData {
public:
    // Grows by one line per callback and is not cleared here, so a recorder used for several
    // decodes holds their lines one after the other.
    std::vector<std::string> calls;
    // When set, each line ends in " @" and the position.
    bool withPositions = false;
    // Operations whose name is listed here answer true (consume the item).
    std::vector<std::string> consume;

    bool OnItemListBegin(std::uint64_t p, std::int32_t i, std::int32_t list) override {
        return Log(p, i, "ItemListBegin", std::to_string(list));
    }
    bool OnItemListEnd(std::uint64_t p, std::int32_t i, std::int32_t list) override {
        return Log(p, i, "ItemListEnd", std::to_string(list));
    }
    bool OnWidePacketBegin(std::uint64_t p, std::int32_t i, std::uint32_t header) override {
        return Log(p, i, "WidePacketBegin", std::to_string(header));
    }
    bool OnWidePacketMarker(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "WidePacketMarker", "");
    }
    // No length is passed for this item; the 64 bytes read here are part of the callback's
    // contract.
    bool OnWide64(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b) override {
        return Log(p, i, "Wide64", std::to_string(n) + " " + Hex(b, 64));
    }
    bool OnWide32(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b) override {
        return Log(p, i, "Wide32", std::to_string(n) + " " + Hex(b, 32));
    }
    // Here the length comes from the caller. With length 0 the argument text still ends in the
    // space after n, so the line has two spaces before the bracket.
    bool OnWidePrivate(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b,
                       std::uint32_t length) override {
        return Log(p, i, "WidePrivate", std::to_string(n) + " " + Hex(b, length));
    }
    bool OnWidePacketEnd(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "WidePacketEnd", "");
    }
    bool OnFrameNumber(std::uint64_t p, std::int32_t i, std::uint32_t frame) override {
        return Log(p, i, "FrameNumber", std::to_string(frame));
    }
    bool OnFrameNibble(std::uint64_t p, std::int32_t i, std::uint32_t value,
                       std::uint32_t flag) override {
        return Log(p, i, "FrameNibble", std::to_string(value) + " " + std::to_string(flag));
    }
    // Timecode and user bits print as eight hex digits each, and the six flags run together. Entry
    // 0 with timecode 0x01020304, no user bits and only f0 set gives "0 01020304 00000000 100000".
    bool OnTimecode(std::uint64_t p, std::int32_t i, std::int32_t n, std::uint32_t timecode,
                    std::uint32_t userBits, std::uint32_t f0, std::uint32_t f1, std::uint32_t f2,
                    std::uint32_t f3, std::uint32_t f4, std::uint32_t f5) override {
        // The longest text is 90 characters: 11 for n, 16 hex digits, 3 spaces and six numbers of
        // up to 10 digits. The terminating zero makes 91.
        char text[96];
        std::snprintf(text, sizeof text, "%d %08x %08x %u%u%u%u%u%u", n, timecode, userBits, f0, f1,
                      f2, f3, f4, f5);
        return Log(p, i, "Timecode", text);
    }
    bool OnTimecodeExtension(std::uint64_t p, std::int32_t i, std::int32_t n,
                             const std::uint8_t* b) override {
        return Log(p, i, "TimecodeExtension", std::to_string(n) + " " + Hex(b, 4));
    }
    bool OnShortValue(std::uint64_t p, std::int32_t i, std::int32_t n,
                      const std::uint8_t* b) override {
        return Log(p, i, "ShortValue", std::to_string(n) + " " + Hex(b, 2));
    }
    // Reads three bytes only. The decoder also makes this call with its nine-byte array, of which
    // this line then shows the first three.
    bool OnFirstPlaneStatistics(std::uint64_t p, std::int32_t i, std::int32_t n,
                                const std::uint8_t* b) override {
        return Log(p, i, "FirstPlaneStatistics", std::to_string(n) + " " + Hex(b, 3));
    }
    bool OnWordA(std::uint64_t p, std::int32_t i, std::uint32_t value) override {
        return Log(p, i, "WordA", std::to_string(value));
    }
    // The decoder gives private items no known position, so with positions on these lines end in
    // "@?".
    bool OnPrivate(std::uint64_t p, std::int32_t i, std::int32_t n, const std::uint8_t* b,
                   std::uint32_t length) override {
        return Log(p, i, "Private", std::to_string(n) + " " + Hex(b, length));
    }
    bool OnSevenBitBytes(std::uint64_t p, std::int32_t i, const std::uint8_t* b) override {
        return Log(p, i, "SevenBitBytes", Hex(b, 8));
    }
    bool OnPlaneStatistics(std::uint64_t p, std::int32_t i, std::int32_t n,
                           const std::uint8_t* b) override {
        return Log(p, i, "PlaneStatistics", std::to_string(n) + " " + Hex(b, 9));
    }
    bool OnFramePacketEnd(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "FramePacketEnd", "");
    }
    bool OnTextBegin(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "TextBegin", "");
    }
    // The text must not be null, as it becomes a std::string. An empty one gives the same line as
    // a call without arguments.
    bool OnKeyword(std::uint64_t p, std::int32_t i, const char* text) override {
        return Log(p, i, "Keyword", text);
    }
    // Key and value are joined by "|", so the pair A and 1 is logged as "A|1".
    bool OnNamedValue(std::uint64_t p, std::int32_t i, const char* key,
                      const char* value) override {
        return Log(p, i, "NamedValue", std::string(key) + "|" + value);
    }
    bool OnTextEnd(std::uint64_t p, std::int32_t i) override { return Log(p, i, "TextEnd", ""); }
    bool OnItemBlockBegin(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "ItemBlockBegin", "");
    }
    bool OnItemBlockEnd(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "ItemBlockEnd", "");
    }
    bool OnWordBlockEnd(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "WordBlockEnd", "");
    }
    bool OnWordBlockBegin(std::uint64_t p, std::int32_t i) override {
        return Log(p, i, "WordBlockBegin", "");
    }
    bool OnWordB(std::uint64_t p, std::int32_t i, std::uint32_t value) override {
        return Log(p, i, "WordB", std::to_string(value));
    }

private:
    // Builds lines such as "FrameNibble 9 1 [0]" or, with positions, "FrameNibble 9 1 [0] @12".
    bool Log(std::uint64_t position, std::int32_t index, const std::string& name,
             const std::string& arguments) {
        std::string line = name;
        if (!arguments.empty()) line += " " + arguments;
        line += " [" + std::to_string(index) + "]";
        if (withPositions) line += " @" + Num(position);
        // Stored before the answer is chosen, so consumed calls are recorded as well.
        calls.push_back(line);
        // Compares the bare operation name, not the arguments or index, so a listed name answers
        // true for every call of that operation.
        for (const std::string& c : consume) {
            if (c == name) return true;
        }
        return false;
    }
};

}  // namespace userdata_test
