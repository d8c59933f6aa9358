#include "framework/transport/qxserver_socket.h"

#include <chrono>
#include <cstring>

#include "jobengine/blip_list.h"
#include "platform/os/thread.h"

namespace QXLibrary {

namespace {

// Blip-list tags of the servicepoint and datapoint descriptions.
constexpr std::uint16_t kServicepointProperties = 1;
constexpr std::uint16_t kServicepointPath = 3;
constexpr std::uint16_t kDatapointText = 1;
constexpr std::uint16_t kDatapointTransport = 4;
constexpr std::uint16_t kDatapointConnection = 5;
constexpr std::uint16_t kDatapointDirection = 6;
constexpr std::uint8_t kDirectionSend = 7;
constexpr std::uint8_t kDirectionReceive = 5;
constexpr std::int32_t kStatusAlreadyGone = 123;  // a delete of a file that is not there
constexpr std::int32_t kStatusStarted = 120;

// One blip list for the span of a call.
class HeldBlipList {
public:
    HeldBlipList() : list_(BLIPLIST::Create()) {}
    ~HeldBlipList() { BLIPLIST::Release(&list_); }
    HeldBlipList(const HeldBlipList&) = delete;
    HeldBlipList& operator=(const HeldBlipList&) = delete;

    bool Add(std::uint16_t tag, std::uint32_t length, const void* payload) {
        return list_ != nullptr && BLIPLIST::Add(&list_, tag, length, payload);
    }
    bool AddText(std::uint16_t tag, const char* text) {
        return Add(tag, static_cast<std::uint32_t>(std::strlen(text) + 1), text);
    }
    // The flat form into the blob; false when it does not fit.
    bool SerializeInto(QNRPC_BLOB* blob) {
        if (list_ == nullptr || blob->data == nullptr) return false;
        const std::uint32_t size = BLIPLIST::GetSerializedSize(list_);
        if (size > static_cast<std::uint32_t>(QXSERVERSOCKET::kLongestDescription) ||
            size > static_cast<std::uint32_t>(blob->capacity))
            return false;
        const std::uint8_t* flat = BLIPLIST::Serialize(&list_);
        if (flat == nullptr) return false;
        if (size > 0) std::memcpy(blob->data, flat, size);
        blob->length = static_cast<std::int32_t>(size);
        return true;
    }

private:
    BLIPLIST* list_;
};

const char* TextOrEmpty(const STRINGBUFFER& text) {
    return text.IsSet() ? text.CStr() : "";
}

bool EndsWithSeparator(const char* path) {
    const std::size_t length = std::strlen(path);
    return length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\');
}

}  // namespace

QXSERVERSOCKET::QXSERVERSOCKET(bool sender)
    : URLBASE("qndci"), NQARV_Client(&channel_), sender_(sender) {}

QXSERVERSOCKET::~QXSERVERSOCKET() {
    CriticalSectionGuard hold(lock_);
    if (closed_ == 0) Close();
}

char* QXSERVERSOCKET::ParseOptions(char* text) {
    host_.Clear();
    port_.Clear();
    streamFormat_.Clear();
    forceOverwrite_ = false;
    if (text == nullptr) return nullptr;

    char* cut = std::strchr(text, '/');
    if (cut == nullptr) cut = std::strchr(text, '\\');
    if (cut == nullptr) return nullptr;
    *cut = 0;
    char* colon = std::strchr(text, ':');
    if (colon != nullptr) {
        *colon = 0;
        if (!port_.AssignPercentDecoded(colon + 1)) return nullptr;
    }
    if (!host_.AssignPercentDecoded(text)) return nullptr;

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
    lastStatus_ = 0;
    if (closed_ != 1) return false;
    if (!URLBASE::Parse(url)) return false;

    const char* path = GetPath();
    if (path[0] == 0 || EndsWithSeparator(path)) return false;

    STRINGBUFFER controlAddress;
    STRINGBUFFER dataAddress;
    const char* host = TextOrEmpty(host_);
    // Assign would count a terminator in the middle: the texts are appended.
    if (!controlAddress.AppendText(host) || !controlAddress.AppendChar('/') ||
        !controlAddress.AppendText(port_.IsSet() ? port_.CStr() : kRpcPort) ||
        !controlAddress.AppendNul())
        return false;
    if (!dataAddress.AppendText(host) || !dataAddress.AppendChar('/') ||
        !dataAddress.AppendText(kDataPort) || !dataAddress.AppendNul())
        return false;
    if (std::strlen(controlAddress.CStr()) > kLongestAddress ||
        std::strlen(dataAddress.CStr()) > kLongestAddress)
        return false;

    if (!Connect(path, controlAddress.CStr(), dataAddress.CStr())) {
        Abandon();
        return false;
    }
    closed_ = 0;
    OnOpened();
    return true;
}

bool QXSERVERSOCKET::Connect(const char* path, const char* controlAddress,
                             const char* dataAddress) {
    if (!control_.Open(controlAddress) || !control_.SetTimeout(kReceiveTimeoutMs)) return false;
    channel_.Reset();
    channel_.SetTransport(&control_);

    if (forceOverwrite_) {
        std::int32_t status = 0;
        if (VFSDelete(path, 0, status) != kRpcOk) return false;
        Record(status);
        if (!IsGoodStatus(status) && (status & 0x3FF) != kStatusAlreadyGone) return false;
    }

    if (!data_.Open(dataAddress) || !data_.SetTimeout(kReceiveTimeoutMs)) return false;
    STRINGBUFFER identifier;
    if (!ReadGreeting(&identifier)) return false;

    STRINGBUFFER properties;
    if (!BuildProperties(path, &properties)) return false;
    if (!CreateServicepoint(path, properties)) return false;
    if (!CreateDatapoint(identifier)) return false;
    if (!sender_) {
        std::int32_t status = 0;
        IDXSetRate(servicepointId_, 100, 1, status);  // advisory: its outcome does not matter
    }
    return StartBoth();
}

// The server greets a data connection with its identifier and a NUL. The
// greeting may come in several pieces: it is read a byte at a time (so that
// nothing after it is taken) until the NUL, within the receive time-out as a
// whole and at most 256 bytes.
bool QXSERVERSOCKET::ReadGreeting(STRINGBUFFER* identifier) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    char greeting[kLongestGreeting];
    std::size_t length = 0;
    bool ended = false;
    while (!ended && length < kLongestGreeting) {
        if (data_.RecvBefore(greeting + length, 1, deadline) != 1) return false;
        ended = greeting[length++] == 0;
    }
    if (!ended || !data_.SetTimeout(kReceiveTimeoutMs)) return false;
    return identifier->Assign(greeting);
}

