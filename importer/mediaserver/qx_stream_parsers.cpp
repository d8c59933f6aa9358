#include "importer/mediaserver/qx_stream_parsers.h"

#include <cstring>

namespace QX {

bool BaseStreamParser::Gather(const std::uint8_t* chunk, std::uint64_t length,
                              std::uint64_t* offset) {
    std::uint64_t n = wanted_ - gathered_;
    if (n > length - *offset) n = length - *offset;
    std::memcpy(area_ + gathered_, chunk + *offset, static_cast<std::size_t>(n));
    gathered_ += static_cast<std::uint32_t>(n);
    *offset += n;
    if (gathered_ < wanted_) return false;
    wanted_ = gathered_ = 0;
    return true;
}

// ---- SBP ----

void SBPStreamParser::ResetSBP() {
    WantHeader();
    record_ = {};
    payloadLeft_ = paddingLeft_ = 0;
}

void SBPStreamParser::OnHeader(std::int64_t end) {
    record_ = SBPRecordHeader::Decode(header_);
    switch (record_.type) {
        case 1:
        case 4:
            // A length below the header's own size announces no payload that
            // can be read; the bytes after it are read as the next header.
            if (record_.length < SBPRecordHeader::kSize) {
                OnStreamError(end);
                WantHeader();
                return;
            }
            OnRecord(end, record_.streamId, record_.type, record_.length);
            payloadLeft_ = record_.length - SBPRecordHeader::kSize;
            paddingLeft_ = record_.Padding();
            state_ = kData;
            return;
        case 2:
            if (record_.length != SBPRecordHeader::kSize + kEventSize) OnStreamError(end);
            OnRecord(end, record_.streamId, record_.type, record_.length);
            state_ = kEvent;
            Want(event_, kEventSize);
            return;
        case 3:
            if (record_.length < SBPRecordHeader::kSize + kSubHeaderSize) OnStreamError(end);
            OnRecord(end, record_.streamId, record_.type, record_.length);
            paddingLeft_ = record_.Padding();
            state_ = kSubHeader;
            Want(subHeader_, kSubHeaderSize);
            return;
        default:
            OnStreamError(end);
            WantHeader();
            return;
    }
}

void SBPStreamParser::OnSubHeader(std::int64_t end) {
    const std::uint32_t extended = SBPRecordHeader::Word(subHeader_);
    if (extended < kSubHeaderSize) {
        // No payload length can be taken from a sub-header shorter than
        // itself: the padding is skipped and the next record read.
        OnStreamError(end - kSubHeaderSize);
        state_ = kPadding;
        return;
    }
    OnExtendedHeader(end - kSubHeaderSize, record_.streamId, extended,
                     SBPRecordHeader::Word(subHeader_ + 4), SBPRecordHeader::Word(subHeader_ + 8),
                     SBPRecordHeader::Word(subHeader_ + 12));
    payloadLeft_ = extended - kSubHeaderSize;
    state_ = kExtendedData;
}

bool SBPStreamParser::Deliver(const std::uint8_t* chunk, std::uint64_t length,
                              std::uint64_t* offset) {
    const std::uint64_t available = length - *offset;
    const std::uint64_t n = payloadLeft_ < available ? payloadLeft_ : available;
    if (n > 0) {
        const auto position = static_cast<std::int64_t>(*offset);
        if (state_ == kData)
            OnRecordData(position, record_.streamId, chunk + *offset, n);
        else
            OnExtendedData(position, record_.streamId, chunk + *offset, n);
    }
    payloadLeft_ -= n;
    *offset += n;
    return payloadLeft_ == 0;
}

void SBPStreamParser::Parse(const std::uint8_t* chunk, std::uint64_t length) {
    if (chunk == nullptr) return;
    std::uint64_t offset = 0;
    while (offset < length) {
        if (Gathering()) {
            if (!Gather(chunk, length, &offset)) return;
            const auto end = static_cast<std::int64_t>(offset);
            switch (state_) {
                case kHeader:
                    OnHeader(end);
                    break;
                case kEvent:
                    OnEvent(end - kEventSize, record_.streamId, SBPRecordHeader::Word(event_),
                            SBPRecordHeader::Word(event_ + 4), SBPRecordHeader::Long(event_ + 8),
                            SBPRecordHeader::Long(event_ + 16));
                    WantHeader();  // an event record has no padding
                    break;
                case kSubHeader:
                    OnSubHeader(end);
                    break;
                default:
                    break;
            }
            continue;
        }
        switch (state_) {
            case kData:
            case kExtendedData:
                if (Deliver(chunk, length, &offset)) state_ = kPadding;
                break;
            case kPadding: {
                const std::uint64_t available = length - offset;
                const std::uint64_t n = paddingLeft_ < available ? paddingLeft_ : available;
                paddingLeft_ -= n;
                offset += n;
                if (paddingLeft_ == 0) WantHeader();
                break;
            }
            default:
                WantHeader();
                break;
        }
    }
    // A record whose last byte was in this chunk is finished now, so that the
    // parser rests between records at a chunk's end.
    if ((state_ == kData || state_ == kExtendedData) && payloadLeft_ == 0) state_ = kPadding;
    if (state_ == kPadding && paddingLeft_ == 0) WantHeader();
}

// ---- AMS ----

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
