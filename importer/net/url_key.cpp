#include "importer/net/url_key.h"

namespace HLS {

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void Lower(std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    }
}

// The length of the scheme ("http" of "http:..."), or 0 when the text starts with none.
std::size_t SchemeLength(std::string_view url) {
    if (url.empty() || !IsAsciiLetter(url[0])) return 0;
    for (std::size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return i;
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

}  // namespace

std::string UrlKey(std::string_view url) {
    std::string key(url);
    const std::size_t scheme = SchemeLength(url);
    if (scheme == 0) return key;
    Lower(key, 0, scheme);
    if (url.substr(scheme + 1, 2) != "//") return key;
    const std::size_t authority = scheme + 3;
    std::size_t end = url.find_first_of("/?#", authority);
    if (end == std::string_view::npos) end = url.size();
    // User information before an '@' stays as written: it may hold a password.
    const std::size_t at = url.substr(authority, end - authority).rfind('@');
    Lower(key, at == std::string_view::npos ? authority : authority + at + 1, end);
    return key;
}

}  // namespace HLS
