#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Access lists of folders and files, mapped to owner and mode bits. The owner (the
// user that creates the entry, which for a service is the user it runs as) may do
// everything, as the system account and the administrators may on Windows; what
// everybody else may do is chosen by OthersAccess. Results are errno values (0: done).
namespace platform {

enum class OthersAccess {
    None,       // folders 0700, files 0600
    Read,       // folders 0755, files 0644: read and enter, never change
    ReadWrite,  // folders 0777, files 0666: change and delete too
};

// Creates one folder with that access (its parent must exist). An entry that exists
// already is left as it is (EEXIST).
int CreateFolderWithAccess(const std::string& path, OthersAccess others);
// Creates the folder and every missing parent, each with that access; folders that
// exist keep theirs. 0 when the path is a folder at the end.
int CreateFoldersWithAccess(const std::string& path, OthersAccess others);
// Sets the access of an existing file or folder; the owner stays.
int SetAccess(const std::string& path, OthersAccess others);

struct AccessInfo {
    std::uint32_t owner = 0;
    std::uint32_t mode = 0;  // permission bits only
    bool folder = false;
};
// What a path grants, without following a final symbolic link.
std::optional<AccessInfo> GetAccess(const std::string& path);

}  // namespace platform
