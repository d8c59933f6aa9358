#pragma once

#include "framework/core/stringbuffer.h"
#include "platform/os/directory_search.h"

namespace QXLibrary {

// Folder enumeration for the plug-in list: one search at a time per object,
// one name per call, split into folders and files. Both Next operations share
// one position, so a search is read for one kind only.
class EXAMINE {
public:
    virtual ~EXAMINE() = default;
    // Starts a search for folder + "/" + wildcard name (closing any open
    // one); false when nothing matches or the folder cannot be read.
    virtual bool Open(const char* pattern) = 0;
    // The next folder other than "." and ".."; files are skipped.
    virtual bool NextFolder(STRINGBUFFER* name) = 0;
    // The next entry that is not a folder; folders are skipped.
    virtual bool NextFile(STRINGBUFFER* name) = 0;
    // True when a search was open.
    virtual bool Close() = 0;
};

// EXAMINE over the platform's directory listing.
class EXAMINE_SYSTEM : public EXAMINE {
public:
    // A new enumerator with no search open; the caller deletes it.
    static EXAMINE* Create();
    ~EXAMINE_SYSTEM() override { Close(); }

    bool Open(const char* pattern) override;
    bool NextFolder(STRINGBUFFER* name) override;
    bool NextFile(STRINGBUFFER* name) override;
    bool Close() override;

private:
    // Hands out the next entry of the wanted kind, skipping the others.
    bool Next(STRINGBUFFER* name, bool wantFolder);
    void Fetch();

    platform::DirectorySearch search_;
    platform::DirectorySearch::Entry entry_;
    bool more_ = false;
};

}  // namespace QXLibrary
