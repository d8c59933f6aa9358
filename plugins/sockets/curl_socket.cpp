/*
 * Moves one transfer's bytes between a caller and libcurl on a worker thread. Open starts the
 * worker and waits for the state to leave kOpening; Run sets up the handle and performs the
 * transfer, whose callbacks fill or drain the ring that Recv and Send use from the other side. The
 * state steps from kIdle through kOpening and kTransferring to kEnded, and Close joins the worker
 * before it sets kIdle again. socketLock_ serialises the caller's methods; the worker does not
 * take it.
 */
#include "plugins/sockets/curl_socket.h"

#include <climits>
#include <cstring>
#include <new>

#include "framework/core/result_codes.h"
#include "platform/os/tls_trust.h"
#include "plugins/sockets/curl_global.h"
#include "plugins/sockets/curl_settings.h"
#include "plugins/sockets/curl_trace.h"

namespace QXLibrary {

namespace {

// Sets options in order until one fails.
class OptionSetter {
public:
    explicit OptionSetter(CURL* handle) : handle_(handle) {}
    template <typename T>
    OptionSetter& Set(CURLoption option, T value) {
        if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
        return *this;
    }
    CURLcode Code() const { return code_; }

private:
    CURL* handle_;
    CURLcode code_ = CURLE_OK;
};

}  // namespace

CURLSOCKET::CURLSOCKET(bool secure, bool receiver) : secure_(secure), receiver_(receiver) {
    errorBuffer_[0] = 0;
    CURLGLOBALUSERS::Process().Acquire();
}

CURLSOCKET::~CURLSOCKET() {
    {
        CriticalSectionGuard hold(socketLock_);
        StopTransfer();
    }
    // Comes after the worker is joined, as its handle must be cleaned up before libcurl's global
    // state can go.
    CURLGLOBALUSERS::Process().Release();
}

// Goes by libcurl's code and not by direction: a download whose write callback comes up short
// gives CURLE_WRITE_ERROR and so kSocketSendFailed. Codes not listed, such as a time-out or an
// abort from ProgressCallback, count as a failed open.
std::int32_t CURLSOCKET::CurlCodeToError(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return KelixResult::kOk;
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR:
        case CURLE_UPLOAD_FAILED:
        case CURLE_SEND_ERROR:
            return KelixResult::kSocketSendFailed;
        case CURLE_READ_ERROR:
            return KelixResult::kSocketRecvFailed;
        default:
            return KelixResult::kSocketOpenFailed;
    }
}

std::int32_t CURLSOCKET::CurlCodeCause(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return KelixResult::kSocketHostNotFound;
        case CURLE_COULDNT_CONNECT:
            return KelixResult::kSocketConnectionRefused;
        case CURLE_LOGIN_DENIED:
            return KelixResult::kSocketLoginRefused;
        case CURLE_REMOTE_DISK_FULL:
            return KelixResult::kSocketDiskFull;
        default:
            // Failures without a named cause end here too, so kOk does not mean that the transfer
            // succeeded.
            return KelixResult::kOk;
    }
}

CURLcode CURLSOCKET::SetTransferOptions(CURL*) {
    return CURLE_OK;
}

CURLcode CURLSOCKET::AfterTransfer(CURL*) {
    return CURLE_OK;
}

std::string CURLSOCKET::TransferUrl() {
    std::string url;
    for (const char* part : {GetScheme(), GetRawPath(), GetQuery()})
        if (part != nullptr) url += part;
    return url;
}

std::string CURLSOCKET::LastErrorText() {
    CriticalSectionGuard hold(errorLock_);
    return lastError_;
}

void CURLSOCKET::Latch(std::int32_t result) {
    if (result == KelixResult::kOk) return;
    std::int32_t none = KelixResult::kOk;
    // Swaps only while no failure is stored, so the first one stays: after kSocketOpenFailed a
    // later kSocketSendFailed changes nothing.
    latched_.compare_exchange_strong(none, result);
}

void CURLSOCKET::EndTransfer() {
    // The state goes first, so a side that the ring's End wakes already finds kEnded.
    state_.Set(kEnded);
    buffer_.End();
}

