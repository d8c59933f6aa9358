#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/sbp/sbp_stream_parser.h"

// Builders of SBP records for tests (all fields little-endian) and a parser
// that writes down what it reports.
namespace sbptest {

inline void PutLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void PutLe64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string Header(std::uint32_t word0, std::uint32_t type, std::uint32_t length) {
    std::string out;
    PutLe32(out, word0);
    PutLe32(out, type);
    PutLe32(out, length);
    return out;
}

// A payload record (type 1 or 4) with its padding.
inline std::string Data(const std::string& payload, std::uint32_t type = 1,
                        std::uint32_t word0 = 0) {
    const auto length = static_cast<std::uint32_t>(payload.size() + 12);
    std::string out = Header(word0, type, length) + payload;
    out.append(((length + 3) & ~3u) - length, '\xEE');
    return out;
}

// The 24-byte body of an event record.
inline std::string EventBody(std::uint32_t code, std::uint32_t second = 0, std::uint64_t third = 0,
                             std::uint64_t fourth = 0) {
    std::string out;
    PutLe32(out, code);
    PutLe32(out, second);
    PutLe64(out, third);
    PutLe64(out, fourth);
    return out;
}

inline std::string Control(std::uint32_t code, std::uint32_t second = 0, std::uint64_t third = 0,
                           std::uint64_t fourth = 0, std::uint32_t length = 36) {
    return Header(0, 2, length) + EventBody(code, second, third, fourth);
}

inline std::string End() {
    return Control(SBPStreamParser::kEventEndOfStream);
}

// The 16-byte sub-header of an extended record.
inline std::string SubHeader(std::uint32_t extendedLength, std::uint32_t a, std::uint32_t b,
                             std::uint32_t c) {
    std::string out;
    PutLe32(out, extendedLength);
    PutLe32(out, a);
    PutLe32(out, b);
    PutLe32(out, c);
    return out;
}

// A sub-headed record (type 3) with its padding.
inline std::string Sub(const std::string& subData, std::uint32_t extraLength = 0) {
    const auto length = static_cast<std::uint32_t>(subData.size() + 28 + extraLength);
    std::string out = Header(0, 3, length) +
                      SubHeader(static_cast<std::uint32_t>(subData.size() + 16), 1, 2, 3) + subData;
    out.append(extraLength, '\xDD');
    out.append(((length + 3) & ~3u) - length, '\xEE');
    return out;
}

// Writes every event down twice: as a short text without its position
// ("H<type>:<length>:w<stream>", "D<count>", "C<code>,<value>,<first>,<second>",
// "S<extended length>,<abc>", "U<count>", "E") and as its letter with its
// position ("H12"). Payload bytes are gathered too.
class Recorder : public SBPStreamParser {
public:
    std::vector<std::string> events;
    std::vector<std::string> positions;
    std::string data;
    std::string subData;
    std::uint64_t skipAfterHeader = 0;

protected:
    void OnRecord(std::int64_t position, std::uint32_t word0, std::uint32_t type,
                  std::uint32_t length) override {
        Add(position, "H" + std::to_string(type) + ":" + std::to_string(length) + ":w" +
                          std::to_string(word0));
        if (skipAfterHeader > 0) SetSkip(skipAfterHeader);
    }
    void OnRecordData(std::int64_t position, std::uint32_t, const std::uint8_t* bytes,
                      std::uint64_t count) override {
        Add(position, "D" + std::to_string(count));
        data.append(reinterpret_cast<const char*>(bytes), count);
    }
    void OnEvent(std::int64_t position, std::uint32_t, std::uint32_t code, std::uint32_t second,
                 std::uint64_t third, std::uint64_t fourth) override {
        Add(position, "C" + std::to_string(code) + "," + std::to_string(second) + "," +
                          std::to_string(third) + "," + std::to_string(fourth));
    }
    void OnExtendedHeader(std::int64_t position, std::uint32_t, std::uint32_t subLength,
                          std::uint32_t a, std::uint32_t b, std::uint32_t c) override {
        Add(position, "S" + std::to_string(subLength) + "," + std::to_string(a) +
                          std::to_string(b) + std::to_string(c));
    }
    void OnExtendedData(std::int64_t position, std::uint32_t, const std::uint8_t* bytes,
                        std::uint64_t count) override {
        Add(position, "U" + std::to_string(count));
        subData.append(reinterpret_cast<const char*>(bytes), count);
    }
    void OnStreamError(std::int64_t position) override { Add(position, "E"); }

private:
    void Add(std::int64_t position, std::string event) {
        positions.push_back(event.substr(0, 1) + std::to_string(position));
        events.push_back(std::move(event));
    }
};

inline std::string Joined(const std::vector<std::string>& events) {
    std::string out;
    for (const auto& e : events) out += (out.empty() ? "" : " ") + e;
    return out;
}

// Feeds the stream to a recorder in pieces of the given sizes (the last size
// repeats; none: the stream whole).
inline void FeedTo(Recorder& r, const std::string& stream, std::vector<std::size_t> pieces = {}) {
    if (pieces.empty()) pieces.push_back(stream.size() ? stream.size() : 1);
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        std::size_t n = pieces[i < pieces.size() ? i : pieces.size() - 1];
        if (n > stream.size() - at) n = stream.size() - at;
        r.Parse(stream.data() + at, n);
        at += n;
    }
}

}  // namespace sbptest
