#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

#include "toolkit/refcount.h"
#include "toolkit/text_format.h"
#include "toolkit/utf.h"

namespace TK {

// Reference-counted text, narrow (UTF-8) or wide (UTF-16), shared by handle
// (a Ptr, null reading as the empty text) and copied on write. Content changes
// happen under the process-wide string lock, counts under the
// reference-count lock.
template <class Ch>
class String_Impl : public std::basic_string<Ch>, public CObjSharedLock {
public:
    using Text = std::basic_string<Ch>;
    using Handle = Ptr<String_Impl>;

    String_Impl() : CObjSharedLock(&StringLock()) {}
    explicit String_Impl(const Ch* text)
        : Text(text ? text : EmptyText()), CObjSharedLock(&StringLock()) {}
    String_Impl(const Ch* text, size_t count) : Text(text, count), CObjSharedLock(&StringLock()) {}
    explicit String_Impl(Text text) : Text(std::move(text)), CObjSharedLock(&StringLock()) {}
    String_Impl(const String_Impl& other) : Text(other), CObjSharedLock(other) {}

    const Text& Str() const { return *this; }

    // A new string holding a copy of the text, one reference for the handle;
    // a null text gives a null handle.
    static Handle Create(const Ch* text) {
        return text ? Handle::Adopt(Referenced(text)) : Handle();
    }
    static Handle Create(const Ch* text, size_t count) {
        return text ? Handle::Adopt(Referenced(text, count)) : Handle();
    }
    static void Create(Handle& out, const Ch* text) { out = Create(text); }
    // The names the importer's code uses for the two copying factories.
    static void CreateWide(Handle& out, const Ch* text) requires std::same_as<Ch, char16_t> {
        out = Create(text);
    }
    static void CreateNarrow(Handle& out, const Ch* text) requires std::same_as<Ch, char> {
        out = Create(text);
    }
    // Releases what the handle held, then as Create.
    static void Assign(Handle& handle, const Ch* text) {
        handle.Destroy();
        handle = Create(text);
    }

    // The text; a null handle first receives a new empty string.
    static const Ch* GetText(Handle& handle) {
        EnsureString(handle);
        return handle->c_str();
    }
    static const Ch* GetWide(Handle& handle) requires std::same_as<Ch, char16_t> {
        return GetText(handle);
    }
    // The text, or a static empty text for a null handle (nothing created).
    static const Ch* CStr(const Handle& handle) { return handle ? handle->c_str() : EmptyText(); }
    static size_t GetLength(const Handle& handle) { return handle ? handle->size() : 0; }

    // Copy-on-write detach.
    static void MakeUnique(Handle& handle) { MakeUniqueShared(handle); }

    static void Append(Handle& handle, const Ch* chars, size_t count) {
        Prepare(handle);
        CSGuard guard(StringLock());
        if (chars && count) handle->append(chars, count);
    }
    static void Append(Handle& handle, const Ch* text) { Append(handle, text, TextLength(text)); }
    static void AppendChar(Handle& handle, Ch c) { Append(handle, &c, 1); }
    // Appends count narrow characters to a narrow string.
    static void AppendNarrow(Handle& handle, const char* chars,
                             size_t count) requires std::same_as<Ch, char> {
        Append(handle, chars, count);
    }
    static void Clear(Handle& handle) {
        Prepare(handle);
        CSGuard guard(StringLock());
        handle->clear();
    }
    // Removes tab, line feed, carriage return and blank from both ends; a
    // null handle stays null.
    static void Trim(Handle& handle);

    // Narrow results only.
    static Handle CreateUtf8FromWide(const char16_t* text) requires std::same_as<Ch, char> {
        return CreateUtf8FromWide(text, TextLength(text));
    }
    static Handle CreateUtf8FromWide(const char16_t* text,
                                     size_t count) requires std::same_as<Ch, char> {
        return Handle::Adopt(Referenced(Utf16ToUtf8(text, count)));
    }
    static Handle CreateNarrowWithLocale(
        const char16_t* text, const std::locale& locale) requires std::same_as<Ch, char> {
        return CreateNarrowWithLocale(text, TextLength(text), locale);
    }
    static Handle CreateNarrowWithLocale(
        const char16_t* text, size_t count,
        const std::locale& locale) requires std::same_as<Ch, char> {
        return Handle::Adopt(Referenced(NarrowWithLocale(text, count, locale)));
    }
    // The UTF-8 form of a wide string (which must not be null).
    static Handle ToUtf8(const Ptr<String_Impl<char16_t>>& wide) requires std::same_as<Ch, char>;

    // Wide results only.
    static Handle CreateWideFromUtf8(const char* text) requires std::same_as<Ch, char16_t> {
        return CreateWideFromUtf8(text, TextLength(text));
    }
    static Handle CreateWideFromUtf8(const char* text,
                                     size_t count) requires std::same_as<Ch, char16_t> {
        return Handle::Adopt(Referenced(Utf8ToUtf16(text, count)));
    }
    static Handle CreateWideWithLocale(
        const char* text, const std::locale& locale) requires std::same_as<Ch, char16_t> {
        std::u16string wide;
        WidenWithLocale(text, TextLength(text), wide, locale);
        return Handle::Adopt(Referenced(std::move(wide)));
    }
    static void CreateWideWithLocale(
        Handle& out, const char* text,
        const std::locale& locale) requires std::same_as<Ch, char16_t> {
        out = CreateWideWithLocale(text, locale);
    }

    // printf-style formatting into a new string, through the shared
    // 2048-character buffer of this character type under the string lock. A
    // failed format, or a text of 2048 characters or more, gives an empty
    // string.
    template <class... Args>
    static Handle Format(const Ch* format, const Args&... args) {
        if constexpr (sizeof...(Args) == 0) {
            return FormatList(format, nullptr, 0);
        } else {
            const FormatArg list[] = {FormatArg(args)...};
            return FormatList(format, list, sizeof...(Args));
        }
    }
    template <class... Args>
    static void Format(Handle& out, const Ch* format, const Args&... args) {
        out = Format(format, args...);
    }
    static Handle FormatList(const Ch* format, const FormatArg* args, size_t count);

    static const Ch* EmptyText() {
        static const Ch empty[1] = {Ch(0)};
        return empty;
    }

    static constexpr size_t kFormatBufferSize = 2048;

private:
    template <class... A>
    static String_Impl* Referenced(A&&... args) {
        auto* s = new String_Impl(std::forward<A>(args)...);
        s->AddRef();
        return s;
    }
    static void EnsureString(Handle& handle) {
        if (!handle) handle = Handle::Adopt(Referenced());
    }
    // A null handle gets an empty string, a shared one is detached.
    static void Prepare(Handle& handle) {
        if (!handle) {
            EnsureString(handle);
        } else {
            MakeUnique(handle);
        }
    }
};

using StringA = String_Impl<char>;
using StringW = String_Impl<char16_t>;
using StringAPtr = Ptr<StringA>;
using StringWPtr = Ptr<StringW>;

// Narrow toolkit strings formatted from a narrow format.
template <class... Args>
StringAPtr FormatNarrow(const char* format, const Args&... args) {
    return StringA::Format(format, args...);
}

// The wide string of a narrow text, converted with the locale's facet.
inline StringWPtr CreateWideWithLocale(const char* text, const std::locale& locale) {
    return StringW::CreateWideWithLocale(text, locale);
}

// The members defined out of line are instantiated in tk_string.cpp.

}  // namespace TK
