/*
 * Opens and closes a media session over two TCP connections and keeps the reason when that fails.
 * Open parses the URL, checks the server address and lets Connect run the steps in order: control
 * connection, optional delete, data connection, greeting, servicepoint, datapoint, start. Each
 * step needs what the earlier ones left behind, and a failure in Connect is undone by Abandon. The
 * steps put their reasons through NoteFailure, which keeps the first one for FailureText. Open,
 * Close and the destructor run under lock_, while the failure text has a lock of its own.
 */
#include "framework/transport/qxserver_socket.h"

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "framework/core/result_codes.h"
#include "framework/transport/qnsocket.h"
#include "framework/transport/qxserver_data_port.h"
#include "framework/transport/qxserver_open_steps.h"
#include "framework/transport/qxserver_timeout.h"
#include "framework/transport/tcp_socket_address.h"
#include "platform/os/thread.h"

namespace QXLibrary {

namespace {

// The direction byte of the datapoint description; CreateDatapoint picks one by sender_.
constexpr std::uint8_t kDirectionSend = 7;
constexpr std::uint8_t kDirectionReceive = 5;
constexpr std::int32_t kStatusAlreadyGone = 123;  // a delete of a file that is not there

using Outcome = QxOpenSteps::Outcome;

const char* TextOrEmpty(const STRINGBUFFER& text) {
    return text.IsSet() ? text.CStr() : "";
}

bool EndsWithSeparator(const char* path) {
    const std::size_t length = std::strlen(path);
    return length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\');
}

// A text from the server as the user may be shown it: printable characters
// only, at most 255.
std::string Printable(const char* text) {
    std::string out;
    for (const char* c = text; c != nullptr && *c != 0 && out.size() < 255; ++c)
        out.push_back(*c >= 0x20 && *c <= 0x7E ? *c : '?');
    return out;
}

// "host/port" as "host:port".
std::string AddressText(const char* address) {
    std::string text = Printable(address);
    // The last slash is the one that Open put before the port: "media1/11119" becomes
    // "media1:11119".
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) text[slash] = ':';
    return text;
}

}  // namespace

// NQARV_Client is a base, so it receives the address of channel_ before that member is
// constructed; its constructor must not use the channel yet.
QXSERVERSOCKET::QXSERVERSOCKET(bool sender)
    : URLBASE("qndci"), NQARV_Client(&channel_), sender_(sender) {}

QXSERVERSOCKET::~QXSERVERSOCKET() {
    // Close takes lock_ again on the same thread, so the lock has to be re-entrant. Called from
    // here, Close is this class's own version, since the derived part is already gone.
    CriticalSectionGuard hold(lock_);
    if (closed_ == 0) Close();
}

