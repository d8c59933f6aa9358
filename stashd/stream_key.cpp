#include "stashd/stream_key.h"

#include <cstring>

namespace KRVD {

std::string_view KeyFromBody(const std::uint8_t* body, std::size_t size, bool* terminated) {
    // Size 0 is handled apart, so that a null body with no bytes is never handed to memchr.
    const void* nul = size == 0 ? nullptr : std::memchr(body, 0, size);
    if (terminated) *terminated = nul != nullptr;
    const std::size_t n = nul ? static_cast<const std::uint8_t*>(nul) - body : size;
    return std::string_view(reinterpret_cast<const char*>(body), n);
}

std::string RedactKey(std::string_view key) {
    std::string_view visible = key;
    bool had_query = false;
    const std::size_t query = visible.find_first_of("?#");
    if (query != std::string_view::npos) {
        visible = visible.substr(0, query);
        had_query = true;
    }
    std::string plain;
    const std::size_t scheme = visible.find("://");
    if (scheme != std::string_view::npos) {
        const std::size_t authority = scheme + 3;
        std::size_t end = visible.find('/', authority);
        if (end == std::string_view::npos) end = visible.size();
        // The search stops at the first slash, so an @ in the path stays, and takes the last @,
        // since everything before it is user information: a@b@host leaves host.
        const std::size_t at = visible.substr(authority, end - authority).rfind('@');
        plain.append(visible.substr(0, authority));
        plain.append(visible.substr(at == std::string_view::npos ? authority : authority + at + 1));
    } else {
        plain.append(visible);
    }
    std::string out;
    out.reserve(plain.size() + 4);
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : plain) {
        // The backslash is escaped too, so that a literal \x0A in a key cannot be confused with an
        // escaped newline.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (had_query) out += "?...";
    return out;
}

}  // namespace KRVD
