// Sequence and picture parameter sets, slice headers and access unit delimiters.

#include <algorithm>
#include <cstring>

#include "formats/avc/avc_parser.h"
#include "formats/avc/avc_profiles.h"
#include "formats/avc/resumable.h"

namespace MPEG {

namespace {

// Default scaling lists, in coded (zig-zag) order.
const int32_t kDefault4x4Intra[16] = {6,  13, 13, 20, 20, 20, 28, 28,
                                      28, 28, 32, 32, 32, 37, 37, 42};
const int32_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                      24, 24, 27, 27, 27, 30, 30, 34};
const int32_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
const int32_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// The index follows the coded order of the lists: 0-2 are intra 4x4, 3-5 inter 4x4, 6 is intra 8x8
// and 7 inter 8x8. Callers must copy 16 entries below index 6 and 64 from there on, since the
// pointer doesn't carry the size.
const int32_t* DefaultList(int i) {
    if (i < 3) return kDefault4x4Intra;
    if (i < 6) return kDefault4x4Inter;
    return i == 6 ? kDefault8x8Intra : kDefault8x8Inter;
}

}  // namespace

// Reads one list as differences between neighbouring entries, starting from 8. The counter and
// both scales are members because the method can be left in mid-list and entered again. It keeps
// its place in listStep_, so step_ still marks the place in Sps().
bool AVCParser::ScalingList(int32_t* list, int size, uint8_t& useDefault) {
    AVC_RESUME(listStep_);
    lastScale_ = 8;
    nextScale_ = 8;
    useDefault = 0;
    for (j_ = 0; j_ < static_cast<uint32_t>(size); ++j_) {
        if (nextScale_ != 0) {
            AVC_AWAIT(listStep_, Se(s_));
            // delta_scale lies in -128..127; a larger one marks the SPS damaged (and
            // would overflow the sum below).
            if (s_ < -128 || s_ > 127) return RefuseDamagedSps();
            // lastScale_ is at least 1 here, so even a delta of -128 leaves a positive sum (129)
            // and the remainder can't be negative. From 8, a delta of -2 gives 262 % 256 = 6, and
            // a delta of -8 gives 0.
            nextScale_ = (lastScale_ + s_ + 256) % 256;
            // A zero on the first entry asks for the default list. The loop then fills the list
            // with 8s, which Sps() replaces with the default table. A zero on a later entry just
            // ends the coded part.
            useDefault = (j_ == 0 && nextScale_ == 0) ? 1 : 0;
        }
        // Once nextScale_ is 0 no more deltas are read and the last value repeats to the end: 6,
        // 13 and then a zero gives 6 followed by 13s.
        list[j_] = nextScale_ == 0 ? lastScale_ : nextScale_;
        lastScale_ = list[j_];
    }
    AVC_END(listStep_);
}

