#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>

#include "toolkit/fsb_allocator.h"
#include "toolkit/refcount.h"
#include "toolkit/text_format.h"
#include "toolkit/utf.h"

namespace TK {

// A pooled string: lives in one block of its character type's pool. Its
// DeleteThis does nothing, because the handle destroys it in place and gives
// the block back.
template <class Ch>
class Alloc_String_Impl : public TRefCountObj, public std::basic_string<Ch> {
public:
    Alloc_String_Impl() = default;
    void DeleteThis() override {}
};

namespace detail {
// The pool of each character type (200 blocks per chunk) and its handle lock.
template <class Ch>
LockedFSBAllocator<Alloc_String_Impl<Ch>>& StringPool();
template <class Ch>
CriticalSection& PoolLock() {
    if constexpr (std::same_as<Ch, char>) {
        return NarrowPoolLock();
    } else {
        return WidePoolLock();
    }
}
}  // namespace detail

// Handle of a pooled string: one pointer, null for the empty text. Every
// operation on handles of one character type runs under that type's pool
// lock, so pooled strings of one type are made and dropped one at a time.
template <class Ch>
class String_Env {
public:
    using Impl = Alloc_String_Impl<Ch>;

    String_Env() = default;  // the empty text
    explicit String_Env(const Ch* text) {
        CSGuard guard(detail::PoolLock<Ch>());
        if (text) Take(text, TextLength(text));
    }
    // A count of 0 gives a null handle.
    String_Env(const Ch* text, size_t count) {
        CSGuard guard(detail::PoolLock<Ch>());
        if (text && count) Take(text, count);
    }
    String_Env(const String_Env& other) {
        CSGuard guard(detail::PoolLock<Ch>());
        string_ = other.string_;
        if (string_) string_->AddRef();
    }
    String_Env(String_Env&& other) noexcept {
        CSGuard guard(detail::PoolLock<Ch>());
        string_ = other.string_;
        other.string_ = nullptr;
    }
    ~String_Env() { Release(); }

    String_Env& operator=(const String_Env& other) {
        Assign(other);
        return *this;
    }
    String_Env& operator=(String_Env&& other) noexcept {
        CSGuard guard(detail::PoolLock<Ch>());
        if (this != &other) {
            Drop();
            string_ = other.string_;
            other.string_ = nullptr;
        }
        return *this;
    }

    // Named forms of the constructors: a new pooled string holding the text
    // (null for a null text), the empty text, and a second handle on the
    // same string.
    static String_Env Construct(const Ch* text) { return String_Env(text); }
    static String_Env ConstructEmpty() { return String_Env(); }
    static String_Env Copy(const String_Env& other) { return String_Env(other); }

    void Assign(const String_Env& other) {
        CSGuard guard(detail::PoolLock<Ch>());
        if (other.string_ == string_) return;
        if (other.string_) other.string_->AddRef();
        Drop();
        string_ = other.string_;
    }
    void AssignText(const Ch* text) {
        CSGuard guard(detail::PoolLock<Ch>());
        Drop();
        if (text) Take(text, TextLength(text));
    }
    void Append(const String_Env& other) {
        CSGuard guard(detail::PoolLock<Ch>());
        const std::basic_string<Ch> copy = other.string_ ? *other.string_ : std::basic_string<Ch>();
        MakeUnique();
        string_->append(copy);
    }
    void AppendText(const Ch* text) { AppendText(text, TextLength(text)); }
    void AppendText(const Ch* text, size_t count) {
        CSGuard guard(detail::PoolLock<Ch>());
        MakeUnique();
        if (text && count) string_->append(text, count);
    }
    void AppendChar(Ch c) { AppendText(&c, 1); }

    const Ch* CStr() const {
        static const Ch empty[1] = {Ch(0)};
        return string_ ? string_->c_str() : empty;
    }
    const char* NarrowCStr() const requires std::same_as<Ch, char> { return CStr(); }
    size_t GetLength() const {
        CSGuard guard(detail::PoolLock<Ch>());
        return string_ ? string_->size() : 0;
    }
    bool IsNull() const { return string_ == nullptr; }
    Impl* Get() const { return string_; }

    // Drops the handle's reference; the last one destroys the string in
    // place and returns its block. The handle becomes null.
    void Release() {
        CSGuard guard(detail::PoolLock<Ch>());
        Drop();
    }

