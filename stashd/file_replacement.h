#pragma once
// A file written whole beside its final name and renamed over the old one, so that a
// full disk or a crash in the middle leaves the old contents, never a file cut short.
// The new file is synced before the rename and its folder after it, so that a power
// cut cannot leave an empty file under the name either. Room for the next replacement
// can be held in the new file ahead of time, so that it can be written on a full disk.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <boost/system/error_code.hpp>

namespace platform {
class HeldFolder;
}

namespace KRVD {

class FileReplacement {
public:
    // Opens "<target>.new" in `folder` for writing, owner-only, keeping the room held in
    // it; `folder` names the files by descriptor, so a rename above it changes nothing.
    FileReplacement(std::shared_ptr<const platform::HeldFolder> folder, std::string target);
    // Removes the new file when it was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool is_open() const { return descriptor_ >= 0; }
    // Why the new file did not open (an errno value; 0 when it did).
    int open_error() const { return open_error_; }
    // The contents, collected until Commit writes them.
    std::ostream& stream() { return contents_; }
    // The path of the new file, for texts.
    std::string new_path() const;

    // Writes the contents to the new file, syncs it, renames it over the target and
    // syncs the folder. A failed write, sync or rename is an error; the new file is then
    // removed and the target stays.
    boost::system::error_code Commit();

    // The name of the new file beside `target`.
    static std::string NewName(const std::string& target);
    // Holds room for `bytes` bytes in the new file of `target`, so that a replacement of
    // at most that size can be written when the disk is full. A file system that cannot
    // hold room gives operation_not_supported.
    static boost::system::error_code HoldRoom(const platform::HeldFolder& folder,
                                              const std::string& target, std::uint64_t bytes);
    // True when the last Commit wrote everything but could not rename.
    bool rename_failed() const { return rename_failed_; }

private:
    std::shared_ptr<const platform::HeldFolder> folder_;
    std::string target_;
    std::string new_name_;
    std::ostringstream contents_;
    int descriptor_ = -1;
    int open_error_ = 0;
    bool committed_ = false;
    bool rename_failed_ = false;
};

}  // namespace KRVD
