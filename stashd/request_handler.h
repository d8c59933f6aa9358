#pragma once
// Answers one complete request of the cache protocol against the media cache: the
// reply header, with an R_OK payload left in the body-2 buffer.

#include <cstdint>

#include "protocols/stashd/message_header.h"
#include "protocols/stashd/reply_buffer.h"
#include "stashd/media_cache.h"

namespace KRVD {

class RequestHandler {
public:
    explicit RequestHandler(MediaCache& cache) : cache_(cache) {}

    // `body2` holds the request's body 2 (size2 bytes); on success it holds the payload
    // (its length) when this returns.
    MessageHeader Handle(const MessageHeader& request, const std::uint8_t* body1,
                         ReplyBuffer& body2, const PeerCredentials& peer);

private:
    MediaCache& cache_;
};

}  // namespace KRVD
