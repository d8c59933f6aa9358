#include "stashd/random_access_file.h"

#include <cerrno>
#include <limits>

#include "stashd/server_log.h"
#include "stashd/refusal_log.h"

namespace KRVD {

namespace {

// The error the last library call left, or a generic I/O error when it left none
// (a short transfer is a failure even when nothing reports one).
boost::system::error_code LastError() {
    const int e = errno;
    return boost::system::error_code(e != 0 ? e : EIO, boost::system::system_category());
}

}  // namespace

RandomAccessFile::RandomAccessFile() {
    // Unbuffered: every write reaches the file system at once, as the index written
    // later relies on, and a failing write is reported by the call that made it.
    stream_.rdbuf()->pubsetbuf(nullptr, 0);
}

boost::system::error_code RandomAccessFile::Open(boost::filesystem::path path) {
    path_ = std::move(path);
    if (open_) Close();
    const auto mode = std::ios::in | std::ios::out | std::ios::binary;
    errno = 0;
    stream_.open(path_.string(), mode);
    if (!stream_.is_open() && errno == ENOENT) {
        // Create it without truncating anything that appeared meanwhile, then reopen.
        std::ofstream create(path_.string(), std::ios::out | std::ios::app | std::ios::binary);
        if (create.is_open()) {
            create.close();
            errno = 0;
            stream_.open(path_.string(), mode);
        }
    }
    if (!stream_.is_open()) {
        const boost::system::error_code ec = LastError();
        stream_.clear();
        std::uint64_t untold = 0;
        if (Refusals().Due("open cache file", ec, untold))
            KRVD_LOG(error) << "Failed to open " << path_.string() << " : " << ec.message()
                            << RefusalLog::Untold(untold);
        return ec;
    }
    open_ = true;
    return {};
}

boost::system::error_code RandomAccessFile::OpenForReading(boost::filesystem::path path) {
    path_ = std::move(path);
    if (open_) Close();
    errno = 0;
    stream_.open(path_.string(), std::ios::in | std::ios::binary);
    if (!stream_.is_open()) {
        const boost::system::error_code ec = LastError();
        stream_.clear();
        return ec;
    }
    open_ = true;
    return {};
}

boost::system::error_code RandomAccessFile::Seek(std::uint64_t position) {
    boost::system::error_code ec;
    if (!open_) {
        ec = boost::system::error_code(EBADF, boost::system::system_category());
    } else if (position > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
        ec = boost::system::error_code(EINVAL, boost::system::system_category());
    } else {
        stream_.clear();
        errno = 0;
        stream_.seekp(static_cast<std::streamoff>(position), std::ios::beg);
        if (stream_.fail()) ec = LastError();
    }
    if (ec) {
        stream_.clear();
        std::uint64_t untold = 0;
        if (Refusals().Due("seek cache file", ec, untold))
            KRVD_LOG(error) << "Seek failed  on " << path_.string() << " : " << ec.message()
                            << RefusalLog::Untold(untold);
    }
    return ec;
}

boost::system::error_code RandomAccessFile::SeekWrite(std::uint64_t position) {
    return Seek(position);
}

boost::system::error_code RandomAccessFile::SeekRead(std::uint64_t position) {
    return Seek(position);
}

boost::system::error_code RandomAccessFile::Write(const std::uint8_t* data, std::size_t count) {
    return Transfer("write", count, [&] {
        return stream_.rdbuf()->sputn(reinterpret_cast<const char*>(data),
                                      static_cast<std::streamsize>(count));
    });
}

boost::system::error_code RandomAccessFile::Read(std::uint8_t* data, std::size_t count) {
    return Transfer("read", count, [&] {
        return stream_.rdbuf()->sgetn(reinterpret_cast<char*>(data),
                                      static_cast<std::streamsize>(count));
    });
}

// One read or write of exactly count bytes; a short one is an error even when the
// system reports none.
template <class Move>
boost::system::error_code RandomAccessFile::Transfer(const char* what, std::size_t count,
                                                     Move move) {
    boost::system::error_code ec;
    if (!open_) {
        ec = boost::system::error_code(EBADF, boost::system::system_category());
    } else {
        stream_.clear();
        errno = 0;
        if (move() != static_cast<std::streamsize>(count)) ec = LastError();
    }
    if (ec) {
        stream_.clear();
        std::uint64_t untold = 0;
        if (Refusals().Due(what, ec, untold))
            KRVD_LOG(error) << what << " failed on " << path_.string() << " : " << ec.message()
                            << RefusalLog::Untold(untold);
    }
    return ec;
}

boost::system::error_code RandomAccessFile::Close() {
    if (open_) {
        stream_.close();
        stream_.clear();
        open_ = false;
    }
    return {};
}

}  // namespace KRVD