// Reads the set field by field into sps_, which is reused from one set to the next, so fields the
// syntax can leave out are reset where later code relies on them. SpsFieldsDone() reports the set
// before the VUI is read, and VuiDone() follows whether or not there is a VUI.
bool AVCParser::Sps() {
    // Bound ahead of AVC_RESUME so that a resumed call has the reference as well.
    AVCSequenceParameters& s = sps_;
    AVC_RESUME(step_);
    AVC_AWAIT(step_, Bits(8, u_));
    s.profile_idc = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Bits(8, u_));
    // The flags sit at the top of the byte: 0xC0 sets set0 and set1. The low four bits are
    // dropped.
    s.constraint_set0_flag = (u_ >> 7) & 1;
    s.constraint_set1_flag = (u_ >> 6) & 1;
    s.constraint_set2_flag = (u_ >> 5) & 1;
    s.constraint_set3_flag = (u_ >> 4) & 1;
    AVC_AWAIT(step_, Bits(8, u_));
    s.level_idc = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    s.seq_parameter_set_id = static_cast<uint8_t>(u_);
    if (AVC::HighProfile(s.profile_idc)) {
        AVC_AWAIT(step_, Ue(u_));
        s.chroma_format_idc = static_cast<uint8_t>(u_);
        // The flag is coded for chroma_format_idc 3 alone. A value left from an earlier set would
        // make Slice() read two bits that aren't there.
        s.separate_colour_plane_flag = 0;
        if (s.chroma_format_idc == 3) {
            AVC_AWAIT(step_, Bits(1, u_));
            s.separate_colour_plane_flag = static_cast<uint8_t>(u_);
        }
        AVC_AWAIT(step_, Ue(u_));
        s.bit_depth_luma_minus8 = static_cast<uint8_t>(u_);
        AVC_AWAIT(step_, Ue(u_));
        s.bit_depth_chroma_minus8 = static_cast<uint8_t>(u_);
        AVC_AWAIT(step_, Bits(1, u_));
        s.qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(u_);
        AVC_AWAIT(step_, Bits(1, u_));
        s.seq_scaling_matrix_present_flag = static_cast<uint8_t>(u_);
        std::memset(s.seq_scaling_list_present_flag, 0, sizeof(s.seq_scaling_list_present_flag));
        std::memset(s.UseDefaultScalingMatrix4x4Flag, 0, sizeof(s.UseDefaultScalingMatrix4x4Flag));
        std::memset(s.UseDefaultScalingMatrix8x8Flag, 0, sizeof(s.UseDefaultScalingMatrix8x8Flag));
        if (s.seq_scaling_matrix_present_flag) {
            // 4:4:4 streams after the 2005 syntax carry four more 8x8 lists; they are read past.
            scalingLists_ = (s.chroma_format_idc == 3 && s.profile_idc != 144) ? 12 : 8;
            // Lists 0-5 are 4x4, 6 and 7 are the 8x8 lists the record keeps, and 8-11 have no
            // place in it.
            for (i_ = 0; i_ < static_cast<uint32_t>(scalingLists_); ++i_) {
                AVC_AWAIT(step_, Bits(1, u_));
                if (i_ < 8) s.seq_scaling_list_present_flag[i_] = static_cast<uint8_t>(u_);
                if (u_ != 0) {
                    if (i_ < 6) {
                        AVC_AWAIT(step_, ScalingList(s.ScalingList4x4[i_], 16,
                                                     s.UseDefaultScalingMatrix4x4Flag[i_]));
                        // ScalingList() reports the request for the default but leaves 8s behind,
                        // so the real table is copied in here.
                        if (s.UseDefaultScalingMatrix4x4Flag[i_])
                            std::copy_n(DefaultList(i_), 16, s.ScalingList4x4[i_]);
                    } else if (i_ < 8) {
                        AVC_AWAIT(step_, ScalingList(s.ScalingList8x8[i_ - 6], 64,
                                                     s.UseDefaultScalingMatrix8x8Flag[i_ - 6]));
                        if (s.UseDefaultScalingMatrix8x8Flag[i_ - 6])
                            std::copy_n(DefaultList(i_), 64, s.ScalingList8x8[i_ - 6]);
                    } else {
                        // The values are thrown away, but the list must be decoded because its
                        // coded length isn't known beforehand and the fields after it would be
                        // misread.
                        AVC_AWAIT(step_, ScalingList(ignoredList_, 64, ignoredFlag_));
                    }
                } else if (i_ < 6) {
                    // Fall-back rule A: the default list, or the list before.
                    if (i_ == 0 || i_ == 3)
                        std::copy_n(DefaultList(i_), 16, s.ScalingList4x4[i_]);
                    else
                        std::copy_n(s.ScalingList4x4[i_ - 1], 16, s.ScalingList4x4[i_]);
                } else if (i_ < 8) {
                    // Lists 6 and 7 have no earlier list of their own kind among those kept, so
                    // both fall back to the default table.
                    std::copy_n(DefaultList(i_), 64, s.ScalingList8x8[i_ - 6]);
                }
            }
        } else {
            // With no matrix coded, every entry is 16, the flat list.
            for (auto& list : s.ScalingList4x4) std::fill_n(list, 16, 16);
            for (auto& list : s.ScalingList8x8) std::fill_n(list, 64, 16);
        }
    } else {
        // Other profiles don't code these fields: they are 4:2:0 with 8-bit samples. Setting them
        // here clears what a high-profile set may have left.
        s.chroma_format_idc = 1;
        s.separate_colour_plane_flag = 0;
        s.bit_depth_luma_minus8 = s.bit_depth_chroma_minus8 = 0;
        s.qpprime_y_zero_transform_bypass_flag = 0;
        s.seq_scaling_matrix_present_flag = 0;
    }
    AVC_AWAIT(step_, Ue(u_));
    s.log2_max_frame_num_minus4 = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    s.pic_order_cnt_type = static_cast<int32_t>(u_);
    if (s.pic_order_cnt_type == 0) {
        AVC_AWAIT(step_, Ue(u_));
        // Stored with the 4 already added, unlike log2_max_frame_num_minus4, so Slice() can use it
        // directly as a bit count: a coded 2 means 6 bits.
        s.log2_max_pic_order_cnt_lsb = static_cast<int32_t>(u_ + 4);
    } else if (s.pic_order_cnt_type == 1) {
        AVC_AWAIT(step_, Bits(1, u_));
        s.delta_pic_order_always_zero_flag = static_cast<uint8_t>(u_);
        AVC_AWAIT(step_, Se(s_));
        s.offset_for_non_ref_pic = s_;
        AVC_AWAIT(step_, Se(s_));
        s.offset_for_top_to_bottom_field = s_;
        AVC_AWAIT(step_, Ue(u_));
        // The cycle holds at most 255 frames; the record has room for 256.
        if (u_ > kMaxPocCycle) return RefuseDamagedSps();
        s.num_ref_frames_in_pic_order_cnt_cycle = u_;
        count_ = u_;
        for (i_ = 0; i_ < count_; ++i_) {
            AVC_AWAIT(step_, Se(s_));
            s.offset_for_ref_frame[i_] = s_;
        }
    }
    AVC_AWAIT(step_, Ue(u_));
    s.max_num_ref_frames = static_cast<int32_t>(u_);
    AVC_AWAIT(step_, Bits(1, u_));
    s.gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    s.PicWidthInMbs = static_cast<int32_t>(u_ + 1);
    AVC_AWAIT(step_, Ue(u_));
    s.PicHeightInMapUnits = static_cast<int32_t>(u_ + 1);
    AVC_AWAIT(step_, Bits(1, u_));
    s.frame_mbs_only_flag = static_cast<uint8_t>(u_);
    // Coded only when frame_mbs_only_flag is 0, so it is cleared first.
    s.mb_adaptive_frame_field_flag = 0;
    if (!s.frame_mbs_only_flag) {
        AVC_AWAIT(step_, Bits(1, u_));
        s.mb_adaptive_frame_field_flag = static_cast<uint8_t>(u_);
    }
    AVC_AWAIT(step_, Bits(1, u_));
    s.direct_8x8_inference_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Bits(1, u_));
    s.frame_cropping_flag = static_cast<uint8_t>(u_);
    // Without the flag the four offsets keep their old values; CroppedSize() tests the flag before
    // using them.
    if (s.frame_cropping_flag) {
        AVC_AWAIT(step_, Ue(u_));
        s.frame_crop_left_offset = static_cast<int32_t>(u_);
        AVC_AWAIT(step_, Ue(u_));
        s.frame_crop_right_offset = static_cast<int32_t>(u_);
        AVC_AWAIT(step_, Ue(u_));
        s.frame_crop_top_offset = static_cast<int32_t>(u_);
        AVC_AWAIT(step_, Ue(u_));
        s.frame_crop_bottom_offset = static_cast<int32_t>(u_);
    }
    // The event goes out here, ahead of the VUI. If Hrd() then refuses a count, spsValid_ is
    // cleared again although the set has been reported.
    SpsFieldsDone();
    AVC_AWAIT(step_, Bits(1, u_));
    vuiPresent_ = u_ != 0;
    if (vuiPresent_) AVC_AWAIT(step_, Vui());
    // Needed without a VUI too, to clear the HRD and pic_struct flags that an earlier set turned
    // on.
    VuiDone();
    // rbsp_trailing_bits: a one, then zeros to the end of the byte.
    AVC_AWAIT(step_, Bits(1, u_));
    // The mask covers the bits still unread in acc_: with accBits_ at 3 it is 7. A bad trailer is
    // reported, but the set isn't refused.
    if (u_ != 1 || (acc_ & ((uint64_t{1} << accBits_) - 1)) != 0) Error(inPos_);
    // Drops the padding bits so that they aren't taken for the start of later data.
    accBits_ = 0;
    unit_ = kWait;
    AVC_END(step_);
}

