#pragma once

#include <cstdint>
#include <cstring>

#include "framework/transport/rpc_buffer.h"
#include "framework/transport/rpc_channel.h"

// Result codes of an RPC exchange, a command operation or an event.
enum QNRpcResult : int {
    kRpcOk = 0,
    kRpcMarshallFailed = 2,  // building the request, or an event's parameters
    kRpcRefused = 3,         // "n", no answer word, or an event handler declined
    kRpcBadOutputs = 4,      // "y" with outputs that failed to read, or too many
    kRpcSendFailed = 5,
    kRpcReceiveFailed = 6,
    kRpcInterlock = 8,  // the channel was claimed already on this thread
};

// Root of the RPC clients: the channel (not owned) and the last error text.
class QNRpcCommon {
public:
    explicit QNRpcCommon(QNRpcChannel* channel) : channel_(channel) {}
    virtual ~QNRpcCommon() = default;
    QNRpcCommon(const QNRpcCommon&) = delete;
    QNRpcCommon& operator=(const QNRpcCommon&) = delete;

    QNRpcChannel* Channel() const { return channel_; }
    // What went wrong in the last call; "{unset}" after a call that succeeded.
    const char* ErrorText() const { return error_.Get(); }
    // The last call was answered "n": ErrorText holds the server's own message.
    bool ServerDeclined() const { return declined_; }

protected:
    QNRpcChannel* channel_;
    QNRpcErrString error_;
    bool declined_ = false;
};

// The request/answer exchange and the dispatch of event lines to handlers
// found by name.
class QNRpcClient : public QNRpcCommon {
public:
    using QNRpcCommon::QNRpcCommon;

    // The buffer stands at the start of an event line: name, then parameters.
    virtual bool DispatchEvent(QNRpcBuffer& buffer);
    // Claims the channel around Exchange.
    virtual int Call(QNRpcBuffer& buffer);
    // Sends the built request and reads the answer word ("y" or "n" and a
    // message); the outputs follow on the same logical line.
    virtual int Exchange(QNRpcBuffer& buffer);
    virtual bool LookupEventOpcode(const char* name, std::int32_t* index) = 0;
    virtual int InvokeEvent(std::int32_t index, QNRpcBuffer& buffer) = 0;

protected:
    QNRpcErrString& Errors() { return error_; }
};

// A client's event table: an open hash of 4096 slots over the client's event
// list (entries {name, handler}, ended by a null handler).
template <class Client>
class QNRpcMethodMap {
public:
    using Handler = int (*)(Client& client, QNRpcBuffer& buffer);
    struct Entry {
        const char* name;
        Handler handler;
    };
    static constexpr std::uint32_t kSlots = 4096;

    explicit QNRpcMethodMap(const Entry* list) : list_(list) {
        for (auto& slot : slots_) slot = -1;
        while (list[count_].handler != nullptr) ++count_;
        for (std::int32_t i = 0; i < count_; ++i) {
            std::uint32_t slot = Hash(list[i].name);
            std::uint32_t probes = 0;
            while (slots_[slot] >= 0 && probes < kSlots) {
                slot = (slot + 1) % kSlots;
                ++probes;
            }
            if (probes == kSlots) break;  // full: the rest stay out
            slots_[slot] = i;
        }
    }
    QNRpcMethodMap(const QNRpcMethodMap&) = delete;
    QNRpcMethodMap& operator=(const QNRpcMethodMap&) = delete;

    static std::uint32_t Hash(const char* name) {
        std::uint32_t h = 0;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
            h = (h * 13 + *p) % kSlots;
        return h;
    }

    bool Lookup(const char* name, std::int32_t* index) const {
        if (name == nullptr) return false;
        std::uint32_t slot = Hash(name);
        for (std::uint32_t probes = 0; probes < kSlots; ++probes) {
            const std::int32_t entry = slots_[slot];
            if (entry < 0) return false;
            if (std::strcmp(list_[entry].name, name) == 0) {
                if (index != nullptr) *index = entry;
                return true;
            }
            slot = (slot + 1) % kSlots;
        }
        return false;
    }

    Handler HandlerAt(std::int32_t index) const {
        return index >= 0 && index < count_ ? list_[index].handler : nullptr;
    }
    const char* NameAt(std::int32_t index) const {
        return index >= 0 && index < count_ ? list_[index].name : nullptr;
    }

private:
    const Entry* list_;
    std::int32_t count_ = 0;
    // Event-list positions; -1 for an empty slot.
    std::int32_t slots_[kSlots];
};
