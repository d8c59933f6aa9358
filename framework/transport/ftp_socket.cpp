/*
 * Moves one file per Open over FTP: the URL is split into login, host and options, the control
 * connection logs in and walks to the folder, and a second connection carries the bytes. Open,
 * Close and IsOpen hold controlLock_ for their whole run, while Recv and Send take only dataLock_.
 * replyPending_ links the phases: it stays set after the transfer command's 1xx reply until the
 * final one is read, in Open for an empty file, otherwise in Finish.
 */
#include "framework/transport/ftp_socket.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/ftp_text.h"
#include "framework/transport/qnsocket.h"

namespace QXLibrary {

namespace {

constexpr std::int32_t kLongestTimeoutSeconds = 2147483;  // x 1000 still fits 32 bits

// Decimal seconds above 0 that fit the millisecond fields.
bool ParseSeconds(const char* text, std::int32_t* milliseconds) {
    if (text == nullptr || *text == 0) return false;
    std::int64_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Checked at each digit, so a long run of digits cannot overflow value. "2147483" gives
        // 2147483000 ms, below the 32-bit limit of 2147483647; "2147484" is refused and
        // *milliseconds keeps its old value.
        if (value > kLongestTimeoutSeconds) return false;
    }
    if (value <= 0) return false;
    *milliseconds = static_cast<std::int32_t>(value * 1000);
    return true;
}

}  // namespace

FTPSOCKET::FTPSOCKET(bool receiver) : receiver_(receiver) {}

FTPSOCKET::~FTPSOCKET() {
    Disconnect();
}

void FTPSOCKET::ResetOptions() {
    createMissingDirs_ = true;
    activeMode_ = false;
    trustPassiveAddress_ = false;
    commandTimeoutMs_ = kDefaultCommandTimeoutMs;
    dataTimeoutMs_ = kDefaultDataTimeoutMs;
    peekTimeoutMs_ = kDefaultPeekTimeoutMs;
    port_ = kDefaultPort;
}

bool FTPSOCKET::ApplyOption(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return false;
    if (std::strcmp(name, "createmissingdirs") == 0)
        return !receiver_ && ParseBool(value, &createMissingDirs_);
    if (std::strcmp(name, "ftpmode") == 0) {
        if (std::strcmp(value, "active") == 0) {
            activeMode_ = true;
            return true;
        }
        if (std::strcmp(value, "passive") == 0) {
            activeMode_ = false;
            return true;
        }
        return false;
    }
    if (std::strcmp(name, "trustpasvaddress") == 0) return ParseBool(value, &trustPassiveAddress_);
    if (std::strcmp(name, "commandtimeout") == 0) return ParseSeconds(value, &commandTimeoutMs_);
    if (std::strcmp(name, "datatimeout") == 0) return ParseSeconds(value, &dataTimeoutMs_);
    if (std::strcmp(name, "peektimeout") == 0) return ParseSeconds(value, &peekTimeoutMs_);
    return false;
}

