#pragma once

#include <string>
#include <vector>

namespace platform {

// Lists the entries of one folder whose names match a wildcard pattern
// ("*", "?" and "[...]" as the shell has them), given as folder + "/" + name
// pattern. The entries are taken when the search opens, sorted by name so the
// order is the same on every run; "." and ".." are listed when they match.
class DirectorySearch {
public:
    struct Entry {
        std::string name;
        bool isDirectory = false;
    };

    // False (and nothing open) when the folder cannot be read or no entry matches.
    bool Open(const std::string& pattern);
    // The next entry, or false when the search is exhausted or not open.
    bool Next(Entry* entry);
    // False when no search was open.
    bool Close();
    bool IsOpen() const { return open_; }

private:
    std::vector<Entry> entries_;
    std::size_t position_ = 0;
    bool open_ = false;
};

}  // namespace platform
