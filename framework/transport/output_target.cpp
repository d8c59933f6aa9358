#include "framework/transport/output_target.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include "framework/core/basesocket.h"
#include "framework/core/result_codes.h"
#include "framework/transport/output_folders.h"
#include "framework/transport/url.h"
#include "platform/os/account_name.h"
#include "platform/os/entry_owner.h"
#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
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

// The refusal of an earlier file that cannot be removed (the error of its removal).
std::int32_t RefuseEarlierFile(const std::string& path, std::uint32_t owner, int error,
                               std::string* text, const char* action = "removed") {
    *text = path + " (owned by " + platform::AccountName(owner) + ", cannot be " + action + ": " +
            platform::file::ErrorText(error) + ")";
    return error == EACCES || error == EPERM || error == EROFS
               ? KelixResult::kSocketPermissionDenied
               : KelixResult::kSocketOpenFailed;
}

// The earlier regular file at the path, or false when there is none.
bool EarlierFile(const std::string& path, platform::file::EntryStatus* status) {
    return platform::file::StatusNoFollow(path, status) == 0 && status->regular;
}

}  // namespace

std::string AnotherAccountsEntryText(const std::string& path, std::uint32_t owner,
                                     const char* action) {
    // A link is told as one: its name is no file of theirs that would be written.
    platform::file::EntryStatus status;
    const bool link = platform::file::StatusNoFollow(path, &status) == 0 && status.link;
    return path + (link ? " (a link owned by " : " (owned by ") + platform::AccountName(owner) +
           ", cannot be " + action + " by another account's export)";
}

std::string NamedWithOwner(const std::string& path) {
    platform::file::EntryStatus status;
    if (platform::file::StatusNoFollow(path, &status) != 0 ||
        platform::file::IsOwnEntryOwner(path, status.owner))
        return path;
    const std::optional<platform::AccessInfo> access = platform::GetAccess(path);
    const char* what = status.link                            ? "a link"
                       : status.regular                       ? "a file"
                       : access.has_value() && access->folder ? "a folder"
                                                              : "an entry";
    return path + " (" + what + " owned by " + platform::AccountName(status.owner) + ")";
}

std::int32_t CheckStillOwnEntry(const std::string& path, std::string* text) {
    std::uint32_t owner = 0;
    if (platform::file::CheckOwnEntry(path, &owner) != EPERM) return 0;
    *text = AnotherAccountsEntryText(path, owner, "replaced");
    return KelixResult::kSocketPermissionDenied;
}

// Another account's earlier file at the path: its refusal with *text naming it and its
// owner (the system's own cause where it keeps the file, a folder with the sticky bit),
// else 0. Links are refused where outputs are held (OUTPUTTARGETLOCK::Take) and never
// written through.
std::int32_t RefuseAnotherAccounts(const std::string& path, const char* action, std::string* text) {
    platform::file::EntryStatus status;
    std::uint32_t owner = 0;
    if (platform::file::StatusNoFollow(path, &status) != 0 || !status.regular ||
        platform::file::CheckOwnEntry(path, &owner) != EPERM)
        return 0;
    const int error = platform::file::MayRemove(path);
    if (error != 0) return RefuseEarlierFile(path, owner, error, text);
    *text = AnotherAccountsEntryText(path, owner, action);
    return KelixResult::kSocketPermissionDenied;
}

std::int32_t CheckEarlierFile(const std::string& path, std::string* text, const char* action) {
    const std::int32_t theirs = RefuseAnotherAccounts(path, action, text);
    if (theirs < 0) return theirs;
    platform::file::EntryStatus status;
    if (!EarlierFile(path, &status)) return 0;
    const int error = platform::file::MayRemove(path);
    return error == 0 ? 0 : RefuseEarlierFile(path, status.owner, error, text);
}

