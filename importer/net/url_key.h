#pragma once
// The key under which the web layer tells one resource from another (the segment caches,
// the download managers' registry): the URL with its scheme and host in lower case, as
// they name the same server in any case, and everything else as written. Paths and
// queries are case-sensitive: "n00.ts" and "N00.ts", or "?sig=AbC" and "?sig=aBc", are
// two resources.

#include <string>
#include <string_view>

namespace HLS {

std::string UrlKey(std::string_view url);

}  // namespace HLS
