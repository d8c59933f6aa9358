#pragma once

#include <string>

#include "toolkit/refcount.h"
#include "toolkit/tk_string.h"

namespace TK {

// A file path held as a separator, a folder and a file name (wide strings),
// with a cached full path that every setter empties. Shared by handle and
// copied on write under the process-wide file-path lock.
class FilePath_Impl : public CObjSharedLock {
public:
    using Handle = Ptr<FilePath_Impl>;

    // Paths on this system use '/'.
    static constexpr char16_t kDefaultSeparator = u'/';

    FilePath_Impl();
    explicit FilePath_Impl(const char16_t* path);
    // Same separator; folder and name shared, the cached path empty.
    FilePath_Impl(const FilePath_Impl& other);
    FilePath_Impl& operator=(const FilePath_Impl&) = delete;

    // A new path with the given separator and the path split as by SetPath.
    static Handle Create(char16_t separator, const char16_t* path);
    static Handle Create(const char16_t* path) { return Create(kDefaultSeparator, path); }
    // The running program's file, or the file of the module that holds the
    // given address; an empty path (never null) when it cannot be read.
    static Handle FromProgramModule();
    static Handle FromModule(const void* addressInModule);
    static void FromProgramModule(Handle& out) { out = FromProgramModule(); }
    static void FromModule(Handle& out, const void* addressInModule) {
        out = FromModule(addressInModule);
    }

    // Splits at the last separator: folder before it, name after it; without
    // one the whole text is the name.
    void SetPath(const char16_t* text);
    void SetPath(const StringWPtr& text);
    // Sets both parts; one trailing separator of the folder is dropped.
    void SetFolderAndName(const char16_t* folder, const char16_t* name);

    // Adds a folder level (the handle is detached first).
    static void AppendFolder(Handle& path, const char16_t* part);
    static void AppendFolder(Handle& path, const StringWPtr& part);
    // Replaces the file name (the handle is detached first).
    static void SetFileName(Handle& path, const StringWPtr& name);
    static void SetName(Handle& path, const char16_t* name);
    // Replaces the name's extension, or adds one (text without the dot).
    void SetExtension(const char16_t* extension);

    StringWPtr GetFolder() const;
    StringWPtr GetFileName() const;
    // The name without its last "." and what follows; the name itself when
    // it has no "."; null when there is no name.
    StringWPtr GetBaseName() const;
    // Folder, separator (only between two non-empty parts) and name.
    StringWPtr GetPath() const;
    // The same as text, built once and kept until a setter empties it.
    const char16_t* GetPathText();
    // The full path in UTF-8, for the file system.
    std::string GetPathUtf8() const;

    char16_t GetSeparator() const { return separator_; }
    void SetSeparator(char16_t separator) { separator_ = separator; }

    // True when the full path names an existing regular file.
    static bool IsFile(const Handle& path);
    static void MakeUnique(Handle& path) { MakeUniqueShared(path); }
    static void ReleasePtr(Handle& path) { path.Destroy(); }

private:
    void SplitLocked(const StringWPtr& text);
    StringWPtr BuildPathLocked() const;

    char16_t separator_ = kDefaultSeparator;
    StringWPtr folder_;
    StringWPtr name_;
    StringWPtr path_;
};

using FilePathPtr = FilePath_Impl::Handle;

}  // namespace TK
