#pragma once
// The names of the importer's settings (the keys of its property bag that a component
// reads): a script or `importhost --set` that names another one (a misspelt name, a name
// of another letter case) is told so, with the names near it, rather than storing a value
// nothing reads.

#include <string>
#include <string_view>

namespace HLS {

// Whether `name` is one of the importer's settings.
bool IsSettingName(std::u16string_view name);

// Why `name` cannot be set ("HTTP/MaxSegmentKb is not taken: the importer has no setting
// of that name (near it: HTTP/MaxSegmentKB)"); empty when it is a setting. The value is
// not told: it may be a token.
std::string UnknownSettingRefusal(std::u16string_view name);

}  // namespace HLS
