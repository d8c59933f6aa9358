#include "toolkit/tk_string.h"

namespace TK {

namespace {

template <class Ch>
bool IsTrimmed(Ch c) {
    return c == Ch('\t') || c == Ch('\n') || c == Ch('\r') || c == Ch(' ');
}

// The shared format buffers of the toolkit strings, one per character type,
// used only under the string lock.
template <class Ch>
Ch* FormatBuffer() {
    static Ch buffer[String_Impl<Ch>::kFormatBufferSize];
    return buffer;
}

}  // namespace

template <class Ch>
void String_Impl<Ch>::Trim(Handle& handle) {
    if (!handle) return;
    MakeUnique(handle);
    CSGuard guard(StringLock());
    Text& text = *handle;
    size_t begin = 0;
    while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
}

template <class Ch>
typename String_Impl<Ch>::Handle String_Impl<Ch>::ToUtf8(
    const Ptr<String_Impl<char16_t>>& wide) requires std::same_as<Ch, char> {
    CSGuard guard(StringLock());
    return Handle::Adopt(Referenced(Utf16ToUtf8(wide->data(), wide->size())));
}

template <class Ch>
typename String_Impl<Ch>::Handle String_Impl<Ch>::FormatList(const Ch* format,
                                                             const FormatArg* args, size_t count) {
    CSGuard guard(StringLock());
    Ch* buffer = FormatBuffer<Ch>();
    int n = FormatInto(buffer, kFormatBufferSize, format, args, count);
    if (n < 0) return Handle::Adopt(Referenced());
    return Handle::Adopt(Referenced(buffer, static_cast<size_t>(n)));
}

// The members defined here, for each width; the header's members are
// instantiated where they are used. The class as a whole is not instantiated:
// some compilers would then also instantiate the members whose width
// constraint it does not meet.
template void String_Impl<char>::Trim(Handle&);
template void String_Impl<char16_t>::Trim(Handle&);
template String_Impl<char>::Handle String_Impl<char>::ToUtf8(const Ptr<String_Impl<char16_t>>&);
template String_Impl<char>::Handle String_Impl<char>::FormatList(const char*, const FormatArg*,
                                                                 size_t);
template String_Impl<char16_t>::Handle String_Impl<char16_t>::FormatList(const char16_t*,
                                                                         const FormatArg*, size_t);

}  // namespace TK
