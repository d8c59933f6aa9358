#pragma once
// A folder held open by a descriptor, and the files in it reached through that
// descriptor: once the folder is held, renaming it or any folder above it cannot make
// its user read or write another folder's files. Names are single entries of the folder
// (no "/"); a final symbolic link is never followed. Results are errno values (0: done).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class EntryKind { Missing, Regular, Folder, Link, Other };
enum class OpenFor { Reading, Writing, ReadingAndWriting };

class HeldFolder {
public:
    // Opens the folder `path` names (links on the way followed); null with the error set
    // when it is no folder or cannot be opened.
    static std::shared_ptr<HeldFolder> Open(const std::string& path, int* error);
    // Takes a descriptor of a folder; `path` names it in texts.
    HeldFolder(int descriptor, std::string path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int descriptor() const { return descriptor_; }
    // The path the folder had when it was opened (for texts).
    const std::string& path() const { return path_; }
    // path() + "/" + name, for texts.
    std::string Join(const std::string& name) const;
    // A path that names the held folder itself through this process's descriptors, for
    // calls that take only a path (a socket's bind).
    // Empty where the system offers no such path.
    std::string DescriptorPath() const;
    // The folder's permission bits now.
    std::uint32_t Mode() const;

    // Opens a file of the folder (never through a link; nothing is cut), created
    // owner-only (0600) when missing and `create` is set. A file of another user is
    // refused (EPERM).
    int OpenFile(const std::string& name, OpenFor use, bool create, int* descriptor) const;
    // Opens a folder of this one that only this process's user controls: not a link,
    // owned by this user, writable by nobody else (EPERM otherwise, ENOTDIR no folder).
    std::shared_ptr<HeldFolder> OpenOwnFolder(const std::string& name, int* error) const;
    // Makes a folder with `permission` (EEXIST when the name is taken).
    int MakeFolder(const std::string& name, int permission) const;
    // Removes a file or link (ENOENT when missing).
    int Remove(const std::string& name) const;
    // Removes what holds the name, a folder with everything in it included.
    int RemoveAll(const std::string& name) const;
    // Renames within the folder and syncs it (the rename's error first).
    int RenameDurably(const std::string& from, const std::string& to) const;
    // What holds the name, not following a link; `error` is set when that cannot be told.
    EntryKind KindOf(const std::string& name, int* error = nullptr) const;
    // The size of a regular file of the folder; none when it is missing or no file.
    std::optional<std::uint64_t> SizeOf(const std::string& name) const;
    // The whole of a regular file of the folder of at most `limit` bytes; false when it
    // cannot be opened or read whole, or is longer.
    bool ReadWhole(const std::string& name, std::uint64_t limit, std::string* bytes) const;
    // The names of the entries ("." and ".." left out), sorted.
    int List(std::vector<std::string>* names) const;

private:
    int descriptor_;
    std::string path_;
};

// Takes from a file every right of group and others (0600). 0, or an errno value.
int RestrictFileToOwner(int descriptor);

// Where a walk of a path met a folder or link its user does not control.
struct PathFault {
    enum class Kind { None, Missing, NotFolder, Foreign, Writable, TooManyLinks };
    Kind kind = Kind::None;
    int error = 0;                  // the errno value of a failed open
    std::string at;                 // the component, as a path from the root
    std::uint32_t owner = 0;        // its owner (Foreign)
    bool is_folder_itself = false;  // the folder asked for (or the link naming it)
    bool link = false;              // the component is a symbolic link
};

// Opens the folder `path` names after checking every component from the root, as a
// careful server does before it trusts a folder: each folder on the way, and the folder
// itself, owned by root or `user` and writable by no one else unless sticky (only owners
// may then remove or rename entries); each symbolic link on the way owned by root or
// `user`, and followed, the folders of its target checked the same way. Every step opens
// the next component relative to the one checked before it, so the folder held is the
// one checked. Null with `fault` set otherwise.
std::shared_ptr<HeldFolder> OpenTrustedFolder(const std::string& path, std::uint32_t user,
                                              PathFault* fault);

}  // namespace platform
