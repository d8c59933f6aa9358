#pragma once
// A file written whole beside its final name and renamed over the old one, so that a
// full disk or a crash in the middle leaves the old contents, never a file cut short.

#include <fstream>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

namespace KRVD {

class FileReplacement {
public:
    // Opens "<target>.new" for writing, owner-only, truncated.
    explicit FileReplacement(boost::filesystem::path target);
    // Removes the new file when it was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool is_open() const { return out_.is_open(); }
    std::ofstream& stream() { return out_; }
    const boost::filesystem::path& new_path() const { return new_path_; }

    // Flushes and closes the new file and renames it over the target. A failed write,
    // close or rename is an error; the new file is then removed and the target stays.
    boost::system::error_code Commit();

    // The name of the new file beside `target`.
    static boost::filesystem::path NewPath(const boost::filesystem::path& target);
    // True when the last Commit wrote everything but could not rename.
    bool rename_failed() const { return rename_failed_; }

private:
    boost::filesystem::path target_;
    boost::filesystem::path new_path_;
    std::ofstream out_;
    bool committed_ = false;
    bool rename_failed_ = false;
};

}  // namespace KRVD