void CURLSOCKET::BeginBody() {
    if (!state_.Equals(kOpening)) return;
    // Set before the state changes, because that change lets Open go on and read this flag.
    bodyStarted_ = true;
    state_.Set(kTransferring);
}

void CURLSOCKET::ResetTransfer() {
    state_.Set(kIdle);
    buffer_.Reset();
    bodyStarted_ = false;
}

std::size_t CURLSOCKET::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* socket = static_cast<CURLSOCKET*>(self);
    const std::size_t total = size * count;
    socket->BeginBody();
    if (!socket->state_.Equals(kTransferring)) return 0;  // libcurl stops with its write error
    std::size_t written = 0;
    // The ring may take less than offered: of 16384 bytes, 10000 may fit first and 6384 on the
    // next pass. A write of 0 leaves the count short, which libcurl reports as CURLE_WRITE_ERROR.
    while (written < total) {
        std::uint64_t n = socket->buffer_.Write(data + written, total - written);
        if (n == 0) break;
        written += static_cast<std::size_t>(n);
    }
    return written;
}

std::size_t CURLSOCKET::ReadCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* socket = static_cast<CURLSOCKET*>(self);
    // libcurl's first request for upload data counts as the start of the body, before the caller
    // has sent a byte. Open returns on it, and only then can Send get the lock.
    socket->BeginBody();
    const std::int32_t state = socket->state_.Value();
    // kEnded is let through because Close ends an upload by ending the ring, and bytes still in it
    // have yet to go out.
    if (state != kTransferring && state != kEnded) return 0;
    // 0 tells libcurl that the upload is complete.
    return static_cast<std::size_t>(socket->buffer_.Read(data, size * count));
}

std::size_t CURLSOCKET::DiscardCallback(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

int CURLSOCKET::ProgressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A download being closed stops now rather than when the peer next sends.
    return static_cast<CURLSOCKET*>(self)->abortRequested_.load() ? 1 : 0;
}

CURLcode CURLSOCKET::SetCommonOptions(CURL* handle, const std::string& url) {
    const CURLTRANSFERSETTINGS settings = CurlTransferSettings();
    OptionSetter set(handle);
    set.Set(CURLOPT_URL, url.c_str());
    if (receiver_) {
        set.Set(CURLOPT_WRITEFUNCTION, &CURLSOCKET::WriteCallback)
            .Set(CURLOPT_WRITEDATA, static_cast<void*>(this))
            .Set(CURLOPT_USERAGENT, "libcurl-curlreader/1.0")
            .Set(CURLOPT_NOPROGRESS, 0L)
            .Set(CURLOPT_XFERINFOFUNCTION, &CURLSOCKET::ProgressCallback)
            .Set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    } else {
        set.Set(CURLOPT_UPLOAD, 1L)
            .Set(CURLOPT_READFUNCTION, &CURLSOCKET::ReadCallback)
            .Set(CURLOPT_READDATA, static_cast<void*>(this))
            .Set(CURLOPT_USERAGENT, "libcurl-curlwriter/1.0")
            // A reply body to an upload is not for the process's stdout.
            .Set(CURLOPT_WRITEFUNCTION, &CURLSOCKET::DiscardCallback);
    }
    set.Set(CURLOPT_NOSIGNAL, 1L)
        .Set(CURLOPT_ERRORBUFFER, errorBuffer_)
        .Set(CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMilliseconds)
        .Set(CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit)
        .Set(CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds)
        .Set(CURLOPT_DEBUGFUNCTION, &CurlTraceCallback)
        .Set(CURLOPT_DEBUGDATA, static_cast<void*>(settings.traceStream));
    // Without a file of its own a transfer trusts the platform's CA file when one is
    // named, else the system's store; every module reads the same setting.
    const std::string caFile =
        settings.caFile.empty() ? platform::ExtraTrustedCaFile() : settings.caFile;
    if (secure_ && !caFile.empty()) set.Set(CURLOPT_CAINFO, caFile.c_str());
    return set.Code();
}

