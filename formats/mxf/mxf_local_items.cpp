/*
 * Cuts a byte stream into items of tag, length and value with a state machine that can pause after
 * any byte and go on in the next block. Feed() copies bytes to target_ or passes over them, and
 * the hooks pick the next state through the helper methods. itemLeft_ holds the value bytes not
 * yet claimed; once it is zero and the item is done, the next header is read.
 */
#include "formats/mxf/mxf_local_items.h"

#include <algorithm>
#include <cstring>

namespace MXF {

// Stream positions are left alone, so Now() keeps counting across a restart. Sizes other than 4
// are taken as 2.
void LocalItemParser::Restart(uint32_t tagSize, uint32_t lengthSize) {
    tagSize_ = tagSize == 4 ? 4 : 2;
    lengthSize_ = lengthSize == 4 ? 4 : 2;
    state_ = kHeader;
    target_ = header_;
    needed_ = tagSize_ + lengthSize_;
    collected_ = 0;
    itemLeft_ = 0;
}

void LocalItemParser::CollectValue(void* target, uint32_t count) {
    count = std::min(count, itemLeft_);
    itemLeft_ -= count;
    target_ = static_cast<uint8_t*>(target);
    needed_ = count;
    collected_ = 0;
    state_ = kCollect;
    // An empty request is answered inside this call, so the caller must have set its own state
    // beforehand.
    if (count == 0) OnCollected(Rel(abs_));
}

void LocalItemParser::StreamValue() {
    state_ = kStream;
    if (itemLeft_ == 0) {
        OnStreamEnd(Rel(abs_));
        // The hook may already have chosen another state, which must not be overridden.
        if (state_ == kStream) SkipItem();
    }
}

void LocalItemParser::FinishItem() {
    if (itemLeft_ != 0) OnLeftover(Rel(abs_), itemLeft_);
    SkipItem();
}

void LocalItemParser::SkipItem() {
    if (itemLeft_ != 0) {
        state_ = kSkip;
        return;
    }
    state_ = kHeader;
    target_ = header_;
    needed_ = tagSize_ + lengthSize_;
    collected_ = 0;
}

void LocalItemParser::HeaderCollected() {
    uint32_t tag = 0, length = 0;
    // Big-endian: with 2-byte fields, 3C 0A 00 10 gives tag 0x3C0A and length 16.
    for (uint32_t i = 0; i < tagSize_; ++i) tag = tag << 8 | header_[i];
    for (uint32_t i = 0; i < lengthSize_; ++i) length = length << 8 | header_[tagSize_ + i];
    itemLeft_ = length;
    state_ = kSkip;  // unless the reader asks otherwise
    OnItem(Rel(abs_ - tagSize_ - lengthSize_), tag, length);
    if (state_ == kSkip && itemLeft_ == 0) SkipItem();
}

void LocalItemParser::Feed(const uint8_t* data, uint32_t size) {
    blockStart_ = streamPos_;
    streamPos_ += size;
    abs_ = blockStart_;
    uint32_t pos = 0;
    while (pos < size) {
        switch (state_) {
            case kHeader:
            case kCollect: {
                const uint32_t n = std::min(needed_ - collected_, size - pos);
                std::memcpy(target_ + collected_, data + pos, n);
                collected_ += n;
                pos += n;
                // Updated before the hooks run, because they take their positions from abs_.
                abs_ = blockStart_ + pos;
                if (collected_ < needed_) return;
                if (state_ == kHeader)
                    HeaderCollected();
                else
                    OnCollected(Rel(abs_));
                break;
            }
            case kStream:
            case kSkip: {
                const uint32_t n = std::min(itemLeft_, size - pos);
                const int32_t at = static_cast<int32_t>(pos);
                pos += n;
                itemLeft_ -= n;
                abs_ = blockStart_ + pos;
                if (state_ == kStream) {
                    if (n) OnStreamData(at, data + at, n);
                    if (itemLeft_ == 0) {
                        OnStreamEnd(Rel(abs_));
                        if (state_ == kStream) SkipItem();
                    }
                } else if (itemLeft_ == 0) {
                    SkipItem();
                }
                break;
            }
        }
    }
}

}  // namespace MXF
