#include "framework/transport/output_target.h"

#include <cerrno>
#include <cstring>

#include "framework/core/basesocket.h"
#include "framework/core/result_codes.h"
#include "framework/transport/output_folders.h"
#include "framework/transport/url.h"
#include "platform/os/cache_file.h"
#include "platform/os/file_io.h"
#include "platform/os/locked_file.h"

namespace QXLibrary {

namespace {

// Makes the folder and its missing parents, as the file sockets do.
bool MakeFolders(const std::string& folder) {
    OUTPUTFOLDERS folders;
    return folders.Make(folder);
}

std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

}  // namespace

std::string LocalOutputPath(const char* url) {
    FILEURL parsed;
    if (url == nullptr || !parsed.Parse(url)) return std::string();
    return parsed.GetPath();
}

bool LeavesFoldersMissing(const char* url) {
    FILEURL parsed;
    if (url == nullptr || !parsed.Parse(url)) return false;
    for (std::int32_t i = 0; i < parsed.GetOptionCount(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        bool make = true;
        if (parsed.GetOption(i, &name, &value) && name != nullptr &&
            std::strcmp(name, "createmissingdirs") == 0 && SOCKETSUPPORT::ParseBool(value, &make))
            return !make;
    }
    return false;
}

std::int32_t OUTPUTTARGETLOCK::Take(const std::string& target, bool makeFolders) {
    Release();
    // Only a file is held: a device (/dev/null) takes any number of writers,
    // and a link is left as it is.
    platform::file::EntryStatus there;
    if (platform::file::StatusNoFollow(target, &there) == 0 && !there.regular) return 0;
    const std::string lock = target + ".lock";
    int fd = -1;
    int error = platform::file::OpenExclusiveLock(lock, &fd);
    if (error == ENOENT && makeFolders && MakeFolders(FolderOf(target)))
        error = platform::file::OpenExclusiveLock(lock, &fd);
    if (error == 0) {
        descriptor_ = fd;
        path_ = lock;
        return 0;
    }
    if (error == EWOULDBLOCK) return KelixResult::kSocketOutputInUse;
    if (error == ENOSPC || error == EDQUOT) return KelixResult::kSocketDiskFull;
    // Nothing to hold beside a target that is there but not ours to lock
    // beside, nor in a folder that is not there: the target's open answers.
    if (error == ENOENT || platform::file::StatusNoFollow(target, &there) == 0) return 0;
    if (error == EACCES || error == EPERM || error == EROFS)
        return KelixResult::kSocketPermissionDenied;
    return KelixResult::kSocketOpenFailed;
}

void OUTPUTTARGETLOCK::Release() {
    if (descriptor_ < 0) return;
    // Removed while still locked: an opener of the old file finds it gone
    // (OpenExclusiveLock tries again on the file then named).
    platform::file::RemoveFile(path_);
    platform::file::Close(descriptor_);
    descriptor_ = -1;
    path_.clear();
}

}  // namespace QXLibrary
