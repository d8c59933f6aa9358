#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "framework/core/basesocket.h"
#include "framework/transport/rpc_channel.h"

namespace rpctest {

// A transport whose receives hand out scripted pieces, one piece per Recv
// (cut to the count asked for), and which records every byte sent.
class ScriptedSocket : public QXLibrary::BASESOCKET {
public:
    void Queue(const std::string& piece) { pieces_.push_back(piece); }
    const std::string& Sent() const { return sent_; }
    void ClearSent() { sent_.clear(); }
    int recvCalls = 0;
    // Bytes each Send accepts at most (partial sends), 0 for all.
    std::size_t sendLimit = 0;
    bool failSend = false;

    bool Open(const char*) override { return true; }
    std::int32_t Recv(void* buffer, std::uint64_t count) override {
        ++recvCalls;
        if (pieces_.empty()) return 0;
        std::string& piece = pieces_.front();
        std::size_t n = piece.size() < count ? piece.size() : static_cast<std::size_t>(count);
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        if (piece.empty()) pieces_.pop_front();
        return static_cast<std::int32_t>(n);
    }
    std::int32_t Send(const void* data, std::uint64_t count) override {
        if (failSend) return -1;
        std::size_t n = static_cast<std::size_t>(count);
        if (sendLimit != 0 && n > sendLimit) n = sendLimit;
        sent_.append(static_cast<const char*>(data), n);
        return static_cast<std::int32_t>(n);
    }
    bool Close() override { return true; }

private:
    std::deque<std::string> pieces_;
    std::string sent_;
};

// A TCP line channel over a scripted transport.
struct ScriptedChannel {
    ScriptedChannel() { channel.SetTransport(&socket); }
    ScriptedSocket socket;
    QNRPC_CHANNEL_TCP channel;
};

// The physical lines of a byte stream cut at LF (the LF dropped).
inline std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = bytes.find('\n', start)) != std::string::npos; start = at + 1)
        lines.push_back(bytes.substr(start, at - start));
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

}  // namespace rpctest