// Cuts text in place and returns a pointer into it. "bob:pw@host:2121/dir/f" gives user "bob",
// password "pw", host "host", port text "2121" and the path "dir/f". Parts are decoded only after
// the split, so an escaped %40 or %3A stays inside a name or password.
char* FTPSOCKET::ParseOptions(char* text) {
    hasUser_ = hasPassword_ = hasHost_ = hasPort_ = nullptr;
    user_.Clear();
    password_.Clear();
    host_.Clear();
    portText_.Clear();
    // Each URL starts from the defaults, so a failed Open leaves nothing behind.
    ResetOptions();
    if (text == nullptr) return nullptr;
    // The path is cut off first: an '@' or ':' in a file name must not be taken for a login or a
    // port.
    char* slash = std::strchr(text, '/');
    if (slash == nullptr) return nullptr;
    *slash = 0;
    char* path = slash + 1;

    char* hostPart = text;
    char* at = std::strchr(text, '@');
    if (at != nullptr) {
        *at = 0;
        hostPart = at + 1;
        char* colon = std::strchr(text, ':');
        if (colon != nullptr) {
            *colon = 0;
            if (!ftp_text::DecodeArgument(&password_, colon + 1)) return nullptr;
            hasPassword_ = &password_;
        }
        if (!ftp_text::DecodeArgument(&user_, text)) return nullptr;
        hasUser_ = &user_;
    }
    char* colon = std::strchr(hostPart, ':');
    if (colon != nullptr) {
        *colon = 0;
        if (!ftp_text::DecodeArgument(&portText_, colon + 1)) return nullptr;
        hasPort_ = &portText_;
    }
    if (!ftp_text::DecodeArgument(&host_, hostPart)) return nullptr;
    // An empty host leaves hasHost_ null, which OpenControl refuses; an empty user or password
    // still counts as given.
    if (host_.CStr()[0] != 0) hasHost_ = &host_;

    for (std::int32_t i = 0; i < GetOptionCount(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        GetOption(i, &name, &value);
        if (!ApplyOption(name, value)) return nullptr;
    }
    return path;
}

bool FTPSOCKET::OpenControl(const char* url) {
    CriticalSectionGuard hold(controlLock_);
    cause_ = 0;
    if (url == nullptr || !Parse(url)) return false;
    prepareData_ = activeMode_ ? &FTPSOCKET::PrepareActive : &FTPSOCKET::PreparePassive;
    completeData_ = activeMode_ ? &FTPSOCKET::CompleteActive : &FTPSOCKET::CompletePassive;
    if (hasHost_ == nullptr || control_.IsOpen()) return false;

    char address[160];
    if (hasPort_ != nullptr)
        std::snprintf(address, sizeof(address), "%s/%s", host_.CStr(), portText_.CStr());
    else
        std::snprintf(address, sizeof(address), "%s/%d", host_.CStr(), port_);
    if (!control_.Open(address)) {
        NoteCause(ConnectFailureCause(host_.CStr(), control_));
        return false;
    }

    control_.SetTimeout(commandTimeoutMs_);
    // Bytes left from an earlier connection would otherwise be read as this one's greeting or
    // file.
    controlPosition_ = controlFill_ = 0;
    peekPosition_ = peekLength_ = 0;
    dataEnded_ = transferConfirmed_ = false;
    // The greeting comes without a command.
    replyPending_ = true;
    STRINGBUFFER text;
    std::uint32_t code = 0;
    if (!ReadReply(&text, &code)) {
        Disconnect();
        return false;
    }
    return true;
}

bool FTPSOCKET::Open(const char* url) {
    CriticalSectionGuard hold(controlLock_);
    if (!OpenControl(url)) return false;
    STRINGBUFFER text;
    std::uint32_t code = 0;
    bool ok = true;
    if (hasUser_ != nullptr) {
        ok = Request("USER", user_.CStr(), &text, &code);
        if (ok && hasPassword_ != nullptr) ok = Request("PASS", password_.CStr(), &text, &code);
    }
    STRINGBUFFER file;
    const char* type = "I";
    ok = ok && WalkTo(GetRawPath(), &file, &type);
    ok = ok && Request("TYPE", type, &text, &code);
    // The server must know the data endpoint before RETR or STOR, and in active mode it connects
    // only in answer to that command, so completeData_ collects the accepted connection
    // afterwards.
    ok = ok && (this->*prepareData_)();
    // A 150 reply passes here and leaves replyPending_ set, with the final 226 still to come. For
    // RETR, Request may also read the first data ahead.
    ok = ok && Request(receiver_ ? "RETR" : "STOR", file.CStr(), &text, &code);
    ok = ok && (this->*completeData_)();
    if (!ok) {
        Disconnect();
        return false;
    }
    TCPSOCKET* data = data_.load();
    // Until now the peek time-out applied, 10 s by default; the transfer itself gets the data
    // time-out, 24 hours by default.
    if (data != nullptr) data->SetTimeout(dataTimeoutMs_);
    // A refusal on the way that did not stop the transfer is no cause of a
    // later failure.
    cause_ = 0;
    return true;
}

void FTPSOCKET::NoteCause(std::int32_t cause) {
    std::int32_t none = 0;
    // The exchange succeeds only while cause_ is 0, so the first cause wins: after an MKD refused
    // with 550 it stays permission denied, whatever the next CWD brings.
    if (cause != 0) cause_.compare_exchange_strong(none, cause);
}

// Sends one CWD per folder, each relative to the last. "a/b/f.txt;type=a" gives CWD a, CWD b, file
// "f.txt" and type "A"; without a suffix *typeOut keeps the caller's value. Splitting before
// decoding keeps an escaped slash inside its name.
bool FTPSOCKET::WalkTo(const char* path, STRINGBUFFER* file, const char** typeOut) {
    if (path == nullptr) return false;
    STRINGBUFFER text;
    std::uint32_t code = 0;
    const char* part = path;
    for (const char* slash = std::strchr(part, '/'); slash != nullptr;
         part = slash + 1, slash = std::strchr(part, '/')) {
        const std::string raw(part, static_cast<std::size_t>(slash - part));
        STRINGBUFFER folder;
        if (!ftp_text::DecodeArgument(&folder, raw.c_str())) return false;
        if (!Request("CWD", folder.CStr(), &text, &code)) {
            // Only a writing socket makes the folders it needs.
            if (!receiver_ && createMissingDirs_) Request("MKD", folder.CStr(), &text, &code);
            // This second CWD decides, not MKD's answer: MKD also fails when someone else has made
            // the folder meanwhile.
            if (!Request("CWD", folder.CStr(), &text, &code)) return false;
        }
    }
    const char* semicolon = std::strchr(part, ';');
    const std::string rawName(part, semicolon != nullptr
                                        ? static_cast<std::size_t>(semicolon - part)
                                        : std::strlen(part));
    if (semicolon != nullptr) {
        STRINGBUFFER suffix;
        if (!suffix.AssignPercentDecoded(semicolon + 1)) return false;
        const char* s = suffix.CStr();
        if (std::strcmp(s, "type=a") == 0)
            *typeOut = "A";
        else if (std::strcmp(s, "type=e") == 0)
            *typeOut = "E";
        else if (std::strcmp(s, "type=i") == 0)
            *typeOut = "I";
        else
            return false;
    }
    // A transfer needs a file to name.
    return ftp_text::DecodeArgument(file, rawName.c_str()) && file->CStr()[0] != 0;
}

std::int32_t FTPSOCKET::Recv(void* buffer, std::uint64_t count) {
    CriticalSectionGuard hold(dataLock_);
    TCPSOCKET* data = data_.load();
    if (!receiver_ || data == nullptr) return -1;
    // Read-ahead bytes are handed out alone: with 100 left and room for 4096 the call returns 100,
    // which is not the end of the file.
    if (peekPosition_ < peekLength_) {
        if (buffer == nullptr) return count == 0 ? 0 : -1;
        std::uint64_t n = std::min<std::uint64_t>(count, peekLength_ - peekPosition_);
        std::memcpy(buffer, peek_ + peekPosition_, static_cast<std::size_t>(n));
        peekPosition_ += n;
        return static_cast<std::int32_t>(n);
    }
    // An empty file ended inside Open, its transfer confirmed: the end of the
    // data, not a failure.
    if (dataEnded_ && transferConfirmed_) return 0;
    std::int32_t n = data->Recv(buffer, count);
    if (n == 0) dataEnded_ = true;
    return n;
}

std::int32_t FTPSOCKET::Send(const void* bytes, std::uint64_t count) {
    CriticalSectionGuard hold(dataLock_);
    TCPSOCKET* data = data_.load();
    if (receiver_ || data == nullptr) return -1;
    return data->Send(bytes, count);
}

bool FTPSOCKET::Close() {
    CriticalSectionGuard hold(controlLock_);
    // Finish talks over the control connection, so Disconnect has to follow it.
    bool confirmed = Finish();
    Disconnect();
    ResetOptions();
    prepareData_ = completeData_ = nullptr;
    return confirmed;
}

bool FTPSOCKET::Finish() {
    if (!control_.IsOpen()) return true;
    const bool readToEnd = receiver_ ? dataEnded_ : true;
    const bool transfer = data_.load() != nullptr;
    // A writing socket marks the end of the file by closing the data
    // connection; the server then answers for the whole transfer.
    CloseData();
    bool confirmed = true;
    // No reply is pending when Open already read the final one, as for an empty file; ReadReply
    // would then fail and turn a confirmed transfer into a failure.
    if (transfer && replyPending_) {
        STRINGBUFFER text;
        std::uint32_t code = 0;
        bool replied = ReadReply(&text, &code);
        transferConfirmed_ = replied && code >= 200 && code <= 299;
        if (replied && !transferConfirmed_)
            NoteCause(ftp_text::CauseOfRefusal(receiver_ ? "RETR" : "STOR", code));
        // A reader that stopped before the end gave the transfer up itself;
        // what the server says about that is no failure of the file.
        confirmed = transferConfirmed_ || !readToEnd;
    }
    // SendCommand refuses while a reply is owed, so QUIT is left out after a failed ReadReply. The
    // answer to QUIT changes nothing.
    if (!replyPending_) {
        STRINGBUFFER text;
        std::uint32_t code = 0;
        if (SendCommand("QUIT", nullptr)) ReadReply(&text, &code);
    }
    return confirmed;
}

bool FTPSOCKET::IsOpen() {
    CriticalSectionGuard hold(controlLock_);
    // The object counts, not its connection: an empty file whose data stream ended inside Open
    // still reports open until Close.
    return data_.load() != nullptr;
}

// Without the data lock: a Send blocked on a peer that does not read holds
// it, and closing the connection is what ends that Send. The object itself is
// deleted only on this (the control) side.
void FTPSOCKET::CloseData() {
    TCPSOCKET* data = data_.load();
    if (data != nullptr) data->Close();
}

void FTPSOCKET::DeleteData() {
    // Waits for a Recv or Send still using the object, so a blocked one must be ended by closing
    // the connection first. The exchange leaves null behind, which makes later calls return -1.
    CriticalSectionGuard hold(dataLock_);
    delete data_.exchange(nullptr);
}

void FTPSOCKET::Disconnect() {
    // Closing the listener ends an accept waiting in Run, and Stop comes before data_ is read, so
    // a connection accepted at the last moment is closed and deleted too.
    listener_.Close();
    Stop();
    TCPSOCKET* data = data_.load();
    if (data != nullptr) data->Close();
    control_.Close();
    if (data_.load() != nullptr) DeleteData();
    replyPending_ = false;
}

}  // namespace QXLibrary
