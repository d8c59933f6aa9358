#include "stashd/file_replacement.h"

#include <cerrno>

#include <boost/filesystem/operations.hpp>

#include "stashd/cache_file_names.h"

namespace fs = boost::filesystem;

namespace KRVD {

fs::path FileReplacement::NewPath(const fs::path& target) {
    fs::path p = target;
    p += ".new";
    return p;
}

FileReplacement::FileReplacement(fs::path target)
    : target_(std::move(target)), new_path_(NewPath(target_)) {
    out_.open(new_path_.string(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (out_.is_open()) RestrictToOwner(new_path_);
}

FileReplacement::~FileReplacement() {
    if (committed_) return;
    if (out_.is_open()) out_.close();
    boost::system::error_code ignored;
    fs::remove(new_path_, ignored);
}

boost::system::error_code FileReplacement::Commit() {
    if (!out_.is_open()) return boost::system::error_code(EBADF, boost::system::system_category());
    errno = 0;
    out_.flush();
    const bool written = static_cast<bool>(out_);
    const int write_error = errno;
    out_.close();
    if (!written || !out_) {
        return boost::system::error_code(write_error != 0 ? write_error : EIO,
                                         boost::system::system_category());
    }
    boost::system::error_code ec;
    fs::rename(new_path_, target_, ec);
    if (!ec) committed_ = true;
    rename_failed_ = static_cast<bool>(ec);
    return ec;
}

}  // namespace KRVD
