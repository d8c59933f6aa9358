#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace QXLibrary {

// A copy of trace text with its secrets masked as "****": the argument of
// the FTP commands PASS and ACCT, the values of the Authorization,
// Proxy-Authorization, Cookie and Set-Cookie headers, and the password in
// "scheme://user:password@host" URLs. Line ends are kept.
std::string RedactTraceText(const char* text, std::size_t length);

// The libcurl debug function of verbose transfers: informational text and
// headers (never body data), redacted, to the C stream given as user data
// (stderr when it is null).
int CurlTraceCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* stream);

}  // namespace QXLibrary
