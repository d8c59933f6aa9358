#pragma once

#include <atomic>
#include <cstdint>

#include "framework/core/array.h"
#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/threadbase.h"
#include "framework/transport/seekable_file_handler.h"

namespace QXLibrary {

// The "file" output (object id 55). By default Send copies into a small pool
// of buffers and a writer thread writes full buffers to the file, so a slow
// disk blocks the caller only when every buffer is in flight; a partly filled
// buffer is written after 250 ms without a Send. In file mode "synchronous"
// Send writes directly and there is no thread.
//
// The first write error of the thread is kept: later buffers are discarded
// (never written after a hole), and Send, Flush, Seek, Reopen and Close
// report it.
// A failed Reopen stops the thread and leaves the writer closed.
class SEEKABLEFILEWRITER : public SEEKABLEFILEHANDLER, public THREADBASE {
public:
    static constexpr std::uint64_t kIdleWriteMilliseconds = 250;

    SEEKABLEFILEWRITER();
    ~SEEKABLEFILEWRITER() override;

    // A new writer as its interface, with a count of 0; null when none can be made.
    static IKelixSocket* Create();

    IKelixSocket* GetInterface() override { return this; }
    std::int32_t Send(const void* data, std::uint64_t count, std::uint64_t* sent) override;
    std::int32_t Reopen() override;
    std::int32_t Flush() override;

    std::int32_t OpenUrl(const char* url) override;
    std::int32_t SeekTo(std::int64_t offset) override;
    std::int32_t CloseFile() override;

    // The writer thread.
    std::int32_t Run(void* argument) override;

    // The system error of the first failed write since open (0 when none).
    int LastWriteError() const { return firstWriteError_.load(); }
    // Bytes waiting in the partly filled buffer (for tests and diagnostics).
    std::uint64_t PendingBytes();

protected:
    const char* LogName() const override { return "SFW"; }
    // One write of the descriptor: bytes written, or 0 or less on failure.
    virtual std::int64_t WriteBytes(const void* data, std::uint64_t count);

private:
    struct BUFFERNODE : QUEUENODE {
        BYTEARRAY bytes;
    };
    using SendRoutine = std::int32_t (SEEKABLEFILEWRITER::*)(const char*, std::uint64_t,
                                                             std::uint64_t*);

    std::int32_t BufferedSend(const char* data, std::uint64_t count, std::uint64_t* sent);
    std::int32_t DirectSend(const char* data, std::uint64_t count, std::uint64_t* sent);
    // Writes one buffer unless an earlier write failed.
    void WriteBuffer(BUFFERNODE* node);
    void NoteWriteError(int error);
    bool HasWriteError() { return writeError_.Value() != 0; }
    // The cause the thread's write error names, else the operation's own code.
    // Keeps the file and the system's cause of the failed write as the
    // failure text ("/x/out.mxf: No space left on device"), once.
    std::int32_t WriteFailure(std::int32_t operation);
    void KeepWriteFailureText(int error);
    // Drain step: every byte sent is in the file and the thread is parked.
    void Drain();
    // Resume step: the parked thread runs again.
    void WaitIdle();
    // From parked to ended: the thread body returns and is joined.
    void StopParkedThread();
    void ResetQueues();
    static void FreeQueue(CONDITION& queue);

    CriticalSection writerLock_;
    BUFFERNODE* pending_ = nullptr;
    CONDITION fullQueue_{CONDITION::Form::Queue};
    CONDITION freeQueue_{CONDITION::Form::Queue};
    // 0 running, 1 drain requested, 2 drained (thread parked), 3 stop.
    CONDITION drainState_{CONDITION::Form::State};
    CONDITION writeError_{CONDITION::Form::Flag};
    std::atomic<int> firstWriteError_{0};
    SendRoutine send_ = nullptr;
    bool started_ = false;
    bool threadRunning_ = false;
};

}  // namespace QXLibrary
