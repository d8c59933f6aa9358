#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "contract/kelix_socket.h"
#include "framework/core/basesocket.h"
#include "framework/core/condition.h"
#include "framework/core/critical_section.h"
#include "framework/core/logx.h"
#include "framework/core/threadbase.h"
#include "plugins/sockets/curl_buffer.h"

namespace QXLibrary {

// The base of every socket whose bytes travel through libcurl. One transfer
// runs on a worker thread; a 1 MiB ring sits between the caller's Recv/Send
// and libcurl's write/read callbacks, and a transfer state tells both sides
// how far the transfer has come. A socket is a receiver (download) or a
// sender (upload), never both.
//
// Every failing libcurl result of a transfer is latched and makes Close
// return false; only construction clears the latch. Transfers are bounded by
// the connect and low-speed time-outs of CURLTRANSFERSETTINGS.
class CURLSOCKET : public BASESOCKET,
                   public THREADBASE,
                   public WRAPPEDSOCKET,
                   public SOCKETSUPPORT,
                   public QXLOGX {
public:
    static constexpr std::uint64_t kRingSize = 1048576;
    enum TransferState : std::int32_t {
        kIdle = 0,
        kOpening = 1,
        kTransferring = 2,
        kEnded = 3,
        kClosing = 4
    };

    CURLSOCKET(bool secure, bool receiver);
    ~CURLSOCKET() override;
    CURLSOCKET(const CURLSOCKET&) = delete;
    CURLSOCKET& operator=(const CURLSOCKET&) = delete;

    // Parses the URL, starts the worker and waits until body bytes flow
    // (true) or the transfer ended without any (false).
    bool Open(const char* url) override;
    // Receivers: 1..length bytes, 0 at the end; -1 on a sender or a socket
    // that is not open.
    std::int32_t Recv(void* buffer, std::uint64_t length) override;
    // Senders: accepts up to 1 MiB per call; -1 on a receiver or a socket
    // that is not open.
    std::int32_t Send(const void* data, std::uint64_t length) override;
    // Ends the transfer if it still runs, joins the worker, resets; true when
    // no failure is latched.
    bool Close() override;
    bool IsOpen() override;

    // The URL, as the subclass's URL object takes it apart.
    virtual bool ParseUrl(const char* url) = 0;
    virtual const char* GetScheme() = 0;
    virtual const char* GetRawPath() = 0;
    virtual const char* GetPath() = 0;
    // With its leading "?", or null when the query is not sent.
    virtual const char* GetQuery() = 0;
    virtual int GetOptionCount() = 0;
    virtual bool GetOption(int index, const char** name, const char** value) = 0;
    // Hooks around the transfer; the first non-zero code stops it.
    virtual CURLcode SetTransferOptions(CURL* handle);
    virtual CURLcode AfterTransfer(CURL* handle);
    // Forces the idle state and empties the ring, leaving the worker alone.
    void ResetTransfer();

    // The worker: the whole transfer.
    std::int32_t Run(void* argument) override;

    bool IsReceiver() override { return receiver_; }
    bool IsSender() override { return !receiver_; }
    bool IsSecure() override { return secure_; }

    static std::int32_t CurlCodeToError(CURLcode code);
    // The socket cause a failing libcurl result names (host not found,
    // connection refused, login refused, disk full), or 0. libcurl's "remote
    // access denied" is left out: it also stands for a folder that is missing.
    static std::int32_t CurlCodeCause(CURLcode code);
    // The cause of the last transfer's failure, kept apart from the latched
    // result, so what Close answers does not change.
    std::int32_t FailureCause() override { return cause_.load(); }
    // The URL handed to libcurl for the current URL.
    std::string TransferUrl();
    std::int32_t LatchedResult() const { return latched_.load(); }
    TransferState State() { return static_cast<TransferState>(state_.Value()); }
    // libcurl's text for the last failed transfer, with secrets masked.
    std::string LastErrorText();

protected:
    // Sets the ended state and releases every wait on the ring.
    void EndTransfer();
    // Ends a running transfer and joins the worker; the most-derived class
    // calls it first in its destructor, before its own parts go.
    void StopTransfer();

    const bool secure_;
    const bool receiver_;

private:
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t ReadCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t DiscardCallback(char* data, std::size_t size, std::size_t count, void*);
    static int ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // The first body byte moved: opening becomes transferring.
    void BeginBody();
    CURLcode SetCommonOptions(CURL* handle, const std::string& url);
    void Latch(std::int32_t result);

    CriticalSection socketLock_;
    std::atomic<std::int32_t> latched_{0};
    std::atomic<std::int32_t> cause_{0};
    CONDITION state_{CONDITION::Form::State, kIdle};
    // Set once the transfer has passed the transferring state.
    std::atomic<bool> bodyStarted_{false};
    // Close asks a running download to stop at once.
    std::atomic<bool> abortRequested_{false};
    CriticalSection errorLock_;
    std::string lastError_;
    char errorBuffer_[CURL_ERROR_SIZE];
    CURLBUFFER<kRingSize> buffer_;
};

}  // namespace QXLibrary
