#pragma once
// Outputs written into local files, as the file sockets write them: the path an
// output URL names, and one export's exclusive hold on its target.
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/result_codes.h"

namespace KelixResult {
// Another export holds the output target (its lock file beside it).
inline constexpr std::int32_t kSocketOutputInUse =
    Code(0xB0010019);  // "Socket: output in use by another export"
}  // namespace KelixResult

namespace QXLibrary {

// The file-system path of an output URL that the file sockets write: a "file://"
// URL (query cut off, path decoded) or a URL without a scheme, with '/' where
// it has '\' (the sockets separate folders at both). "" for any other URL, and
// for one the file sockets could not parse either.
std::string LocalOutputPath(const char* url);
// What is wrong with an output path (or URL path) that names no file of its
// own to write: its last part is empty ("out/", which shell completion
// leaves), names a folder ("." or "..") or is only an extension ("out/.m3u8":
// every name made from the target's would begin with its separator, hidden
// and nameless). "" for a path that names a file.
std::string NamelessTargetText(std::string_view path);

// True when the URL asks the file socket not to make missing folders.
bool LeavesFoldersMissing(const char* url);

// An earlier export's regular file where an output is about to be written:
// it is removed first and the output made as a new file, never cut and
// written in place (its other names, hard links, would change with it, and in
// a shared folder it may be another account's). CheckEarlierFile tells
// whether it could be removed without removing it, so that an export with
// several such files refuses before any of them goes; RemoveEarlierFile
// removes it. Both answer 0 when the path names no regular file (links and
// folders are refused or left elsewhere), else kSocketPermissionDenied or
// kSocketOpenFailed with *text naming the file, its owner and the cause:
// "<path> (owned by <account>, cannot be removed: Operation not permitted)".
// Another account's file is never removed or replaced, whatever its folder
// allows: kSocketPermissionDenied, *text as AnotherAccountsEntryText's with
// `action` ("replaced" where the output takes the file's place, "removed").
std::int32_t CheckEarlierFile(const std::string& path, std::string* text,
                              const char* action = "replaced");
std::int32_t RemoveEarlierFile(const std::string& path, std::string* text);
// The refusal text of another account's entry that an export's step would
// replace, move or remove: "<path> (owned by <account>, cannot be <action> by
// another account's export)", "(a link owned by <account>, ..." for a link.
std::string AnotherAccountsEntryText(const std::string& path, std::uint32_t owner,
                                     const char* action);
// The path as a refusal names it: with what stands there and its owner when it is
// another account's folder or link ("<path> (a folder owned by <account>)"), as is
// another account's file; the path alone otherwise.
std::string NamedWithOwner(const std::string& path);
// The end steps' check, before an output is put in place, that the entry at
// `path` (a file it wrote, the name it goes to) is no other account's: 0 when
// it names nothing or an entry of this account; another account's file or
// link that took the name while the export ran is refused
// (kSocketPermissionDenied, *text as AnotherAccountsEntryText's with
// "replaced") and left as it is. Every output, MXF file or HLS presentation,
// asks it of each of its names.
std::int32_t CheckStillOwnEntry(const std::string& path, std::string* text);
// Puts a file written beside its target (`written`) in place of the target by a
// rename, which replaces an earlier file in one step (its other names keep its
// bytes) and needs no room on the disk. 0, else kSocketPermissionDenied or
// kSocketCloseFailed with *text naming the target and the cause, with its owner
// when an earlier file stands there: "<target> (owned by <account>, cannot be
// replaced: Operation not permitted)". Another account's entry at the target
// (a file, a link) is not replaced: kSocketPermissionDenied, its text as
// AnotherAccountsEntryText's.
std::int32_t ReplaceEarlierFile(const std::string& written, const std::string& target,
                                std::string* text);
// The name a file is written under beside its target until it is whole: the
// target's with this added.
inline constexpr const char* kWrittenBeside = ".new";
// The query of a file socket's URL (from its "?", or "") with the option that
// makes the socket's open create a new file only ("createnew=yes"): once the
// earlier files are gone, a file that stands there again is refused
// ("File exists"), never cut and written.
std::string CreatingNewFile(const std::string& query);

// An export's hold on its output target for the export's length: the lock file
// "<target>.lock" beside it, created when missing (with the mode the outputs
// get, so every account that may read them can check it) and held with an
// exclusive advisory lock, so a second export into the same target, of any
// account, is refused instead of writing over the first. Release removes the
// file again; one left by a killed export is taken over by the next (the lock
// died with its process).
class OUTPUTTARGETLOCK {
public:
    OUTPUTTARGETLOCK() = default;
    ~OUTPUTTARGETLOCK() { Release(); }
    OUTPUTTARGETLOCK(const OUTPUTTARGETLOCK&) = delete;
    OUTPUTTARGETLOCK& operator=(const OUTPUTTARGETLOCK&) = delete;

    // Takes the hold on the target (a local path). A missing folder is made
    // first unless makeFolders is false. A target that is a link is refused
    // (kSocketOutputIsLink): nothing is written through one. For a target
    // that is there but no regular file (a device), and in a missing folder
    // that is not to be made, nothing is held and 0 answered: the target's
    // own open tells what is wrong. In a folder that takes no new file (one
    // the user may not write in, a read-only disk) neither the lock file nor
    // the output written beside its target can be made: refused
    // (kSocketPermissionDenied) with FailureText naming the folder, its owner
    // and the cause, whether the target is there or not; an output is never
    // opened over a file that is there. A lock file that is there but cannot be opened is
    // refused with its cause: it may be another account's export's. 0;
    // kSocketOutputInUse while another export holds it; kSocketDiskFull,
    // kSocketPermissionDenied, kSocketOutputIsLink or kSocketOpenFailed when
    // the lock file cannot be made or opened for that cause. FailureText then
    // names the file. Another account's lock file (its export was killed) is
    // not taken over: kSocketPermissionDenied, named with its owner.
    std::int32_t Take(const std::string& target, bool makeFolders);
    // Removes the lock file and lets go; nothing when nothing is held.
    void Release();
    bool Held() const { return descriptor_ >= 0; }
    const std::string& LockPath() const { return path_; }
    // What the last refused Take was about: the target when it is in use or a
    // link, the folder when it takes no new file, the lock file when it is a
    // link or cannot be made (with the
    // system's cause when no code names it: "<target>.lock: Not a directory"),
    // else the lock file and its owner ("<target>.lock (lock file owned by
    // <account>)"); ""
    // after a hold was taken.
    const std::string& FailureText() const { return failureText_; }

private:
    std::int32_t Refuse(std::int32_t code, const std::string& text);

    int descriptor_ = -1;
    std::string path_;
    std::string failureText_;
};

}  // namespace QXLibrary
