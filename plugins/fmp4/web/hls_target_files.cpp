#include "plugins/fmp4/web/hls_target_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "contract/kelix_socket.h"
#include "framework/core/result_codes.h"
#include "framework/core/url_openers.h"
#include "framework/transport/socket_failure_text.h"
#include "platform/os/account_name.h"
#include "platform/os/directory_search.h"
#include "platform/os/entry_owner.h"
#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
#include "platform/os/locked_file.h"

namespace {

// Removes `prefix` from the front of *text; false when it is not there.
bool Take(std::string* text, const std::string& prefix) {
    if (text->compare(0, prefix.size(), prefix) != 0) return false;
    text->erase(0, prefix.size());
    return true;
}

// Removes a number from the front of *text as the writers write their
// counters (std::to_string of a non-negative 32-bit count): "0", or digits
// without a leading zero up to 2147483647. "007" or "0001" is no writer's.
bool TakeNumber(std::string* text) {
    std::size_t count = 0;
    while (count < text->size() && (*text)[count] >= '0' && (*text)[count] <= '9') ++count;
    if (count == 0 || (count > 1 && (*text)[0] == '0')) return false;
    const std::string digits = text->substr(0, count);
    if (count > 10 || (count == 10 && digits > "2147483647")) return false;
    text->erase(0, count);
    return true;
}

// A rendition's files after the base name: "_video", "_alpha" or "_audio<n>",
// then ".m3u8", "." + extension, or "_<n>." + extension (numbered segments).
bool IsRenditionFile(std::string rest, const std::string& extension) {
    if (!Take(&rest, "_video") && !Take(&rest, "_alpha") &&
        !(Take(&rest, "_audio") && TakeNumber(&rest)))
        return false;
    if (rest == ".m3u8" || rest == "." + extension) return true;
    return Take(&rest, "_") && TakeNumber(&rest) && rest == "." + extension;
}

// Links, folders and another account's files are left alone.
void RemoveRegularFile(const std::string& path) {
    platform::file::EntryStatus status;
    if (platform::file::StatusNoFollow(path, &status) == 0 && status.regular)
        platform::file::RemoveOwnEntry(path);
}

// The hidden folder ".<base>.<state>.XXXXXX" an export keeps an earlier
// export's files in is named by what the files under the writers' names are
// meanwhile, so that the next export over the target, finding one a killed
// export left, knows what to do with it:
// - "moving": the earlier files are being set aside or put back; those under
//   the writers' names are the earlier export's too (all of them go back);
// - "aside": the new export is being written under the writers' names (its
//   files go, then all of the earlier ones go back);
// - "replaced": the new export is whole; the earlier files are being removed.
// Earlier versions named the folder "earlier" in every state: under that name
// the files under the writers' names may be earlier ones put back, so none is
// removed (those in the folder go back where their names are free; the rest
// are named).
constexpr const char* kMoving = "moving";
constexpr const char* kAside = "aside";
constexpr const char* kReplaced = "replaced";
constexpr const char* kUntold = "earlier";

// The state of a hidden folder's name for the base name, "" for any other name.
std::string StateOfHiddenFolder(const std::string& name, const std::string& baseName) {
    std::string rest = name;
    if (!Take(&rest, "." + baseName + ".")) return std::string();
    for (const char* state : {kMoving, kAside, kReplaced, kUntold}) {
        std::string suffix = rest;
        // mkdtemp's six characters.
        if (Take(&suffix, std::string(state) + ".") && suffix.size() == 6 &&
            suffix.find('/') == std::string::npos)
            return state;
    }
    return std::string();
}

std::string ParentOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string(".")
           : cut == 0               ? std::string("/")
                                    : path.substr(0, cut);
}

