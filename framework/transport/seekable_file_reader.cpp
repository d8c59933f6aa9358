/*
 * Reads a file through a descriptor into the caller's memory, either to its fixed end or while it
 * is still growing. Recv takes the socket lock, handles the closed and finished states and does
 * the accounting, while ReadLoop moves the bytes and advances position_. In growing mode ReadLoop
 * alternates between refreshing the length, reading up to readLimit_ and sleeping, until data
 * arrives or the timeout switches it to drain mode.
 */
#include "framework/transport/seekable_file_reader.h"

#include <new>

#include "framework/core/result_codes.h"
#include "framework/transport/seekable_file_io.h"
#include "platform/os/thread.h"

namespace QXLibrary {

namespace {
constexpr unsigned kGrowthWaitMilliseconds = 1000;
}

SEEKABLEFILEREADER::SEEKABLEFILEREADER()
    : SEEKABLEFILEHANDLER(crt::kBinary, 0, crt::kShareDenyNone) {}

SEEKABLEFILEREADER::~SEEKABLEFILEREADER() {
    CloseFile();
}

IKelixSocket* SEEKABLEFILEREADER::Create() {
    auto* reader = new (std::nothrow) SEEKABLEFILEREADER();
    return reader != nullptr ? reader->GetInterface() : nullptr;
}

std::int32_t SEEKABLEFILEREADER::Send(const void*, std::uint64_t, std::uint64_t*) {
    return KelixResult::kSocketSendFailed;
}

std::int32_t SEEKABLEFILEREADER::Reopen() {
    return KelixResult::kSocketReopenFailed;
}

std::int32_t SEEKABLEFILEREADER::Flush() {
    return KelixResult::kSocketFlushFailed;
}

std::int32_t SEEKABLEFILEREADER::ReadLoop(char* buffer, std::uint64_t count, std::uint64_t* got) {
    std::uint64_t remaining = count;
    // Counts the sleeps of this call only, so each Recv gets the full timeout again. With timeout_
    // 3 and no growth, the loop sleeps three times, refreshes the length a fourth time and then
    // enters drain mode.
    std::uint64_t rounds = 0;
    while (remaining > 0) {
        if (growing_ && position_ >= readLimit_ && !drain_) {
            if (!limitLogged_) {
                Log("SFR: Hit read limit at %lld, Refreshing file length",
                    static_cast<long long>(readLimit_));
                limitLogged_ = true;
            }
            if (!RefreshLength()) return KelixResult::kSocketRecvFailed;
        }
        const std::int64_t available = readLimit_ > position_ ? readLimit_ - position_ : 0;
        if (available > 0) {
            waitLogged_ = false;
            // With position_ 900 and readLimit_ 1000, a request for 250 bytes is cut to 100, and
            // the next pass decides whether to go on.
            std::uint64_t want = remaining;
            if (want > static_cast<std::uint64_t>(available)) {
                want = static_cast<std::uint64_t>(available);
                Log("SFR: Close to file limit @%lld. Read truncated to %lld",
                    static_cast<long long>(readLimit_), static_cast<long long>(available));
                limitLogged_ = false;
            }
            std::int64_t n = crt::Read(descriptor_, buffer + *got, want);
            // Zero counts as a failure too, because the limit said that bytes were there.
            if (n <= 0) {
                lastError_ = crt::LastError();
                Log("SFR: _read() failed. errno = %d", n < 0 ? lastError_ : 0);
                // Bytes already copied in this call are delivered; the next
                // call meets the failure again.
                return *got > 0 ? KelixResult::kOk : KelixResult::kSocketRecvFailed;
            }
            position_ += n;
            *got += static_cast<std::uint64_t>(n);
            remaining -= static_cast<std::uint64_t>(n);
            continue;
        }
        // Bytes in hand are returned at once as a short read; only a call that has nothing yet
        // waits for growth.
        if (!growing_ || *got > 0 || drain_) break;
        if (rounds < timeout_) {
            if (!waitLogged_) {
                Log("SFR: No growth in file. In delay loop.");
                waitLogged_ = true;
            }
            platform::SleepMilliseconds(kGrowthWaitMilliseconds);
            ++rounds;
            continue;
        }
        Log("SFR: Timeout (%llu/%llu). Drain mode entered.",
            static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(timeout_));
        // Gives up the headroom: the limit moves to the last known length, so the next pass reads
        // the held-back bytes, or breaks with zero if there are none.
        readLimit_ = fileLength_;
        drain_ = true;
    }
    return KelixResult::kOk;
}

std::int32_t SEEKABLEFILEREADER::Recv(void* buffer, std::uint64_t count, std::uint64_t* received) {
    CriticalSectionGuard hold(socketLock_);
    if (!open_) {
        Log("SFR: recv() called with no valid FD (SOCKET_BAD_RECV)");
        return KelixResult::kSocketRecvFailed;
    }
    if (buffer == nullptr && count != 0) return KelixResult::kSocketRecvFailed;
    Pace("SFR: WARNING: recv() called with pacing enabled");
    if (endOfFile_) {
        Log("SFR: WARNING: extra recv() at eof. Returning zero bytes.");
        if (received != nullptr) *received = 0;
        return KelixResult::kOk;
    }

    std::uint64_t got = 0;
    std::int32_t result = ReadLoop(static_cast<char*>(buffer), count, &got);
    if (result != KelixResult::kOk) {
        Log("SFR: recv() is returning an error: 0x%08X", result);
        return result;
    }
    if (received != nullptr) *received = got;
    if (got == 0 && count != 0) {
        Log("SFR: Read zero bytes for non-zero request. We are at EOF.");
        // Latched, so later calls return zero bytes without touching the descriptor. A request for
        // zero bytes does not get here, as it says nothing about the end.
        endOfFile_ = true;
    } else {
        transferred_ += static_cast<std::int64_t>(got);
    }
    if (throttleDelay_ != 0) pacedBytes_ += got;
    if (got < count)
        Log("SFR: recv() is returning a short read (%llu/%llu)",
            static_cast<unsigned long long>(got), static_cast<unsigned long long>(count));
    return KelixResult::kOk;
}

}  // namespace QXLibrary