// Shared way out for ScalingList(), Sps() and Hrd() when a value can't be accepted. It returns
// false so that they can return its result directly. The flags taken from the VUI are cleared
// along with spsValid_, and unit_ goes to kWait so the rest of the set isn't parsed.
bool AVCParser::RefuseDamagedSps() {
    Error(inPos_);
    spsValid_ = false;
    nalHrd_ = vclHrd_ = picStructPresent_ = false;
    unit_ = kWait;
    return false;
}

// Derives the chroma layout and the uncropped size, which must be in place before the event passes
// the record on.
void AVCParser::SpsFieldsDone() {
    AVCSequenceParameters& s = sps_;
    spsValid_ = true;
    // Separately coded planes are each treated like monochrome, so there is no chroma subsampling
    // even though chroma_format_idc is 3.
    if (s.separate_colour_plane_flag) {
        s.ChromaArrayType = 0;
        s.SubWidthC = s.SubHeightC = 1;
    } else {
        s.ChromaArrayType = s.chroma_format_idc;
        // Format 1 (4:2:0) gives 2 and 2, format 2 (4:2:2) gives 2 and 1, and formats 0 and 3 give
        // 1 and 1.
        s.SubWidthC = (s.chroma_format_idc == 1 || s.chroma_format_idc == 2) ? 2 : 1;
        s.SubHeightC = s.chroma_format_idc == 1 ? 2 : 1;
    }
    // Multiplied as unsigned because a huge coded size would overflow a signed product, which is
    // undefined behaviour.
    s.width = static_cast<int32_t>(static_cast<uint32_t>(s.PicWidthInMbs) * 16u);
    // A map unit is 16 luma rows high in frame-only streams and 32 otherwise, so 68 units or 34
    // units both give 1088.
    s.height = static_cast<int32_t>(static_cast<uint32_t>(s.PicHeightInMapUnits) *
                                    (s.frame_mbs_only_flag ? 16u : 32u));
    SequenceParametersParsed(nalStart_, s);
}

