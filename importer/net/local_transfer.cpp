// The worker's transfer of a "file://" URL: read by the worker itself, in blocks, into
// the same sink as a web transfer.
#include <algorithm>

#include "importer/net/curl_thread.h"
#include "platform/os/file_io.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

constexpr std::uint64_t kBlock = 4096;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string CURLThread::LocalPath(const std::string& url) {
    const std::size_t start = 7;  // after "file://"
    const std::size_t end = std::min(url.find('?', start), url.size());
    std::string path;
    for (std::size_t i = start; i < end; ++i) {
        if (url[i] == '%' && i + 2 < end && HexValue(url[i + 1]) >= 0 &&
            HexValue(url[i + 2]) >= 0) {
            path.push_back(static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2])));
            i += 2;
        } else {
            path.push_back(url[i]);
        }
    }
    return path;
}

void CURLThread::LocalTransfer(Segment_Impl& segment) {
    const std::string path = LocalPath(segment.uri->Text());
    if (!TK::IsValidUtf8(path.data(), path.size())) {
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
    if (too_large_) ok = false;
    std::uint8_t block[kBlock];
    std::uint64_t read = 0;
    while (ok && read < wanted && !StopRequested()) {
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
        Fail(segment, too_large_ ? kDownloadTooLarge : kFileReadFailed);
        return;
    }
    ConfirmAnswer(segment);
    Complete(segment, true);
}

}  // namespace HLS