std::int32_t RemoveEarlierFile(const std::string& path, std::string* text) {
    const std::int32_t theirs = RefuseAnotherAccounts(path, "removed", text);
    if (theirs < 0) return theirs;
    platform::file::EntryStatus status;
    if (!EarlierFile(path, &status)) return 0;
    std::uint32_t owner = status.owner;
    const int error = platform::file::RemoveOwnEntry(path, &owner);
    // Another account's put there since it was looked at stays.
    if (error == EPERM && owner != status.owner) {
        *text = AnotherAccountsEntryText(path, owner, "removed");
        return KelixResult::kSocketPermissionDenied;
    }
    return error == 0 || error == ENOENT ? 0 : RefuseEarlierFile(path, status.owner, error, text);
}

std::int32_t ReplaceEarlierFile(const std::string& written, const std::string& target,
                                std::string* text) {
    // The end steps' owner check, as every output's: another account's entry that took
    // either name while the export ran stays, and the output is not put in place.
    for (const std::string* path : {&target, &written}) {
        const std::int32_t theirs = CheckStillOwnEntry(*path, text);
        if (theirs < 0) return theirs;
    }
    platform::file::EntryStatus status;
    const bool earlier = platform::file::StatusNoFollow(target, &status) == 0;
    std::uint32_t owner = 0;
    std::string whose;
    const int error = platform::file::RenameOwnEntry(written, target, &owner, &whose);
    if (error == 0) return 0;
    if (error == EPERM && !whose.empty()) {
        *text = AnotherAccountsEntryText(whose, owner, whose == target ? "replaced" : "moved");
        return KelixResult::kSocketPermissionDenied;
    }
    if (earlier)
        RefuseEarlierFile(target, status.owner, error, text, "replaced");
    else
        *text = target + ": " + platform::file::ErrorText(error);
    return error == EACCES || error == EPERM || error == EROFS
               ? KelixResult::kSocketPermissionDenied
               : KelixResult::kSocketCloseFailed;
}

std::string CreatingNewFile(const std::string& query) {
    return query + (query.empty() ? "?" : "&") + "createnew=yes";
}