void AVCParser::VuiDone() {
    nalHrd_ = vuiPresent_ && vui_.nal_hrd_parameters_present_flag;
    vclHrd_ = vuiPresent_ && vui_.vcl_hrd_parameters_present_flag;
    picStructPresent_ = vuiPresent_ && vui_.pic_struct_present_flag;
    if (nalHrd_ || vclHrd_) {
        // When both sets are present, the lengths come from the VCL one.
        const AVCHrdParameters& h = vclHrd_ ? vui_.vcl_hrd : vui_.nal_hrd;
        cpbRemovalDelayLength_ = h.cpb_removal_delay_length_minus1 + 1;
        dpbOutputDelayLength_ = h.dpb_output_delay_length_minus1 + 1;
        timeOffsetLength_ = h.time_offset_length;
    } else {
        // 24 is the length H.264 assumes when no HRD parameters give one.
        timeOffsetLength_ = 24;
    }
    VuiParametersParsed(vui_);
}

// Reads no further than num_slice_groups_minus1, the last field the record holds, and leaves the
// rest of the set unparsed.
bool AVCParser::Pps() {
    AVC_RESUME(step_);
    AVC_AWAIT(step_, Ue(u_));
    pps_.pic_parameter_set_id = static_cast<int32_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    pps_.seq_parameter_set_id = static_cast<int32_t>(u_);
    AVC_AWAIT(step_, Bits(1, u_));
    pps_.entropy_coding_mode_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Bits(1, u_));
    pps_.bottom_field_pic_order_in_frame_present_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    pps_.num_slice_groups_minus1 = static_cast<int32_t>(u_);
    // The id comes straight from the stream, so it is checked before it indexes the table. A set
    // with an id outside the range is still reported.
    if (pps_.pic_parameter_set_id >= 0 && pps_.pic_parameter_set_id < kPpsIds) {
        bottomOrderPresent_[pps_.pic_parameter_set_id] =
            pps_.bottom_field_pic_order_in_frame_present_flag != 0;
    }
    PictureParametersParsed(nalStart_, pps_);
    unit_ = kWait;
    AVC_END(step_);
}

