/*
 * Pulls the first SPS and the first PPS out of an H.264 stream one byte at a time. Feed passes
 * each byte to one of two state machines, chosen by mode_, which find a unit's header byte, let
 * Select pick a buffer by its type and append the rest until the unit ends. The buffer is then
 * closed and ignores later units of its type. All progress is kept in members, so the input may be
 * cut anywhere.
 */
#include "formats/avc/avc_param_set_scanner.h"

#include <cstring>

namespace MPEG {

void AVCParamSetScanner::Buffer::Append(uint8_t b) {
    if (!open_) return;
    if (length_ == capacity_) {
        // Rounds the needed size up to a multiple of 16: at length 0 the capacity becomes 16, at
        // length 16 it becomes 32.
        const int32_t capacity = (length_ + 1 + 15) / 16 * 16;
        std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(capacity)]);
        if (length_ > 0) std::memcpy(grown.get(), data_.get(), static_cast<size_t>(length_));
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    data_[static_cast<size_t>(length_++)] = b;
}

// The low five bits are the unit type: 0x67 gives 7. A closed buffer is still returned; its Append
// does nothing.
AVCParamSetScanner::Buffer* AVCParamSetScanner::Select(uint8_t header) {
    switch (header & 0x1F) {
        case 7:
            return &sps_;
        case 8:
            return &pps_;
        default:
            return nullptr;
    }
}

void AVCParamSetScanner::Feed(const uint8_t* data, int32_t length) {
    if (data == nullptr) return;
    for (int32_t i = 0; i < length; ++i) {
        if (mode_ == 1)
            FeedLengthPrefixed(data[i]);
        else
            FeedAnnexB(data[i]);
    }
}

void AVCParamSetScanner::FeedAnnexB(uint8_t b) {
    // Any start code, 3 or 4 bytes, ends the unit being collected; the zero
    // bytes are held back until the next byte shows whether they begin one.
    const uint32_t held = startCode_.zeros;
    // The zero count must be copied to held before this call, which moves the count on.
    const bool startCode = startCode_.Step(b);
    switch (state_) {
        case kSearch:
            if (startCode) state_ = kHeader;
            return;

        case kHeader:
            target_ = Select(b);
            startCode_ = {};
            state_ = target_ != nullptr ? kCollect : kSearch;
            return;

        case kCollect:
            if (startCode) {
                target_->Close();
                state_ = kHeader;
                return;
            }
            if (b == 0) return;
            // The zeros turned out to be data: on the 03 of 00 00 03, held is 2 and all three
            // bytes are stored. Zeros that lead into a start code are never appended.
            for (uint32_t i = 0; i < held; ++i) target_->Append(0);
            target_->Append(b);
            return;

        default:
            state_ = kSearch;
            startCode_ = {};
            return;
    }
}

void AVCParamSetScanner::FeedLengthPrefixed(uint8_t b) {
    switch (state_) {
        case kSearch:  // the first length byte
            unitLength_ = b;
            counter_ = 3;
            state_ = kLength;
            return;

        case kLength:
            unitLength_ = unitLength_ << 8 | b;
            if (--counter_ == 0) {
                if (unitLength_ == 0) {
                    state_ = kSearch;
                } else {
                    // The length includes the header byte, which is read next: for 00 00 00 05,
                    // four bytes follow the header.
                    counter_ = unitLength_ - 1;
                    state_ = kHeader;
                }
            }
            return;

        case kHeader:
            target_ = Select(b);
            if (counter_ == 0) {
                if (target_ != nullptr) target_->Close();
                state_ = kSearch;
            } else {
                state_ = target_ != nullptr ? kCollect : kSkipUnit;
            }
            return;

        case kCollect:
            target_->Append(b);
            if (--counter_ == 0) {
                target_->Close();
                state_ = kSearch;
            }
            return;

        case kSkipUnit:
            if (--counter_ == 0) state_ = kSearch;
            return;
    }
}

}  // namespace MPEG
