#pragma once
// One client connection served in-process: received bytes go in, reply bytes come out,
// one reply per request in order. A request announcing a body beyond the bounds is
// answered with KRVD 15 and ends the connection.

#include <cstdint>
#include <vector>

#include "protocols/stashd/parser.h"
#include "stashd/request_handler.h"

namespace KRVD {

class LocalSession : private Parser {
public:
    LocalSession(MediaCache& cache, PeerCredentials peer);

    std::vector<std::uint8_t> Receive(const std::uint8_t* bytes, std::size_t count);
    // True once the connection is to be dropped.
    bool closed() const { return failed(); }

private:
    void OnMessage(const MessageHeader& header, std::uint8_t* body1, std::uint8_t* body2) override;
    void OnOversized(const MessageHeader& header) override;

    RequestHandler handler_;
    PeerCredentials peer_;
    std::vector<std::uint8_t> out_;
};

}  // namespace KRVD