std::string LocalOutputPath(const char* url) {
    FILEURL parsed;
    if (url == nullptr || !parsed.Parse(url)) return std::string();
    // The file sockets separate folders at '\' too ("a\b.m3u8" is b.m3u8 in
    // the folder a), so the path they write has '/' there.
    std::string path = parsed.GetPath();
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string NamelessTargetText(std::string_view path) {
    const std::size_t cut = path.find_last_of("/\\");
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (name.empty())
        return "the target names a folder, not a file: its last part (after the last '/') is "
               "empty";
    if (name == "." || name == "..")
        return "the target's last part (\"" + std::string(name) + "\") names a folder, not a file";
    if (name.rfind('.') == 0)
        return "the target's name is only an extension (\"" + std::string(name) +
               "\"): a name before the '.' is needed";
    return std::string();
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

namespace {

// Why an output cannot be written in the folder of `target`, where no file can be made:
// the folder, its owner and the system's cause, and what is not done instead.
std::string FolderRefusalText(const std::string& target, int error) {
    const std::size_t cut = target.rfind('/');
    const std::string folder = cut == std::string::npos ? std::string(".")
                               : cut == 0               ? std::string("/")
                                                        : target.substr(0, cut);
    const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
    platform::file::EntryStatus status;
    const std::string owner = platform::file::StatusNoFollow(folder, &status) == 0
                                  ? " (owned by " + platform::AccountName(status.owner) + ")"
                                  : std::string();
    platform::file::EntryStatus there;
    const bool present = platform::file::StatusNoFollow(target, &there) == 0;
    return folder + owner + ": no file can be made in this folder (" +
           platform::file::ErrorText(error) + "), and an output's lock file (" + name +
           ".lock) and its new files are made there" +
           (present ? "; " + name + " is not written over in place" : std::string());
}

}  // namespace

std::int32_t OUTPUTTARGETLOCK::Take(const std::string& target, bool makeFolders) {
    Release();
    failureText_.clear();
    // Only a file is held: a device (/dev/null) takes any number of writers.
    // A link is refused: two names of one file would get a lock each.
    platform::file::EntryStatus there;
    if (platform::file::StatusNoFollow(target, &there) == 0) {
        // Another account's link is named with its owner, as its file would be.
        if (there.link)
            return Refuse(KelixResult::kSocketOutputIsLink,
                          platform::file::IsOwnEntryOwner(target, there.owner)
                              ? target
                              : target + " (a link owned by " + platform::AccountName(there.owner) +
                                    "; nothing is written through one)");
        if (!there.regular) return 0;
    }
    const std::string lock = target + ".lock";
    int fd = -1;
    int error = platform::file::OpenOutputLock(lock, &fd);
    if (error == ENOENT && makeFolders && MakeFolders(FolderOf(target)))
        error = platform::file::OpenOutputLock(lock, &fd);
    if (error == 0) {
        descriptor_ = fd;
        path_ = lock;
        return 0;
    }
    if (error == EWOULDBLOCK) return Refuse(KelixResult::kSocketOutputInUse, target);
    // A lock file that is there and cannot be opened is another's hold, or
    // one that cannot be checked: never taken as nothing to hold.
    platform::file::EntryStatus held;
    if (platform::file::StatusNoFollow(lock, &held) == 0) {
        if (held.link)
            return Refuse(KelixResult::kSocketOutputIsLink,
                          platform::file::IsOwnEntryOwner(lock, held.owner)
                              ? lock
                              : NamedWithOwner(lock) + "; nothing is written through one");
        // Another account's folder at the lock file's name is told as what it is.
        const std::optional<platform::AccessInfo> access = platform::GetAccess(lock);
        const bool ours = platform::file::IsOwnEntryOwner(lock, held.owner);
        if (access.has_value() && access->folder && !ours)
            return Refuse(KelixResult::kSocketOpenFailed,
                          NamedWithOwner(lock) + ": " + platform::file::ErrorText(error));
        // Won but another account's (EPERM): its export is not running, and
        // the file is not ours to take over. Not won: maybe held, unchecked.
        const std::string text =
            error == EPERM && !ours
                ? AnotherAccountsEntryText(lock, held.owner, "taken over")
                : lock + " (lock file owned by " + platform::AccountName(held.owner) + ")";
        if (error == EACCES || error == EPERM || error == EROFS)
            return Refuse(KelixResult::kSocketPermissionDenied, text);
        return Refuse(KelixResult::kSocketOpenFailed, text);
    }
    if (error == ENOSPC || error == EDQUOT) return Refuse(KelixResult::kSocketDiskFull, lock);
    // Nothing to hold in a folder that is not there (and is not to be made): the target's
    // open answers, and it makes a new file only.
    if (error == ENOENT) return 0;
    // A folder that takes no new file takes neither the lock nor the output written beside
    // its target: an output is then refused, never opened over a file that is there (which
    // may be another account's, or this account's earlier output a stop would leave cut).
    if (error == EACCES || error == EPERM || error == EROFS)
        return Refuse(KelixResult::kSocketPermissionDenied, FolderRefusalText(target, error));
    // No code names this cause (a folder on the way that is a file): the system's text does.
    return Refuse(KelixResult::kSocketOpenFailed, lock + ": " + platform::file::ErrorText(error));
}

std::int32_t OUTPUTTARGETLOCK::Refuse(std::int32_t code, const std::string& text) {
    failureText_ = text;
    return code;
}

void OUTPUTTARGETLOCK::Release() {
    if (descriptor_ < 0) return;
    // Removed while still locked: an opener of the old file finds it gone
    // (OpenExclusiveLock tries again on the file then named).
    platform::file::RemoveOwnEntry(path_);
    platform::file::Close(descriptor_);
    descriptor_ = -1;
    path_.clear();
}

}  // namespace QXLibrary
