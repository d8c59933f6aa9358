#pragma once

#include <string>
#include <string_view>

// Names and paths written where a reader takes a URI (a playlist's URI lines,
// an index's url): every byte RFC 3986 does not allow in a path is
// percent-encoded, so "take#1.mp4" is not read as "take" with a fragment. The
// text is a URL's own (the path as the output URL wrote it): a '%' already
// followed by two hex digits is the escape it is and kept; any other '%' is
// encoded.
namespace QXLibrary {

// A path: '/' stays a separator, ':' and '@' stay as they are.
std::string UriPathText(std::string_view text);

// One name as a relative reference beside the file that names it: '/' is
// encoded, and so is ':', which in a first segment would read as a scheme.
std::string UriNameText(std::string_view text);

}  // namespace QXLibrary
