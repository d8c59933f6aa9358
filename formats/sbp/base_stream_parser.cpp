/*
 * Fills the wanted area piece by piece, keeping its progress between calls.
 */
#include "formats/sbp/base_stream_parser.h"

#include <cstring>

bool BaseStreamParser::Gather(const std::uint8_t* chunk, std::uint64_t length,
                              std::uint64_t* offset) {
    std::uint64_t n = wanted_ - gathered_;
    if (n > length - *offset) n = length - *offset;
    std::memcpy(area_ + gathered_, chunk + *offset, static_cast<std::size_t>(n));
    gathered_ += static_cast<std::uint32_t>(n);
    *offset += n;
    if (gathered_ < wanted_) return false;
    // Makes Gathering() false until the next Want, so following bytes are not taken for this area.
    wanted_ = gathered_ = 0;
    return true;
}