// Why a hidden folder under a state's name is no folder an export made, "" when it may be
// one: an export makes it with mkdtemp (this account's, owner-only) and keeps in it only
// regular files under the writers' names. A folder made by hand or by another account is
// not put back or removed, and is not told as an export's.
std::string NotAnExportsFolder(const std::string& folder, const std::string& baseName,
                               const std::string& segmentExtension) {
    const std::optional<platform::AccessInfo> access = platform::GetAccess(folder);
    if (!access.has_value() || !access->folder) return "it is no folder";
    if (!platform::file::IsOwnEntryOwner(folder, access->owner)) return "it is another account's";
    // A file system that keeps no permissions (FAT, exFAT, ...) shows the mount's on
    // every folder, an export's too: they tell nothing there.
    platform::file::NewFileLook look;
    const bool keepsPermissions =
        platform::file::LookOfNewFiles(ParentOf(folder), &look) != 0 || look.keepsPermissions;
    if (keepsPermissions && (access->mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(access->mode));
        return std::string("its permissions are ") + mode + ", an export's are 0700";
    }
    platform::DirectorySearch search;
    if (!search.Open(folder + "/*")) return std::string();
    std::string stranger;
    platform::DirectorySearch::Entry entry;
    while (stranger.empty() && search.Next(&entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        platform::file::EntryStatus status;
        if (platform::file::StatusNoFollow(folder + "/" + entry.name, &status) != 0 ||
            !status.regular || !HlsTargetFiles::IsOwnName(entry.name, baseName, segmentExtension))
            stranger = (status.link ? "the link \"" : "\"") + entry.name + "\"";
    }
    search.Close();
    if (stranger.empty()) return std::string();
    return "it holds " + stranger + ", which no export sets aside";
}

// The entry at `path` that an earlier file cannot be put back over: what it is and whose.
std::string TakenNameText(const std::string& path, const platform::file::EntryStatus& status) {
    const std::string what = status.link      ? "a link owned by "
                             : status.regular ? "a file owned by "
                                              : "an entry owned by ";
    return path + " (" + what + platform::AccountName(status.owner) +
           ") takes the name an earlier file goes back to";
}

// The regular files of a folder (links and folders are left alone).
std::vector<std::string> RegularFilesOf(const std::string& folder) {
    std::vector<std::string> names;
    platform::DirectorySearch search;
    if (!search.Open(folder + "/*")) return names;
    platform::DirectorySearch::Entry entry;
    while (search.Next(&entry)) {
        platform::file::EntryStatus status;
        if (platform::file::StatusNoFollow(folder + "/" + entry.name, &status) == 0 &&
            status.regular)
            names.push_back(entry.name);
    }
    search.Close();
    return names;
}

bool EndsWith(const std::string& name, const std::string& end) {
    return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// Where a file goes in the order earlier files are set aside: first those that claim the
// export whole (its completion record, its index, its playlists with their end lines), then
// the media they list; they come back in the other order. A kill while they move then never
// leaves a claim in the folder over a presentation some of whose files are away.
int AsideRank(const std::string& name) {
    if (EndsWith(name, "_metadata_complete.xml") || EndsWith(name, "_metadata_complete.xml.new"))
        return 0;
    if (EndsWith(name, "_index.xml")) return 1;
    if (EndsWith(name, ".m3u8")) return 2;
    return 3;
}

void SortForSettingAside(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return AsideRank(a) < AsideRank(b);
    });
}

void SortForPuttingBack(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return AsideRank(a) > AsideRank(b);
    });
}

std::int32_t CauseOf(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return KelixResult::kSocketDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return KelixResult::kSocketPermissionDenied;
        default:
            return KelixResult::kSocketCloseFailed;
    }
}

}  // namespace

