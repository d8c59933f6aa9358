#pragma once
// Where a bearer token may travel: over https, or over plain http only to this machine.
// Anywhere else plain http would hand the token to every hop of the way in clear. Used
// for the token server's requests and for every media request.

#include <string>

namespace HLS {

enum class BearerScope {
    kAllowed,             // https, or http to a loopback address
    kPlainHttpElsewhere,  // http to any other host: the token must not go
    kBadUrl,              // not an http(s) URL libcurl can read
};

// Loopback host names as libcurl reports them: "localhost", 127.0.0.0/8 in dotted
// digits, and ::1 with or without brackets.
bool IsLoopbackHost(const std::string& host);
// The scope of a URL; `host` (when given) receives its host name.
BearerScope CheckBearerScope(const std::string& url, std::string* host = nullptr);

}  // namespace HLS
