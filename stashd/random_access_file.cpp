/*
 * Reads and writes a file at an explicit position held in the object, through a descriptor it
 * owns. Both ways of opening end in Adopt, which resets the position and marks the file open.
 * Reads and writes share that one position and run through Transfer, which checks that the file is
 * open, advances the position on success and logs failures. Calls on one object need ordering by
 * the caller, since nothing here locks.
 */
#include "stashd/random_access_file.h"

#include <cerrno>
#include <limits>

#include "platform/os/durable_file.h"
#include "platform/os/file_io.h"
#include "platform/os/file_range.h"
#include "platform/os/held_folder.h"
#include "stashd/refusal_log.h"
#include "stashd/server_log.h"

namespace KRVD {

namespace {

boost::system::error_code Error(int e) {
    // An error code of 0 would read as success, so a failure that comes without a number is
    // reported as EIO.
    return boost::system::error_code(e != 0 ? e : EIO, boost::system::system_category());
}

}  // namespace

RandomAccessFile::RandomAccessFile() = default;

RandomAccessFile::~RandomAccessFile() {
    Close();
}

// Every write reaches the file system at once (no buffer), as the index written later
// relies on, and a failing write is reported by the call that made it.
boost::system::error_code RandomAccessFile::Open(boost::filesystem::path path) {
    if (open_) Close();
    path_ = std::move(path);
    int error = 0, fd = -1;
    // The file is opened by name inside its parent folder: "cache/a.dat" splits into "cache" and
    // "a.dat", and a bare "a.dat" uses the current folder.
    const std::string folder = path_.has_parent_path() ? path_.parent_path().string() : ".";
    if (const auto held = platform::HeldFolder::Open(folder, &error))
        error = held->OpenFile(path_.filename().string(), platform::OpenFor::ReadingAndWriting,
                               true, &fd);
    if (error != 0) {
        const boost::system::error_code ec = Error(error);
        std::uint64_t untold = 0;
        if (Refusals().Due("open cache file", ec, untold))
            KRVD_LOG(error) << "Failed to open " << path_.string() << " : " << ec.message()
                            << RefusalLog::Untold(untold);
        return ec;
    }
    // The path goes in as a copy, so Adopt can move it back into the same member.
    Adopt(fd, path_);
    return {};
}

// Takes ownership of the descriptor, which Close or the destructor will close. One held before is
// closed first, as overwriting it would leak it.
void RandomAccessFile::Adopt(int descriptor, boost::filesystem::path path) {
    if (open_) Close();
    descriptor_ = descriptor;
    path_ = std::move(path);
    position_ = 0;
    open_ = true;
}

boost::system::error_code RandomAccessFile::OpenForReading(boost::filesystem::path path) {
    path_ = std::move(path);
    if (open_) Close();
    int fd = -1;
    if (const int error = platform::file::Open(path_.string(), platform::file::OpenMode{}, &fd))
        return Error(error);
    Adopt(fd, path_);
    return {};
}

// Only sets the position for the next transfer; the file itself is not touched. On an error the
// old position stays.
boost::system::error_code RandomAccessFile::Seek(std::uint64_t position) {
    boost::system::error_code ec;
    if (!open_) {
        ec = Error(EBADF);
    } else if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        ec = Error(EINVAL);
    } else {
        position_ = position;
    }
    std::uint64_t untold = 0;
    if (ec && Refusals().Due("seek cache file", ec, untold))
        KRVD_LOG(error) << "Seek failed  on " << path_.string() << " : " << ec.message()
                        << RefusalLog::Untold(untold);
    return ec;
}

boost::system::error_code RandomAccessFile::SeekWrite(std::uint64_t position) {
    // The same position serves reading and writing, so a caller that alternates between them must
    // seek before each change of place.
    return Seek(position);
}

boost::system::error_code RandomAccessFile::SeekRead(std::uint64_t position) {
    return Seek(position);
}

boost::system::error_code RandomAccessFile::Write(const std::uint8_t* data, std::size_t count) {
    // The lambda returns 0 or an error number, which is what Transfer expects; it runs only if the
    // file is open.
    return Transfer("write", count, [&]() -> int {
        return platform::file::WriteAllAt(descriptor_, data, count, position_);
    });
}

// Exactly `count` bytes: the end of the file before them is an error too.
boost::system::error_code RandomAccessFile::Read(std::uint8_t* data, std::size_t count) {
    return Transfer("read", count, [&]() -> int {
        std::size_t done = 0;
        while (done < count) {
            const std::int64_t n =
                platform::file::ReadAt(descriptor_, data + done, count - done, position_ + done);
            // A signal interrupted the call before it moved any bytes, so the same remainder is
            // asked for again.
            if (n < 0 && platform::file::LastError() == EINTR) continue;
            if (n <= 0) return n < 0 ? platform::file::LastError() : EIO;
            // A short read is no error: if 30 of 100 bytes arrive, the next turn asks for 70 at
            // the position plus 30.
            done += static_cast<std::size_t>(n);
        }
        return 0;
    });
}

// One read or write of exactly count bytes at the position, which then moves past them.
template <class Move>
boost::system::error_code RandomAccessFile::Transfer(const char* what, std::size_t count,
                                                     Move move) {
    // The position moves only after full success. From 100, a transfer of 50 bytes leaves it at
    // 150; a failed one leaves it at 100, even if some bytes were already moved, so a retry covers
    // the whole range again.
    boost::system::error_code ec;
    if (!open_) {
        ec = Error(EBADF);
    } else if (const int error = move(); error != 0) {
        ec = Error(error);
    } else {
        position_ += count;
    }
    std::uint64_t untold = 0;
    // Whether the failure is logged does not affect the result: the caller gets the error either
    // way.
    if (ec && Refusals().Due(what, ec, untold))
        KRVD_LOG(error) << what << " failed on " << path_.string() << " : " << ec.message()
                        << RefusalLog::Untold(untold);
    return ec;
}

boost::system::error_code RandomAccessFile::Close() {
    // The flag makes a repeated call harmless, which matters because the destructor closes too and
    // the system may by then have given the same descriptor number to another file.
    if (open_) {
        platform::file::Close(descriptor_);
        descriptor_ = -1;
        open_ = false;
    }
    return {};
}

}  // namespace KRVD