void HlsTargetFiles::Set(const std::string& folder, const std::string& baseName,
                         const std::string& query, const std::string& segmentExtension) {
    folder_ = folder;
    query_ = query;
    segmentExtension_ = segmentExtension;
    // The master playlist's path, as the file socket decodes it, gives the
    // folder and the base name as they are on the disk.
    const std::string master =
        QXLibrary::LocalOutputPath((folder_ + baseName + ".m3u8" + query_).c_str());
    const std::size_t cut = master.rfind('/');
    folderPath_ = cut == std::string::npos ? std::string() : master.substr(0, cut + 1);
    std::string name = cut == std::string::npos ? master : master.substr(cut + 1);
    const std::string extension = ".m3u8";
    local_ = !baseName.empty() && name.size() > extension.size() &&
             name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    name.resize(local_ ? name.size() - extension.size() : 0);
    baseName_ = name;
    // Only where the writers' sockets are files (a host may serve "file://"
    // otherwise).
    IKelixSocket* socket = nullptr;
    const std::string url = folder_ + baseName + ".m3u8" + query_;
    local_ = local_ && OpenSocketForWriting(url.c_str(), &socket) == 0 && socket != nullptr;
    if (socket != nullptr) {
        socket->AddRef();
        local_ = local_ && socket->Query(kSocketQueryFile);
        socket->Release();
    }
}

std::string HlsTargetFiles::PathOf(const std::string& name) const {
    return local_ ? QXLibrary::LocalOutputPath((folder_ + name + query_).c_str()) : std::string();
}

std::int32_t HlsTargetFiles::Hold() {
    if (!local_) return 0;
    const std::string master = baseName_ + ".m3u8";
    const bool makeFolders = !QXLibrary::LeavesFoldersMissing((folder_ + master + query_).c_str());
    // Made here, so that Release takes away those the export wrote nothing into.
    if (makeFolders) madeFolders_.MakeFor(PathOf(master));
    const std::int32_t held = lock_.Take(PathOf(master), makeFolders);
    if (held < 0) {
        QXLibrary::NoteOutputFailureText(lock_.FailureText());
        return held;
    }
    // A link where a writer's file goes is refused before anything is
    // written or removed (the writers' opens refuse one made later).
    std::string link;
    ForEachOwnEntry([&link](const std::string& path, bool isLink) {
        if (isLink && link.empty()) link = path;
    });
    if (link.empty()) return 0;
    lock_.Release();
    std::uint32_t owner = 0;
    if (platform::file::CheckOwnEntry(link, &owner) == EPERM)
        link += " (a link owned by " + platform::AccountName(owner) +
                "; nothing is written through one)";
    QXLibrary::NoteOutputFailureText(link);
    return KelixResult::kSocketOutputIsLink;
}

std::int32_t HlsTargetFiles::Release() {
    const std::int32_t putBack = PutEarlierFilesBack();
    lock_.Release();
    madeFolders_.RemoveEmpty();
    endings_.clear();
    return putBack;
}

template <class Visit>
void HlsTargetFiles::ForEachOwnEntry(Visit visit) const {
    platform::DirectorySearch search;
    if (!search.Open((folderPath_.empty() ? std::string("./") : folderPath_) + "*")) return;
    platform::DirectorySearch::Entry entry;
    while (search.Next(&entry)) {
        if (!IsOwnName(entry.name, baseName_, segmentExtension_)) continue;
        const std::string path = folderPath_ + entry.name;
        platform::file::EntryStatus status;
        if (platform::file::StatusNoFollow(path, &status) == 0 && (status.link || status.regular))
            visit(path, status.link);
    }
    search.Close();
}

std::string HlsTargetFiles::HiddenFolder(const char* state) const {
    return folderPath_ + "." + baseName_ + "." + state + "." + asideSuffix_;
}

int HlsTargetFiles::MoveHiddenFolder(const char* state) {
    const std::string to = HiddenFolder(state);
    const int error = to == asideFolder_ ? 0 : platform::file::Rename(asideFolder_, to);
    if (error != 0) return error;
    asideFolder_ = to;
    asideState_ = state;
    return 0;
}

