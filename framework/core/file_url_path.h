#pragma once

#include <string>
#include <string_view>

// The one reading of a "file:" URL as a path of this machine, shared by the
// file sockets, the hosts and the importer so that each takes a URL the same
// way (RFC 8089): "file:/p", "file:///p" and "file://localhost/p" name /p;
// "file:////server/share/p" keeps the UNC name "//server/share/p"; a drive
// letter stays where it is written ("file:///C:/p" gives "/C:/p", which the
// file sockets take as "C:/p"; the older "file://C:/p" gives "C:/p"). Any
// other host is another machine's, and refused.
namespace QXLibrary {

// True when text begins with the "file:" scheme, in any case ("FILE:"): a
// scheme's letters are case-insensitive (RFC 3986).
bool HasFileScheme(std::string_view text);

// The path part of a "file:" URL as written, its escapes kept. url ends
// where its query begins (the caller takes the options). false, with *why
// saying what is wrong, for another host, a form RFC 8089 does not give
// ("file:name") or no path at all.
bool FileUrlRawPath(std::string_view url, std::string* rawPath, std::string* why);

// The path a raw file-URL path names: its %XX escapes decoded. false, with
// *why, for a '%' not followed by two hex digits and for an escape of a
// folder separator ("%2F", and "%5C": the file sockets separate at both) or
// of NUL ("%00"): a decoded path must not gain a folder the URL did not show.
bool DecodeFileUrlPath(std::string_view rawPath, std::string* path, std::string* why);

// Both steps: the path a "file:" URL (without its query) names.
bool FileUrlPath(std::string_view url, std::string* path, std::string* why);

}  // namespace QXLibrary
