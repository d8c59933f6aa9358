#pragma once

#include <cstdint>
#include <memory>

#include "framework/media/start_codes.h"

namespace MPEG {

// Copies the first sequence and the first picture parameter set NAL unit
// (without their header byte, with emulation-prevention bytes kept) out of
// an H.264 stream, for building decoder configuration data. The caller
// feeds bytes until both buffers are complete (holding bytes and closed) or
// the input ends.
class AVCParamSetScanner {
public:
    // A buffer that grows in steps of 16 bytes and ignores appends once closed.
    class Buffer {
    public:
        const uint8_t* Data() const { return data_.get(); }
        int32_t Length() const { return length_; }
        int32_t Capacity() const { return capacity_; }
        bool Open() const { return open_; }
        bool Complete() const { return !open_ && length_ > 0; }

    private:
        friend class AVCParamSetScanner;
        void Append(uint8_t b);
        void Close() { open_ = false; }

        std::unique_ptr<uint8_t[]> data_;
        int32_t length_ = 0;
        int32_t capacity_ = 0;
        bool open_ = true;
    };

    // Mode 1: each NAL unit is preceded by a 4-byte big-endian length;
    // any other mode: Annex B start codes.
    explicit AVCParamSetScanner(int mode = 0) : mode_(mode) {}
    AVCParamSetScanner(const AVCParamSetScanner&) = delete;
    AVCParamSetScanner& operator=(const AVCParamSetScanner&) = delete;

    void Feed(const uint8_t* data, int32_t length);

    const Buffer& Sps() const { return sps_; }
    const Buffer& Pps() const { return pps_; }

private:
    enum State : uint8_t { kSearch, kHeader, kCollect, kSkipUnit, kLength };

    void FeedAnnexB(uint8_t b);
    void FeedLengthPrefixed(uint8_t b);
    Buffer* Select(uint8_t header);

    int mode_;
    State state_ = kSearch;
    StartCodes::Tracker startCode_;  // zero bytes seen; held back while collecting
    Buffer* target_ = nullptr;
    uint32_t counter_ = 0;  // mode 1: bytes of the length field or of the unit still to come
    uint32_t unitLength_ = 0;
    Buffer sps_;
    Buffer pps_;
};

}  // namespace MPEG
