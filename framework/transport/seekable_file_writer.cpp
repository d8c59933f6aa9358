/*
 * Writes a file either directly in the caller's thread or through a pool of buffers and a writer
 * thread; OpenUrl picks the way and sets send_. Buffers go from freeQueue_ to pending_, which Send
 * fills, then to fullQueue_, from which Run writes them and returns them to freeQueue_. Code that
 * moves, replaces or closes the descriptor first parks the thread with Drain, then resumes it with
 * WaitIdle or ends it with StopParkedThread. writerLock_ guards pending_.
 */
#include "framework/transport/seekable_file_writer.h"

#include <cstring>
#include <new>

#include "framework/core/result_codes.h"
#include "framework/transport/seekable_file_io.h"
#include "platform/os/file_io.h"

namespace QXLibrary {

namespace {
// Drain sets kDrainRequested, the thread answers kDrained, and the caller then sets kRunning or
// kStop. Each step waits for the state before it, so none can be skipped.
enum DrainState : std::int32_t { kRunning = 0, kDrainRequested = 1, kDrained = 2, kStop = 3 };
}

SEEKABLEFILEWRITER::SEEKABLEFILEWRITER()
    : SEEKABLEFILEHANDLER(crt::kBinary | crt::kWriteOnly, crt::kCreate | crt::kTruncate,
                          crt::kShareDenyWrite) {
    ResetQueues();
}

SEEKABLEFILEWRITER::~SEEKABLEFILEWRITER() {
    CloseFile();
}

IKelixSocket* SEEKABLEFILEWRITER::Create() {
    auto* writer = new (std::nothrow) SEEKABLEFILEWRITER();
    return writer != nullptr ? writer->GetInterface() : nullptr;
}

void SEEKABLEFILEWRITER::FreeQueue(CONDITION& queue) {
    while (QUEUENODE* node = queue.Pop()) delete static_cast<BUFFERNODE*>(node);
}

// Must not run beside the writer thread, as it frees buffers and clears the error. The constructor
// calls it before there is a thread, CloseFile after the thread has ended.
void SEEKABLEFILEWRITER::ResetQueues() {
    {
        CriticalSectionGuard hold(writerLock_);
        delete pending_;
        pending_ = nullptr;
    }
    FreeQueue(fullQueue_);
    FreeQueue(freeQueue_);
    fullQueue_.SetWaitLimit(kIdleWriteMilliseconds);
    fullQueue_.ResetFlags();
    freeQueue_.ResetFlags();
    drainState_.Set(kRunning);
    writeError_.Clear();
    firstWriteError_ = 0;
    send_ = nullptr;
    started_ = false;
}

std::uint64_t SEEKABLEFILEWRITER::PendingBytes() {
    CriticalSectionGuard hold(writerLock_);
    return pending_ != nullptr ? pending_->bytes.Count() : 0;
}

std::int32_t SEEKABLEFILEWRITER::OpenUrl(const char* url) {
    std::int32_t result = SEEKABLEFILEHANDLER::OpenUrl(url);
    if (result != KelixResult::kOk) return result;
    if (synchronous_) {
        send_ = &SEEKABLEFILEWRITER::DirectSend;
        started_ = true;
        return KelixResult::kOk;
    }
    std::uint64_t made = 0;
    for (std::uint64_t i = 0; i < writeBufferCount_; ++i) {
        auto* node = new (std::nothrow) BUFFERNODE();
        // The whole buffer is reserved now, so a Send never allocates.
        if (node == nullptr || node->bytes.SetCount(writeBufferBytes_) == nullptr) {
            delete node;
            break;
        }
        node->bytes.SetCount(0);
        freeQueue_.Push(node);
        ++made;
    }
    // A smaller pool is enough: if the third buffer of four cannot be made, writing goes on with
    // two. With none, or without a thread, CloseFile frees what was made.
    if (made > 0 && Start(nullptr)) {
        threadRunning_ = true;
        send_ = &SEEKABLEFILEWRITER::BufferedSend;
        started_ = true;
        return KelixResult::kOk;
    }
    CloseFile();
    return KelixResult::kSocketOutOfMemory;
}

std::int64_t SEEKABLEFILEWRITER::WriteBytes(const void* data, std::uint64_t count) {
    return crt::Write(descriptor_, data, count);
}

void SEEKABLEFILEWRITER::NoteWriteError(int error) {
    int none = 0;
    // Only the first error replaces 0; a failure without a code is stored as -1 to differ from
    // none. The code is stored before the flag, so whoever sees the flag finds the code.
    firstWriteError_.compare_exchange_strong(none, error != 0 ? error : -1);
    writeError_.Set(1);
}

void SEEKABLEFILEWRITER::KeepWriteFailureText(int error) {
    const char* path = GetPath();
    if (failureText_.empty() && error > 0 && path != nullptr && *path != 0)
        failureText_ = std::string(path) + ": " + platform::file::ErrorText(error);
}

std::int32_t SEEKABLEFILEWRITER::WriteFailure(std::int32_t operation) {
    const int error = firstWriteError_.load();
    KeepWriteFailureText(error);
    const std::int32_t cause = crt::CauseOf(error);
    return cause != 0 ? cause : operation;
}

void SEEKABLEFILEWRITER::WriteBuffer(BUFFERNODE* node) {
    // After a failed write the file has a hole: later bytes are not written.
    if (HasWriteError()) return;
    const char* data = node->bytes.Data();
    std::uint64_t left = node->bytes.Count();
    while (left > 0) {
        std::int64_t n = WriteBytes(data, left);
        if (n <= 0) {
            NoteWriteError(n < 0 ? crt::LastError() : 0);
            return;
        }
        data += n;
        left -= static_cast<std::uint64_t>(n);
    }
}

std::int32_t SEEKABLEFILEWRITER::Run(void*) {
    for (;;) {
        auto* node = static_cast<BUFFERNODE*>(fullQueue_.PopWait());
        if (node == nullptr) {
            // StopWaiting may wake the thread before Drain has set its request, so the thread
            // waits for that request instead of assuming it.
            if (!fullQueue_.IsRunning()) {
                // Drain request: park until resumed or stopped.
                drainState_.WaitThenSet(kDrainRequested, kDrained);
                drainState_.WaitWhile(kDrained);
                if (drainState_.Equals(kStop)) return 0;
                continue;
            }
            if (!fullQueue_.IsTimedOut()) continue;
            // Idle: write what is there, a partly filled buffer too.
            CriticalSectionGuard hold(writerLock_);
            // A Send may have queued a full buffer between the timeout and the lock. It holds
            // older bytes than pending_, so it must be written first; pending_ is then left for a
            // later pass.
            node = static_cast<BUFFERNODE*>(fullQueue_.Pop());
            if (node == nullptr) {
                node = pending_;
                pending_ = nullptr;
            }
            fullQueue_.ResetTimeout();
            if (node == nullptr) continue;
        }
        WriteBuffer(node);
        // The buffer goes back even when an earlier error kept it from being written; otherwise a
        // Send waiting for a free buffer might never wake.
        node->bytes.SetCount(0);
        freeQueue_.Push(node);
    }
}

// Needs a running thread, or the last wait never ends. pending_ is queued before the queue is
// stopped, because a stopped queue sends the thread to park.
void SEEKABLEFILEWRITER::Drain() {
    {
        CriticalSectionGuard hold(writerLock_);
        if (pending_ != nullptr) {
            fullQueue_.Push(pending_);
            pending_ = nullptr;
        }
    }
    fullQueue_.StopWaiting();
    drainState_.WaitThenSet(kRunning, kDrainRequested);
    drainState_.WaitFor(kDrained);
}

void SEEKABLEFILEWRITER::WaitIdle() {
    // The queue must be running again before the thread is released, or the thread would see the
    // old stop and wait for a drain request that nobody made.
    fullQueue_.ResetFlags();
    drainState_.WaitThenSet(kDrained, kRunning);
}

void SEEKABLEFILEWRITER::StopParkedThread() {
    // Run returns only on kStop, so this comes before Stop, which joins the thread.
    drainState_.WaitThenSet(kDrained, kStop);
    Stop();
    threadRunning_ = false;
}

std::int32_t SEEKABLEFILEWRITER::BufferedSend(const char* data, std::uint64_t count,
                                              std::uint64_t* sent) {
    *sent = 0;
    // Bytes after a failed write would never reach the file: the caller
    // learns of it at its next Send rather than only at the close.
    if (HasWriteError()) return WriteFailure(KelixResult::kSocketSendFailed);
    while (*sent < count) {
        CriticalSectionGuard hold(writerLock_);
        if (pending_ == nullptr) {
            // Waiting with the lock held could deadlock: the thread's idle branch needs it before
            // it can return a buffer.
            hold.Leave();
            auto* node = static_cast<BUFFERNODE*>(freeQueue_.PopWait());
            if (node == nullptr) return KelixResult::kSocketSendFailed;
            hold.Enter(writerLock_.Get());
            // No second check is needed, since only Send sets pending_ and socketLock_ admits one
            // Send at a time; the thread only clears it.
            pending_ = node;
        }
        const std::uint64_t filled = pending_->bytes.Count();
        std::uint64_t take = count - *sent;
        // With buffers of 100 bytes, 70 already filled and 250 to send, the passes take 30, 100,
        // 100 and 20; three buffers are queued and 20 bytes stay pending.
        if (take > writeBufferBytes_ - filled) take = writeBufferBytes_ - filled;
        char* target = pending_->bytes.Extend(static_cast<std::size_t>(take));
        if (target == nullptr) return KelixResult::kSocketSendFailed;
        std::memcpy(target, data + *sent, static_cast<std::size_t>(take));
        if (pending_->bytes.Count() == writeBufferBytes_) {
            fullQueue_.Push(pending_);
            pending_ = nullptr;
        }
        // The thread's idle count starts again with every Send.
        fullQueue_.ResetTimeout();
        *sent += take;
    }
    return KelixResult::kOk;
}

std::int32_t SEEKABLEFILEWRITER::DirectSend(const char* data, std::uint64_t count,
                                            std::uint64_t* sent) {
    *sent = 0;
    while (*sent < count) {
        std::int64_t n = WriteBytes(data + *sent, count - *sent);
        if (n <= 0) {
            lastError_ = n < 0 ? crt::LastError() : 0;
            KeepWriteFailureText(lastError_);
            const std::int32_t cause = crt::CauseOf(lastError_);
            return cause != 0 ? cause : KelixResult::kSocketSendFailed;
        }
        *sent += static_cast<std::uint64_t>(n);
    }
    return KelixResult::kOk;
}

std::int32_t SEEKABLEFILEWRITER::Send(const void* data, std::uint64_t count, std::uint64_t* sent) {
    CriticalSectionGuard hold(socketLock_);
    if (sent != nullptr) *sent = 0;
    if (!open_ || send_ == nullptr || (data == nullptr && count != 0))
        return KelixResult::kSocketSendFailed;
    Pace(nullptr);
    std::uint64_t moved = 0;
    std::int32_t result = (this->*send_)(static_cast<const char*>(data), count, &moved);
    // What was accepted counts, also before a failure, so Tell stays true.
    position_ += static_cast<std::int64_t>(moved);
    // Overwriting does not lengthen the file: at length 1000, after a seek to 200, sending 300
    // leaves the length at 1000, while sending 900 makes it 1100.
    if (position_ > fileLength_) fileLength_ = readLimit_ = position_;
    transferred_ += static_cast<std::int64_t>(moved);
    if (throttleDelay_ != 0) pacedBytes_ += moved;
    if (sent != nullptr) *sent = moved;
    return result;
}

std::int32_t SEEKABLEFILEWRITER::SeekTo(std::int64_t offset) {
    const bool drained = threadRunning_;
    // Buffered bytes belong at the old offset and must be written before the descriptor moves.
    if (drained) Drain();
    std::int32_t result = KelixResult::kOk;
    if (!open_ || growing_) {
        result = KelixResult::kSocketSeekFailed;
    } else if (offset < 0 || offset > readLimit_ || crt::SeekTo(descriptor_, offset) != offset) {
        endOfFile_ = true;
        result = KelixResult::kSocketSeekFailed;
    } else {
        position_ = offset;
        endOfFile_ = false;
    }
    if (HasWriteError()) result = WriteFailure(KelixResult::kSocketSeekFailed);
    if (drained) WaitIdle();
    return result;
}

std::int32_t SEEKABLEFILEWRITER::Reopen() {
    CriticalSectionGuard hold(socketLock_);
    if (!open_) return KelixResult::kSocketReopenFailed;
    bool drained = threadRunning_;
    if (drained) Drain();
    const bool reopened = OpenFile(true) && position_ >= 0 && position_ <= readLimit_ &&
                          crt::SeekTo(descriptor_, position_) == position_;
    std::int32_t result = KelixResult::kOk;
    if (!reopened) {
        // No thread may go on with a closed descriptor, nor a descriptor at
        // the wrong offset.
        if (drained) StopParkedThread();
        // WaitIdle would wait forever for a thread that has ended.
        drained = false;
        if (descriptor_ >= 0) crt::Close(descriptor_);
        descriptor_ = -1;
        open_ = false;
        result = KelixResult::kSocketReopenFailed;
    }
    if (HasWriteError()) result = WriteFailure(KelixResult::kSocketReopenFailed);
    if (drained) WaitIdle();
    return result;
}

std::int32_t SEEKABLEFILEWRITER::Flush() {
    CriticalSectionGuard hold(socketLock_);
    if (!open_) return KelixResult::kSocketFlushFailed;
    if (threadRunning_) {
        Drain();
        WaitIdle();
    }
    return HasWriteError() ? WriteFailure(KelixResult::kSocketFlushFailed) : KelixResult::kOk;
}

std::int32_t SEEKABLEFILEWRITER::CloseFile() {
    if (threadRunning_) {
        Drain();
        StopParkedThread();
    }
    // The error has to be read before ResetQueues clears it. A second close finds no thread and no
    // error, so the destructor may follow an explicit CloseFile.
    const std::int32_t result =
        HasWriteError() ? WriteFailure(KelixResult::kSocketSendFailed) : KelixResult::kOk;
    CloseAndReset();
    ResetQueues();
    return result;
}

}  // namespace QXLibrary
