#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace TK {

// One argument of a printf-style format. The formatter knows each argument's
// type, so a conversion that does not fit its argument fails the whole format
// instead of reading the wrong thing.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Narrow, Wide, Pointer };

    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    FormatArg(I value) {
        if constexpr (std::is_signed_v<I>) {
            kind_ = Kind::Signed;
            signed_ = static_cast<int64_t>(value);
        } else {
            kind_ = Kind::Unsigned;
            unsigned_ = static_cast<uint64_t>(value);
        }
        bits_ = static_cast<int>(sizeof(I) * 8);
    }
    template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
    FormatArg(E value) : FormatArg(static_cast<std::underlying_type_t<E>>(value)) {}
    FormatArg(double value) : kind_(Kind::Double), double_(value) {}
    FormatArg(float value) : FormatArg(static_cast<double>(value)) {}
    FormatArg(const char* text) : kind_(Kind::Narrow), narrow_(text) {
        length_ = text ? std::char_traits<char>::length(text) : 0;
    }
    FormatArg(char* text) : FormatArg(static_cast<const char*>(text)) {}
    FormatArg(const char16_t* text) : kind_(Kind::Wide), wide_(text) {
        length_ = text ? std::char_traits<char16_t>::length(text) : 0;
    }
    FormatArg(char16_t* text) : FormatArg(static_cast<const char16_t*>(text)) {}
    FormatArg(std::string_view text)
        : kind_(Kind::Narrow), narrow_(text.data()), length_(text.size()) {
        if (narrow_ == nullptr) narrow_ = "";
    }
    FormatArg(const std::string& text) : FormatArg(std::string_view(text)) {}
    FormatArg(std::u16string_view text)
        : kind_(Kind::Wide), wide_(text.data()), length_(text.size()) {
        if (wide_ == nullptr) wide_ = u"";
    }
    FormatArg(const std::u16string& text) : FormatArg(std::u16string_view(text)) {}
    template <class P, std::enable_if_t<!std::is_same_v<std::remove_cv_t<P>, char> &&
                                            !std::is_same_v<std::remove_cv_t<P>, char16_t>,
                                        int> = 0>
    FormatArg(P* pointer) : kind_(Kind::Pointer), pointer_(reinterpret_cast<uintptr_t>(pointer)) {}
    FormatArg(std::nullptr_t) : kind_(Kind::Pointer), pointer_(0) {}

    Kind kind() const { return kind_; }
    int bits() const { return bits_; }
    int64_t AsSigned() const { return signed_; }
    uint64_t AsUnsigned() const { return unsigned_; }
    double AsDouble() const { return double_; }
    const char* Narrow() const { return narrow_; }
    const char16_t* Wide() const { return wide_; }
    size_t Length() const { return length_; }
    uintptr_t Pointer() const { return pointer_; }

private:
    Kind kind_;
    int bits_ = 0;
    union {
        int64_t signed_;
        uint64_t unsigned_;
        double double_;
        const char* narrow_;
        const char16_t* wide_;
        uintptr_t pointer_;
    };
    size_t length_ = 0;
};

// Formats by the C library's printf rules into buffer (capacity in characters,
// terminator included). A "%s" takes a text of either width and converts it
// (UTF-8 for narrow text); "%c" in a wide format takes a UTF-16 unit. "%n",
// unknown conversions, missing arguments and arguments of the wrong kind fail.
// Returns the length written, or -1 when formatting fails or the text does not
// fit together with its terminator (the buffer then holds an empty text).
int FormatInto(char* buffer, size_t capacity, const char* format, const FormatArg* args,
               size_t count);
int FormatInto(char16_t* buffer, size_t capacity, const char16_t* format, const FormatArg* args,
               size_t count);

template <class Ch, class... Args>
int FormatTo(Ch* buffer, size_t capacity, const Ch* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatInto(buffer, capacity, format, nullptr, 0);
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return FormatInto(buffer, capacity, format, list, sizeof...(Args));
    }
}

}  // namespace TK
