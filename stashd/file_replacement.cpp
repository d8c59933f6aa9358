#include "stashd/file_replacement.h"

#include <cerrno>

#include "platform/os/durable_file.h"
#include "platform/os/file_io.h"
#include "platform/os/held_folder.h"
#include "stashd/cache_file_names.h"

namespace KRVD {

namespace {

boost::system::error_code SystemError(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

// The new file, created owner-only (never through a link); room held in it stays.
int OpenNewFile(const platform::HeldFolder& folder, const std::string& name, int* descriptor) {
    return folder.OpenFile(name, platform::OpenFor::Writing, true, descriptor);
}

}  // namespace

std::string FileReplacement::NewName(const std::string& target) {
    return target + ".new";
}

FileReplacement::FileReplacement(std::shared_ptr<const platform::HeldFolder> folder,
                                 std::string target)
    : folder_(std::move(folder)), target_(std::move(target)), new_name_(NewName(target_)) {
    open_error_ = folder_ ? OpenNewFile(*folder_, new_name_, &descriptor_) : ENOENT;
    if (open_error_ != 0) {
        descriptor_ = -1;
    } else {
        RestrictToOwner(descriptor_);  // also a new file left by an earlier run
    }
}

FileReplacement::~FileReplacement() {
    if (descriptor_ >= 0) platform::file::Close(descriptor_);
    if (committed_ || !folder_) return;
    folder_->Remove(new_name_);
}

std::string FileReplacement::new_path() const {
    return folder_ ? folder_->Join(new_name_) : new_name_;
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
    error = folder_->RenameDurably(new_name_, target_);
    // A failed folder sync comes after the rename: the file is in place all the same.
    committed_ = error == 0 || folder_->KindOf(new_name_) == platform::EntryKind::Missing;
    rename_failed_ = !committed_;
    return SystemError(error);
}

boost::system::error_code FileReplacement::HoldRoom(const platform::HeldFolder& folder,
                                                    const std::string& target,
                                                    std::uint64_t bytes) {
    int descriptor = -1;
    int error = OpenNewFile(folder, NewName(target), &descriptor);
    if (error != 0) return SystemError(error);
    error = platform::file::HoldRoom(descriptor, bytes);
    platform::file::Close(descriptor);
    if (error == EOPNOTSUPP) return make_error_code(boost::system::errc::operation_not_supported);
    return SystemError(error);
}

}  // namespace KRVD
