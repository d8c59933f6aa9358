/*
 * Wraps the file calls of a durable save and returns errno values. RenameDurably syncs only the
 * folder, so a caller writes with WriteAllAt and calls SyncFile on the new file before renaming
 * it.
 */
#include "platform/os/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform::file {

int HoldRoom(int descriptor, std::uint64_t length) {
    if (length == 0) return 0;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    int result;
    do {
        // KEEP_SIZE reserves blocks past the end while the reported length stays as it was.
        result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result == 0) return 0;
    // A missing system call is reported like a file system without support, so callers have one
    // value to test.
    return errno == ENOSYS ? EOPNOTSUPP : errno;
}

int WriteAllAt(int descriptor, const void* data, std::uint64_t count, std::uint64_t position) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        // One pwrite moves less than 2 GiB on Linux; 2.5 GiB goes out as 1, 1 and 0.5 GiB if no
        // write is short.
        const std::size_t chunk = count > (1u << 30) ? (1u << 30) : static_cast<std::size_t>(count);
        const ssize_t n = pwrite(descriptor, bytes, chunk, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // No progress without an error would otherwise loop forever.
        if (n == 0) return EIO;
        // A short write is continued from the first byte not yet written.
        bytes += n;
        count -= static_cast<std::uint64_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int SetLength(int descriptor, std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return EFBIG;
    int result;
    do {
        result = ftruncate(descriptor, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

int SyncFile(int descriptor) {
    return fsync(descriptor) == 0 ? 0 : errno;
}

int SyncFolder(const std::string& folder) {
    const int handle =
        open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return errno;
    // The errno value is taken before close, which may overwrite it.
    int result = fsync(handle) == 0 ? 0 : errno;
    // Some file systems cannot sync a folder; their renames are as durable as they get.
    if (result == EINVAL || result == EROFS) result = 0;
    close(handle);
    return result;
}

int RenameDurably(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
    const std::size_t slash = to.rfind('/');
    // "out/clip" syncs "out", "/clip" syncs "/", and a bare "clip" syncs the working folder.
    const std::string folder =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : to.substr(0, slash));
    return SyncFolder(folder);
}

}  // namespace platform::file
