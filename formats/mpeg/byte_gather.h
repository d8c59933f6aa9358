#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace MPEG::detail {

// Collects a fixed-size group of bytes that may arrive over several calls.
// The position of the group's first byte is kept relative to the caller's
// current buffer; Rebase() moves it on when the caller's buffer is used up.
template <size_t N>
class ByteGather {
public:
    // Starts collecting count bytes at write offset at; position locates the
    // group's first byte in the current buffer.
    void Begin(int32_t count, int32_t position, int32_t at = 0) {
        want_ = std::min<int32_t>(count, static_cast<int32_t>(N) - at);
        if (want_ < 0) want_ = 0;
        have_ = 0;
        at_ = at;
        position_ = position;
    }
    void Clear() { want_ = have_ = at_ = 0; }
    bool Pending() const { return have_ < want_; }

    // Copies what is still missing from data; returns the number of bytes taken.
    int32_t Take(const uint8_t* data, int32_t available) {
        int32_t n = std::min(want_ - have_, available);
        if (n <= 0) return 0;
        std::memcpy(bytes_ + at_ + have_, data, static_cast<size_t>(n));
        have_ += n;
        return n;
    }

    // Runs one fed buffer through a parser's state machine: skip bytes are
    // passed over first, a pending group is completed, then step(pos) runs
    // until it asks for more bytes.
    template <class Step>
    void Drive(int32_t& skip, const uint8_t* data, int32_t length, Step step) {
        int32_t pos = 0;
        for (;;) {
            if (skip > 0) {
                const int32_t n = std::min(skip, length - pos);
                skip -= n;
                pos += n;
                if (skip > 0) break;
            }
            if (Pending()) {
                pos += Take(data + pos, length - pos);
                if (Pending()) break;
            }
            if (!step(pos)) break;
        }
    }

    template <class Step>
    void Drive(const uint8_t* data, int32_t length, Step step) {
        int32_t noSkip = 0;
        Drive(noSkip, data, length, step);
    }

    const uint8_t* Bytes() const { return bytes_; }
    uint8_t* Bytes() { return bytes_; }
    uint8_t operator[](size_t i) const { return bytes_[i]; }
    int32_t Position() const { return position_; }
    void Rebase(int32_t length) { position_ -= length; }

private:
    uint8_t bytes_[N] = {};
    int32_t want_ = 0;
    int32_t have_ = 0;
    int32_t at_ = 0;
    int32_t position_ = 0;
};

}  // namespace MPEG::detail
