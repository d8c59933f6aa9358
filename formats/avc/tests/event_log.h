#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace parsers_test {

// Records parser callbacks as readable lines, so that whole runs can be compared.
class EventLog {
public:
    template <typename... Args>
    void Add(const char* name, const Args&... args) {
        std::ostringstream line;
        line << name;
        ((line << ' ' << Printable(args)), ...);
        lines.push_back(line.str());
    }

    std::vector<std::string> lines;

private:
    template <typename T>
    static auto Printable(const T& v) {
        if constexpr (sizeof(T) == 1 && std::is_integral_v<T>)
            return static_cast<int>(v);
        else
            return v;
    }
};

inline std::string Hex(const uint8_t* p, int32_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Feeds data in pieces of the given size (the last may be shorter); feed(ptr, len, offset).
template <typename F>
void FeedInPieces(const std::vector<uint8_t>& data, size_t piece, F&& feed) {
    for (size_t off = 0; off < data.size(); off += piece) {
        size_t n = std::min(piece, data.size() - off);
        feed(data.data() + off, static_cast<int32_t>(n), static_cast<int32_t>(off));
    }
}

}  // namespace parsers_test
