#pragma once
// Answers the complete requests of one connection against the media cache: the
// reply header, with an R_OK payload left in the body-2 buffer and, for a fetch that
// told a stream record, the held stream's record as the reply's body 1.

#include <cstdint>
#include <vector>

#include "protocols/stashd/message_header.h"
#include "protocols/stashd/reply_buffer.h"
#include "stashd/client_reads.h"
#include "stashd/media_cache.h"

namespace KRVD {

class RequestHandler {
public:
    explicit RequestHandler(MediaCache& cache) : cache_(cache) {}

    // `body2` holds the request's body 2 (size2 bytes); on success it holds the payload
    // (its length) when this returns.
    MessageHeader Handle(const MessageHeader& request, const std::uint8_t* body1,
                         ReplyBuffer& body2, const PeerCredentials& peer);
    // Body 1 of the last reply (its size1 bytes).
    const std::vector<std::uint8_t>& reply_body1() const { return reply_body1_; }

private:
    MediaCache& cache_;
    // What this connection's client reads of a record's other validator sets.
    ClientReads reads_;
    std::vector<std::uint8_t> reply_body1_;
};

}  // namespace KRVD