// Reads the header up to the picture order count fields. Which fields exist and how long they are
// depends on sps_, so a sequence parameter set must have been read before.
bool AVCParser::Slice() {
    AVC_RESUME(step_);
    AVC_AWAIT(step_, Ue(u_));
    slice_.first_mb_in_slice = static_cast<int32_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    slice_.slice_type = static_cast<int32_t>(u_);
    AVC_AWAIT(step_, Ue(u_));
    slice_.pic_parameter_set_id = static_cast<int32_t>(u_);
    // colour_plane_id comes before frame_num in streams coded as separate planes.
    if (sps_.separate_colour_plane_flag) AVC_AWAIT(step_, Bits(2, u_));
    u64_ = 0;
    i_ = sps_.log2_max_frame_num_minus4 + 4u;
    // Bits() is asked for at most 32 bits at a time. Valid lengths (4-16) take one pass; a damaged
    // one of 36 would take 32 bits and then 4.
    while (i_ > 0) {
        AVC_AWAIT(step_, Bits(static_cast<int>(std::min(i_, 32u)), u_));
        // Worked out after the read, from an i_ that hasn't changed yet, so a resumed call gets
        // the same piece size.
        j_ = std::min(i_, 32u);
        u64_ = u64_ << j_ | u_;
        i_ -= j_;
    }
    slice_.frame_num = u64_;
    slice_.field_coding_flag = sps_.frame_mbs_only_flag ? 0 : 1;
    slice_.field_pic_flag = 0;
    slice_.bottom_field_flag = 0;
    if (slice_.field_coding_flag) {
        AVC_AWAIT(step_, Bits(1, u_));
        slice_.field_pic_flag = static_cast<uint8_t>(u_);
        if (slice_.field_pic_flag) {
            AVC_AWAIT(step_, Bits(1, u_));
            slice_.bottom_field_flag = static_cast<uint8_t>(u_);
        }
    }
    slice_.nal_ref_idc = nalRefIdc_;
    slice_.nal_unit_type = nalUnitType_;
    // slice_ is reused, so the optional fields go back to 0 before the conditional reads below.
    slice_.idr_pic_id = 0;
    slice_.pic_order_cnt_type = sps_.pic_order_cnt_type;
    slice_.log2_max_pic_order_cnt_lsb = sps_.log2_max_pic_order_cnt_lsb;
    slice_.pic_order_cnt_lsb = 0;
    slice_.delta_pic_order_cnt_bottom = 0;
    slice_.delta_pic_order_cnt[0] = slice_.delta_pic_order_cnt[1] = 0;
    if (nalUnitType_ == 5) AVC_AWAIT(step_, Ue(slice_.idr_pic_id));
    // A count's length past the syntax's 16 bits is a damaged SPS's: not read.
    if (sps_.pic_order_cnt_type == 0 && sps_.log2_max_pic_order_cnt_lsb >= 4 &&
        sps_.log2_max_pic_order_cnt_lsb <= 16) {
        AVC_AWAIT(step_, Bits(sps_.log2_max_pic_order_cnt_lsb, slice_.pic_order_cnt_lsb));
        // A field picture has no bottom field of its own to give an offset for, so the delta is
        // read for frames alone.
        if (BottomOrderPresent() && !slice_.field_pic_flag)
            AVC_AWAIT(step_, Se(slice_.delta_pic_order_cnt_bottom));
    }
    if (sps_.pic_order_cnt_type == 1 && !sps_.delta_pic_order_always_zero_flag) {
        AVC_AWAIT(step_, Se(slice_.delta_pic_order_cnt[0]));
        if (BottomOrderPresent() && !slice_.field_pic_flag)
            AVC_AWAIT(step_, Se(slice_.delta_pic_order_cnt[1]));
    }
    SliceHeaderParsed(nalStart_, slice_);
    unit_ = kWait;
    AVC_END(step_);
}

