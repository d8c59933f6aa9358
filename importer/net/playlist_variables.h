#pragma once
// The variables of one playlist (EXT-X-DEFINE, RFC 8216bis): "{$name}" in a URI line or a
// quoted attribute value stands for a value defined on an earlier line, by NAME and VALUE
// or by QUERYPARAM (a parameter of the playlist's own URL). A playlist without EXT-X-DEFINE
// is read as written.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace HLS {

class PlaylistVariables {
public:
    // Longest text a substitution may give, the lexer's own token limit.
    static constexpr std::size_t kMaxText = 16384;

    void Clear() {
        values_.clear();
        defined_ = false;
    }
    // A definition; false for a name RFC 8216bis does not allow.
    bool Define(std::string_view name, std::string_view value);
    // A definition by a parameter of the playlist's URL (its value percent-decoded);
    // false when the URL has no such parameter or the name is not allowed.
    bool DefineFromQuery(std::string_view name, std::string_view url);
    // Every "{$name}" of the text replaced once the playlist has defined anything; false
    // (the text unchanged) for a reference to a name not defined, or a result longer
    // than kMaxText.
    bool Substitute(std::string& text) const;

    // The value of a parameter of a URL's query, percent-decoded; false when absent.
    static bool QueryParameter(std::string_view url, std::string_view name, std::string* value);
    static bool IsName(std::string_view name);

private:
    std::map<std::string, std::string, std::less<>> values_;
    bool defined_ = false;
};

}  // namespace HLS