std::int32_t HlsTargetFiles::PutLeftoversBack() {
    std::vector<std::string> leftovers;
    {
        platform::DirectorySearch search;
        if (!search.Open((folderPath_.empty() ? std::string("./") : folderPath_) + "*")) return 0;
        platform::DirectorySearch::Entry entry;
        while (search.Next(&entry)) {
            platform::file::EntryStatus status;
            if (entry.isDirectory && !StateOfHiddenFolder(entry.name, baseName_).empty() &&
                platform::file::StatusNoFollow(folderPath_ + entry.name, &status) == 0 &&
                !status.link)
                leftovers.push_back(entry.name);
        }
        search.Close();
    }
    for (const std::string& name : leftovers) {
        const std::string state = StateOfHiddenFolder(name, baseName_);
        std::string folder = folderPath_ + name;
        platform::file::EntryStatus owner;
        platform::file::StatusNoFollow(folder, &owner);
        // One no export made (by hand, another account's) is not this export's to judge:
        // named as what it is, nothing touched.
        const std::string stranger = NotAnExportsFolder(folder, baseName_, segmentExtension_);
        if (!stranger.empty()) return RefuseStranger(folder, owner.owner, stranger);
        // The new files of an export killed while it wrote go before the earlier ones come
        // back; another account's file under the writers' names stays (the set-aside then
        // names it).
        if (state == kAside) {
            ForEachOwnEntry([](const std::string& path, bool link) {
                if (!link) platform::file::RemoveOwnEntry(path);
            });
            // Only earlier files stand under the writers' names now: renamed before any
            // comes back, so that a kill from here on leaves a folder whose files the next
            // export puts back beside them (under "aside" it would take those back for new
            // ones and remove them).
            const std::string moving =
                folderPath_ + "." + baseName_ + "." + kMoving + "." +
                name.substr(("." + baseName_ + "." + kAside + ".").size());
            const int error = platform::file::Rename(folder, moving);
            if (error != 0)
                return RefuseLeftover(folder, owner.owner, platform::file::ErrorText(error));
            folder = moving;
        }
        // The first entry whose name an earlier file cannot go back to.
        std::string taken;
        std::vector<std::string> files = RegularFilesOf(folder);
        SortForPuttingBack(files);
        for (const std::string& file : files) {
            const std::string path = folder + "/" + file;
            platform::file::EntryStatus status;
            if (state == kReplaced)
                platform::file::RemoveOwnEntry(path);
            else if (!IsOwnName(file, baseName_, segmentExtension_))
                continue;
            else if (platform::file::StatusNoFollow(folderPath_ + file, &status) != 0)
                platform::file::Rename(path, folderPath_ + file);
            else if (taken.empty())
                taken = TakenNameText(folderPath_ + file, status);
        }
        // Holding what is no earlier file of this target, or one whose name is taken again:
        // named (the entry in the way, not the folder's "not empty"), and nothing written
        // beside it.
        const int error = platform::file::RemoveEmptyDirectory(folder);
        if (error != 0)
            return RefuseLeftover(folder, owner.owner,
                                  taken.empty() ? platform::file::ErrorText(error) : taken);
    }
    return 0;
}

std::int32_t HlsTargetFiles::RefuseFolder(const std::string& folder, std::uint32_t owner,
                                          const std::string& why) {
    QXLibrary::NoteOutputFailureText(folder + " (owned by " + platform::AccountName(owner) +
                                     "): " + why);
    return owner != platform::OwnUserId() ? KelixResult::kSocketPermissionDenied
                                          : KelixResult::kSocketOpenFailed;
}

std::int32_t HlsTargetFiles::RefuseStranger(const std::string& folder, std::uint32_t owner,
                                            const std::string& cause) {
    return RefuseFolder(folder, owner,
                        "a folder under the name an export keeps an earlier export's files in "
                        "while it writes, but no export made it (" +
                            cause + "); it is left as it is: move it away or remove it");
}

std::int32_t HlsTargetFiles::RefuseLeftover(const std::string& folder, std::uint32_t owner,
                                            const std::string& cause) {
    return RefuseFolder(folder, owner,
                        "an export killed over this target set an earlier export's files aside "
                        "there, and they could not all be put back (" +
                            cause + "); move them back or remove the folder");
}

