/*
 * Holds the variables a playlist defines and replaces references to them in its text. A value is
 * given directly or taken from a URL's query, and both ways pass the same check of name and length
 * before it is stored. Substitution reads the stored values, so a definition must be in place
 * before the text that refers to it is processed.
 */
#include "importer/net/playlist_variables.h"

namespace HLS {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded and '+' read as a space, as a form's query is written.
std::string Decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape needs two hex digits after the '%'; otherwise the '%' is kept, so "%4" and
        // "%zz" come out unchanged. "%41" gives 4 * 16 + 1 = 65, 'A'.
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c == '+' ? ' ' : c;
    }
    return out;
}

}  // namespace

bool PlaylistVariables::IsName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

bool PlaylistVariables::Define(std::string_view name, std::string_view value) {
    if (!IsName(name) || value.size() > kMaxText) return false;
    // A name defined again takes the later value.
    values_.insert_or_assign(std::string(name), std::string(value));
    defined_ = true;
    return true;
}

bool PlaylistVariables::DefineFromQuery(std::string_view name, std::string_view url) {
    std::string value;
    return IsName(name) && QueryParameter(url, name, &value) && Define(name, value);
}

bool PlaylistVariables::QueryParameter(std::string_view url, std::string_view name,
                                       std::string* value) {
    // The fragment is cut first, so that a '?' behind the '#' does not start a query.
    const std::size_t fragment = url.find('#');
    if (fragment != std::string_view::npos) url = url.substr(0, fragment);
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) return false;
    std::string_view rest = url.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        // Names are compared after decoding, and the first match wins. A parameter without '=' is
        // present with an empty value.
        if (Decoded(pair.substr(0, eq)) != name) continue;
        *value = eq == std::string_view::npos ? std::string() : Decoded(pair.substr(eq + 1));
        return true;
    }
    return false;
}

bool PlaylistVariables::Substitute(std::string& text) const {
    if (!defined_) return true;
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("{$", from)) != std::string::npos;) {
        const std::size_t close = text.find('}', at + 2);
        if (close == std::string::npos) break;
        const std::string_view name = std::string_view(text).substr(at + 2, close - at - 2);
        if (!IsName(name)) {
            // Not a reference: the two bytes stay as written.
            out.append(text, from, at + 2 - from);
            // Only these two bytes are passed over, so a reference further in is still found: in
            // "{$ {$a}" the search resumes at 2 and finds "{$a}" at 3.
            from = at + 2;
            continue;
        }
        const auto it = values_.find(name);
        if (it == values_.end()) return false;
        out.append(text, from, at - from);
        // The value is not searched again, so a "{$b}" within it stays as written.
        out += it->second;
        if (out.size() > kMaxText) return false;
        from = close + 1;
    }
    out.append(text, from, std::string::npos);
    if (out.size() > kMaxText) return false;
    text = std::move(out);
    return true;
}

}  // namespace HLS
