#pragma once

#include <cstdint>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/usecount.h"
#include "framework/core/wstringbuffer.h"
#include "framework/transport/socket_failure_text.h"
#include "framework/transport/url.h"

namespace QXLibrary {

class SEEKABLEFILELOG;

// What the file reader and writer share: the "file" URL with its options, the
// long-path form of the path, opening, seeking and closing the descriptor, the
// query answers and the diagnostic log. Every IKelixSocket operation except
// GetInterface, Query and SetOption holds the socket lock.
class SEEKABLEFILEHANDLER : public virtual IKelixSocket,
                            public ISocketFailureText,
                            public SOCKETSUPPORT,
                            public FILEURL,
                            public QXLOGX,
                            public USECOUNT {
public:
    // Option defaults in growing mode and of the writer's buffering.
    static constexpr std::uint64_t kGrowingTimeoutSeconds = 10;
    static constexpr std::uint64_t kGrowingHeadroom = 32768;
    static constexpr std::uint64_t kWriteBufferBytes = 65536;
    static constexpr std::uint64_t kWriteBufferCount = 4;
    // The most that writebuffercount x writebufferbytes may come to.
    static constexpr std::uint64_t kMostWriteBufferTotal = 1ull << 30;

    SEEKABLEFILEHANDLER(int openFlags, int createFlags, int shareFlags);
    ~SEEKABLEFILEHANDLER() override;
    SEEKABLEFILEHANDLER(const SEEKABLEFILEHANDLER&) = delete;
    SEEKABLEFILEHANDLER& operator=(const SEEKABLEFILEHANDLER&) = delete;

    std::int32_t Open(const char* url) override;
    // The base has nothing to read: logs and fails (the writer keeps this).
    std::int32_t Recv(void* buffer, std::uint64_t count, std::uint64_t* received) override;
    std::int32_t Close() override;
    std::int32_t Seek(std::int64_t position) override;
    std::int32_t Tell(std::int64_t* position) override;
    bool Query(std::uint32_t kind) override;
    // Kind 1 attaches a SEEKABLEFILELOG (the value is its address; 0 detaches).
    bool SetOption(int kind, std::uint64_t value) override;

    // After an open that failed: the file and the system's cause
    // ("/x/out.mxf: Is a directory"), or the URL and what is wrong with it;
    // "" otherwise.
    std::string FailureText() override;

    // The URL options of the "file" scheme (the FILEURL hook).
    char* ParseOptions(char* text) override;
    virtual std::int32_t OpenUrl(const char* url);
    virtual std::int32_t SeekTo(std::int64_t offset);
    virtual std::int32_t CloseFile();

    // The path in long-path form ("" while none is set).
    std::u16string LongPath() const;
    bool IsGrowingMode() const { return growing_; }
    bool IsSynchronousMode() const { return synchronous_; }
    bool CreatesMissingFolders() const { return createMissingDirs_; }
    std::uint64_t TimeoutSeconds() const { return timeout_; }
    std::uint64_t Headroom() const { return headroom_; }
    std::uint64_t WriteBufferBytes() const { return writeBufferBytes_; }
    std::uint64_t WriteBufferCount() const { return writeBufferCount_; }
    std::uint64_t ThrottleDelay() const { return throttleDelay_; }
    std::uint64_t ThrottleBytes() const { return throttleBytes_; }
    std::int64_t FileLength() const { return fileLength_; }
    std::int64_t ReadLimit() const { return readLimit_; }
    std::int64_t TransferredTotal() const { return transferred_; }

protected:
    bool IsReader() const;
    // Creates a folder and, when needed, its missing parents.
    // On failure *error holds the system error of the folder that could not be made.
    static bool CreateFolders(const std::u16string& folder, int* error);
    // The cause the last system error names, else "Socket: open failed";
    // the file and the system's text are kept for FailureText.
    std::int32_t OpenFailure();
    // (Re)opens the path; a reopen neither creates nor truncates.
    bool OpenFile(bool reopen);
    // Reads the file's length and moves the read limit; false when not open
    // or when the length cannot be read.
    bool RefreshLength();
    // Closes the descriptor and restores every option default.
    void CloseAndReset();
    // One diagnostic line, printf-style; nothing without an attached log.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The pacing pause between throttlebytes chunks.
    void Pace(const char* warning);
    // The length of the open file, -1 when it cannot be read.
    virtual std::int64_t QueryLength();
    // The short name in the log prefix ("SFR", "SFW").
    virtual const char* LogName() const { return "SFH"; }

    CriticalSection socketLock_;
    WSTRINGBUFFER path_;
    int descriptor_ = -1;
    bool open_ = false;
    bool createMissingDirs_ = true;
    // "createnew=yes": the open makes a new file and never opens one that is there.
    bool createNew_ = false;
    bool growing_ = false;
    bool synchronous_ = false;
    bool dump_ = false;
    std::uint64_t timeout_ = 0;
    std::uint64_t headroom_ = 0;
    std::int64_t fileLength_ = 0;
    std::int64_t readLimit_ = 0;
    std::int64_t position_ = 0;
    std::int64_t transferred_ = 0;
    std::uint64_t writeBufferBytes_ = kWriteBufferBytes;
    std::uint64_t writeBufferCount_ = kWriteBufferCount;
    std::uint64_t throttleDelay_ = 0;
    std::uint64_t throttleBytes_ = 0;
    std::uint64_t pacedBytes_ = 0;
    bool drain_ = false;
    bool endOfFile_ = false;
    int lastError_ = 0;
    std::string failureText_;

private:
    void ResetDefaults();
    bool ApplyOption(const char* name, const char* value, unsigned* seen);

    const int openFlags_;
    const int createFlags_;
    const int shareFlags_;
    SEEKABLEFILELOG* log_ = nullptr;
};

}  // namespace QXLibrary