bool QXSERVERSOCKET::BuildProperties(const char* path, STRINGBUFFER* properties) const {
    STRINGBUFFER& p = *properties;
    bool ok = p.AppendText("FILENAME=");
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
    HeldBlipList list;
    QNRPC_BLOB request;
    QNRPC_BLOB reply;
    if (!list.AddText(kServicepointPath, path) ||
        !list.Add(kServicepointProperties, static_cast<std::uint32_t>(properties.Count()),
                  properties.Data()) ||
        !list.SerializeInto(&request))
        return false;
    std::int32_t status = 0;
    std::int32_t id = -1;
    if (create_servicepoint_blip(request, status, id, reply) != kRpcOk) return false;
    Record(status);
    if (!IsGoodStatus(status)) return false;
    servicepointId_ = id;
    return true;
}

bool QXSERVERSOCKET::CreateDatapoint(const STRINGBUFFER& identifier) {
    const std::uint8_t direction[4] = {sender_ ? kDirectionSend : kDirectionReceive, 0, 0, 0};
    HeldBlipList list;
    QNRPC_BLOB request;
    QNRPC_BLOB reply;
    if (!list.AddText(kDatapointText, datapointText_) ||
        !list.AddText(kDatapointTransport, "tcp-ip") ||
        !list.Add(kDatapointDirection, sizeof direction, direction) ||
        !list.AddText(kDatapointConnection, identifier.CStr()) || !list.SerializeInto(&request))
        return false;
    std::int32_t status = 0;
    std::int32_t id = -1;
    if (create_datapoint_blip(servicepointId_, request, status, id, reply) != kRpcOk) return false;
    Record(status);
    if (!IsGoodStatus(status)) return false;
    datapointId_ = id;
    return true;
}

bool QXSERVERSOCKET::StartBoth() {
    for (std::int32_t id : {datapointId_, servicepointId_}) {
        std::int32_t status = 0;
        if (start(id, status) != kRpcOk) return false;
        Record(status);
        if (!IsGoodStatus(status) && status != kStatusStarted) return false;
    }
    return true;
}

bool QXSERVERSOCKET::CloseServerObjects() {
    bool ok = true;
    for (std::int32_t* id : {&datapointId_, &servicepointId_}) {
        if (*id == -1) continue;
        std::int32_t status = 0;
        const int result = close(*id, status);
        if (result != kRpcOk || !IsGoodStatus(status)) {
            if (ok && result == kRpcOk) Record(status);
            ok = false;
        }
        *id = -1;
    }
    return ok;
}

void QXSERVERSOCKET::ClearTexts() {
    host_.Clear();
    port_.Clear();
    streamFormat_.Clear();
    ClearParts();
}

void QXSERVERSOCKET::Abandon() {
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
    if (closed_ != 0) return false;
    data_.Close();
    platform::SleepMilliseconds(kCloseWaitMs);
    // A server that failed to finish the file says so here.
    const bool serverOk = CloseServerObjects();
    control_.Close();
    channel_.Reset();
    ClearTexts();
    closed_ = 1;
    return serverOk;
}

}  // namespace QXLibrary
