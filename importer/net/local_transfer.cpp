// The worker's transfer of a "file:" URL: read by the worker itself, in blocks, into
// the same sink as a web transfer.
#include <algorithm>

#include "framework/core/file_url_path.h"
#include "importer/net/curl_thread.h"
#include "platform/os/file_io.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

constexpr std::uint64_t kBlock = 4096;

}  // namespace

bool CURLThread::LocalPath(const std::string& url, std::string* path) {
    // Query and fragment are the URI's, not the file's.
    const std::string_view resource = std::string_view(url).substr(0, url.find_first_of("?#"));
    std::string why;
    return QXLibrary::FileUrlPath(resource, path, &why);
}

void CURLThread::LocalTransfer(Segment_Impl& segment) {
    std::string path;
    if (!LocalPath(segment.uri->Text(), &path) || !TK::IsValidUtf8(path.data(), path.size())) {
        Fail(segment, kMalformedPath);
        return;
    }
    int fd = -1;
    // Only a regular file: a FIFO would hold the worker for ever.
    if (platform::file::OpenRegularForReading(path, &fd) != 0) {
        Fail(segment, kFileReadFailed);
        return;
    }
    std::uint64_t wanted = segment.range_length;
    bool ok = true;
    const std::int64_t file_size = platform::file::Length(fd);
    if (file_size > 0) segment.resource_length = static_cast<std::uint64_t>(file_size);
    if (wanted != 0) {
        if (segment.range_offset != 0 &&
            platform::file::SeekTo(fd, static_cast<std::int64_t>(segment.range_offset)) < 0)
            ok = false;
    } else {
        const std::int64_t size = file_size;
        if (size < 0) ok = false;
        wanted = size < 0 ? 0 : static_cast<std::uint64_t>(size);
        if (wanted > size_limit_) too_large_ = true;
    }
    if (too_large_) {
        NoteRefusedSize(segment, wanted, true);
        ok = false;
    }
    local_ = true;
    local_length_ = wanted;
    std::uint8_t block[kBlock];
    std::uint64_t read = 0;
    while (ok && read < wanted && !StopRequested() && !segment.cancelled.load()) {
        const std::uint64_t ask = std::min(kBlock, wanted - read);
        const std::int64_t got = platform::file::Read(fd, block, ask);
        if (got <= 0) {
            ok = false;  // a failed read, or the file ends before the count
            break;
        }
        const std::size_t taken = OnData(block, static_cast<std::size_t>(got));
        read += taken;
        if (taken < static_cast<std::size_t>(got)) {
            ok = false;
            break;
        }
    }
    if (read < wanted) ok = false;
    FlushTransferBuffer(segment);
    platform::file::Close(fd);
    // A file that fails or ends early after it was opened is not a complete segment.
    if (!ok) {
        Fail(segment, too_large_                  ? kDownloadTooLarge
                      : no_room_                  ? kNoRoomInFlight
                      : segment.cancelled.load()  ? kCancelledAtStop
                                                  : kFileReadFailed);
        return;
    }
    ConfirmAnswer(segment);
    Complete(segment, true);
}

}  // namespace HLS
