#pragma once
// A URL text (UTF-8) together with the positions of its parts, as the web layer
// resolves and names what it fetches.

#include <cstdint>
#include <string>
#include <string_view>

#include "importer/net/counted.h"

namespace HLS {

class URI_Impl : public Counted<int> {
public:
    // Escapes applied while the text is copied in.
    enum EscapeFlags : std::uint32_t {
        kEscapeSpace = 1,    // ' ' becomes %20
        kEscapeControl = 2,  // bytes below 0x20 and from 0x80 become %XX
        kEscapeDelete = 4,   // 0x7F becomes %7F
        kEscapeAll = 7,
    };
    enum ParseState : int { kScheme = 0, kAfterColon = 1, kPath = 2, kQuery = 3 };

    // A parsed URI with no reference yet held.
    static CountedRef<URI_Impl> Construct(std::string_view text, std::uint32_t flags);
    static CountedRef<URI_Impl> Construct(std::u16string_view text, std::uint32_t flags);

    // Parses the text again; true when its last path segment is not empty. Backslashes
    // become slashes in the text.
    bool Parse();

    const std::string& Text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool IsAbsolute() const { return scheme_length_ != 0; }

    std::uint64_t SchemeStart() const { return scheme_start_; }
    std::uint64_t SchemeLength() const { return scheme_length_; }
    std::uint64_t ColonEnd() const { return colon_end_; }
    std::uint64_t SlashCount() const { return slash_count_; }
    std::uint64_t AuthorityStart() const { return authority_start_; }
    std::uint64_t PathLength() const { return path_length_; }
    std::uint64_t NameStart() const { return name_start_; }
    std::uint64_t NameLength() const { return name_length_; }
    std::uint64_t QueryStart() const { return query_start_; }
    std::uint64_t QueryLength() const { return query_length_; }
    int State() const { return state_; }

    std::string_view Scheme() const { return Part(scheme_start_, scheme_length_); }
    std::string_view Name() const { return Part(name_start_, name_length_); }
    std::string_view Query() const { return Part(query_start_, query_length_); }

private:
    explicit URI_Impl(std::string text) : text_(std::move(text)) {}
    std::string_view Part(std::uint64_t start, std::uint64_t length) const;
    friend CountedRef<URI_Impl> MakeURI(std::string_view text);

    std::string text_;
    std::uint64_t scheme_start_ = 0;
    std::uint64_t scheme_length_ = 0;
    std::uint64_t colon_end_ = 0;
    std::uint64_t slash_count_ = 0;
    std::uint64_t authority_start_ = 0;
    std::uint64_t path_length_ = 0;
    std::uint64_t name_start_ = 0;
    std::uint64_t name_length_ = 0;
    std::uint64_t query_start_ = 0;
    std::uint64_t query_length_ = 0;
    int state_ = kScheme;
};

// A parsed URI of the text as it is, without escaping.
CountedRef<URI_Impl> MakeURI(std::string_view text);

// The target of a reference against a base as RFC 3986 section 5 resolves it (merged
// paths, dot segments removed; an absolute reference as written), with one addition: a reference
// with a path and no query of its own carries the base's query, the access token a presentation is
// opened with.
std::string ResolveText(std::string_view base, std::string_view reference);

}  // namespace HLS
