#include "formats/avc/access_unit_starts.h"

namespace MPEG {

namespace {

constexpr std::uint8_t kSlice = 1, kIdrSlice = 5;

// The units that, after a picture's last slice, begin the next access unit.
bool BeginsUnitAfterPicture(std::uint8_t type) {
    constexpr std::uint8_t kSei = 6, kSps = 7, kPps = 8, kDelimiter = 9;
    return type == kSei || type == kSps || type == kPps || type == kDelimiter ||
           (type >= 14 && type <= 18);
}

// Whether two slices belong to different pictures (7.4.1.2.4).
bool NewPicture(const AVCSliceHeader& a, const AVCSliceHeader& b) {
    if (a.frame_num != b.frame_num || a.pic_parameter_set_id != b.pic_parameter_set_id ||
        a.field_pic_flag != b.field_pic_flag)
        return true;
    if (a.field_pic_flag && a.bottom_field_flag != b.bottom_field_flag) return true;
    if ((a.nal_ref_idc == 0) != (b.nal_ref_idc == 0)) return true;
    if (a.pic_order_cnt_type != b.pic_order_cnt_type) return true;
    if (a.pic_order_cnt_type == 0 && (a.pic_order_cnt_lsb != b.pic_order_cnt_lsb ||
                                      a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom))
        return true;
    if (a.pic_order_cnt_type == 1 && (a.delta_pic_order_cnt[0] != b.delta_pic_order_cnt[0] ||
                                      a.delta_pic_order_cnt[1] != b.delta_pic_order_cnt[1]))
        return true;
    const bool a_idr = a.nal_unit_type == kIdrSlice, b_idr = b.nal_unit_type == kIdrSlice;
    return a_idr != b_idr || (a_idr && a.idr_pic_id != b.idr_pic_id);
}

}  // namespace

void AccessUnitStarts::Reset() {
    picture_ = begun_ = slice_pending_ = picture_began_ = false;
    last_known_ = false;
    last_ = {};
}

bool AccessUnitStarts::Nal(std::uint8_t, std::uint8_t nal_unit_type) {
    if (slice_pending_) {
        // The slice before went without its header (read before any parameter set, as in
        // a stream taken up mid-way, or cut short): it is a picture's slice all the same,
        // in the access unit the units before it began, and what may begin one after a
        // picture does so after it.
        picture_ = true;
        last_known_ = false;
        begun_ = false;
    }
    slice_pending_ = nal_unit_type == kSlice || nal_unit_type == kIdrSlice;
    if (!BeginsUnitAfterPicture(nal_unit_type)) return false;
    // Before the stream's first picture, its first such unit begins the first access unit.
    if (begun_) return false;
    begun_ = true;
    return true;
}

bool AccessUnitStarts::Slice(const AVCSliceHeader& slice) {
    picture_began_ = false;
    if (!slice_pending_) return false;
    slice_pending_ = false;
    // After a slice whose header went unread only a picture's first macroblock tells.
    const bool first = !picture_ || (last_known_ ? NewPicture(last_, slice)
                                                  : slice.first_mb_in_slice == 0);
    picture_began_ = first;
    last_ = slice;
    last_known_ = true;
    picture_ = true;
    if (!first) return false;
    // The units before it began the access unit already.
    const bool begins = !begun_;
    begun_ = false;
    return begins;
}

}  // namespace MPEG
