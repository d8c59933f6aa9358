/*
 * Runs a client session with a media server over two TCP connections: remote calls go out on the
 * control one, and the stream arrives on the data one. Opening splits the URL, connects, creates a
 * servicepoint and a datapoint on the server and starts both; a failure on the way undoes all of
 * it. The playback class reads the data connection and feeds the bytes to an SBP or AMS parser,
 * whose handlers pass payload and events to the caller's callback during that read. Seeks wait in
 * a ring until their completion events arrive in the stream, matched purely by order.
 */
#include "importer/mediaserver/qx_server_socket.h"

#include <cstring>
#include <string>

#include "formats/anc/blip_list_reader.h"
#include "framework/transport/qxserver_data_port.h"
#include "framework/transport/qxserver_open_steps.h"

namespace QX {

namespace {

using QXLibrary::CriticalSectionGuard;
namespace Steps = QXLibrary::QxOpenSteps;

constexpr std::uint8_t kDirectionReceive = 5;
constexpr std::uint32_t kEventSeekComplete = 3;
constexpr std::uint32_t kEventEndOfStream = 4;
constexpr std::uint32_t kEventTimeBase = 8;
constexpr std::uint32_t kStatusGrowing = 4;

const char* TextOrEmpty(const STRINGBUFFER& text) {
    return text.IsSet() ? text.CStr() : "";
}

// The length test keeps the index valid for an empty path, which gives false here and is refused
// by OpenRoad on its own. "V:" and "V:/clips/" both give true.
bool EndsWithSeparator(const char* path) {
    const std::size_t length = std::strlen(path);
    return length > 0 &&
           (path[length - 1] == '/' || path[length - 1] == ':' || path[length - 1] == '\\');
}

bool GoodStatus(std::int32_t status) {
    return Steps::IsGoodStatus(status);
}

}  // namespace

// The code is the place in the table plus one: "raw" is 1, "mpeg2" 3, "mxf-h264" 9. Moving or
// inserting a name changes the codes after it, so new names belong at the end. The match is exact,
// case included.
std::uint32_t FormatCodeOf(const char* name) {
    static constexpr const char* kNames[] = {"raw",       "mpeg1", "mpeg2",      "jpeg",    "avi",
                                             "quicktime", "wmasf", "wmasf-mp4v", "mxf-h264"};
    if (name == nullptr) return kFormatUnknown;
    for (std::uint32_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i + 1;
    return kFormatUnknown;
}

// ---- the session ----

QXSERVERSOCKET::QXSERVERSOCKET() : NQARV_Client(&channel_), URLBASE("qndci") {}

QXSERVERSOCKET::~QXSERVERSOCKET() {
    CloseRoad();
}

// Splits "host:port/path" in place and returns a pointer into the same text, so the text must be
// writable and outlast the result. "srv:8000/V:/clip" gives host "srv", port "8000" and returns
// "V:/clip". Null means there was no slash or a part could not be decoded.
char* QXSERVERSOCKET::ParseOptions(char* text) {
    host_.Clear();
    port_.Clear();
    if (text == nullptr) return nullptr;
    // The cut at the first slash comes before the search for a colon, so the colon of a volume in
    // the path ("V:") is not taken for the start of a port.
    char* cut = std::strchr(text, '/');
    if (cut == nullptr) return nullptr;
    *cut = 0;
    // A bracketed (IPv6) host holds colons of its own: the port follows the bracket.
    // Connect refuses such a host by name.
    char* hostEnd = text;
    if (text[0] == '[') {
        char* bracket = std::strchr(text, ']');
        if (bracket != nullptr) hostEnd = bracket + 1;
    }
    char* colon = std::strchr(hostEnd, ':');
    // Without a colon port_ stays unset, and Connect falls back to kControlPort.
    if (colon != nullptr) {
        *colon = 0;
        if (!port_.AssignPercentDecoded(colon + 1)) return nullptr;
    }
    if (!host_.AssignPercentDecoded(text)) return nullptr;
    return cut + 1;
}

// Holds lock_ through the whole connect, so a CloseRoad from another thread waits until the open
// has succeeded or failed.
bool QXSERVERSOCKET::OpenRoad(const char* url, bool receiveTimeout) {
    CriticalSectionGuard hold(lock_);
    if (!closed_.load()) {
        failure_ = kNotClosedOrBadUrl;
        return false;
    }
    lastStatus_ = 0;
    if (!URLBASE::Parse(url)) {
        failure_ = kNotClosedOrBadUrl;
        return false;
    }
    const char* path = GetPath();
    // The path has to name a file; one that stops at a folder or volume is refused before any
    // connection is made.
    if (path[0] == 0 || EndsWithSeparator(path)) {
        ClearParts();
        return false;
    }
    failure_ = kNoFailure;
    // Connect returns from the step that failed and leaves the earlier ones standing. Abandon has
    // to undo them here, because closed_ is still true and CloseRoad would do nothing.
    if (!Connect(path, receiveTimeout)) {
        Abandon();
        return false;
    }
    closed_ = false;
    return true;
}

// The order of steps is fixed by what each one needs: the calls need the control connection, and
// the datapoint needs both the servicepoint's id and the name read from the data connection. Each
// false return sets failure_ first.
bool QXSERVERSOCKET::Connect(const char* path, bool receiveTimeout) {
    const char* host = TextOrEmpty(host_);
    // The connections are IPv4 (TCPSOCKET): an IPv6 address is refused as such rather
    // than looked up as a host name, which fails as a server that is not there.
    if (host[0] == '[') {
        failure_ = kIpv6Host;
        return false;
    }
    STRINGBUFFER control;
    STRINGBUFFER data;
    // The data port is a setting ("" when it names no port: the open fails).
    const std::string dataPort = QXLibrary::QxServerDataPort();
    if (dataPort.empty() || !control.AppendText(host) || !control.AppendChar('/') ||
        !control.AppendText(port_.IsSet() ? port_.CStr() : kControlPort) || !control.AppendNul() ||
        !data.AppendText(host) || !data.AppendChar('/') || !data.AppendText(dataPort.c_str()) ||
        !data.AppendNul()) {
        failure_ = kRequestFailed;
        return false;
    }
    if (!control_.Open(control.CStr()) || !control_.SetTimeout(kReceiveTimeoutMs)) {
        failure_ = kNoConnection;
        return false;
    }
    channel_.Reset();
    // The remote calls made through *this travel over channel_, so it needs its transport before
    // CreateServicepoint.
    channel_.SetTransport(&control_);
    if (!data_.Open(data.CStr())) {
        failure_ = kNoConnection;
        return false;
    }
    // The greeting is awaited for a bounded time in any case.
    STRINGBUFFER name;
    if (!Steps::ReadGreeting(data_, kReceiveTimeoutMs, receiveTimeout ? kReceiveTimeoutMs : -1,
                             &name)) {
        failure_ = kNoConnection;
        return false;
    }
    connectionName_ = name.CStr();

    STRINGBUFFER properties;
    if (!BuildProperties(path, &properties)) {
        failure_ = kRequestFailed;
        return false;
    }
    std::int32_t status = 0;
    QNRPC_BLOB reply;
    Steps::Outcome outcome =
        Steps::CreateServicepoint(*this, path, properties, status, servicepointId_, &reply);
    // A refusal by the server is recorded too; only a kFailed outcome leaves the status out.
    if (outcome != Steps::Outcome::kFailed) Record(status);
    if (outcome != Steps::Outcome::kOk) {
        failure_ = outcome == Steps::Outcome::kNotBuilt ? kRequestFailed : kServicepointRefused;
        return false;
    }
    // Copied out, since the same reply object is handed to CreateDatapoint below.
    servicepointReply_.assign(reply.data, reply.data + reply.length);
    BlipListReader::Item primed;
    // The primed data is optional: when the reply has no such item, the open simply goes on.
    if (BlipListReader::FindFirst(servicepointReply_.data(),
                                  static_cast<std::uint32_t>(servicepointReply_.size()),
                                  kPrimedDataTag, primed))
        primed_.assign(primed.payload, primed.payload + primed.length);

    outcome = Steps::CreateDatapoint(*this, servicepointId_, clientText_, kDirectionReceive,
                                     connectionName_.c_str(), status, datapointId_, &reply);
    if (outcome != Steps::Outcome::kFailed) Record(status);
    if (outcome != Steps::Outcome::kOk) {
        failure_ = outcome == Steps::Outcome::kNotBuilt ? kRequestFailed : kDatapointRefused;
        return false;
    }
    datapointReply_.assign(reply.data, reply.data + reply.length);

    const bool started = Steps::StartBoth(*this, datapointId_, servicepointId_, status);
    Record(status);
    if (!started) failure_ = kRequestFailed;
    return started;
}

bool QXSERVERSOCKET::BuildProperties(const char* path, STRINGBUFFER* properties) const {
    STRINGBUFFER& p = *properties;
    bool ok = p.AppendText("FILENAME=");
    // A slash separates properties, so each slash inside the path is doubled to keep it part of
    // the file name.
    for (const char* c = path; ok && *c != 0; ++c)
        ok = *c == '/' ? p.AppendText("//") : p.AppendChar(*c);
    ok = ok && p.AppendText("/PLAYMODE=normal/SNKCAP=393216");
    // Sent only once SetPrecharge was called, in whole units of 1024 bytes rounded down: 1535
    // bytes become 1.
    if (prechargeSet_) {
        ok = ok && p.AppendText("/PRECHARGEK=") &&
             p.AppendText(std::to_string(precharge_ / 1024).c_str());
    }
    ok = ok && p.AppendText("/ENCAP=sbp");
    if (!request_.empty()) ok = ok && p.AppendChar('/') && p.AppendText(request_.c_str());
    return ok && p.AppendNul();
}

// Closes in reverse order of creation, the datapoint first. An id of -1 means there is no object,
// so a second call does nothing. The outcome of each close is ignored, so a failed one does not
// keep the other from being tried.
void QXSERVERSOCKET::CloseServerObjects() {
    for (std::int32_t* id : {&datapointId_, &servicepointId_}) {
        if (*id == -1) continue;
        std::int32_t status = 0;
        close(*id, status);
        *id = -1;
    }
}

// Closes the server objects and both connections and forgets the URL.
void QXSERVERSOCKET::Abandon() {
    // Must come before the connections close, as these calls still travel over control_.
    CloseServerObjects();
    data_.Close();
    control_.Close();
    channel_.Reset();
    host_.Clear();
    port_.Clear();
    ClearParts();
    primed_.clear();
}

// True only for the call that really closed an open session; a repeated close returns false and
// touches nothing.
bool QXSERVERSOCKET::CloseRoad() {
    CriticalSectionGuard hold(lock_);
    if (closed_.load()) return false;
    Abandon();
    closed_ = true;
    return true;
}

// ---- the playback operations ----

QXSERVERSOCKET_PLAYBACK_NORMAL::~QXSERVERSOCKET_PLAYBACK_NORMAL() {
    // Closes while this class's own members still exist; the base destructor then finds the
    // session closed.
    CloseRoad();
}

// Equal indexes mean an empty ring. Completions that arrive for the forgotten seeks are then
// ignored by OnEvent.
void QXSERVERSOCKET_PLAYBACK_NORMAL::ClearRing() {
    CriticalSectionGuard hold(ringLock_);
    head_ = tail_ = 0;
    lastSeek_ = 0;
}

std::uint32_t QXSERVERSOCKET_PLAYBACK_NORMAL::PendingSeeks() {
    CriticalSectionGuard hold(ringLock_);
    // Adding kRingSlots first keeps the unsigned difference from wrapping when tail_ has passed
    // the end. With 8 slots, head_ 6 and tail_ 1 it gives (1 + 8 - 6) % 8 = 3.
    return (tail_ + kRingSlots - head_) % kRingSlots;
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::Open(const char* url) {
    ClearRing();
    if (!OpenRoad(url, true)) return false;
    // Can only run after OpenRoad, since the choice is read from the datapoint reply.
    SelectEncapsulation();
    return true;
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::OpenForPlayback(const char* url) {
    ClearRing();
    if (!OpenRoad(url, false)) return false;
    SelectEncapsulation();
    return true;
}

// Starts both parsers and the payload position afresh, then picks the parser from the server's
// reply. SBP stays the choice when the reply has no ENCAP property or names anything but ams.
void QXSERVERSOCKET_PLAYBACK_NORMAL::SelectEncapsulation() {
    encapsulation_ = kSBP;
    ResetSBP();
    ResetAMS();
    running_ = 0;
    BlipListReader::Item item;
    const auto& reply = DatapointReply();
    if (!BlipListReader::FindFirst(reply.data(), static_cast<std::uint32_t>(reply.size()), 1, item))
        return;
    const std::string text(reinterpret_cast<const char*>(item.payload), item.length);
    for (std::size_t at = 0; at < text.size();) {
        // Tested only at the start of the text or just after a slash. In
        // "PLAYMODE=normal/ENCAP=ams" the test fails at 0, the slash is found at 15, and the match
        // comes at 16. The first ENCAP found decides.
        if (text.compare(at, 6, "ENCAP=") == 0) {
            std::size_t end = at + 6;
            while (end < text.size() && text[end] != '/' && text[end] != 0) ++end;
            const std::string value = text.substr(at + 6, std::min<std::size_t>(end - at - 6, 9));
            // Only the first three characters count, so a longer value that begins with "ams"
            // selects AMS as well.
            if (value.compare(0, 3, "ams") == 0) encapsulation_ = kAMS;
            return;
        }
        const std::size_t slash = text.find('/', at);
        if (slash == std::string::npos) return;
        at = slash + 1;
    }
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::Close() {
    ClearRing();
    return CloseRoad();
}

// Hands out the raw stream past the parsers. Bytes taken this way never reach the callback and do
// not advance running_.
std::int32_t QXSERVERSOCKET_PLAYBACK_NORMAL::Recv(void* buffer, std::uint64_t count) {
    if (Closed()) return -1;
    return data_.Recv(buffer, count);
}

// The result counts the bytes received, framing included, so it can differ from the payload count
// given to OnData. The callback runs inside this call, on the reading thread.
std::int32_t QXSERVERSOCKET_PLAYBACK_NORMAL::ReadParsed(void* buffer, std::uint64_t size,
                                                        IQXServerCallback* callback) {
    const std::int32_t received = Closed() ? -1 : data_.Recv(buffer, size);
    ParseReceived(buffer, received, callback);
    return received;
}

std::int32_t QXSERVERSOCKET_PLAYBACK_NORMAL::ReadParsedBefore(
    void* buffer, std::uint64_t size, IQXServerCallback* callback,
    std::chrono::steady_clock::time_point deadline) {
    if (Closed()) return -1;
    const std::int32_t received = data_.RecvBefore(buffer, size, deadline);
    // Set after every such read, even one that brought nothing, so that the deadline governs this
    // read alone.
    data_.SetTimeout(-1);
    ParseReceived(buffer, received, callback);
    return received;
}

void QXSERVERSOCKET_PLAYBACK_NORMAL::ParseReceived(const void* buffer, std::int32_t received,
                                                   IQXServerCallback* callback) {
    if (received <= 0) return;
    // The parser's handlers find the callback here. It is set only while Parse runs, so no pointer
    // to the caller's object is kept between reads.
    callback_ = callback;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (encapsulation_ == kSBP)
        SBPStreamParser::Parse(bytes, static_cast<std::uint64_t>(received));
    else
        AMSStreamParser::Parse(bytes, static_cast<std::uint64_t>(received));
    callback_ = nullptr;
}

// running_ is the payload's position since the open: a first block of 1000 bytes is delivered at
// 0, the next at 1000. It advances without a callback too, and a seek does not set it back.
void QXSERVERSOCKET_PLAYBACK_NORMAL::Deliver(const std::uint8_t* bytes, std::uint64_t count) {
    if (callback_ != nullptr) callback_->OnData(running_, bytes, count);
    running_ += count;
}

void QXSERVERSOCKET_PLAYBACK_NORMAL::OnRecordData(std::int64_t, std::uint32_t,
                                                  const std::uint8_t* bytes, std::uint64_t count) {
    Deliver(bytes, count);
}

void QXSERVERSOCKET_PLAYBACK_NORMAL::OnPayload(std::int64_t, const std::uint8_t* bytes,
                                               std::uint64_t count) {
    Deliver(bytes, count);
}

void QXSERVERSOCKET_PLAYBACK_NORMAL::OnEvent(std::int64_t, std::uint32_t streamId,
                                             std::uint32_t code, std::uint32_t value,
                                             std::uint64_t first, std::uint64_t second) {
    switch (code) {
        case kEventSeekComplete: {
            // Seek holds seekLock_ from its request until the value is in the ring. A completion
            // that arrives faster than that waits here instead of finding the ring empty and being
            // dropped.
            CriticalSectionGuard seeking(seekLock_);
            std::uint64_t completed = 0;
            {
                // Held only while the entry is taken out, so ringLock_ is free again when the
                // callback runs.
                CriticalSectionGuard ring(ringLock_);
                if (head_ == tail_) return;
                completed = ring_[head_];
                head_ = (head_ + 1) % kRingSlots;
            }
            if (callback_ != nullptr) callback_->OnSeekComplete(completed);
            // Kept for the end-of-stream event, which reports the last completed seek, or 0 if
            // none completed since the ring was cleared.
            lastSeek_ = completed;
            return;
        }
        case kEventEndOfStream:
            if (callback_ != nullptr)
                callback_->OnEndOfStream(lastSeek_.load(), streamId, code, value, first, second);
            return;
        case kEventTimeBase:
            if (callback_ != nullptr) callback_->OnTimeBase(first, second);
            return;
        default:
            return;
    }
}

void QXSERVERSOCKET_PLAYBACK_NORMAL::OnStreamError(std::int64_t) {
    ClearRing();
}

// Only stores the value; it reaches the server in the properties of the next open, so it has to be
// set before that.
bool QXSERVERSOCKET_PLAYBACK_NORMAL::SetPrecharge(std::uint64_t bytes) {
    precharge_ = bytes;
    prechargeSet_ = true;
    return true;
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::GetPrecharge(std::uint64_t& bytes) {
    bytes = precharge_;
    return prechargeSet_;
}

// Takes seekLock_, then lock_, then ringLock_. OnEvent takes its two in the same order, which
// keeps the reading thread and a seeking thread from blocking each other for good.
bool QXSERVERSOCKET_PLAYBACK_NORMAL::Seek(std::int32_t kind, std::uint64_t value) {
    CriticalSectionGuard seeking(seekLock_);
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    if (IDXSeek(ServicepointId(), kind, value, status) != kRpcOk || !GoodStatus(status))
        return false;
    CriticalSectionGuard ring(ringLock_);
    // One slot always stays empty, so that equal indexes can only mean an empty ring; at most
    // kRingSlots - 1 seeks can be pending.
    const std::uint32_t next = (tail_ + 1) % kRingSlots;
    if (next == head_) return false;  // the server took it, but it cannot be matched
    ring_[tail_] = value;
    tail_ = next;
    return true;
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::Control(const char* word) {
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    // Any word other than "pause" starts playback.
    const int result = std::strcmp(word, "pause") == 0 ? pause(ServicepointId(), status)
                                                       : start(ServicepointId(), status);
    // Both tests are needed: the call itself can go through while the server answers with a bad
    // status.
    return result == kRpcOk && GoodStatus(status);
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::SetRate(std::int32_t rate, std::int32_t second) {
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    return IDXSetRate(ServicepointId(), rate, second, status) == kRpcOk && GoodStatus(status);
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::GetFormat(std::uint32_t& format, std::uint64_t& first,
                                               std::uint64_t& second, std::uint32_t& firstWord,
                                               std::uint32_t& secondWord) {
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    char name[QNRpcBuffer::kMaxString + 1] = {};
    if (stat(ServicepointId(), status, name, first, second, firstWord, secondWord) != kRpcOk ||
        !GoodStatus(status))
        return false;
    // A format name missing from the table still counts as success, with kFormatUnknown as the
    // code.
    format = FormatCodeOf(name);
    return true;
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::GetIndexRange(std::int32_t kind, std::uint64_t& first,
                                                   std::uint64_t& last, bool& growing) {
    // Set before the first return, so the caller gets a defined value on failure too.
    growing = false;
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    if (IDXStat(ServicepointId(), kind, status, first, last) != kRpcOk || !GoodStatus(status))
        return false;
    // The status does double duty here: it has passed as good, and this one value also tells that
    // the range is still growing.
    growing = static_cast<std::uint32_t>(status) == kStatusGrowing;
    return true;
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::ConvertIndex(std::int32_t fromKind, std::uint64_t value,
                                                  std::int32_t referenceKind,
                                                  std::uint64_t referenceValue, std::int32_t mode,
                                                  std::int32_t toKind, std::uint64_t& result) {
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    const int rpc = IDXConvert(ServicepointId(), fromKind, value, referenceKind, referenceValue,
                               mode, toKind, status, result);
    // Recorded before the check, so a refused conversion leaves its status behind; the other
    // playback commands do not record theirs.
    Record(status);
    return rpc == kRpcOk && GoodStatus(status);
}

bool QXSERVERSOCKET_PLAYBACK_NORMAL::GetAttribute(const char* name, char* buffer,
                                                  std::size_t size) {
    // A size of 0 would make size - 1 below wrap to a huge count.
    if (buffer == nullptr || size == 0) return false;
    CriticalSectionGuard hold(lock_);
    if (!OpenForCommands()) return false;
    std::int32_t status = 0;
    char text[QNRpcBuffer::kMaxString + 1] = {};
    if (getattribute(ServicepointId(), name, status, text) != kRpcOk || !GoodStatus(status))
        return false;
    // A value too long for the buffer is cut and still reported as success: with size 4, "mpeg2"
    // becomes "mpe". The last byte is set by hand because strncpy writes no terminator when it
    // cuts.
    std::strncpy(buffer, text, size - 1);
    buffer[size - 1] = 0;
    return true;
}

}  // namespace QX