// The top three bits are the picture type; the low five must be the stop bit and four zeros. 0xF0
// gives type 7 and a remainder of 0x10, which passes. The event is sent even if the check fails.
bool AVCParser::Aud() {
    AVC_RESUME(step_);
    AVC_AWAIT(step_, Byte(b_));
    AccessUnitDelimiterParsed(audStart_, b_ >> 5);
    if ((b_ & 0x1F) != 0x10) Error(inPos_ - 1);
    unit_ = kWait;
    AVC_END(step_);
}

// Relies on ChromaArrayType and the subsampling factors that SpsFieldsDone() derives, so the
// record must have been through it.
void CroppedSize(const AVCSequenceParameters& sps, uint32_t& width, uint32_t& height) {
    const uint32_t frameMbsOnly = sps.frame_mbs_only_flag ? 1 : 0;
    width = static_cast<uint32_t>(sps.PicWidthInMbs) * 16u;
    height = static_cast<uint32_t>(sps.PicHeightInMapUnits) * (frameMbsOnly ? 16u : 32u);
    if (!sps.frame_cropping_flag) return;
    uint32_t cropX = 1;
    // Vertical offsets count in twice as many rows when fields are possible. For 4:2:0, 1088 rows
    // lose 8 with a bottom offset of 4 in a frame-only stream (2 * 4), or with 2 otherwise (4 *
    // 2), giving 1080.
    uint32_t cropY = 2 - frameMbsOnly;
    if (sps.ChromaArrayType != 0) {
        cropX = sps.SubWidthC;
        cropY = sps.SubHeightC * (2 - frameMbsOnly);
    }
    // Going through uint32_t keeps a large offset from being sign-extended, and the 64-bit sum and
    // product can't wrap.
    const uint64_t horizontal = uint64_t(cropX) * (uint64_t(uint32_t(sps.frame_crop_left_offset)) +
                                                   uint32_t(sps.frame_crop_right_offset));
    const uint64_t vertical = uint64_t(cropY) * (uint64_t(uint32_t(sps.frame_crop_top_offset)) +
                                                 uint32_t(sps.frame_crop_bottom_offset));
    // A crop larger than the picture leaves nothing to show, not a wrapped size.
    width = horizontal < width ? width - static_cast<uint32_t>(horizontal) : 0;
    height = vertical < height ? height - static_cast<uint32_t>(vertical) : 0;
}

}  // namespace MPEG
