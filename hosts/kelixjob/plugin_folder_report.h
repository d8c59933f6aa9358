#pragma once

#include <string>
#include <vector>

namespace KelixDLL {
class KELIXPLUGINLIST;
}

namespace kelixjob {

// The plug-in list reads a folder whose "plugins.xml" does not open or parse, names no
// modules the way it should, or is no regular file as a folder that holds nothing, and
// says nothing. Installed before the folders are added, this reader reads each folder's file
// as the list does and notes each such file with its cause.
class PluginFolderReport {
public:
    static void Install();
    // Adds what a `--plugins` argument names: a folder named "*.plugins" itself, any other
    // the "*.plugins" folders in it. An argument that is missing, no folder or unreadable, or
    // from which the list takes no module (the job would fail for want of one, naming no
    // folder), is noted with its cause, as a list that cannot be read is.
    static void Add(KelixDLL::KELIXPLUGINLIST& list, const std::string& folder);
    // "<folder>/plugins.xml: <cause>", one for each folder whose file was not read whole, and
    // "<folder>: <cause>" for each argument that gave no module.
    static const std::vector<std::string>& Problems();
};

}  // namespace kelixjob
