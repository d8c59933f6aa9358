#pragma once

#include <cstdint>

#include "formats/avc/avc_records.h"

namespace MPEG {

// The order in which H.264 shows its pictures, from their slice headers in decoding order
// (H.264 8.2.1): with pic_order_cnt_type 0 each picture's order count, from its
// pic_order_cnt_lsb and the previous reference picture's; with type 2 pictures are shown in
// decoding order. Counts are comparable within a period, which begins at an IDR picture
// and where reading begins (a first picture that is no IDR counts from its own lsb, so
// differences hold). A memory_management_control_operation 5, which the parser does not
// read, is taken as absent; type 1 is not followed.
class PictureOrder {
public:
    enum class Kind { kUnknown, kCount, kDecodingOrder };

    // Reading begins afresh: the next picture begins a period.
    void Reset();
    // The first slice of each picture, in decoding order. kCount with `count` its order
    // count (frames: the smaller of the fields'); kDecodingOrder where the stream shows
    // pictures in decoding order; kUnknown otherwise.
    Kind Picture(const AVCSliceHeader& slice, std::int64_t& count);
    // Grows by one at each period's start.
    std::uint64_t Period() const { return period_; }

private:
    bool known_ = false;  // a picture of the period was read
    std::uint64_t period_ = 0;
    std::int64_t prev_msb_ = 0;
    std::uint32_t prev_lsb_ = 0;
};

}  // namespace MPEG
