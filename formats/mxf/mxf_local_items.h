#pragma once

#include <cstdint>

namespace MXF {

// The framing shared by the local-set readers: items {tag, length, value}
// with tags and lengths of 2 or 4 bytes, read from blocks of any size. The
// reader collects each item header, hands it to OnItem(), and then either
// collects fixed parts of the value, streams it, or skips it as the derived
// reader asks. Positions are relative to the block of the current Feed().
class LocalItemParser {
public:
    virtual ~LocalItemParser() = default;
    void Feed(const uint8_t* data, uint32_t size);

protected:
    LocalItemParser() = default;
    LocalItemParser(const LocalItemParser&) = delete;
    LocalItemParser& operator=(const LocalItemParser&) = delete;

    // Back to reading an item header; nothing collected or skipped.
    void Restart(uint32_t tagSize, uint32_t lengthSize);

    // An item header: the derived reader calls one of the helpers below.
    virtual void OnItem(int32_t at, uint32_t tag, uint32_t length) = 0;
    // The bytes asked for by CollectValue() are there; at is just past them.
    virtual void OnCollected(int32_t at) = 0;
    virtual void OnStreamData(int32_t at, const uint8_t* bytes, uint32_t count) = 0;
    virtual void OnStreamEnd(int32_t at) = 0;
    // Bytes of the item left when the reader finished with it.
    virtual void OnLeftover(int32_t at, uint32_t count) {}

    // Collects count bytes of the value (at most ItemLeft()).
    void CollectValue(void* target, uint32_t count);
    // Streams the rest of the value to OnStreamData, then OnStreamEnd.
    void StreamValue();
    // Done with the item: unread bytes are reported to OnLeftover and skipped.
    void FinishItem();
    // Done with the item: unread bytes are skipped without notice.
    void SkipItem();
    uint32_t ItemLeft() const { return itemLeft_; }
    int32_t Rel(uint64_t absolute) const { return static_cast<int32_t>(absolute - blockStart_); }
    uint64_t Now() const { return abs_; }

private:
    enum State : uint8_t { kHeader, kCollect, kStream, kSkip };

    void HeaderCollected();

    State state_ = kHeader;
    uint8_t header_[8] = {};
    uint32_t tagSize_ = 2;
    uint32_t lengthSize_ = 2;
    uint8_t* target_ = header_;
    uint32_t needed_ = 4;
    uint32_t collected_ = 0;
    uint32_t itemLeft_ = 0;
    uint64_t blockStart_ = 0;
    uint64_t streamPos_ = 0;
    uint64_t abs_ = 0;
};

}  // namespace MXF
