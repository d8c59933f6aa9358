/*
 * Carries out the exchanges that turn two open connections into a running media session.
 * ReadGreeting yields the data connection's name, CreateServicepoint yields the id that
 * CreateDatapoint needs together with that name, and Start then sets each object going. Both
 * descriptions are packed through HeldBlipList, and the RPC steps report an Outcome with the
 * server's status beside it. Nothing is kept between calls: the caller holds the ids and closes
 * the objects after a failure.
 */
#include "framework/transport/qxserver_open_steps.h"

#include <chrono>
#include <cstring>

#include "formats/anc/blip_list.h"
#include "framework/transport/qnsocket.h"

namespace QXLibrary::QxOpenSteps {

namespace {

constexpr std::uint16_t kServicepointProperties = 1;
constexpr std::uint16_t kServicepointPath = 3;
constexpr std::uint16_t kDatapointText = 1;
constexpr std::uint16_t kDatapointTransport = 4;
constexpr std::uint16_t kDatapointConnection = 5;
constexpr std::uint16_t kDatapointDirection = 6;

// One blip list for the span of a call.
class HeldBlipList {
public:
    // The list may be null; Add and SerializeInto test for that, so a failed creation reaches the
    // callers as kNotBuilt.
    HeldBlipList() : list_(BLIPLIST::Create()) {}
    ~HeldBlipList() { BLIPLIST::Release(&list_); }
    // The destructor releases the list, so a copy would release it a second time.
    HeldBlipList(const HeldBlipList&) = delete;
    HeldBlipList& operator=(const HeldBlipList&) = delete;

    bool Add(std::uint16_t tag, std::uint32_t length, const void* payload) {
        return list_ != nullptr && BLIPLIST::Add(&list_, tag, length, payload);
    }
    bool AddText(std::uint16_t tag, const char* text) {
        // The terminator travels too: "tcp-ip" goes out as 7 bytes, an empty text as 1.
        return Add(tag, static_cast<std::uint32_t>(std::strlen(text) + 1), text);
    }
    // The flat form into the blob; false when it does not fit.
    bool SerializeInto(QNRPC_BLOB* blob) {
        if (list_ == nullptr || blob->data == nullptr) return false;
        const std::uint32_t size = BLIPLIST::GetSerializedSize(list_);
        // Both limits are tested before the copy, and the length is set after it, so a description
        // that does not fit leaves the blob untouched.
        if (size > kLongestDescription || size > static_cast<std::uint32_t>(blob->capacity))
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

}  // namespace

bool ReadGreeting(TCPSOCKET& data, std::int32_t waitMs, std::int32_t afterMs,
                  STRINGBUFFER* identifier, GreetingEnd* end) {
    using Clock = std::chrono::steady_clock;
    GreetingEnd own = GreetingEnd::kRead;
    GreetingEnd& how = end != nullptr ? *end : own;
    how = GreetingEnd::kFailed;
    // One deadline covers the whole greeting, so a server that trickles single bytes cannot
    // stretch the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    char greeting[kLongestGreeting];
    std::size_t length = 0;
    bool ended = false;
    while (!ended && length < kLongestGreeting) {
        const std::int32_t received = data.RecvBefore(greeting + length, 1, deadline);
        if (received != 1) {
            // Zero bytes means the peer closed. Any other failure counts as silence if the socket
            // reports a time-out or the deadline has passed; otherwise kFailed stands.
            if (received == 0)
                how = GreetingEnd::kClosed;
            else if (data.LastError() == kQnTimedOut || Clock::now() >= deadline)
                how = GreetingEnd::kSilent;
            return false;
        }
        ended = greeting[length++] == 0;
    }
    // The NUL counts towards the 256 bytes, so the longest name accepted has 255 characters.
    if (!ended) {
        how = GreetingEnd::kTooLong;
        return false;
    }
    // If either call fails, the reported end is still the kFailed set at the top.
    if (!data.SetTimeout(afterMs) || !identifier->Assign(greeting)) return false;
    how = GreetingEnd::kRead;
    return true;
}

Outcome CreateServicepoint(NQARV_Client& client, const char* path, const STRINGBUFFER& properties,
                           std::int32_t& status, std::int32_t& servicepoint, QNRPC_BLOB* reply) {
    HeldBlipList list;
    QNRPC_BLOB request;
    if (!list.AddText(kServicepointPath, path) ||
        !list.Add(kServicepointProperties, static_cast<std::uint32_t>(properties.Count()),
                  properties.Data()) ||
        !list.SerializeInto(&request))
        return Outcome::kNotBuilt;
    std::int32_t id = -1;
    QNRPC_BLOB own;
    if (client.create_servicepoint_blip(request, status, id, reply != nullptr ? *reply : own) !=
        kRpcOk)
        return Outcome::kFailed;
    // A refused request leaves the caller's id unwritten, so an id of -1 still means that there is
    // nothing to close.
    if (!IsGoodStatus(status)) return Outcome::kRefused;
    servicepoint = id;
    return Outcome::kOk;
}

Outcome CreateDatapoint(NQARV_Client& client, std::int32_t servicepoint, const char* text,
                        std::uint8_t direction, const char* connection, std::int32_t& status,
                        std::int32_t& datapoint, QNRPC_BLOB* reply) {
    const std::uint8_t item[4] = {direction, 0, 0, 0};
    HeldBlipList list;
    QNRPC_BLOB request;
    if (!list.AddText(kDatapointText, text) || !list.AddText(kDatapointTransport, "tcp-ip") ||
        !list.Add(kDatapointDirection, sizeof item, item) ||
        !list.AddText(kDatapointConnection, connection) || !list.SerializeInto(&request))
        return Outcome::kNotBuilt;
    std::int32_t id = -1;
    QNRPC_BLOB own;
    if (client.create_datapoint_blip(servicepoint, request, status, id,
                                     reply != nullptr ? *reply : own) != kRpcOk)
        return Outcome::kFailed;
    if (!IsGoodStatus(status)) return Outcome::kRefused;
    datapoint = id;
    return Outcome::kOk;
}

Outcome Start(NQARV_Client& client, std::int32_t id, std::int32_t& status) {
    if (client.start(id, status) != kRpcOk) return Outcome::kFailed;
    // The low 10 bits of 120 exceed 63, so IsGoodStatus alone would refuse an object that already
    // runs.
    if (!IsGoodStatus(status) && status != kStatusStarted) return Outcome::kRefused;
    return Outcome::kOk;
}

bool StartBoth(NQARV_Client& client, std::int32_t datapoint, std::int32_t servicepoint,
               std::int32_t& status) {
    // Stops at the first failure, so status then belongs to the object that did not start.
    for (std::int32_t id : {datapoint, servicepoint})
        if (Start(client, id, status) != Outcome::kOk) return false;
    return true;
}

}  // namespace QXLibrary::QxOpenSteps
