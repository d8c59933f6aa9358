#pragma once
// How many received bytes the framing reader may take so that it completes at most one
// message: a session answers one request at a time and keeps the bytes that follow it
// until the reply is written.

#include <cstddef>
#include <cstdint>

#include "protocols/stashd/message_header.h"

namespace KRVD {

class RequestMeter {
public:
    // Of `available` bytes, those that belong to the message being read.
    std::size_t Allowance(std::size_t available) const;
    // After `n` bytes were fed; `header` is the reader's header once the last header byte
    // was fed. True when a message (or a skipped one) ended with them.
    bool Consumed(std::size_t n, const MessageHeader& header);

private:
    bool in_header_ = true;
    std::uint64_t left_ = HeaderSize;
};

}  // namespace KRVD
