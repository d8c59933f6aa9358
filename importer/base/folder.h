#pragma once
// A listing of one folder, entry by entry, in the shape of a find handle.

#include <string>

#include "platform/os/directory_search.h"
#include "toolkit/refcount.h"

namespace TK {

class Folder_Impl : public TRefCountObj {
public:
    struct Entry {
        std::string name;
        bool isDirectory = false;
    };

    Folder_Impl() = default;
    ~Folder_Impl() override;

    // Starts a listing of folder + "/" + pattern; false when the folder
    // cannot be listed or nothing matches.
    bool FindFirst(const std::string& folder, const std::string& pattern, Entry& entry);
    bool FindNext(Entry& entry);
    void Close();
    bool HasMore() const { return more_; }

private:
    platform::DirectorySearch search_;
    bool more_ = false;
};

}  // namespace TK
