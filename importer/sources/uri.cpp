/*
 * Builds URI objects from text and splits them into parts. Construct first escapes the characters
 * its flags select, then MakeURI stores the text and parses it once. Parse records only offsets
 * and lengths into the stored text, and Part cuts views from that text, so a view must not outlive
 * the object.
 */
#include "importer/sources/uri.h"

#include "toolkit/utf.h"

namespace HLS {

namespace {

// A '%' is copied as it is, so text that is already escaped is not escaped twice. With
// kEscapeSpace, "a b" becomes "a%20b".
std::string Escape(std::string_view text, std::uint32_t flags) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool escape = (c == ' ' && (flags & URI_Impl::kEscapeSpace) != 0) ||
                            ((c < 0x20 || c >= 0x80) && (flags & URI_Impl::kEscapeControl) != 0) ||
                            (c == 0x7F && (flags & URI_Impl::kEscapeDelete) != 0);
        if (escape) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace

CountedRef<URI_Impl> MakeURI(std::string_view text) {
    CountedRef<URI_Impl> uri(new URI_Impl(std::string(text)));
    // The result is not used: a URI without a name is still returned to the caller.
    uri->Parse();
    return uri;
}

CountedRef<URI_Impl> URI_Impl::Construct(std::string_view text, std::uint32_t flags) {
    return MakeURI(Escape(text, flags));
}

CountedRef<URI_Impl> URI_Impl::Construct(std::u16string_view text, std::uint32_t flags) {
    // Converting to UTF-8 first makes the escaping work on bytes, so one non-ASCII character gives
    // several %XX groups.
    return Construct(TK::Utf16ToUtf8(std::u16string(text)), flags);
}

// substr shortens a length that is too long but throws on a start past the end, hence the check.
std::string_view URI_Impl::Part(std::uint64_t start, std::uint64_t length) const {
    if (start > text_.size()) return {};
    return std::string_view(text_).substr(static_cast<std::size_t>(start),
                                          static_cast<std::size_t>(length));
}

// Text counts as scheme until a colon proves it, and is taken back otherwise. In "a/b.ts?x=1" the
// name starts at 2 with length 4, the query starts at 7 with length 3, and the scheme is empty.
// Returns false when the name is empty, as after a trailing slash.
bool URI_Impl::Parse() {
    scheme_start_ = scheme_length_ = colon_end_ = slash_count_ = authority_start_ = 0;
    path_length_ = name_start_ = name_length_ = query_start_ = query_length_ = 0;
    state_ = kScheme;
    std::size_t escaped = 0;  // characters after a '%' that are not separators
    for (std::size_t i = 0; i < text_.size(); ++i) {
        char c = text_[i];
        if (escaped > 0) {
            --escaped;
            // Only the classification sees this plain letter; the stored text keeps its character.
            c = 'x';
        } else if (c == '%') {
            escaped = 2;
        } else if (c == '\\') {
            // The stored text changes too, so later parts show the forward slash.
            text_[i] = c = '/';
        }
        const std::uint64_t next = i + 1;
        if (c == ':' && state_ == kScheme) {
            state_ = kAfterColon;
            colon_end_ = next;
        } else if (c == '?') {
            if (state_ == kScheme) scheme_start_ = scheme_length_ = 0;
            state_ = kQuery;
            query_start_ = next;
        } else if (c == '/' && state_ == kAfterColon) {
            if (++slash_count_ == 2) {
                state_ = kPath;
                authority_start_ = name_start_ = next;
                name_length_ = 0;
            }
        } else if (c == '/' && state_ != kQuery) {
            // The name is the segment after the last slash before the query.
            ++path_length_;
            name_start_ = next;
            name_length_ = 0;
        } else if (state_ == kScheme) {
            ++scheme_length_;
            ++path_length_;
            ++name_length_;
        } else if (state_ == kPath) {
            ++name_length_;
            ++path_length_;
        } else if (state_ == kQuery) {
            ++query_length_;
        }
    }
    if (state_ == kScheme) scheme_start_ = scheme_length_ = 0;
    return name_length_ != 0;
}

}  // namespace HLS
