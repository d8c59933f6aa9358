// The media server's RPC client: the replies of a run of commands read from the input
// over the line channel, once handed out whole and once in pieces by the transport;
// both runs must give the same results and outputs. And the options of a "qndci" URL
// made from the input, which a second parse must read the same way.
// fuzz-links: framework_transport
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/transport/qxserver_sockets.h"
#include "framework/transport/rpc_commands.h"
#include "fuzz/fuzz_support.h"

namespace {

// A transport that hands out the input, whole or in pieces of the input's choosing,
// and takes every request.
class Replies : public QXLibrary::BASESOCKET {
public:
    Replies(const std::uint8_t* data, std::size_t size, bool pieces) : data_(data), size_(size) {
        if (pieces) {
            fuzzing::FeedInPieces(data, size,
                                  [&](const std::uint8_t*, std::size_t n) { cuts_.push_back(n); });
        }
    }
    bool Open(const char*) override { return true; }
    std::int32_t Recv(void* buffer, std::uint64_t count) override {
        if (at_ >= size_) return 0;
        std::size_t n = size_ - at_;
        if (next_cut_ < cuts_.size()) n = cuts_[next_cut_++];
        if (n > count) n = static_cast<std::size_t>(count);
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<std::int32_t>(n);
    }
    std::int32_t Send(const void* data, std::uint64_t count) override {
        fuzzing::Touch(static_cast<const std::uint8_t*>(data), static_cast<std::int64_t>(count));
        return static_cast<std::int32_t>(count);
    }
    bool Close() override { return true; }
    bool IsOpen() override { return true; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::vector<std::size_t> cuts_;
    std::size_t next_cut_ = 0;
};

// Every command's result and outputs, in text.
std::string Run(const std::uint8_t* data, std::size_t size, bool pieces) {
    Replies transport(data, size, pieces);
    QNRPC_CHANNEL_TCP channel;
    channel.SetTransport(&transport);
    NQARV_Client client(&channel);
    std::string log;
    for (int round = 0; round < 8; ++round) {
        std::int32_t status = 0, id = 0, a = 0;
        std::uint32_t u1 = 0, u2 = 0, u3 = 0, u4 = 0, u5 = 0;
        std::uint64_t q1 = 0, q2 = 0;
        char t1[256] = {}, t2[256] = {}, t3[256] = {}, t4[256] = {}, t5[256] = {};
        QNRPC_BLOB blob(512);
        const int results[] = {
            client.create_servicepoint("x", status, id),
            client.stat(id, status, t1, q1, q2, u1, u2),
            client.readdir(id, status, a, t1, t2, t3, t4, t5),
            client.getattribute(id, "name", status, t2),
            client.tell(id, status, q1, q2),
            client.GetServerLimits(status, u1, u2, u3, u4, u5),
            client.list_sessions(0, 1, status, blob),
            client.null(),
        };
        for (const int r : results) log += std::to_string(r) + ",";
        if (blob.length < 0 || blob.length > blob.capacity) fuzzing::Fail();
        fuzzing::Touch(blob.data, blob.length);
        for (const char* t : {t1, t2, t3, t4, t5}) {
            if (std::memchr(t, 0, 256) == nullptr) fuzzing::Fail();
            log += std::string(t) + ";";
        }
        log += std::to_string(status) + "," + std::to_string(id) + "," + std::to_string(a) + "," +
               std::to_string(q1) + "," + std::to_string(q2) + "," + std::to_string(u1 ^ u2 ^ u3) +
               "," +
               std::string(reinterpret_cast<const char*>(blob.data),
                           static_cast<std::size_t>(blob.length)) +
               "|" + client.ErrorText() + "\n";
    }
    return log;
}

std::string Options(const std::string& url) {
    QXLibrary::QXSERVERSOCKET_SEND socket;
    if (!socket.URLBASE::Parse(url.c_str())) return "refused";
    return std::string(socket.Host()) + "|" + socket.Port() + "|" + socket.StreamFormat() + "|" +
           (socket.IsForceOverwrite() ? "1" : "0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    if (Run(data, size, false) != Run(data, size, true)) fuzzing::Fail();

    const std::size_t text_length =
        size > 0 ? strnlen(reinterpret_cast<const char*>(data), size) : 0;
    const std::string url =
        "qndci://" + std::string(reinterpret_cast<const char*>(data), text_length);
    const std::string first = Options(url);
    QXLibrary::QXSERVERSOCKET_SEND socket;
    // A socket that parsed another URL before reads this one as a fresh one does.
    socket.URLBASE::Parse("qndci://other:1/x?streamformat=y&forceoverwrite=yes");
    const std::string again = socket.URLBASE::Parse(url.c_str())
                                  ? std::string(socket.Host()) + "|" + socket.Port() + "|" +
                                        socket.StreamFormat() + "|" +
                                        (socket.IsForceOverwrite() ? "1" : "0")
                                  : "refused";
    if (first != again) fuzzing::Fail();
    return 0;
}
