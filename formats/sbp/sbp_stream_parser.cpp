#include "formats/sbp/sbp_stream_parser.h"

void SBPStreamParser::ResetSBP() {
    WantHeader();
    record_ = {};
    payloadLeft_ = paddingLeft_ = skip_ = 0;
}

void SBPStreamParser::OnHeader(std::int64_t end) {
    record_ = SBPRecordHeader::Decode(header_);
    switch (record_.type) {
        case 1:
        case 4:
            // A length below the header's own size announces no payload that
            // can be read; the bytes after it are read as the next header.
            if (record_.length < kHeaderSize) {
                OnStreamError(end);
                WantHeader();
                return;
            }
            OnRecord(end, record_.streamId, record_.type, record_.length);
            payloadLeft_ = record_.length - kHeaderSize;
            paddingLeft_ = record_.Padding();
            state_ = kData;
            return;
        case 2:
            if (record_.length != kHeaderSize + kEventSize) OnStreamError(end);
            OnRecord(end, record_.streamId, record_.type, record_.length);
            state_ = kEvent;
            Want(event_, kEventSize);
            return;
        case 3:
            if (record_.length < kHeaderSize + kSubHeaderSize) OnStreamError(end);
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
    const std::int64_t start = end - kSubHeaderSize;
    const std::uint32_t extended = SBPRecordHeader::Word(subHeader_);
    if (extended < kSubHeaderSize) {
        // No payload length can be taken from a sub-header shorter than
        // itself: the rest of the record is dropped as its length tells, or
        // parsing reads on from here when that length is short as well.
        OnStreamError(start);
        if (record_.length >= kHeaderSize + kSubHeaderSize) {
            paddingLeft_ += record_.length - kHeaderSize - kSubHeaderSize;
            state_ = kPadding;
        } else {
            WantHeader();
        }
        return;
    }
    OnExtendedHeader(start, record_.streamId, extended, SBPRecordHeader::Word(subHeader_ + 4),
                     SBPRecordHeader::Word(subHeader_ + 8), SBPRecordHeader::Word(subHeader_ + 12));
    payloadLeft_ = extended - kSubHeaderSize;
    state_ = kExtendedData;
}

void SBPStreamParser::OnGathered(std::int64_t end) {
    switch (state_) {
        case kHeader:
            OnHeader(end);
            return;
        case kEvent:
            OnEvent(end - kEventSize, record_.streamId, SBPRecordHeader::Word(event_),
                    SBPRecordHeader::Word(event_ + 4), SBPRecordHeader::Long(event_ + 8),
                    SBPRecordHeader::Long(event_ + 16));
            WantHeader();  // an event record has no padding
            return;
        case kSubHeader:
            OnSubHeader(end);
            return;
        default:
            WantHeader();
            return;
    }
}

bool SBPStreamParser::Deliver(const std::uint8_t* chunk, std::uint64_t length,
                              std::uint64_t* offset) {
    const std::uint64_t available = length - *offset;
    if (payloadLeft_ > 0 && available == 0) return false;
    // A count of 0 only for an empty payload, which is then reported once.
    const std::uint64_t n = payloadLeft_ < available ? payloadLeft_ : available;
    const auto position = static_cast<std::int64_t>(*offset);
    if (state_ == kData)
        OnRecordData(position, record_.streamId, chunk + *offset, n);
    else
        OnExtendedData(position, record_.streamId, chunk + *offset, n);
    payloadLeft_ -= n;
    *offset += n;
    return payloadLeft_ == 0;
}

bool SBPStreamParser::Drop(std::uint64_t* left, std::uint64_t length, std::uint64_t* offset) {
    const std::uint64_t available = length - *offset;
    const std::uint64_t n = *left < available ? *left : available;
    *left -= n;
    *offset += n;
    return *left == 0;
}

void SBPStreamParser::Parse(const void* chunk, std::uint64_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(chunk);
    if (bytes == nullptr) return;
    std::uint64_t offset = 0;
    // Runs on past the chunk's last byte until a byte is needed, so that a
    // record the chunk completes is finished (its empty payload reported, its
    // padding of 0 passed) before the parse returns.
    for (;;) {
        if (!Drop(&skip_, length, &offset)) return;
        if (Gathering()) {
            if (!Gather(bytes, length, &offset)) return;
            OnGathered(static_cast<std::int64_t>(offset));
            continue;
        }
        switch (state_) {
            case kData:
            case kExtendedData:
                if (!Deliver(bytes, length, &offset)) return;
                state_ = kPadding;
                break;
            case kPadding:
                if (!Drop(&paddingLeft_, length, &offset)) return;
                WantHeader();
                break;
            default:
                WantHeader();
                break;
        }
    }
}
