/*
 * Reads exact byte ranges from a shared read-only descriptor. The file object owns the descriptor
 * and closes it when the last shared pointer to it goes, while each reader adds only its own
 * position, so seeking touches no state of the file. Operations that would open or write are
 * refused with EBADF.
 */
#include "stashd/positioned_reader.h"

#include <cerrno>

#include "platform/os/file_io.h"
#include "platform/os/file_range.h"
#include "stashd/server_log.h"
#include "stashd/refusal_log.h"

namespace KRVD {

namespace {

boost::system::error_code Error(int e) {
    return boost::system::error_code(e, boost::system::system_category());
}

}  // namespace

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::Open(const boost::filesystem::path& path,
                                                       boost::system::error_code& ec) {
    int descriptor = -1;
    if (const int e =
            platform::file::Open(path.string(), platform::file::OpenMode{}, &descriptor)) {
        ec = Error(e);
        return nullptr;
    }
    ec.clear();
    return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(descriptor));
}

// Ownership passes here: the descriptor is closed with the returned object, so the caller must not
// close it.
std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::Adopt(int descriptor) {
    return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(descriptor));
}

ReadOnlyFile::~ReadOnlyFile() {
    platform::file::Close(descriptor_);
}

// Subtracting the offset from the length, once it is known not to exceed it, avoids the overflow
// that offset + count could have. With a length of 100 and offset 90, a count of 10 fits and 11
// does not; a failed length query gives false.
bool ReadOnlyFile::Holds(std::uint64_t offset, std::uint64_t count) const {
    const std::int64_t length = platform::file::Length(descriptor_);
    return length >= 0 && offset <= static_cast<std::uint64_t>(length) &&
           count <= static_cast<std::uint64_t>(length) - offset;
}

boost::system::error_code PositionedReader::Open(boost::filesystem::path) {
    return Error(EBADF);
}

boost::system::error_code PositionedReader::SeekWrite(std::uint64_t) {
    return Error(EBADF);
}

boost::system::error_code PositionedReader::SeekRead(std::uint64_t position) {
    // No check against the file's length here: a position past the end shows up as an error in the
    // next read of at least one byte.
    position_ = position;
    return {};
}

boost::system::error_code PositionedReader::Write(const std::uint8_t*, std::size_t) {
    return Error(EBADF);
}

// Exactly `count` bytes or an error: the end of the file before them is one too.
boost::system::error_code PositionedReader::Read(std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::int64_t n = platform::file::ReadAt(file_->descriptor(), data + done,
                                                      count - done, position_ + done);
        if (n <= 0) {
            // A read of 0 bytes means the end of the file and sets no system error, so EIO stands
            // in for it.
            const boost::system::error_code ec = Error(n < 0 ? platform::file::LastError() : EIO);
            std::uint64_t untold = 0;
            if (Refusals().Due("positioned read", ec, untold))
                KRVD_LOG(error) << "read failed at " << position_ + done << " : " << ec.message()
                                << RefusalLog::Untold(untold);
            return ec;
        }
        done += static_cast<std::size_t>(n);
    }
    // Moved only once all bytes are in, so after a failure the position is still the start of the
    // range, though part of the buffer may be filled.
    position_ += done;
    return {};
}

}  // namespace KRVD
