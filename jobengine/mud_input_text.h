#pragma once

#include <string>

// What a failure text says of a job input: its URL and, for a local file (a path or a
// file:// URL) that cannot be opened, the system's cause.
namespace MUDINPUTTEXT {

// "<url>", "<url>: <the system's cause>", "<url> is not a regular file" or "<url> is empty".
std::string OpenFailure(const char* url);

}  // namespace MUDINPUTTEXT
