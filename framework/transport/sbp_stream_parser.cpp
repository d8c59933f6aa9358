/*
 * Cuts a byte stream that arrives in blocks of any size into SBP chunks and reports their parts
 * through callbacks. Parse drives a state machine: it collects a header, then by type goes on to
 * payload, a control body or a sub-header with sub-data, then padding, then the next header. The
 * state lasts between Parse calls, so Reset must come before an unrelated stream. Positions given
 * to the callbacks count from the start of the current block.
 */
#include "framework/transport/sbp_stream_parser.h"

#include <cstring>

#include "framework/core/text_util.h"
#include "framework/transport/sbp_record.h"

// Forgets a chunk cut off halfway, so the next byte is taken as the first of a header.
void SBPStreamParser::Reset() {
    StartHeader();
    skip_ = 0;
    payloadLeft_ = subDataLeft_ = paddingLeft_ = 0;
}

// Parse fills area up to size bytes, over several blocks if need be, and acts on the phase only
// once it is full.
void SBPStreamParser::Collect(Phase phase, std::uint8_t* area, std::uint32_t size) {
    phase_ = phase;
    area_ = area;
    wanted_ = size;
    collected_ = 0;
}

void SBPStreamParser::OnHeaderComplete(std::int64_t end) {
    // Negative when the header began in an earlier block: with 5 of its 12 bytes there, end is 7
    // and start is -5.
    const std::int64_t start = end - kHeaderSize;
    const SBPRecordHeader record = SBPRecordHeader::Decode(header_);
    word0_ = record.streamId;
    const std::uint32_t type = record.type;
    length_ = record.length;
    switch (type) {
        case 1:
        case 4:
            // A length below the header's own size has no payload to give;
            // the chunk is malformed and the next bytes are read as a header.
            if (length_ < kHeaderSize) {
                OnError(end);
                StartHeader();
                return;
            }
            OnHeader(start, word0_, type, length_);
            payloadLeft_ = length_ - kHeaderSize;
            // A length of 14 leaves 2 payload bytes and 2 of padding, up to 16.
            paddingLeft_ = record.Padding();
            phase_ = kData;
            wanted_ = collected_ = 0;
            return;
        case 2:
            // A wrong length is reported, but the control body is still read at its fixed size.
            if (length_ != kHeaderSize + kControlSize) OnError(end);
            OnHeader(start, word0_, type, length_);
            Collect(kControl, control_, kControlSize);
            return;
        case 3:
            if (length_ < kHeaderSize + kSubHeaderSize) OnError(end);
            OnHeader(start, word0_, type, length_);
            paddingLeft_ = record.Padding();
            Collect(kSubHeader, subHeader_, kSubHeaderSize);
            return;
        default:
            OnError(end);
            StartHeader();
            return;
    }
}

void SBPStreamParser::OnSubHeaderComplete(std::int64_t end) {
    const std::int64_t start = end - kSubHeaderSize;
    const std::uint32_t subLength = ReadLE32(subHeader_);
    if (subLength < kSubHeaderSize) {
        // No sub-data length can be taken from it: drop the rest of the chunk
        // as its length tells, or read on from here when that is short too.
        OnError(start);
        // Keeps the unsigned subtraction below from wrapping around.
        if (length_ >= kHeaderSize + kSubHeaderSize) {
            // The padding is already counted, so the rest of the chunk is added to it. With a
            // 16-byte sub-header, a length of 41 gives 13 + 3 = 16 bytes to drop.
            paddingLeft_ += length_ - kHeaderSize - kSubHeaderSize;
            phase_ = kPadding;
            wanted_ = collected_ = 0;
        } else {
            StartHeader();
        }
        return;
    }
    OnSubHeader(start, word0_, subLength, ReadLE32(subHeader_ + 4), ReadLE32(subHeader_ + 8),
                ReadLE32(subHeader_ + 12));
    // subLength includes the sub-header itself, so 50 leaves 34 bytes of sub-data.
    subDataLeft_ = subLength - kSubHeaderSize;
    phase_ = kSubData;
    wanted_ = collected_ = 0;
}

void SBPStreamParser::Parse(const void* block, std::uint64_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    if (bytes == nullptr) return;
    std::uint64_t offset = 0;
    while (offset < count) {
        std::uint64_t available = count - offset;
        if (skip_ > 0) {
            const std::uint64_t n = skip_ < available ? skip_ : available;
            skip_ -= n;
            offset += n;
            continue;
        }
        // Small fixed parts are gathered into area_, as they may be split between blocks; payload
        // is passed on from the block without a copy.
        if (collected_ < wanted_) {
            std::uint64_t n = wanted_ - collected_;
            if (n > available) n = available;
            std::memcpy(area_ + collected_, bytes + offset, static_cast<std::size_t>(n));
            collected_ += static_cast<std::uint32_t>(n);
            offset += n;
            available -= n;
            if (collected_ < wanted_) return;
        }
        switch (phase_) {
            case kHeader:
                OnHeaderComplete(static_cast<std::int64_t>(offset));
                break;
            case kData:
            case kSubData: {
                std::uint64_t& left = phase_ == kData ? payloadLeft_ : subDataLeft_;
                // Payload is reported piece by piece: 1000 bytes in blocks of 400 come as 400, 400
                // and 200.
                const std::uint64_t n = left < available ? left : available;
                if (phase_ == kData)
                    OnData(static_cast<std::int64_t>(offset), word0_, bytes + offset, n);
                else
                    OnSubData(static_cast<std::int64_t>(offset), word0_, bytes + offset, n);
                left -= n;
                offset += n;
                // An empty payload passes through here too, after a callback with a count of 0.
                if (left == 0) phase_ = kPadding;
                break;
            }
            case kControl:
                OnControl(static_cast<std::int64_t>(offset) - kControlSize, word0_,
                          ReadLE32(control_), ReadLE32(control_ + 4), ReadLE64(control_ + 8),
                          ReadLE64(control_ + 16));
                StartHeader();
                break;
            case kSubHeader:
                OnSubHeaderComplete(static_cast<std::int64_t>(offset));
                break;
            case kPadding: {
                const std::uint64_t n = paddingLeft_ < available ? paddingLeft_ : available;
                paddingLeft_ -= n;
                offset += n;
                // With no padding due, this takes no bytes and the same position is read as the
                // next header.
                if (paddingLeft_ == 0) StartHeader();
                break;
            }
        }
    }
}
