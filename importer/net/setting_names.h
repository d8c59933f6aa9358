#pragma once
// The names of the importer's settings (the keys of its property bag that a script sets
// and a component reads when it acts): a script or `importhost --set` that names another
// one (a misspelt name, a name of another letter case) is told so, with the names near it,
// rather than storing a value nothing reads; so is a key the importer fills from a
// configuration file and reads only when it starts, with where it is set.

#include <cstddef>
#include <string>
#include <string_view>

namespace HLS {

// Edits (a letter put in, left out or changed) from one name to the other, letter case
// aside: how near a misspelt name is to a known one.
std::size_t NameDistance(std::u16string_view a, std::u16string_view b);

// Whether `name` is one of the importer's settings.
bool IsSettingName(std::u16string_view name);

// Why `name` cannot be set ("\"HTTP/MaxSegmentKb\" is not taken: the importer has no
// setting of that name (near it: HTTP/MaxSegmentKB)"; "\"HTTP/WorkerCount\" is not taken:
// the importer reads it once, when it starts, from Web/WorkerCount of ..."); empty when it
// is a setting. The name is quoted, with what cannot be seen in it named ("<U+0009>"). The
// value is not told: it may be a token.
std::string UnknownSettingRefusal(std::u16string_view name);

}  // namespace HLS
