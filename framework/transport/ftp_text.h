#pragma once

#include "framework/core/stringbuffer.h"

// Text checks for what the FTP client puts on its control connection.
namespace QXLibrary::ftp_text {

// No CR and no LF: the text cannot end a command line early.
bool IsSafeArgument(const char* text);
// Percent-decodes raw into out; false for a malformed escape or when the
// decoded bytes hold CR, LF or NUL (which would end or cut a command line).
bool DecodeArgument(STRINGBUFFER* out, const char* raw);

}  // namespace QXLibrary::ftp_text