    // Release under the pool lock of the handle's character type; the lock
    // is re-entrant, so a caller that holds it already may use either.
    void ReleaseLocked() requires std::same_as<Ch, char16_t> { Release(); }
    void ReleaseNarrow() requires std::same_as<Ch, char> { Release(); }

    // A new empty pooled string (not null) in the handle.
    static bool Allocate(String_Env& out) {
        CSGuard guard(detail::PoolLock<Ch>());
        out.Drop();
        out.string_ = NewString();
        return out.string_ != nullptr;
    }

    // Factories.
    static String_Env CreateUtf8FromWide(const char16_t* text,
                                         size_t count) requires std::same_as<Ch, char> {
        return FromText(Utf16ToUtf8(text, count));
    }
    static String_Env CreateUtf8FromWide(const char16_t* text) requires std::same_as<Ch, char> {
        return CreateUtf8FromWide(text, TextLength(text));
    }
    static String_Env CreateNarrowWithLocale(
        const char16_t* text, size_t count,
        const std::locale& locale) requires std::same_as<Ch, char> {
        return FromText(NarrowWithLocale(text, count, locale));
    }
    static String_Env CreateWideFromUtf8(const char* text,
                                         size_t count) requires std::same_as<Ch, char16_t> {
        return FromText(Utf8ToUtf16(text, count));
    }
    static String_Env CreateWideFromUtf8(const char* text) requires std::same_as<Ch, char16_t> {
        return CreateWideFromUtf8(text, TextLength(text));
    }
    static String_Env CreateWideWithLocale(
        const char* text, size_t count,
        const std::locale& locale) requires std::same_as<Ch, char16_t> {
        std::u16string wide;
        WidenWithLocale(text, count, wide, locale);
        return FromText(wide);
    }

    // The UTF-8 form of a wide handle; a null wide handle gives a narrow
    // handle that holds the empty text (not a null one).
    static String_Env ToUtf8(const String_Env<char16_t>& wide) requires std::same_as<Ch, char>;

    // The value in a radix of 2 to 64, most significant digit first; a
    // negative value gets a minus sign. Other radixes give a null handle.
    static String_Env FromNumber(int64_t value, int radix) requires std::same_as<Ch, char16_t>;

    // printf-style formatting into a new pooled string through the pooled
    // strings' own 2048-character buffer under the wide pool lock.
    template <class... Args>
    static String_Env Format(const char16_t* format,
                             const Args&... args) requires std::same_as<Ch, char16_t> {
        if constexpr (sizeof...(Args) == 0) {
            return FormatList(format, nullptr, 0);
        } else {
            const FormatArg list[] = {FormatArg(args)...};
            return FormatList(format, list, sizeof...(Args));
        }
    }
    static String_Env FormatList(const char16_t* format, const FormatArg* args,
                                 size_t count) requires std::same_as<Ch, char16_t>;

    static constexpr size_t kFormatBufferSize = 2048;

private:
    template <class S>
    static String_Env FromText(const S& text) {
        String_Env out;
        CSGuard guard(detail::PoolLock<Ch>());
        out.string_ = NewString();
        out.string_->assign(text.data(), text.size());
        return out;
    }

    // Under the pool lock.
    static Impl* NewString() {
        void* block = detail::StringPool<Ch>().Allocate();
        auto* s = new (block) Impl();
        s->AddRef();
        return s;
    }
    void Take(const Ch* text, size_t count) {
        Impl* s = NewString();
        try {
            s->assign(text, count);
        } catch (...) {
            s->~Impl();
            detail::StringPool<Ch>().Deallocate(s);
            throw;
        }
        string_ = s;
    }
    void Drop() {
        Impl* s = string_;
        string_ = nullptr;
        if (s && s->Release() == 0) {
            s->~Impl();
            detail::StringPool<Ch>().Deallocate(s);
        }
    }
    // A null handle gets a new empty string; a shared string is copied.
    void MakeUnique() {
        if (string_ == nullptr) {
            string_ = NewString();
            return;
        }
        if (string_->AddRef() < 3) {
            string_->Release();
            return;
        }
        Impl* copy = NewString();
        copy->assign(*string_);
        string_->Release();
        string_->Release();
        string_ = copy;
    }

    Impl* string_ = nullptr;
};

using StringEnvA = String_Env<char>;
using StringEnvW = String_Env<char16_t>;

// The members defined out of line are instantiated in alloc_string.cpp.

}  // namespace TK
