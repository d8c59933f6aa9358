#include "stashd/file_replacement.h"

#include <cerrno>

#include <boost/filesystem/operations.hpp>

#include "platform/os/durable_file.h"
#include "platform/os/file_io.h"
#include "stashd/cache_file_names.h"

namespace fs = boost::filesystem;

namespace KRVD {

namespace {

boost::system::error_code SystemError(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

// The new file, created owner-only; room held in it stays.
int OpenNewFile(const fs::path& path, int* descriptor) {
    platform::file::OpenMode mode;
    mode.write = true;
    mode.create = true;
    mode.permission = 0600;
    return platform::file::Open(path.string(), mode, descriptor);
}

}  // namespace

fs::path FileReplacement::NewPath(const fs::path& target) {
    fs::path p = target;
    p += ".new";
    return p;
}

FileReplacement::FileReplacement(fs::path target)
    : target_(std::move(target)), new_path_(NewPath(target_)) {
    open_error_ = OpenNewFile(new_path_, &descriptor_);
    if (open_error_ != 0) {
        descriptor_ = -1;
    } else {
        RestrictToOwner(new_path_);  // also a new file left by an earlier run
    }
}

FileReplacement::~FileReplacement() {
    if (descriptor_ >= 0) platform::file::Close(descriptor_);
    if (committed_) return;
    boost::system::error_code ignored;
    fs::remove(new_path_, ignored);
}

boost::system::error_code FileReplacement::Commit() {
    if (descriptor_ < 0) return SystemError(EBADF);
    const std::string bytes = contents_.str();
    if (!contents_) return SystemError(EIO);
    int error = platform::file::WriteAllAt(descriptor_, bytes.data(), bytes.size(), 0);
    // Room held past the end goes: the file is exactly its contents. (Growing by a byte
    // first makes the cut a real one, which lets go of the room held past it.)
    if (error == 0) error = platform::file::SetLength(descriptor_, bytes.size() + 1);
    if (error == 0) error = platform::file::SetLength(descriptor_, bytes.size());
    if (error == 0) error = platform::file::SyncFile(descriptor_);
    const int closed = platform::file::Close(descriptor_);
    descriptor_ = -1;
    if (error == 0 && closed != 0) error = platform::file::LastError();
    if (error != 0) return SystemError(error);
    error = platform::file::RenameDurably(new_path_.string(), target_.string());
    boost::system::error_code exists;
    // A failed folder sync comes after the rename: the file is in place all the same.
    committed_ = error == 0 || !fs::exists(new_path_, exists);
    rename_failed_ = !committed_;
    return SystemError(error);
}

boost::system::error_code FileReplacement::HoldRoom(const fs::path& target, std::uint64_t bytes) {
    int descriptor = -1;
    int error = OpenNewFile(NewPath(target), &descriptor);
    if (error != 0) return SystemError(error);
    error = platform::file::HoldRoom(descriptor, bytes);
    platform::file::Close(descriptor);
    if (error == EOPNOTSUPP) return make_error_code(boost::system::errc::operation_not_supported);
    return SystemError(error);
}

}  // namespace KRVD
