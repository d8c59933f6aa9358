/*
 * Walks one directory search with a single entry of look-ahead. Open and Next both refill it
 * through Fetch, so more_ tells whether entry_ holds an entry not yet handed out or skipped.
 */
#include "framework/core/examine.h"

#include <new>

namespace QXLibrary {

EXAMINE* EXAMINE_SYSTEM::Create() {
    return new (std::nothrow) EXAMINE_SYSTEM();
}

bool EXAMINE_SYSTEM::Open(const char* pattern) {
    Close();
    if (pattern == nullptr || !search_.Open(pattern)) return false;
    Fetch();
    return more_;
}

void EXAMINE_SYSTEM::Fetch() {
    more_ = search_.Next(&entry_);
}

bool EXAMINE_SYSTEM::Next(STRINGBUFFER* name, bool wantFolder) {
    while (more_) {
        bool isFolder = entry_.isDirectory;
        bool dots = entry_.name == "." || entry_.name == "..";
        if (isFolder == wantFolder && !(wantFolder && dots)) {
            // The name is copied before Fetch overwrites entry_; the entry is used up even when
            // the copy fails.
            bool ok = name == nullptr || name->Assign(entry_.name.c_str());
            Fetch();
            return ok;
        }
        Fetch();
    }
    return false;
}

bool EXAMINE_SYSTEM::NextFolder(STRINGBUFFER* name) {
    return Next(name, true);
}

bool EXAMINE_SYSTEM::NextFile(STRINGBUFFER* name) {
    return Next(name, false);
}

bool EXAMINE_SYSTEM::Close() {
    more_ = false;
    return search_.Close();
}

}  // namespace QXLibrary
