#pragma once

// A folder's content as a test compares it before and after a run, and what
// a run leaves in it only while it is under way.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace kelix_test {

// Every file under the folder, hidden ones too, by its path there, with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        files[name] = entry.is_regular_file() ? ReadFile(entry.path().string())
                                              : std::string("<folder>");
    }
    return files;
}

// What an export or a job leaves beside its output only while it runs: lock
// files, files written beside their target, hidden folders of set-aside files.
inline std::vector<std::string> Unfinished(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        const auto ends = [&name](const std::string& end) {
            return name.size() >= end.size() &&
                   name.compare(name.size() - end.size(), end.size(), end) == 0;
        };
        if (name[0] == '.' || ends(".lock") || ends(".new")) names.push_back(name);
    }
    return names;
}

}  // namespace kelix_test
