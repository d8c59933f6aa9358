#include "framework/transport/ftp_text.h"

#include <cstring>

namespace QXLibrary::ftp_text {

bool IsSafeArgument(const char* text) {
    return text == nullptr || std::strpbrk(text, "\r\n") == nullptr;
}

bool DecodeArgument(STRINGBUFFER* out, const char* raw) {
    if (out == nullptr || raw == nullptr || !out->AssignPercentDecoded(raw)) return false;
    // The counted terminator is the only NUL a clean argument has.
    const std::size_t length = out->Count() - 1;
    return std::strlen(out->CStr()) == length && IsSafeArgument(out->CStr());
}

}  // namespace QXLibrary::ftp_text
