#pragma once

#include <string>

namespace exporthost {

// The output path an export is given for what the user typed after --export,
// as every command-line tool takes a path: a relative path from the current
// folder, a "file://" URL as the absolute path it names ("file:///x/out.mxf"
// names /x/out.mxf, its escapes decoded). "" with *why set when the text names
// no path that can be written (a URL naming a host, a drive or options).
std::string ExportPathOf(const std::string& typed, std::string* why);

}  // namespace exporthost