// Reports through latched_, cause_ and lastError_, not by its return value. Each way out calls
// EndTransfer, without which Open would go on waiting in kOpening.
std::int32_t CURLSOCKET::Run(void*) {
    state_.WaitForOne();
    std::string url;
    try {
        url = TransferUrl();
    } catch (const std::bad_alloc&) {
        Latch(KelixResult::kSocketOutOfMemory);
        EndTransfer();
        return 0;
    }
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        Latch(KelixResult::kSocketOutOfMemory);
        EndTransfer();
        return 0;
    }
    // libcurl does not fill this for every failure, so old text must go first; curl_easy_strerror
    // stands in when it stays empty.
    errorBuffer_[0] = 0;
    CURLcode code = SetCommonOptions(handle, url);
    if (code == CURLE_OK) code = SetTransferOptions(handle);
    if (code == CURLE_OK) code = curl_easy_perform(handle);
    if (code == CURLE_OK) code = AfterTransfer(handle);
    if (code != CURLE_OK) {
        const char* text = errorBuffer_[0] != 0 ? errorBuffer_ : curl_easy_strerror(code);
        CriticalSectionGuard hold(errorLock_);
        lastError_ = RedactTraceText(text, std::strlen(text));
    }
    // Before the end is announced, so an Open that waits for it reads the cause.
    cause_ = CurlCodeCause(code);
    EndTransfer();
    // Callers are already released here, so an Open that returned false may go on before the latch
    // below is set. Close joins the worker first and therefore sees it.
    curl_easy_cleanup(handle);
    // Every failure counts, also one reported after the last byte was
    // handed over (a refusal in the server's final reply).
    Latch(CurlCodeToError(code));
    return 0;
}

// Needs kIdle: once a transfer has started, even one that failed, Close must come before the next
// Open. A URL that does not parse or a worker that does not start leaves kIdle in place. The lock
// is held through the wait, so a Close on another thread waits as well.
bool CURLSOCKET::Open(const char* url) {
    CriticalSectionGuard hold(socketLock_);
    cause_ = KelixResult::kOk;
    if (!state_.Equals(kIdle)) return false;
    if (!ParseUrl(url)) return false;
    bodyStarted_ = false;
    abortRequested_ = false;
    if (!Start(nullptr)) return false;
    state_.WaitThenSet(kIdle, kOpening);
    state_.WaitWhile(kOpening);
    // A short download may already have ended by now; it still began.
    return bodyStarted_.load();
}

std::int32_t CURLSOCKET::Recv(void* buffer, std::uint64_t length) {
    CriticalSectionGuard hold(socketLock_);
    if (!receiver_) return -1;
    // kEnded is not turned away, so what is left in the ring can still be read after the worker is
    // done.
    const std::int32_t state = state_.Value();
    if (state == kIdle || state == kClosing) return -1;  // never opened: nothing will come
    if (buffer == nullptr) return length == 0 ? 0 : -1;
    return static_cast<std::int32_t>(buffer_.Read(buffer, ClampCount(length)));
}

std::int32_t CURLSOCKET::Send(const void* data, std::uint64_t length) {
    CriticalSectionGuard hold(socketLock_);
    if (receiver_) return -1;
    const std::int32_t state = state_.Value();
    if (state == kIdle || state == kClosing) return -1;
    if (data == nullptr) return length == 0 ? 0 : -1;
    return static_cast<std::int32_t>(buffer_.Write(data, length));
}

// Also works on an idle or already stopped socket: a state other than kEnded is first moved there,
// so the wait for kEnded below is met. The destructors need this, as more than one level calls it.
void CURLSOCKET::StopTransfer() {
    if (!state_.Equals(kEnded)) {
        // Only a download is aborted; an upload takes the end of the ring as its normal
        // completion.
        if (receiver_) abortRequested_ = true;
        EndTransfer();
    }
    Stop();
    state_.WaitThenSet(kEnded, kClosing);
}

bool CURLSOCKET::Close() {
    CriticalSectionGuard hold(socketLock_);
    StopTransfer();
    state_.Set(kIdle);
    // The ring is emptied only now that the worker, its other user, is joined. Closing a download
    // early can return false, since the abort itself is latched as a failure.
    buffer_.Reset();
    bodyStarted_ = false;
    return latched_.load() == KelixResult::kOk;
}

bool CURLSOCKET::IsOpen() {
    CriticalSectionGuard hold(socketLock_);
    const std::int32_t state = state_.Value();
    return state == kOpening || state == kTransferring || state == kEnded;
}

}  // namespace QXLibrary