// Cuts the text in place and returns the start of the path inside it, or null when the URL cannot
// be used. "media1:2000/a/b.wav" gives host "media1", port "2000" and returns "a/b.wav". The
// fields are cleared first, so nothing from an earlier URL survives a failed parse.
char* QXSERVERSOCKET::ParseOptions(char* text) {
    host_.Clear();
    port_.Clear();
    streamFormat_.Clear();
    forceOverwrite_ = false;
    if (text == nullptr) return nullptr;

    // A backslash ends the host only when the text holds no '/' at all.
    char* cut = std::strchr(text, '/');
    if (cut == nullptr) cut = std::strchr(text, '\\');
    if (cut == nullptr) return nullptr;
    *cut = 0;
    // A bracketed (IPv6) host holds colons of its own: the port follows the
    // bracket. Open refuses such a host by name.
    char* hostEnd = text;
    if (text[0] == '[') {
        char* bracket = std::strchr(text, ']');
        if (bracket != nullptr) hostEnd = bracket + 1;
    }
    // In "[::1]:2000" the search starts behind the bracket and finds the port's colon; from the
    // start of the text it would cut inside the address.
    char* colon = std::strchr(hostEnd, ':');
    if (colon != nullptr) {
        *colon = 0;
        if (!port_.AssignPercentDecoded(colon + 1)) return nullptr;
    }
    if (!host_.AssignPercentDecoded(text)) return nullptr;

    // An option without a value or with an unknown name fails the whole parse. "streamformat" and
    // "mediatype" fill the same field, so the later of the two wins.
    for (std::int32_t i = 0; i < GetOptionCount(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        GetOption(i, &name, &value);
        if (value == nullptr) return nullptr;
        if (std::strcmp(name, "forceoverwrite") == 0) {
            if (!ParseBool(value, &forceOverwrite_)) return nullptr;
        } else if (std::strcmp(name, "streamformat") == 0 || std::strcmp(name, "mediatype") == 0) {
            if (!streamFormat_.Assign(value)) return nullptr;
        } else {
            return nullptr;
        }
    }
    return cut + 1;
}

bool QXSERVERSOCKET::Open(const char* url) {
    CriticalSectionGuard hold(lock_);
    // Reset before the test for an open socket: a second Open clears the last status, but leaves
    // the cause and text of the running session alone.
    lastStatus_ = 0;
    if (closed_ != 1) return false;
    cause_ = 0;
    {
        CriticalSectionGuard text(textLock_);
        failureText_.clear();
    }
    if (!URLBASE::Parse(url)) return false;

    const char* path = GetPath();
    // The path has to name a file, so an empty one or one that ends in a separator is refused
    // before any connection is made.
    if (path[0] == 0 || EndsWithSeparator(path)) return false;

    // "" when the setting names no port: the open fails.
    const std::string dataPort = QxServerDataPort();
    if (!CheckServer(dataPort.c_str())) return false;
    // 0 when the setting names no wait: the open fails, naming it.
    timeoutSeconds_ = QxServerTimeoutSeconds();
    if (timeoutSeconds_ <= 0) {
        NoteFailure(0, QxServerTimeoutRefusal());
        return false;
    }
    // A loss left over from an earlier session would make CloseServerObjects skip the objects of
    // this one.
    controlLost_ = false;

    // Both addresses take the form "host/port", such as "media1/11111" for control when the URL
    // names no port.
    STRINGBUFFER controlAddress;
    STRINGBUFFER dataAddress;
    const char* host = TextOrEmpty(host_);
    // Assign would count a terminator in the middle: the texts are appended.
    if (!controlAddress.AppendText(host) || !controlAddress.AppendChar('/') ||
        !controlAddress.AppendText(port_.IsSet() ? port_.CStr() : kRpcPort) ||
        !controlAddress.AppendNul())
        return false;
    if (!dataAddress.AppendText(host) || !dataAddress.AppendChar('/') ||
        !dataAddress.AppendText(dataPort.c_str()) || !dataAddress.AppendNul())
        return false;
    if (std::strlen(controlAddress.CStr()) > kLongestAddress ||
        std::strlen(dataAddress.CStr()) > kLongestAddress)
        return false;

    // Connect may stop after any step, with connections open or objects created, so its failures
    // go through Abandon. The returns above have nothing to undo.
    if (!Connect(path, controlAddress.CStr(), dataAddress.CStr())) {
        Abandon();
        return false;
    }
    // Set before OnOpened, so an override already sees the socket as open.
    closed_ = 0;
    OnOpened();
    return true;
}

// Finds a bad address before any connection is tried, so the user reads which setting is wrong.
// These failures carry cause 0, because none of them is a host that does not resolve or a port
// where nothing listens.
bool QXSERVERSOCKET::CheckServer(const char* dataPort) {
    const std::string host = Printable(TextOrEmpty(host_));
    if (host.empty()) {
        NoteFailure(0, "the media server URL names no host");
        return false;
    }
    // The connections are IPv4 (TCPSOCKET): an IPv6 address is refused as
    // such rather than looked up as a host name.
    if (host.front() == '[') {
        NoteFailure(0, "the media server address " + host +
                           " is an IPv6 address; the media server is reached over IPv4 only: "
                           "give its IPv4 address or host name");
        return false;
    }
    // Port 0 is tested separately from a text that SetPort rejects. A URL without a port skips
    // this, since Open then uses kRpcPort.
    if (port_.IsSet()) {
        INETADDRESS port("tcp");
        if (!port.SetPort(port_.CStr()) || port.Port() == 0) {
            NoteFailure(0, "the media server port " + Printable(port_.CStr()) +
                               " is not a port from 1 to 65535");
            return false;
        }
    }
    if (dataPort[0] == 0) {
        NoteFailure(0, std::string(kQxServerDataPortVariable) +
                           " names no media server data port from 1 to 65535");
        return false;
    }
    return true;
}

bool QXSERVERSOCKET::Connect(const char* path, const char* controlAddress,
                             const char* dataAddress) {
    const std::int32_t waitMs = timeoutSeconds_ * 1000;
    if (!control_.Open(controlAddress)) {
        NoteConnectFailure(control_, controlAddress);
        return false;
    }
    if (!control_.SetTimeout(waitMs)) return false;
    // The channel outlives a session, so its old state is dropped before it gets the new
    // connection; the RPC calls below all go through it.
    channel_.Reset();
    channel_.SetTransport(&control_);

    // The delete has to come before the servicepoint, which is created for the same path.
    if (forceOverwrite_ && !DeleteOldFile(path)) return false;

    if (!data_.Open(dataAddress)) {
        NoteConnectFailure(data_, dataAddress);
        return false;
    }
    if (!data_.SetTimeout(waitMs)) return false;
    STRINGBUFFER identifier;
    // The greeting's name goes into the datapoint description, where it tells the server which
    // data connection the datapoint belongs to.
    if (!ReadGreeting(dataAddress, &identifier)) return false;

    STRINGBUFFER properties;
    if (!BuildProperties(path, &properties)) return false;
    if (!CreateServicepoint(path, properties)) return false;
    if (!CreateDatapoint(identifier)) return false;
    if (!sender_) {
        // This status stays local, so LastStatus still shows the datapoint's reply.
        std::int32_t status = 0;
        IDXSetRate(servicepointId_, 100, 1, status);  // advisory: its outcome does not matter
    }
    return StartBoth();
}

bool QXSERVERSOCKET::DeleteOldFile(const char* path) {
    static constexpr Request kDelete{"refused to delete the old file", "the delete request",
                                     "deleting the old file"};
    std::int32_t status = 0;
    if (VFSDelete(path, 0, status) != kRpcOk) {
        NoteRefusal(kDelete, Outcome::kFailed, status);
        return false;
    }
    // Recorded before it is judged, so LastStatus also shows a refusal.
    Record(status);
    // A missing file is what the delete wanted, so it counts as success. The comparison uses the
    // low 10 bits: 1147 also matches, as 1147 - 1024 = 123.
    if (!IsGoodStatus(status) && (status & 0x3FF) != kStatusAlreadyGone) {
        NoteRefusal(kDelete, Outcome::kRefused, status);
        return false;
    }
    return true;
}

bool QXSERVERSOCKET::ReadGreeting(const char* dataAddress, STRINGBUFFER* identifier) {
    const std::int32_t waitMs = timeoutSeconds_ * 1000;
    QxOpenSteps::GreetingEnd end = QxOpenSteps::GreetingEnd::kFailed;
    // The same wait serves twice: as the limit for the whole greeting and as the data connection's
    // time-out afterwards.
    if (QxOpenSteps::ReadGreeting(data_, waitMs, waitMs, identifier, &end)) return true;
    const std::string port = "the media server's data port " + AddressText(dataAddress);
    switch (end) {
        case QxOpenSteps::GreetingEnd::kSilent:
            NoteFailure(0,
                        port + " did not answer within " + std::to_string(timeoutSeconds_) + " s");
            break;
        case QxOpenSteps::GreetingEnd::kClosed:
            NoteFailure(0, port + " closed the connection without a greeting");
            break;
        case QxOpenSteps::GreetingEnd::kTooLong:
            NoteFailure(0, port + " sent no greeting (no NUL within 256 bytes)");
            break;
        default:
            NoteFailure(0, "the connection to " + port + " failed");
            break;
    }
    return false;
}

// Builds one string of properties separated by single slashes. A sender's path "a/b.wav" gives
// "FILENAME=a//b.wav/RECORDMODE=active". After a failed append, ok stops every later one, so the
// result is false and Connect gives up.
bool QXSERVERSOCKET::BuildProperties(const char* path, STRINGBUFFER* properties) const {
    STRINGBUFFER& p = *properties;
    bool ok = p.AppendText("FILENAME=");
    // A slash in the path is doubled, as a single one would start the next property.
    for (const char* c = path; ok && *c != 0; ++c)
        ok = *c == '/' ? p.AppendText("//") : p.AppendChar(*c);
    if (sender_) {
        ok = ok && p.AppendText("/RECORDMODE=active");
        if (streamFormat_.IsSet())
            ok = ok && p.AppendText("/STREAMFORMAT=") && p.AppendText(streamFormat_.CStr());
    } else {
        ok = ok && p.AppendText("/PLAYMODE=simple/SNKCAP=8192/ENCAP=sbp");
    }
    return ok && p.AppendNul();
}

bool QXSERVERSOCKET::CreateServicepoint(const char* path, const STRINGBUFFER& properties) {
    static constexpr Request kServicepoint{"refused the servicepoint", "the servicepoint request",
                                           "answering the servicepoint request"};
    std::int32_t status = 0;
    const QxOpenSteps::Outcome outcome =
        QxOpenSteps::CreateServicepoint(*this, path, properties, status, servicepointId_, nullptr);
    // After kFailed or kNotBuilt there is no server status to trust in this variable, so
    // lastStatus_ keeps its earlier value.
    if (outcome == QxOpenSteps::Outcome::kOk || outcome == QxOpenSteps::Outcome::kRefused)
        Record(status);
    if (outcome != QxOpenSteps::Outcome::kOk) NoteRefusal(kServicepoint, outcome, status);
    return outcome == QxOpenSteps::Outcome::kOk;
}

// Needs the id from CreateServicepoint and the name from the greeting, so it can only follow both.
bool QXSERVERSOCKET::CreateDatapoint(const STRINGBUFFER& identifier) {
    static constexpr Request kDatapoint{"refused the datapoint", "the datapoint request",
                                        "answering the datapoint request"};
    std::int32_t status = 0;
    const QxOpenSteps::Outcome outcome = QxOpenSteps::CreateDatapoint(
        *this, servicepointId_, datapointText_, sender_ ? kDirectionSend : kDirectionReceive,
        identifier.CStr(), status, datapointId_, nullptr);
    if (outcome == QxOpenSteps::Outcome::kOk || outcome == QxOpenSteps::Outcome::kRefused)
        Record(status);
    if (outcome != QxOpenSteps::Outcome::kOk) NoteRefusal(kDatapoint, outcome, status);
    return outcome == QxOpenSteps::Outcome::kOk;
}

// The first failure is closest to the real reason; later ones, such as those from the clean-up in
// Abandon, must not replace it. Cause and text are kept separately: a call with cause 0 can fill
// the text and leave cause_ open.
void QXSERVERSOCKET::NoteFailure(std::int32_t cause, const std::string& text) {
    std::int32_t none = 0;
    if (cause != 0) cause_.compare_exchange_strong(none, cause);
    CriticalSectionGuard hold(textLock_);
    if (failureText_.empty()) failureText_ = text;
}

std::string QXSERVERSOCKET::FailureText() {
    // Takes textLock_ rather than lock_, so another thread can ask while Open or Close holds lock_
    // through a long wait.
    CriticalSectionGuard hold(textLock_);
    return failureText_;
}

void QXSERVERSOCKET::NoteConnectFailure(TCPSOCKET& connection, const char* address) {
    // Only these two causes are noted. With any other result FailureCause stays 0 and the text
    // stays empty.
    const std::int32_t cause = ConnectFailureCause(TextOrEmpty(host_), connection);
    if (cause == KelixResult::kSocketHostNotFound)
        NoteFailure(cause, "media server " + Printable(TextOrEmpty(host_)));
    else if (cause == KelixResult::kSocketConnectionRefused)
        NoteFailure(cause, "nothing listens at media server " + AddressText(address));
}

// Turns an outcome into the user's text, for example "the media server refused the servicepoint
// (status 70)". It also has an effect on control flow: for kFailed it may call NoteControlLoss,
// which sets controlLost_ and so stops further requests.
void QXSERVERSOCKET::NoteRefusal(const Request& request, QxOpenSteps::Outcome outcome,
                                 std::int32_t status) {
    const std::string refusal = std::string("the media server ") + request.refusal;
    switch (outcome) {
        case Outcome::kRefused:
            NoteFailure(0, refusal + " (status " + std::to_string(status) + ")");
            break;
        case Outcome::kFailed:
            // An "n" answer carries the server's own reason; a connection
            // that closed or stayed silent is said so; anything else failed
            // on the way.
            if (ServerDeclined())
                NoteFailure(0, refusal + ": " + Printable(ErrorText()));
            else if (!NoteControlLoss(request))
                NoteFailure(0, std::string(request.name) + " failed: " + Printable(ErrorText()));
            break;
        default:
            NoteFailure(0, std::string(request.name) + " could not be built");
            break;
    }
}

// Sorts a failed request by the state of the control connection. After a time-out the answer may
// still arrive and would be read as the reply to the next request, so silence counts as a loss
// just like a closed connection.
bool QXSERVERSOCKET::NoteControlLoss(const Request& request) {
    const std::int32_t error = control_.LastError();
    if (error == kQnTimedOut) {
        NoteFailure(0, "no answer to " + std::string(request.name) + " within " +
                           std::to_string(timeoutSeconds_) + " s");
    } else if (channel_.PeerClosed() || error == kQnReset || error == kQnAborted ||
               error == kQnNotConnected) {
        NoteFailure(0, "the media server closed the control connection before " +
                           std::string(request.pending));
    } else {
        return false;
    }
    controlLost_ = true;
    return true;
}

// Reads the data connection's last error, so it has to be called before anything else is done on
// that connection. Errors other than these three add no text.
void QXSERVERSOCKET::NoteSendFailure() {
    const std::int32_t error = data_.LastError();
    if (error == kQnReset || error == kQnAborted || error == kQnNotConnected)
        NoteFailure(0, "the media server closed the connection");
}

bool QXSERVERSOCKET::StartBoth() {
    static constexpr Request kStartDatapoint{"refused to start the datapoint", "start",
                                             "starting the datapoint"};
    static constexpr Request kStartServicepoint{"refused to start the servicepoint", "start",
                                                "starting the servicepoint"};
    // The datapoint starts first. The steps run here one by one, rather than through
    // QxOpenSteps::StartBoth, so that the text can say which object failed.
    const std::pair<std::int32_t, const Request*> steps[] = {
        {datapointId_, &kStartDatapoint}, {servicepointId_, &kStartServicepoint}};
    for (const auto& [id, request] : steps) {
        std::int32_t status = 0;
        const Outcome outcome = QxOpenSteps::Start(*this, id, status);
        // Recorded for success too, so a status of 120 that was taken as started remains visible
        // in LastStatus.
        Record(status);
        if (outcome != Outcome::kOk) {
            NoteRefusal(*request, outcome, status);
            return false;
        }
    }
    return true;
}

// Works through the datapoint and then the servicepoint, the reverse of their creation, and skips
// an id of -1. That lets Abandon call it after any step of Connect. A refusal of the first does
// not keep the second from being closed.
bool QXSERVERSOCKET::CloseServerObjects() {
    static constexpr Request kClose{"refused to close the file", "close", "confirming the file"};
    bool ok = true;
    for (std::int32_t* id : {&datapointId_, &servicepointId_}) {
        if (*id == -1) continue;
        // The id is given up before the request, so a close that fails is not tried again and the
        // next session starts from -1.
        const std::int32_t object = *id;
        *id = -1;
        // A connection that failed under a request is out of step: nothing
        // more is asked on it, and nothing is confirmed.
        if (controlLost_) {
            ok = false;
            continue;
        }
        std::int32_t status = 0;
        const int result = close(object, status);
        if (result == kRpcOk && IsGoodStatus(status)) continue;
        // Only the first failure's status is recorded, and only when the server really answered.
        if (ok && result == kRpcOk) Record(status);
        // If the datapoint's close times out, this sets controlLost_, and the next pass skips the
        // servicepoint instead of waiting a second time.
        NoteRefusal(kClose, result == kRpcOk ? Outcome::kRefused : Outcome::kFailed, status);
        ok = false;
    }
    return ok;
}

void QXSERVERSOCKET::ClearTexts() {
    host_.Clear();
    port_.Clear();
    streamFormat_.Clear();
    ClearParts();
}

// Runs under Open's lock while closed_ is still 1, which is why Close cannot do this work: it
// would return at once. The server objects go first because their close requests need the control
// connection.
void QXSERVERSOCKET::Abandon() {
    // CloseServerObjects may record a status of its own.
    const std::uint32_t status = lastStatus_;
    CloseServerObjects();
    lastStatus_ = status;  // the failing call's status stays
    data_.Close();
    control_.Close();
    channel_.Reset();
    host_.Clear();
    port_.Clear();
    ClearParts();
}

bool QXSERVERSOCKET::Close() {
    CriticalSectionGuard hold(lock_);
    lastStatus_ = 0;
    // A second Close ends here and reports false.
    if (closed_ != 0) return false;
    // The data connection ends first, so the server sees the end of the stream before it is asked
    // to close the file. lock_ stays held through the pause and the close requests, so an Open on
    // another thread waits that long.
    data_.Close();
    platform::SleepMilliseconds(kCloseWaitMs);
    // A server that failed to finish the file says so here.
    const bool serverOk = CloseServerObjects();
    control_.Close();
    channel_.Reset();
    ClearTexts();
    // Set whatever the server said, so the socket can be opened again even after a false result.
    // The failure text stays readable until then.
    closed_ = 1;
    return serverOk;
}

}  // namespace QXLibrary
