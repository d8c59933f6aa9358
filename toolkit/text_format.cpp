/*
 * Renders a printf-style format and a list of typed arguments into a caller's buffer, with one
 * template serving char and char16_t output. Format walks the string once: plain characters go
 * straight to the Writer, while a conversion is parsed into a Spec, in C's order of flags, width,
 * precision and length, before its value is taken from the list. The C library renders the numbers
 * from a rebuilt narrow format; characters, texts and pointers are converted and padded here. The
 * Writer keeps counting past the end of the buffer, so Finish can tell whether everything fitted.
 */
#include "toolkit/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "toolkit/utf.h"

namespace TK {

namespace {

// One parsed conversion. A width or precision of -1 means none was given, which differs from 0: a
// precision of 0 cuts a text to nothing.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    int lengthBits = 0;  // 0: none given; 8, 16, 32 or 64
    // Set by the l and w modifiers. Only "%c" with narrow output looks at it, since a text
    // argument carries its own width.
    bool wideChar = false;
    char conversion = 0;
};

// Bounded output. length_ counts the characters put, stored or not, and overflow_ remembers that
// at least one did not fit.
template <class Ch>
class Writer {
public:
    Writer(Ch* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void Put(Ch c) {
        // The last slot is kept for the terminator: a capacity of 4 stores 3 characters, and the
        // fourth sets overflow_. Adding 1 to length_, rather than subtracting from capacity_,
        // keeps a capacity of 0 from wrapping round.
        if (length_ + 1 < capacity_) {
            buffer_[length_] = c;
        } else {
            overflow_ = true;
        }
        ++length_;
    }
    void PutAscii(const char* text, size_t n) {
        // Going through unsigned char keeps a byte above 0x7F from being sign-extended when Ch is
        // wider than char.
        for (size_t i = 0; i < n; ++i) Put(static_cast<Ch>(static_cast<unsigned char>(text[i])));
    }
    // Pads with spaces up to the width and never cuts: "abc" with width 5 gets two spaces, with
    // width 2 none. Of the flags only '-' matters here, so '0' does not zero-fill a text.
    void PutPadded(const std::basic_string<Ch>& text, const Spec& spec) {
        const bool left = spec.flags.find('-') != std::string::npos;
        const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
        const size_t pad = text.size() < width ? width - text.size() : 0;
        if (!left)
            for (size_t i = 0; i < pad; ++i) Put(Ch(' '));
        for (Ch c : text) Put(c);
        if (left)
            for (size_t i = 0; i < pad; ++i) Put(Ch(' '));
    }
    // Gives up on the whole format. Characters already stored stay behind the terminator, but the
    // buffer reads as empty.
    int Fail() {
        if (capacity_ > 0) buffer_[0] = Ch(0);
        return -1;
    }
    int Finish() {
        // A capacity of 0 needs its own test: an empty result puts no character, so overflow_
        // stays false, yet there is no room for the terminator.
        if (overflow_ || capacity_ == 0) {
            if (capacity_ > 0) buffer_[0] = Ch(0);
            return -1;
        }
        buffer_[length_] = Ch(0);
        return static_cast<int>(length_);
    }

private:
    Ch* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    bool overflow_ = false;
};

template <class Ch>
bool IsDigit(Ch c) {
    return c >= Ch('0') && c <= Ch('9');
}

// Text of a string argument in the output's character type.
template <class Ch>
std::basic_string<Ch> TextOf(const FormatArg& arg);

// The caller must have ruled out a null text. The length comes from the argument, so zeros inside
// a string object's text are kept.
template <>
std::string TextOf<char>(const FormatArg& arg) {
    if (arg.kind() == FormatArg::Kind::Narrow) return std::string(arg.Narrow(), arg.Length());
    return Utf16ToUtf8(arg.Wide(), arg.Length());
}

template <>
std::u16string TextOf<char16_t>(const FormatArg& arg) {
    if (arg.kind() == FormatArg::Kind::Wide) return std::u16string(arg.Wide(), arg.Length());
    return Utf8ToUtf16(arg.Narrow(), arg.Length());
}

template <class Ch>
std::basic_string<Ch> Ascii(const char* text) {
    std::basic_string<Ch> out;
    for (; *text; ++text) out.push_back(static_cast<Ch>(static_cast<unsigned char>(*text)));
    return out;
}

// printf of one numeric conversion into a narrow scratch text.
std::string NumberText(const Spec& spec, const char* lengthModifier, char conversion, ...) {
    // Width and precision are written out as numbers, even if they came from '*'. For example,
    // "%05d" becomes "%05lld", and 42 gives "00042".
    std::string fmt = "%" + spec.flags;
    if (spec.width >= 0) fmt += std::to_string(spec.width);
    if (spec.precision >= 0) fmt += "." + std::to_string(spec.precision);
    fmt += lengthModifier;
    fmt += conversion;
    va_list args, copy;
    va_start(args, conversion);
    // The measuring call uses up args, so the second call needs its own copy.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt.c_str(), args);
    va_end(args);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminator, so the text is one longer during the call and
        // trimmed afterwards. An error or an empty result skips this and returns an empty text.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt.c_str(), copy);
        out.resize(static_cast<size_t>(n));
    }
    va_end(copy);
    return out;
}

bool IsInteger(const FormatArg& a) {
    return a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Unsigned;
}

// The argument's value cut to the width the conversion names, as C would
// read it; without a length modifier a 64-bit argument keeps its width.
uint64_t IntegerBits(const FormatArg& a, const Spec& spec) {
    uint64_t raw =
        a.kind() == FormatArg::Kind::Signed ? static_cast<uint64_t>(a.AsSigned()) : a.AsUnsigned();
    int bits = spec.lengthBits;
    if (bits == 0) bits = a.bits() > 32 ? 64 : 32;
    // The shift is valid only below 64 bits. A 32-bit -1 arrives widened to 64 bits and is cut
    // back here, so "%x" prints ffffffff; "%hhu" of 300 gives 44.
    if (bits < 64) raw &= (uint64_t(1) << bits) - 1;
    return raw;
}

// Restores the sign that IntegerBits masked off, so both must choose the same width. For "%hhd" of
// 200, raw is 0xC8 with bit 7 set, which becomes -56.
int64_t SignExtend(uint64_t raw, const FormatArg& a, const Spec& spec) {
    int bits = spec.lengthBits;
    if (bits == 0) bits = a.bits() > 32 ? 64 : 32;
    if (bits < 64 && (raw & (uint64_t(1) << (bits - 1)))) raw |= ~((uint64_t(1) << bits) - 1);
    return static_cast<int64_t>(raw);
}

template <class Ch>
int Format(Ch* buffer, size_t capacity, const Ch* format, const FormatArg* args, size_t count) {
    Writer<Ch> out(buffer, capacity);
    if (format == nullptr) return -1;
    size_t next = 0;
    // Hands out the arguments strictly from left to right, so "%*.*f" uses three: width,
    // precision, value. Returns false once the list is used up; arguments left over at the end are
    // ignored.
    auto take = [&](const FormatArg*& arg) {
        if (next >= count) return false;
        arg = &args[next++];
        return true;
    };
    for (const Ch* p = format; *p; ++p) {
        if (*p != Ch('%')) {
            out.Put(*p);
            continue;
        }
        // If the format ends right after '%', p now stands on the terminator. None of the parsing
        // steps below moves past it, and the conversion check then fails the format.
        ++p;
        if (*p == Ch('%')) {
            out.Put(Ch('%'));
            continue;
        }
        Spec spec;
        while (*p == Ch('-') || *p == Ch('+') || *p == Ch(' ') || *p == Ch('#') || *p == Ch('0')) {
            spec.flags.push_back(static_cast<char>(*p++));
        }
        if (*p == Ch('*')) {
            const FormatArg* a;
            if (!take(a) || !IsInteger(*a)) return out.Fail();
            int64_t w = a->kind() == FormatArg::Kind::Signed
                            ? a->AsSigned()
                            : static_cast<int64_t>(a->AsUnsigned());
            // As in C, a negative width means left-justified: -8 acts like the '-' flag with width
            // 8.
            if (w < 0) {
                spec.flags.push_back('-');
                w = -w;
            }
            if (w > 1 << 20) return out.Fail();
            spec.width = static_cast<int>(w);
            ++p;
        } else {
            int w = 0;
            bool any = false;
            while (IsDigit(*p)) {
                w = w * 10 + static_cast<int>(*p++ - Ch('0'));
                // Checking after each digit also keeps w * 10 from overflowing, as w is at most
                // 1048576 when the next digit is added.
                if (w > 1 << 20) return out.Fail();
                any = true;
            }
            if (any) spec.width = w;
        }
        if (*p == Ch('.')) {
            ++p;
            // A '.' without digits means precision 0, as in C.
            int prec = 0;
            if (*p == Ch('*')) {
                const FormatArg* a;
                if (!take(a) || !IsInteger(*a)) return out.Fail();
                int64_t v = a->kind() == FormatArg::Kind::Signed
                                ? a->AsSigned()
                                : static_cast<int64_t>(a->AsUnsigned());
                if (v > 1 << 20) return out.Fail();
                // A negative precision from '*' counts as none given.
                prec = v < 0 ? -1 : static_cast<int>(v);
                ++p;
            } else {
                while (IsDigit(*p)) {
                    prec = prec * 10 + static_cast<int>(*p++ - Ch('0'));
                    if (prec > 1 << 20) return out.Fail();
                }
            }
            spec.precision = prec;
        }
        // Length modifiers, including the Windows I/I32/I64 and w forms.
        if (*p == Ch('h')) {
            ++p;
            spec.lengthBits = 16;
            if (*p == Ch('h')) {
                ++p;
                spec.lengthBits = 8;
            }
        } else if (*p == Ch('l')) {
            // A single l leaves lengthBits at 0, so "%ld" follows the argument's own size instead
            // of a platform's idea of long.
            ++p;
            spec.wideChar = true;
            if (*p == Ch('l')) {
                ++p;
                spec.lengthBits = 64;
                spec.wideChar = false;
            }
        } else if (*p == Ch('L') || *p == Ch('q') || *p == Ch('j') || *p == Ch('z') ||
                   *p == Ch('t')) {
            ++p;
            spec.lengthBits = 64;
        } else if (*p == Ch('w')) {
            ++p;
            spec.wideChar = true;
        } else if (*p == Ch('I')) {
            ++p;
            if (p[0] == Ch('6') && p[1] == Ch('4')) {
                p += 2;
                spec.lengthBits = 64;
            } else if (p[0] == Ch('3') && p[1] == Ch('2')) {
                p += 2;
                spec.lengthBits = 32;
            } else {
                spec.lengthBits = 64;
            }
        }
        const Ch c = *p;
        // Must stop at the terminator here, or the loop's ++p would step over it. Values above
        // 0x7F are refused before the cast to char could turn them into some other, known
        // conversion.
        if (c == Ch(0) || static_cast<uint32_t>(c) > 0x7F) return out.Fail();
        spec.conversion = static_cast<char>(c);
        const FormatArg* arg = nullptr;
        switch (spec.conversion) {
            case 'd':
            case 'i': {
                if (!take(arg) || !IsInteger(*arg)) return out.Fail();
                int64_t v = SignExtend(IntegerBits(*arg, spec), *arg, spec);
                std::string t = NumberText(spec, "ll", 'd', static_cast<long long>(v));
                out.PutAscii(t.data(), t.size());
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                if (!take(arg) || !IsInteger(*arg)) return out.Fail();
                uint64_t v = IntegerBits(*arg, spec);
                std::string t =
                    NumberText(spec, "ll", spec.conversion, static_cast<unsigned long long>(v));
                out.PutAscii(t.data(), t.size());
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                if (!take(arg) || arg->kind() != FormatArg::Kind::Double) return out.Fail();
                std::string t = NumberText(spec, "", spec.conversion, arg->AsDouble());
                out.PutAscii(t.data(), t.size());
                break;
            }
            case 'c':
            case 'C': {
                if (!take(arg) || !IsInteger(*arg)) return out.Fail();
                const uint32_t unit = static_cast<uint32_t>(IntegerBits(*arg, spec));
                std::basic_string<Ch> t;
                if constexpr (sizeof(Ch) == 1) {
                    // A plain "%c" below 0x100 is copied as one raw byte. Larger values, "%lc" and
                    // "%C" are taken as a UTF-16 unit and become UTF-8, which may be several
                    // bytes.
                    if (unit < 0x100 && !spec.wideChar && spec.conversion == 'c') {
                        t.push_back(static_cast<Ch>(unit));
                    } else {
                        const char16_t u = static_cast<char16_t>(unit);
                        t = Utf16ToUtf8(&u, 1);
                    }
                } else {
                    t.push_back(static_cast<Ch>(unit & 0xFFFF));
                }
                out.PutPadded(t, spec);
                break;
            }
            case 's':
            case 'S':
            case 'Z': {
                if (!take(arg)) return out.Fail();
                std::basic_string<Ch> t;
                if (arg->kind() == FormatArg::Kind::Narrow) {
                    // Null is tested before TextOf, which would build a string from the pointer. A
                    // literal nullptr arrives as a Pointer of 0 and prints the same "(null)";
                    // other pointers fail.
                    t = arg->Narrow() ? TextOf<Ch>(*arg) : Ascii<Ch>("(null)");
                } else if (arg->kind() == FormatArg::Kind::Wide) {
                    t = arg->Wide() ? TextOf<Ch>(*arg) : Ascii<Ch>("(null)");
                } else if (arg->kind() == FormatArg::Kind::Pointer && arg->Pointer() == 0) {
                    t = Ascii<Ch>("(null)");
                } else {
                    return out.Fail();
                }
                // The cut comes after the conversion, so precision counts units of the output, not
                // of the argument. It applies to "(null)" as well: "%.3s" gives "(nu".
                if (spec.precision >= 0 && t.size() > static_cast<size_t>(spec.precision)) {
                    t.resize(static_cast<size_t>(spec.precision));
                }
                out.PutPadded(t, spec);
                break;
            }
            case 'p': {
                if (!take(arg) || (arg->kind() != FormatArg::Kind::Pointer && !IsInteger(*arg))) {
                    return out.Fail();
                }
                const uint64_t v = arg->kind() == FormatArg::Kind::Pointer
                                       ? static_cast<uint64_t>(arg->Pointer())
                                       : IntegerBits(*arg, spec);
                char text[32];
                // Fixed form of 16 upper-case hex digits without a prefix: 0x1F prints as
                // 000000000000001F. Precision has no effect, and width only pads with spaces.
                std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(v));
                out.PutPadded(Ascii<Ch>(text), spec);
                break;
            }
            default:
                // "%n" and everything unknown.
                return out.Fail();
        }
    }
    return out.Finish();
}

}  // namespace

// These two overloads are the only instantiations of Format, and TextOf is specialized for just
// these two character types.
int FormatInto(char* buffer, size_t capacity, const char* format, const FormatArg* args,
               size_t count) {
    return Format(buffer, capacity, format, args, count);
}

int FormatInto(char16_t* buffer, size_t capacity, const char16_t* format, const FormatArg* args,
               size_t count) {
    return Format(buffer, capacity, format, args, count);
}

}  // namespace TK
