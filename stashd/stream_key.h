#pragma once
// Stream keys: the text before the first NUL of a body, and the form in which a key may
// appear in a log line. Keys are segment URLs that may carry credentials in their user
// information or tokens in their query, so a logged key keeps only scheme, host and
// path, and shows unprintable bytes escaped.

#include <cstdint>
#include <string>
#include <string_view>

namespace KRVD {

// The bytes of `body` up to its first NUL; `terminated` tells whether a NUL was found.
std::string_view KeyFromBody(const std::uint8_t* body, std::size_t size,
                             bool* terminated = nullptr);

std::string RedactKey(std::string_view key);

}  // namespace KRVD
