#pragma once

#include <string>

namespace exporthost {

// The output path an export is given for what the user typed after --export,
// as every command-line tool takes a path: a relative path from the current
// folder, a "file:" URL as the absolute path it names ("file:///x/out.mxf",
// "file:/x/out.mxf" and "file://localhost/x/out.mxf" name /x/out.mxf, its
// escapes decoded). "" with *why set when the text names no path that can be
// written (a URL naming another host, a drive or options, or an escape that
// is malformed or encodes a separator) or no file ("out/", "out/.m3u8").
std::string ExportPathOf(const std::string& typed, std::string* why);

}  // namespace exporthost
