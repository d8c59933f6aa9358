/*
 * Percent-encodes text byte by byte for use inside a URI. Both public functions run the same loop
 * and differ only in the characters they let through besides the plain ones.
 */
#include "framework/core/uri_text.h"

namespace QXLibrary {

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// RFC 3986 pchar less ':' and '@' and the escapes: unreserved and sub-delims.
bool IsPlain(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 &&
           std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Encoded(std::string_view text, std::string_view kept) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xC3 becomes
        // "%C3".
        const auto c = static_cast<unsigned char>(text[i]);
        // An escape the URL already holds stays one.
        if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
            out += text.substr(i, 3);
            // With the loop's own ++i this passes all three characters: "%2F" stays "%2F", while a
            // "%2" that ends the text becomes "%252".
            i += 2;
        } else if (IsPlain(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string UriPathText(std::string_view text) {
    return Encoded(text, "/:@");
}

std::string UriNameText(std::string_view text) {
    return Encoded(text, "@");
}

}  // namespace QXLibrary
