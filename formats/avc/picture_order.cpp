/*
 * Derives display counts from slice headers. Picture opens a period when needed, resolves the wrap
 * of the lsb, then stores what the next call compares with. It therefore needs one call per
 * picture, in decoding order.
 */
#include "formats/avc/picture_order.h"

#include <algorithm>

namespace MPEG {

// period_ is left alone, so the next picture's period differs from the earlier ones.
void PictureOrder::Reset() {
    known_ = false;
    prev_msb_ = 0;
    prev_lsb_ = 0;
}

PictureOrder::Kind PictureOrder::Picture(const AVCSliceHeader& slice, std::int64_t& count) {
    constexpr std::uint8_t kIdrSlice = 5;
    const bool idr = slice.nal_unit_type == kIdrSlice;
    if (idr || !known_) {
        ++period_;
        prev_msb_ = 0;
        // Measured against 0, a first lsb of 14 in a range of 16 would look wrapped and count as
        // -2.
        prev_lsb_ = idr ? 0 : slice.pic_order_cnt_lsb;
        known_ = true;
    }
    if (slice.pic_order_cnt_type == 2) return Kind::kDecodingOrder;
    if (slice.pic_order_cnt_type != 0 || slice.log2_max_pic_order_cnt_lsb < 4 ||
        slice.log2_max_pic_order_cnt_lsb > 16)
        return Kind::kUnknown;
    // PicOrderCntMsb (8-3): the lsb wrapped past half its range from the previous
    // reference picture's.
    const std::int64_t max_lsb = std::int64_t(1) << slice.log2_max_pic_order_cnt_lsb;
    const std::int64_t lsb = slice.pic_order_cnt_lsb, prev = prev_lsb_;
    std::int64_t msb = prev_msb_;
    // With max_lsb 16, lsb 2 after 14 has wrapped (12 >= 8): msb grows by 16 and top is 18.
    if (lsb < prev && prev - lsb >= max_lsb / 2)
        msb += max_lsb;
    else if (lsb > prev && lsb - prev > max_lsb / 2)
        msb -= max_lsb;
    const std::int64_t top = msb + lsb;
    if (!slice.field_pic_flag) {
        count = std::min(top, top + slice.delta_pic_order_cnt_bottom);
    } else {
        count = top;  // a field's own count, top or bottom
    }
    // Non-reference pictures leave the base for the next comparison unchanged.
    if (slice.nal_ref_idc != 0) {
        prev_msb_ = msb;
        prev_lsb_ = slice.pic_order_cnt_lsb;
    }
    return Kind::kCount;
}

}  // namespace MPEG
