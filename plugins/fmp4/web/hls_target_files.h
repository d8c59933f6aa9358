#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/transport/output_folders.h"
#include "framework/transport/output_target.h"

// The files of one HLS presentation in a local folder, as the file sockets
// write them: the export's hold on its target (a lock file beside the master
// playlist), the files an earlier export of the same base name left there,
// the endings written at the end (cut away again when the export fails after
// some of them were written) and the completion record put in place last by a
// rename, which needs no room on the disk. A presentation whose folder is not
// local (FTP and the like) has none of this: every call does nothing there.
class HlsTargetFiles {
public:
    // Added to a file's name while it is written beside it, until put in place.
    static constexpr const char* kBeside = ".new";

    // The presentation's folder (up to and including its last separator, may
    // be empty), base name, query and the extension of its segment files.
    void Set(const std::string& folder, const std::string& baseName, const std::string& query,
             const std::string& segmentExtension);
    bool Local() const { return local_; }
    // The local path of a file named by the writers; "" when not local.
    std::string PathOf(const std::string& name) const;

    // Takes the hold on the master playlist's target, making its missing
    // folders; 0, or the lock's refusal (kSocketOutputInUse, a cause), or
    // kSocketOutputIsLink for a link in the folder under a name the writers
    // make (nothing is written through one). A refusal notes the file it is
    // about as this thread's output failure text (NoteOutputFailureText).
    std::int32_t Hold();
    // Lets go of the hold; earlier files set aside and not dropped are put
    // back first (PutEarlierFilesBack: its result), and the folders Hold made
    // go again while empty.
    std::int32_t Release();
    const std::string& HeldPath() const { return lock_.LockPath(); }
    // Moves every regular file of the folder that this presentation's
    // writers name for the base name (IsOwnName) into a new owner-only folder
    // beside them (".<base>.aside.XXXXXX" while the new export is written;
    // ".<base>.moving.XXXXXX" while files move, ".<base>.replaced.XXXXXX"
    // while they are removed), before any is written, so every output is a
    // new file and the earlier export stays whole until the new one is. Such
    // a folder that an export killed over the target left is dealt with
    // first, as its name says: the earlier files in it are put back (and the
    // killed export's files removed), or removed when the killed export had
    // ended whole (an earlier version's ".<base>.earlier.XXXXXX": its files
    // go back where their names are free, nothing is removed); one that
    // cannot be (names taken) refuses the export naming it, and so does one
    // no export made (another account's, one others may open, one holding
    // anything but regular files under the writers' names), told as such and
    // left untouched. Another account's file is never moved or removed, in
    // any step (a group folder without the sticky bit would let it be).
    // All or none: each file is asked about first
    // (CheckEarlierFile), and when one cannot be moved (another account's,
    // which would be lost to its owner in this account's folder; an
    // immutable file; a file something is mounted on) those moved go back
    // and the refusal (kSocketPermissionDenied, kSocketOpenFailed) notes the
    // file and its owner as this thread's output failure text.
    std::int32_t SetEarlierFilesAside();
    // The end steps' owner check, before the presentation is put in place: every
    // entry under the writers' names is still this account's
    // (QXLibrary::CheckStillOwnEntry, as for every output). 0, or the refusal for
    // another account's file or link that took one of the names while the export
    // ran, noted as this thread's output failure text; nothing of it is touched.
    std::int32_t CheckOwnFilesStay() const;
    // The new presentation is whole: the earlier files set aside are removed.
    void DropEarlierFiles();
    // The new presentation failed: when earlier files were set aside, the
    // files it wrote under the writers' names are removed and the earlier
    // ones put back as they were. 0, or the cause of the first that could not
    // be put back, its name and the folder the rest stays in noted as this
    // thread's output failure text.
    std::int32_t PutEarlierFilesBack();
    // Removes one file of the folder when it is a regular file.
    void Remove(const std::string& name);

    // The file holds `length` bytes before its ending is written (a negative
    // length notes nothing).
    void NoteEnding(const std::string& name, std::int64_t length);
    // Cuts every noted file back to its length before the ending.
    void UndoEndings();
    void ForgetEndings() { endings_.clear(); }
    // Renames the file `from` to `to`: 0, or the cause (permission, disk).
    std::int32_t PutInPlace(const std::string& from, const std::string& to);

    // True for the names the presentation's writers make for the base name:
    // the master and media playlists, the segment files (one per rendition or
    // numbered), captions, thumbnail track and sheets, index, the metadata
    // files and a completion record written beside its name.
    static bool IsOwnName(const std::string& name, const std::string& baseName,
                          const std::string& segmentExtension);

private:
    // Calls `visit` with each regular file and link of the folder named by
    // the writers for the base name, and whether it is a link.
    template <class Visit>
    void ForEachOwnEntry(Visit visit) const;
    // The hidden folder of the earlier files under the name of that state.
    std::string HiddenFolder(const char* state) const;
    // Renames the hidden folder for the state: 0, or the rename's errno value.
    int MoveHiddenFolder(const char* state);
    // Deals with the hidden folders of killed exports over the target (see
    // SetEarlierFilesAside): 0, or the refusal with its text noted.
    std::int32_t PutLeftoversBack();
    // Notes why `folder` stays (naming it and its owner) and answers the refusal: denied
    // for another account's folder, a failed open for this account's.
    static std::int32_t RefuseFolder(const std::string& folder, std::uint32_t owner,
                                     const std::string& why);
    // Notes why a killed export's folder stays (naming it and its owner) and
    // answers the refusal.
    static std::int32_t RefuseLeftover(const std::string& folder, std::uint32_t owner,
                                       const std::string& cause);
    // Notes why a hidden folder no export made (NotAnExportsFolder's cause) stays untouched,
    // naming it and its owner, and answers the refusal.
    static std::int32_t RefuseStranger(const std::string& folder, std::uint32_t owner,
                                       const std::string& cause);

    struct Ending {
        std::string path;
        std::uint64_t length;
    };

    std::string folder_, query_, segmentExtension_;
    // On the disk: the folder ("" or ending in '/') and the base name.
    std::string folderPath_, baseName_;
    bool local_ = false;
    QXLibrary::OUTPUTTARGETLOCK lock_;
    QXLibrary::OUTPUTFOLDERS madeFolders_;
    std::vector<Ending> endings_;
    // The folder the earlier files wait in ("" when none), its six characters,
    // the state its name tells, and the files' names.
    std::string asideFolder_;
    std::string asideSuffix_;
    const char* asideState_ = "moving";
    std::vector<std::string> aside_;
};
