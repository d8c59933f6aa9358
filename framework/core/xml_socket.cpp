/*
 * Turns calls for tags, attributes, elements, comments and dates into indented XML text on the
 * attached socket. Caller text with a format goes through Format into one kept buffer, then
 * through Escape into a second, and from there to Printf. The nesting depth is the state that ties
 * calls together: opening calls raise it, closing calls lower it, and Indent turns it into leading
 * blanks. Names are not remembered, so the caller must pair each opening call with its closing
 * call and repeat the same name.
 */
#include "framework/core/xml_socket.h"

#include <cinttypes>
#include <cstdio>

#include "framework/core/time_functions.h"
#include "framework/core/xml_diagnostics.h"

namespace {

// Length of the valid UTF-8 sequence at p (2 to 4), or 0 when the bytes there
// are not one (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// cut short).
std::size_t Utf8SequenceLength(const unsigned char* p) {
    // No length is passed in; the terminating 0 byte guards the end. It fails every range and
    // continuation test, and the tests run left to right, so a sequence cut short by the
    // terminator returns 0 before anything behind it is read. Lead bytes 0xC0 and 0xC1 are absent
    // because they could only start overlong forms.
    const unsigned char b = p[0];
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    if (b >= 0xC2 && b <= 0xDF) return continuation(p[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // Only the second byte has a narrowed range. After E0 it starts at A0, as lower values
        // would be overlong; after ED it stops at 9F, because ED A0 80 would already be the
        // surrogate U+D800.
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        if (p[1] < low || p[1] > high) return 0;
        return continuation(p[2]) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // F0 90 80 80 is U+10000, the first character that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one there is.
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < low || p[1] > high) return 0;
        return continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

// U+FFFE and U+FFFF: valid UTF-8 forms of characters XML 1.0 does not allow.
bool IsNonCharacter(const unsigned char* p, std::size_t length) {
    return length == 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

// Null means the byte has no named entity, which sends Escape on to its range checks.
const char* EntityFor(unsigned char c) {
    switch (c) {
        case '"':
            return "&quot;";
        case '&':
            return "&amp;";
        case '\'':
            return "&apos;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return nullptr;
    }
}

// U+FFFD in UTF-8: what a byte that is not part of valid UTF-8 is written as.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

// The depth is touched only after a successful attach, so a refused one leaves the nesting of a
// document in progress intact.
bool XMLSOCKET::AttachSocket(QXLibrary::BASESOCKET* socket) {
    if (!Attach(socket)) return false;
    depth_ = 0;
    return true;
}

bool XMLSOCKET::DetachSocket(QXLibrary::BASESOCKET* socket) {
    if (!Detach(socket)) return false;
    depth_ = 0;
    return true;
}

// Null text gives an empty string. All calls share one buffer, so two results cannot be used in
// the same Printf; the methods here escape one text per write. The bytes 61 3C C3 A9 come out as
// the letter a, the entity for the less-than sign, and C3 A9 unchanged.
const char* XMLSOCKET::Escape(const char* text) {
    escape_.clear();
    if (text == nullptr) return escape_.c_str();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    bool omitted = false;
    while (*p != 0) {
        const unsigned char c = *p;
        if (const char* entity = EntityFor(c)) {
            escape_ += entity;
            ++p;
        } else if (c >= 0x20 && c <= 0x7E) {
            escape_ += static_cast<char>(c);
            ++p;
        } else if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x7F) {
            // References keep them as they are through attribute-value normalisation.
            char reference[8];
            // The longest result has six characters, for example &#x0a; for a line feed, so with
            // its terminator it fits the eight bytes.
            std::snprintf(reference, sizeof reference, "&#x%02x;", c);
            escape_ += reference;
            ++p;
        } else if (c < 0x20) {
            omitted = true;  // XML 1.0 has no way to carry these
            ++p;
        } else {
            // Bytes from 0x80 up arrive here; everything below was handled by the earlier
            // branches.
            const std::size_t length = Utf8SequenceLength(p);
            if (length > 0 && !IsNonCharacter(p, length)) {
                escape_.append(reinterpret_cast<const char*>(p), length);
            } else {
                escape_ += kReplacementCharacter;
            }
            // An invalid byte advances by one, so the byte after it is judged afresh: E2 82 41
            // gives two replacement characters and then the letter A. A non-character is skipped
            // whole and gives one replacement.
            p += length > 0 ? length : 1;
        }
    }
    // Counted once per text, however many bytes were dropped from it.
    if (omitted) {
        ++omissions_;
        if (omissions_ == 1)
            ReportXmlDiagnostic(
                "XML writer: control characters that XML cannot carry were left out of a text");
    }
    return escape_.c_str();
}

// Formats twice: a first pass without a buffer measures the length, a second writes. Each pass
// uses up its argument list, hence a fresh copy for both; the caller still ends its own list. The
// result stays valid until the next Format call.
const char* XMLSOCKET::Format(const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return nullptr;
    // The extra byte is room for the terminator that vsnprintf writes; the later resize removes it
    // from the string's length. For 42 printed with %d the buffer is 3 bytes, then 2.
    format_.resize(static_cast<std::size_t>(length) + 1);
    va_copy(copy, arguments);
    const int again = std::vsnprintf(format_.data(), format_.size(), format, copy);
    va_end(copy);
    if (again != length) return nullptr;
    format_.resize(static_cast<std::size_t>(length));
    return format_.c_str();
}

// The check also covers a negative depth, which SetDepth or a surplus closing call can produce and
// which the cast would turn into a huge length.
void XMLSOCKET::Indent() {
    if (depth_ <= 0) return;
    indent_.assign(static_cast<std::size_t>(depth_), ' ');
    PutString(indent_.c_str());
}

// The depth rises while the tag is still unfinished. WriteAttribute calls may follow, then
// EndStartTag or EndStartTagWithText must finish the tag.
std::int32_t XMLSOCKET::BeginStartTag(const char* name) {
    Indent();
    ++depth_;
    return Printf("<%s", name);
}

// On a formatting error nothing is written, so the start tag stays open and can still be finished.
std::int32_t XMLSOCKET::WriteAttribute(const char* name, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const char* text = Format(format, arguments);
    va_end(arguments);
    if (text == nullptr) return -1;
    return Printf(" %s=\"%s\"", name, Escape(text));
}

// An empty element has no closing call, so the level taken by BeginStartTag is given back here;
// otherwise CloseElement does that.
std::int32_t XMLSOCKET::EndStartTag(bool empty) {
    if (!empty) return PutString(">\n");
    --depth_;
    return PutString(" />\n");
}

// Even when formatting fails, the tag is finished and the element closed, so document and depth
// stay balanced and only the -1 tells of the failure. The text stands on a line of its own, which
// makes the line feeds and indentation around it part of the element's content.
std::int32_t XMLSOCKET::EndStartTagWithText(const char* name, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const char* text = Format(format, arguments);
    va_end(arguments);
    PutString(">\n");
    if (text != nullptr) {
        Indent();
        Printf("%s\n", Escape(text));
    }
    const std::int32_t result = CloseElement(name);
    return text == nullptr ? -1 : result;
}

std::int32_t XMLSOCKET::OpenElement(const char* name) {
    Indent();
    ++depth_;
    return Printf("<%s>\n", name);
}

std::int32_t XMLSOCKET::OpenElementWithType(const char* name, const char* type) {
    Indent();
    ++depth_;
    return Printf("<%s %s=\"%s\">\n", name, "type", Escape(type));
}

std::int32_t XMLSOCKET::OpenElementWithId(const char* name, std::int32_t id) {
    Indent();
    ++depth_;
    return Printf("<%s %s=\"%d\">\n", name, "id", id);
}

std::int32_t XMLSOCKET::OpenElementWithName(const char* name, const char* text) {
    Indent();
    ++depth_;
    return Printf("<%s %s=\"%s\">\n", name, "name", Escape(text));
}

// The code is padded to eight digits: 31 is written as 0x0000001f.
std::int32_t XMLSOCKET::OpenElementWithCode(const char* name, std::uint32_t code) {
    Indent();
    ++depth_;
    return Printf("<%s %s=\"0x%08x\">\n", name, "code", code);
}

std::int32_t XMLSOCKET::OpenElementWithTypeAndId(const char* name, const char* type,
                                                 std::int32_t id) {
    Indent();
    ++depth_;
    return Printf("<%s %s=\"%s\" %s=\"%d\">\n", name, "type", Escape(type), "id", id);
}

// Lowering the depth before indenting lines the end tag up with its start tag: an element opened
// at depth 2 raised it to 3 and closes at 2 again.
std::int32_t XMLSOCKET::CloseElement(const char* name) {
    --depth_;
    Indent();
    return Printf("</%s>\n", name);
}

std::int32_t XMLSOCKET::WriteElement(const char* name, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::int32_t result = WriteElementV(name, format, arguments);
    va_end(arguments);
    return result;
}

// Takes a ready argument list so that variadic callers such as WriteElement can forward theirs.
// The element begins and ends on one line, so the depth stays as it is and no blanks get into the
// text.
std::int32_t XMLSOCKET::WriteElementV(const char* name, const char* format, va_list arguments) {
    const char* text = Format(format, arguments);
    if (text == nullptr) return -1;
    Indent();
    return Printf("<%s>%s</%s>\n", name, Escape(text), name);
}

std::int32_t XMLSOCKET::WriteEmptyElement(const char* name) {
    Indent();
    return Printf("<%s />\n", name);
}

std::int32_t XMLSOCKET::WriteComment(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const char* text = Format(format, arguments);
    va_end(arguments);
    if (text == nullptr) return -1;
    Indent();
    return Printf("<!-- %s -->\n", Escape(text));
}

// Takes a level just as an element does, so it needs its CloseComment before the enclosing element
// is closed.
std::int32_t XMLSOCKET::OpenComment() {
    Indent();
    ++depth_;
    return PutString("<!--\n");
}

std::int32_t XMLSOCKET::CloseComment() {
    --depth_;
    Indent();
    return PutString("-->\n");
}

// The conversion runs first, so a count it refuses leaves no partial element behind.
std::int32_t XMLSOCKET::WriteDate(const char* name, std::int64_t seconds, bool withCount) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!SecondsToDateTime(seconds, &year, &month, &day, &hour, &minute, &second)) return -1;
    if (withCount)
        return WriteElement(name, "%02u-%s-%4u@%02u:%02u:%02u (%" PRId64 ")", day,
                            MonthAbbreviation(month), year, hour, minute, second, seconds);
    return WriteElement(name, "%02u-%s-%4u@%02u:%02u:%02u", day, MonthAbbreviation(month), year,
                        hour, minute, second);
}

std::int32_t XMLSOCKET::WriteDateElement(const char* name, std::int64_t seconds) {
    return WriteDate(name, seconds, true);
}

std::int32_t XMLSOCKET::WriteDateElementShort(const char* name, std::int64_t seconds) {
    return WriteDate(name, seconds, false);
}
