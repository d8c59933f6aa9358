#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/basesocket.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/stringbuffer.h"
#include "framework/core/threadbase.h"
#include "framework/transport/tcp_socket.h"
#include "framework/transport/url.h"

namespace QXLibrary {

// The framework's own FTP client for "ftp://" URLs, one file transfer per
// Open:
//   ftp://[user[:password]@]host[:port]/[dir/]...file[;type=a|e|i][?option=value&...]
// Options: createmissingdirs (writing only), ftpmode=active|passive,
// commandtimeout, datatimeout, peektimeout (seconds) and trustpasvaddress.
// Open logs in, walks to the file's folder (a writing socket creates missing
// folders), sets the type, sets up the data connection (passive, or active
// with a listener of its own) and issues RETR or STOR; Recv and Send move the
// file's bytes; Close ends the data stream, checks the server's final reply to
// the transfer and says QUIT.
//
// Arguments sent on the control connection never hold CR, LF or NUL; an URL
// whose decoded parts do is refused. A reply is read within the command
// time-out as a whole, with at most kLongestReplyLine bytes a line and
// kMostReplyLines lines. In passive mode the data connection goes to the URL's
// host; the address the server announces is tried after it only when it is
// the control connection's peer, or when "trustpasvaddress=yes" allows any
// (a server behind address translation), so a server cannot aim a transfer at
// another host.
class FTPSOCKET : public QXLOGX,
                  public BASESOCKET,
                  public FTPURL,
                  public THREADBASE,
                  public SOCKETSUPPORT,
                  public WRAPPEDSOCKET {
public:
    static constexpr std::int32_t kDefaultCommandTimeoutMs = 10000;
    static constexpr std::int32_t kDefaultPeekTimeoutMs = 10000;
    static constexpr std::int32_t kDefaultDataTimeoutMs = 86400000;
    static constexpr std::int32_t kDefaultPort = 21;
    static constexpr std::size_t kBufferBytes = 256;
    static constexpr std::size_t kLongestReplyLine = 8192;
    static constexpr int kMostReplyLines = 64;

    explicit FTPSOCKET(bool receiver);
    ~FTPSOCKET() override;

    bool Open(const char* url) override;
    // Reading socket only: read-ahead bytes first, then the data connection;
    // 0 at the end of the file.
    std::int32_t Recv(void* buffer, std::uint64_t count) override;
    // Writing socket only.
    std::int32_t Send(const void* data, std::uint64_t count) override;
    // False when the server did not confirm the transfer (a failure on its
    // side or a cut stream); the socket is closed either way.
    bool Close() override;
    bool IsOpen() override;

    char* ParseOptions(char* text) override;
    std::int32_t Run(void* argument) override;

    bool IsReceiver() override { return receiver_; }
    bool IsSender() override { return !receiver_; }
    bool IsFtp() override { return true; }
    // The cause of the last failed Open or Close where a refusal or the
    // network named one: login refused (530, 430, 532), permission denied
    // (550 or 553 to STOR or MKD), disk full (452 or 552), connection
    // refused, host not found.
    std::int32_t FailureCause() override { return cause_.load(); }

    // The control channel.
    bool SendCommand(const char* command, const char* argument);
    bool ReadReply(STRINGBUFFER* text, std::uint32_t* code);
    // One line within the deadline ReadReply set; false for a line longer
    // than kLongestReplyLine bytes.
    bool ReadControlLine(STRINGBUFFER* line);
    // True when the final code lies from 100 to 399.
    bool Request(const char* command, const char* argument, STRINGBUFFER* text,
                 std::uint32_t* code);

    // Option values as the last parse left them, for callers and tests.
    bool CreatesMissingDirectories() const { return createMissingDirs_; }
    bool IsActiveMode() const { return activeMode_; }
    std::int32_t CommandTimeoutMs() const { return commandTimeoutMs_; }
    std::int32_t PeekTimeoutMs() const { return peekTimeoutMs_; }
    std::int32_t DataTimeoutMs() const { return dataTimeoutMs_; }
    bool TrustsPassiveAddress() const { return trustPassiveAddress_; }

protected:
    // The first steps of Open: parse the URL, connect the control connection
    // and read the greeting.
    bool OpenControl(const char* url);
    // Ends both connections without a word to the server.
    void Disconnect();

private:
    using DataProcedure = bool (FTPSOCKET::*)();

    bool PreparePassive();
    bool CompletePassive();
    bool PrepareActive();
    bool CompleteActive();
    bool ConnectPassive(const char* text);

    bool ApplyOption(const char* name, const char* value);
    void ResetOptions();
    // Walks to the folder of path and leaves the file part in *file.
    bool WalkTo(const char* path, STRINGBUFFER* file, const char** typeOut);
    // The server's word on the transfer, then QUIT; false when the transfer
    // was not confirmed.
    bool Finish();
    bool ReadAhead();
    // Keeps the first cause named since the Open began.
    void NoteCause(std::int32_t cause);
    bool NextControlByte(unsigned char* byte);
    void CloseData();
    void DeleteData();

    bool receiver_;
    bool createMissingDirs_ = true;
    bool activeMode_ = false;
    bool trustPassiveAddress_ = false;
    std::int32_t commandTimeoutMs_ = kDefaultCommandTimeoutMs;
    std::int32_t peekTimeoutMs_ = kDefaultPeekTimeoutMs;
    std::int32_t dataTimeoutMs_ = kDefaultDataTimeoutMs;
    std::int32_t port_ = kDefaultPort;
    CriticalSection controlLock_;
    CriticalSection dataLock_;
    TCPSOCKET listener_;
    TCPSOCKET control_;
    std::atomic<TCPSOCKET*> data_{nullptr};
    DataProcedure prepareData_ = nullptr;
    DataProcedure completeData_ = nullptr;
    unsigned char peek_[kBufferBytes] = {};
    std::uint64_t peekPosition_ = 0;
    std::uint64_t peekLength_ = 0;
    bool replyPending_ = false;
    unsigned char controlBuffer_[kBufferBytes] = {};
    std::uint64_t controlPosition_ = 0;
    std::uint64_t controlFill_ = 0;
    // When the reply being read must be complete.
    std::chrono::steady_clock::time_point replyDeadline_;
    // The data stream ended in order and, where the server has spoken on it
    // already, the transfer was confirmed.
    bool dataEnded_ = false;
    bool transferConfirmed_ = false;
    // The only address an active-mode data connection may come from.
    std::uint32_t expectedPeer_ = 0;
    std::atomic<std::int32_t> cause_{0};

    STRINGBUFFER user_;
    STRINGBUFFER password_;
    STRINGBUFFER host_;
    STRINGBUFFER portText_;
    const STRINGBUFFER* hasUser_ = nullptr;
    const STRINGBUFFER* hasPassword_ = nullptr;
    const STRINGBUFFER* hasHost_ = nullptr;
    const STRINGBUFFER* hasPort_ = nullptr;
};

class FTPSOCKET_RECV : public FTPSOCKET {
public:
    FTPSOCKET_RECV() : FTPSOCKET(true) {}
};

class FTPSOCKET_SEND : public FTPSOCKET {
public:
    FTPSOCKET_SEND() : FTPSOCKET(false) {}
};

}  // namespace QXLibrary
