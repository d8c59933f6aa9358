#pragma once

#include <string>
#include <vector>

namespace kelixjob {

// The plug-in list reads a folder whose "plugins.xml" does not open or parse, names no
// modules the way it should, or is no regular file as a folder that holds nothing, and
// says nothing. Installed before the folders are added, this reader reads each folder's file
// as the list does and notes each such file with its cause.
class PluginFolderReport {
public:
    static void Install();
    // "<folder>/plugins.xml: <cause>", one for each folder whose file was not read whole.
    static const std::vector<std::string>& Problems();
};

}  // namespace kelixjob
