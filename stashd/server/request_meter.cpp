/*
 * Counts down the bytes left in the current part, header first, then both bodies as one; each feed
 * is sized by Allowance and reported to Consumed.
 */
#include "stashd/server/request_meter.h"

#include <algorithm>
#include <limits>

namespace KRVD {

std::size_t RequestMeter::Allowance(std::size_t available) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(left_, available));
}

bool RequestMeter::Consumed(std::size_t n, const MessageHeader& header) {
    left_ -= std::min<std::uint64_t>(n, left_);
    if (left_ != 0) return false;
    if (in_header_) {
        // Both bodies follow the header, also for a message the reader skips.
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        // Saturates, since a wrapped sum would end the message early. Sizes 10 and 5 leave 15
        // bytes to count.
        const std::uint64_t body =
            header.size1 > limit - header.size2 ? limit : header.size1 + header.size2;
        if (body != 0) {
            in_header_ = false;
            left_ = body;
            return false;
        }
    }
    in_header_ = true;
    left_ = HeaderSize;
    return true;
}

}  // namespace KRVD
