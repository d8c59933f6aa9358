/*
 * Walks a platform directory search one match at a time, with a shared flag that ends the listing
 * once a step fails.
 */
#include "importer/base/folder.h"

namespace TK {

Folder_Impl::~Folder_Impl() {
    Close();
}

bool Folder_Impl::FindFirst(const std::string& folder, const std::string& pattern, Entry& entry) {
    Close();
    if (!search_.Open(folder + "/" + pattern)) return false;
    // Set before FindNext, which gives up at once while it is false.
    more_ = true;
    return FindNext(entry);
}

bool Folder_Impl::FindNext(Entry& entry) {
    platform::DirectorySearch::Entry found;
    if (!more_ || !search_.Next(&found)) {
        more_ = false;
        return false;
    }
    entry.name = found.name;
    entry.isDirectory = found.isDirectory;
    return true;
}

void Folder_Impl::Close() {
    if (search_.IsOpen()) search_.Close();
    more_ = false;
}

}  // namespace TK
