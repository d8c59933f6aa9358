#include "framework/transport/ftp_text.h"

#include <cstring>

#include "framework/core/result_codes.h"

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

std::int32_t CauseOfRefusal(const char* command, std::uint32_t code) {
    // 530 not logged in, 430 invalid user name or password, 532 an account
    // is needed for storing.
    if (code == 530 || code == 430 || code == 532) return KelixResult::kSocketLoginRefused;
    // 452 insufficient storage, 552 storage allocation exceeded.
    if (code == 452 || code == 552) return KelixResult::kSocketDiskFull;
    // 550 and 553 to a command that writes: the server will not let us.
    const bool writes = command != nullptr &&
                        (std::strcmp(command, "STOR") == 0 || std::strcmp(command, "MKD") == 0);
    if (writes && (code == 550 || code == 553)) return KelixResult::kSocketPermissionDenied;
    return 0;
}

}  // namespace QXLibrary::ftp_text
