#pragma once

// What a built module exports, as the system's own tool lists it, and the
// plug-in folder of the installation.

#include <set>
#include <sstream>
#include <string>

#include "testing/support/test_support.h"

namespace moduletest {

inline std::string InstalledModule(const std::string& name) {
    return std::string(KELIX_PLUGIN_FOLDER) + "/" + name + ".so";
}

// The names "nm -D --defined-only" lists for a module.
inline std::set<std::string> ExportedNames(const std::string& path) {
    int status = -1;
    std::string listing =
        kelix_test::CommandOutput("nm -D --defined-only " + kelix_test::Quote(path), &status);
    std::set<std::string> names;
    if (status != 0) return names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.insert(name);
    }
    return names;
}

inline const std::set<std::string>& SevenEntries() {
    static const std::set<std::string> entries{
        "DllInitialise",    "DllUninitialise", "DllGetObjectList", "DllFabricateObject",
        "DllSetPluginList", "DllCanUnloadNow", "DllMain"};
    return entries;
}

}  // namespace moduletest