std::int32_t HlsTargetFiles::SetEarlierFilesAside() {
    if (!local_) return 0;
    // What an export killed over this target left aside first: held, no live export is
    // behind it.
    const std::int32_t leftover = PutLeftoversBack();
    if (leftover < 0) return leftover;
    // Links and folders are left alone.
    std::vector<std::string> earlier;
    ForEachOwnEntry([&earlier](const std::string& path, bool link) {
        if (!link) earlier.push_back(path);
    });
    if (earlier.empty()) return 0;
    SortForSettingAside(earlier);
    // Each is asked about before any moves; the moves themselves are the last word. The
    // folder they wait in is this account's alone: another account's file there would be
    // lost to its owner if this export were killed, so it is refused (the owner rule every
    // output keeps) as a folder with the sticky bit refuses it.
    std::string text;
    for (const std::string& path : earlier) {
        const std::int32_t refused = QXLibrary::CheckEarlierFile(path, &text, "set aside");
        if (refused >= 0) continue;
        QXLibrary::NoteOutputFailureText(text);
        return refused;
    }
    std::string folder;
    const std::string prefix = folderPath_ + "." + baseName_ + "." + kMoving + ".";
    int error = platform::file::MakeUniqueDirectory(prefix, &folder);
    if (error != 0) {
        QXLibrary::NoteOutputFailure(prefix + "XXXXXX", error);
        return CauseOf(error);
    }
    asideFolder_ = folder;
    asideSuffix_ = folder.substr(prefix.size());
    asideState_ = kMoving;
    for (const std::string& path : earlier) {
        const std::string name = path.substr(folderPath_.size());
        std::uint32_t owner = 0;
        std::string whose;
        error = platform::file::RenameOwnEntry(path, asideFolder_ + "/" + name, &owner, &whose);
        if (error == ENOENT) continue;  // gone meanwhile: nothing to keep
        if (error == EPERM && !whose.empty()) {
            // Another account's put there since it was asked about.
            QXLibrary::NoteOutputFailureText(
                QXLibrary::AnotherAccountsEntryText(whose, owner, "set aside"));
            PutEarlierFilesBack();
            return KelixResult::kSocketPermissionDenied;
        }
        if (error != 0) {
            // Told as a removal would be: the file, its owner and the cause.
            platform::file::EntryStatus status;
            platform::file::StatusNoFollow(path, &status);
            QXLibrary::NoteOutputFailureText(
                path + " (owned by " + platform::AccountName(status.owner) +
                ", cannot be removed: " + platform::file::ErrorText(error) + ")");
            PutEarlierFilesBack();
            return error == EACCES || error == EPERM || error == EROFS
                       ? KelixResult::kSocketPermissionDenied
                       : KelixResult::kSocketOpenFailed;
        }
        aside_.push_back(name);
    }
    // From here on the writers' names hold the new export's files.
    error = MoveHiddenFolder(kAside);
    if (error != 0) {
        const std::string to = HiddenFolder(kAside);
        PutEarlierFilesBack();
        QXLibrary::NoteOutputFailure(to, error);
        return CauseOf(error);
    }
    return 0;
}

std::int32_t HlsTargetFiles::CheckOwnFilesStay() const {
    if (!local_) return 0;
    std::int32_t refused = 0;
    std::string text;
    ForEachOwnEntry([&](const std::string& path, bool) {
        if (refused == 0) refused = QXLibrary::CheckStillOwnEntry(path, &text);
    });
    if (refused < 0) QXLibrary::NoteOutputFailureText(text);
    return refused;
}

void HlsTargetFiles::DropEarlierFiles() {
    if (asideFolder_.empty()) return;
    // Renamed first: a kill during the removals leaves no folder that the next
    // export would take for files to put back over this whole export.
    MoveHiddenFolder(kReplaced);
    for (const std::string& name : aside_)
        platform::file::RemoveOwnEntry(asideFolder_ + "/" + name);
    platform::file::RemoveEmptyDirectory(asideFolder_);
    aside_.clear();
    asideFolder_.clear();
    asideSuffix_.clear();
    asideState_ = kMoving;
}

