/*
 * Lists a folder's matching entries from a snapshot. Open reads, filters and sorts the whole
 * folder, Next walks the stored copy, and Close drops it, so later changes on disk do not show.
 */
#include "platform/os/directory_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace platform {

bool DirectorySearch::Open(const std::string& pattern) {
    // Closing first means that a failed Open also ends the previous search.
    Close();
    std::string folder;
    std::string namePattern = pattern;
    auto slash = pattern.find_last_of('/');
    if (slash != std::string::npos) {
        // "/media/a*" gives folder "/media" and pattern "a*"; "/a*" keeps "/" as its folder, where
        // substr would give an empty one.
        folder = slash == 0 ? "/" : pattern.substr(0, slash);
        namePattern = pattern.substr(slash + 1);
    } else {
        folder = ".";
    }
    if (namePattern.empty()) return false;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    std::vector<Entry> found;
    while (dirent* d = readdir(dir)) {
        // Without FNM_PERIOD, "*" also matches names with a leading dot.
        if (fnmatch(namePattern.c_str(), d->d_name, 0) != 0) continue;
        Entry e;
        e.name = d->d_name;
        // stat follows links, so a link to a folder counts as a folder.
        std::string full = (folder == "/" ? "" : folder) + "/" + e.name;
        struct stat st {};
        // A dangling link fails stat and is still listed, as no folder.
        e.isDirectory = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        found.push_back(std::move(e));
    }
    closedir(dir);
    if (found.empty()) return false;
    std::sort(found.begin(), found.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    entries_ = std::move(found);
    position_ = 0;
    open_ = true;
    return true;
}

bool DirectorySearch::Next(Entry* entry) {
    if (!open_ || position_ >= entries_.size()) return false;
    if (entry != nullptr) *entry = entries_[position_];
    ++position_;
    return true;
}

bool DirectorySearch::Close() {
    bool wasOpen = open_;
    open_ = false;
    entries_.clear();
    position_ = 0;
    return wasOpen;
}

}  // namespace platform
