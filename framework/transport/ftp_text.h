#pragma once

#include <cstdint>

#include "framework/core/stringbuffer.h"

// Text checks for what the FTP client puts on its control connection.
namespace QXLibrary::ftp_text {

// No CR and no LF: the text cannot end a command line early.
bool IsSafeArgument(const char* text);
// Percent-decodes raw into out; false for a malformed escape or when the
// decoded bytes hold CR, LF or NUL (which would end or cut a command line).
bool DecodeArgument(STRINGBUFFER* out, const char* raw);
// The cause a refusal of the command with this reply code names (a
// KelixResult socket cause), or 0 when it names none the user could act on.
std::int32_t CauseOfRefusal(const char* command, std::uint32_t code);

}  // namespace QXLibrary::ftp_text