std::int32_t HlsTargetFiles::PutEarlierFilesBack() {
    if (asideFolder_.empty()) return 0;
    // What this export wrote under the writers' names goes first, so no file
    // of it stands beside the earlier presentation. While the earlier files
    // were still being set aside, those there are earlier ones.
    // Another account's file put under them meanwhile stays.
    if (std::string(asideState_) == kAside)
        ForEachOwnEntry([](const std::string& path, bool link) {
            if (!link) platform::file::RemoveOwnEntry(path);
        });
    // Only earlier files stand there now: a kill from here on leaves a folder
    // whose files the next export puts back beside them.
    MoveHiddenFolder(kMoving);
    std::int32_t result = 0;
    std::string failed;
    SortForPuttingBack(aside_);
    for (const std::string& name : aside_) {
        // Never over another account's file that took the name meanwhile.
        std::uint32_t owner = 0;
        std::string whose;
        const int error = platform::file::RenameOwnEntry(asideFolder_ + "/" + name,
                                                         folderPath_ + name, &owner, &whose);
        if (error == 0 || result < 0) continue;
        result = CauseOf(error);
        failed = (whose.empty() ? folderPath_ + name
                                : QXLibrary::AnotherAccountsEntryText(whose, owner, "replaced")) +
                 ": the earlier file could not be put back (" + platform::file::ErrorText(error) +
                 "); the earlier files left are kept in " + asideFolder_;
    }
    platform::file::RemoveEmptyDirectory(asideFolder_);
    aside_.clear();
    asideFolder_.clear();
    asideSuffix_.clear();
    asideState_ = kMoving;
    if (result < 0) QXLibrary::NoteOutputFailureText(failed);
    return result;
}

void HlsTargetFiles::Remove(const std::string& name) {
    if (local_) RemoveRegularFile(PathOf(name));
}

void HlsTargetFiles::NoteEnding(const std::string& name, std::int64_t length) {
    if (!local_ || length < 0) return;
    endings_.push_back({PathOf(name), static_cast<std::uint64_t>(length)});
}

void HlsTargetFiles::UndoEndings() {
    for (const Ending& ending : endings_) platform::file::CutBack(ending.path, ending.length);
    endings_.clear();
}

std::int32_t HlsTargetFiles::PutInPlace(const std::string& from, const std::string& to) {
    if (!local_) return 0;
    std::uint32_t owner = 0;
    std::string whose;
    const int error = platform::file::RenameOwnEntry(PathOf(from), PathOf(to), &owner, &whose);
    if (error == 0) return 0;
    if (error == EPERM && !whose.empty()) {
        QXLibrary::NoteOutputFailureText(QXLibrary::AnotherAccountsEntryText(
            whose, owner, whose == PathOf(to) ? "replaced" : "moved"));
        return KelixResult::kSocketPermissionDenied;
    }
    QXLibrary::NoteOutputFailure(PathOf(to), error);
    return CauseOf(error);
}

bool HlsTargetFiles::IsOwnName(const std::string& name, const std::string& baseName,
                               const std::string& segmentExtension) {
    std::string rest = name;
    if (baseName.empty() || !Take(&rest, baseName)) return false;
    static const char* const kSideFiles[] = {".m3u8",
                                             "_subtitle.vtt",
                                             "_thumbnail.vtt",
                                             "_index.xml",
                                             "_metadata_initial.xml",
                                             "_metadata_complete.xml",
                                             "_metadata_complete.xml.new"};
    for (const char* side : kSideFiles)
        if (rest == side) return true;
    std::string sheet = rest;
    if (Take(&sheet, "_thumbnail_") && TakeNumber(&sheet) && sheet == ".jpg") return true;
    return IsRenditionFile(rest, segmentExtension);
}
