#include "importer/net/uri.h"

#include <cctype>

#include "toolkit/utf.h"

namespace HLS {

namespace {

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
    uri->Parse();
    return uri;
}

CountedRef<URI_Impl> URI_Impl::Construct(std::string_view text, std::uint32_t flags) {
    return MakeURI(Escape(text, flags));
}

CountedRef<URI_Impl> URI_Impl::Construct(std::u16string_view text, std::uint32_t flags) {
    return Construct(TK::Utf16ToUtf8(std::u16string(text)), flags);
}

std::string_view URI_Impl::Part(std::uint64_t start, std::uint64_t length) const {
    if (start > text_.size()) return {};
    return std::string_view(text_).substr(static_cast<std::size_t>(start),
                                          static_cast<std::size_t>(length));
}

bool URI_Impl::Parse() {
    scheme_start_ = scheme_length_ = colon_end_ = slash_count_ = authority_start_ = 0;
    path_length_ = name_start_ = name_length_ = query_start_ = query_length_ = 0;
    state_ = kScheme;
    std::size_t escaped = 0;  // characters after a '%' that are not separators
    for (std::size_t i = 0; i < text_.size(); ++i) {
        char c = text_[i];
        if (escaped > 0) {
            --escaped;
            c = 'x';
        } else if (c == '%') {
            escaped = 2;
        } else if (c == '\\') {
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

namespace HLS {

namespace {

// The five components of RFC 3986 appendix B; a component that is absent differs from
// one that is present and empty.
struct Components {
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    std::string_view scheme, authority, path, query, fragment;
};

bool IsSchemeText(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (const char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

Components Split(std::string_view text) {
    Components c;
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        c.hasFragment = true;
        c.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const auto mark = text.find('?'); mark != std::string_view::npos) {
        c.hasQuery = true;
        c.query = text.substr(mark + 1);
        text = text.substr(0, mark);
    }
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, colon);
        if (scheme.find('/') == std::string_view::npos && IsSchemeText(scheme)) {
            c.hasScheme = true;
            c.scheme = scheme;
            text = text.substr(colon + 1);
        }
    }
    if (text.substr(0, 2) == "//") {
        text = text.substr(2);
        const auto slash = text.find('/');
        c.hasAuthority = true;
        c.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    c.path = text;
    return c;
}

// Section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const auto last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const auto next = in.find('/', 1);
            const std::string_view segment = in.substr(0, next);
            out.append(segment);
            in.remove_prefix(segment.size());
        }
    }
    return out;
}

// Section 5.2.3.
std::string Merge(const Components& base, std::string_view path) {
    if (base.hasAuthority && base.path.empty()) return "/" + std::string(path);
    const auto last = base.path.rfind('/');
    if (last == std::string_view::npos) return std::string(path);
    return std::string(base.path.substr(0, last + 1)) + std::string(path);
}

}  // namespace

std::string ResolveText(std::string_view baseText, std::string_view referenceText) {
    const Components r = Split(referenceText);
    const Components base = Split(baseText);
    Components t;
    std::string path;
    // An absolute reference is taken as written, as urljoin does.
    if (r.hasScheme) return std::string(referenceText);
    {
        t.hasScheme = base.hasScheme;
        t.scheme = base.scheme;
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            path = RemoveDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            t.hasAuthority = base.hasAuthority;
            t.authority = base.authority;
            if (r.path.empty()) {
                path = std::string(base.path);
                t.hasQuery = r.hasQuery || base.hasQuery;
                t.query = r.hasQuery ? r.query : base.query;
            } else {
                path =
                    RemoveDotSegments(r.path[0] == '/' ? std::string(r.path) : Merge(base, r.path));
                // Not RFC 3986: the base's query goes with a reference that has none.
                t.hasQuery = r.hasQuery || base.hasQuery;
                t.query = r.hasQuery ? r.query : base.query;
            }
        }
        t.hasFragment = r.hasFragment;
        t.fragment = r.fragment;
    }
    // Section 5.3.
    std::string out;
    if (t.hasScheme) out.append(t.scheme).push_back(':');
    if (t.hasAuthority) out.append("//").append(t.authority);
    out.append(path);
    if (t.hasQuery) out.append("?").append(t.query);
    if (t.hasFragment) out.append("#").append(t.fragment);
    return out;
}

}  // namespace HLS
