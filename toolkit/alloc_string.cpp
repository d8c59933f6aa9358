/*
 * Makes pooled strings out of other data: UTF-8 from a wide handle, an integer in a chosen radix,
 * or a formatted argument list. The text is built in ordinary memory first, then copied into a
 * block of the pool that StringPool keeps for the character type. Pool and handle work runs under
 * that type's lock, and the results start with one reference.
 */
#include "toolkit/alloc_string.h"

#include <algorithm>
#include <new>

namespace TK {

namespace detail {

template <class Ch>
LockedFSBAllocator<Alloc_String_Impl<Ch>>& StringPool() {
    // Lives until the process ends, so strings released during static
    // destruction can still give their blocks back.
    using Allocator = LockedFSBAllocator<Alloc_String_Impl<Ch>>;
    // Raw storage with placement new means no destructor is registered for exit, as a plain static
    // object would have.
    alignas(Allocator) static unsigned char storage[sizeof(Allocator)];
    static Allocator* pool = new (storage) Allocator(200);
    return *pool;
}

template LockedFSBAllocator<Alloc_String_Impl<char>>& StringPool<char>();
template LockedFSBAllocator<Alloc_String_Impl<char16_t>>& StringPool<char16_t>();

}  // namespace detail

template <class Ch>
String_Env<Ch> String_Env<Ch>::ToUtf8(
    const String_Env<char16_t>& wide) requires std::same_as<Ch, char> {
    std::u16string text;
    {
        // The wide lock covers just the copy and is let go before FromText takes the narrow one,
        // so the two are not nested here.
        CSGuard guard(detail::PoolLock<char16_t>());
        if (wide.Get()) text = *wide.Get();
    }
    return FromText(Utf16ToUtf8(text));
}

template <class Ch>
String_Env<Ch> String_Env<Ch>::FromNumber(int64_t value,
                                          int radix) requires std::same_as<Ch, char16_t> {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
    if (radix < 2 || radix > 64) return String_Env();
    // Negating as unsigned keeps INT64_MIN defined: it gives 2^63, which int64_t cannot hold.
    uint64_t magnitude =
        value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::u16string text;
    // Digits come out lowest first and are reversed below; -10 in radix 2 collects "0101-" and
    // becomes "-1010". The test at the end lets 0 yield "0".
    do {
        text.push_back(static_cast<char16_t>(digits[magnitude % static_cast<uint64_t>(radix)]));
        magnitude /= static_cast<uint64_t>(radix);
    } while (magnitude != 0);
    if (value < 0) text.push_back(u'-');
    std::reverse(text.begin(), text.end());
    return FromText(text);
}

template <class Ch>
String_Env<Ch> String_Env<Ch>::FormatList(const char16_t* format, const FormatArg* args,
                                          size_t count) requires std::same_as<Ch, char16_t> {
    static char16_t buffer[kFormatBufferSize];
    // The buffer is shared by all calls, so the lock must stay held until assign has copied the
    // text out.
    CSGuard guard(detail::PoolLock<char16_t>());
    int n = FormatInto(buffer, kFormatBufferSize, format, args, count);
    String_Env out;
    out.string_ = NewString();
    // A count of zero or less leaves an empty string, not a null handle.
    if (n > 0) out.string_->assign(buffer, static_cast<size_t>(n));
    return out;
}

// The members defined here, each for the width it serves (see tk_string.cpp
// for why the classes are not instantiated whole).
template String_Env<char> String_Env<char>::ToUtf8(const String_Env<char16_t>&);
template String_Env<char16_t> String_Env<char16_t>::FromNumber(int64_t, int);
template String_Env<char16_t> String_Env<char16_t>::FormatList(const char16_t*, const FormatArg*,
                                                               size_t);

}  // namespace TK
