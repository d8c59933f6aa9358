/*
 * Steps through type-length records arriving in chunks of any size, passing type 1 bodies to
 * OnPayload in pieces and skipping types 2 and 3. Header progress and bodyLeft_ survive between
 * calls, so a record may span chunks; an unknown type ends parsing until ResetAMS.
 */
#include "importer/mediaserver/qx_stream_parsers.h"

namespace QX {

void AMSStreamParser::ResetAMS() {
    state_ = kHeader;
    Want(header_, kHeaderSize);
    type_ = 0;
    length_ = 0;
    bodyLeft_ = 0;
}

void AMSStreamParser::Parse(const std::uint8_t* chunk, std::uint64_t length) {
    if (chunk == nullptr) return;
    std::uint64_t offset = 0;
    while (offset < length) {
        if (state_ == kStopped) return;
        if (state_ == kHeader) {
            if (!Gather(chunk, length, &offset)) return;
            type_ = header_[0];
            length_ = (std::uint32_t{header_[4]} << 24) | (std::uint32_t{header_[5]} << 16) |
                      (std::uint32_t{header_[6]} << 8) | header_[7];
            if (type_ < 1 || type_ > 3) {
                // The position is relative to this chunk, so it is negative when the header began
                // in an earlier one: 3 bytes before and 5 here give -3.
                OnStreamError(static_cast<std::int64_t>(offset) - kHeaderSize);
                state_ = kStopped;
                return;
            }
            bodyLeft_ = length_;
            state_ = kBody;
            if (bodyLeft_ == 0) ResetAMS();
            continue;
        }
        const std::uint64_t available = length - offset;
        const std::uint64_t n = bodyLeft_ < available ? bodyLeft_ : available;
        if (type_ == 1) OnPayload(static_cast<std::int64_t>(offset), chunk + offset, n);
        bodyLeft_ -= n;
        offset += n;
        if (bodyLeft_ == 0) {
            state_ = kHeader;
            Want(header_, kHeaderSize);
        }
    }
}

}  // namespace QX
