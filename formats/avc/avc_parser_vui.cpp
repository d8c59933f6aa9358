// Video usability information and HRD parameters of a sequence parameter set.
#include "formats/avc/avc_parser.h"
#include "formats/avc/resumable.h"

namespace MPEG {

// Decodes the optional tail of a sequence parameter set into vui_, and the HRD parameters nested
// in it into the record the caller names. Sps() awaits Vui(), which in turn awaits Hrd() up to
// twice. Each level has its own step variable, so a pause deep inside loses no level's place,
// while the scratch values u_, count_ and j_ are shared. Fields behind a cleared present flag keep
// whatever vui_ held before, so readers must test the flag first. VuiDone() then takes from vui_
// the lengths and flags the parser needs later.
bool AVCParser::Vui() {
    AVCVuiParameters& v = vui_;
    AVC_RESUME(subStep_);
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.aspect_ratio_info_present_flag = static_cast<uint8_t>(u_);
    if (v.aspect_ratio_info_present_flag) {
        AVC_AWAIT(subStep_, Bits(8, u_));
        v.aspect_ratio_idc = static_cast<uint8_t>(u_);
        // 255 means the sample aspect ratio is written out as width and height; other values are
        // indexes into the standard's table, and sar_width and sar_height are left alone.
        if (v.aspect_ratio_idc == 255) {
            AVC_AWAIT(subStep_, Bits(16, u_));
            v.sar_width = static_cast<uint16_t>(u_);
            AVC_AWAIT(subStep_, Bits(16, u_));
            v.sar_height = static_cast<uint16_t>(u_);
        }
    }
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.overscan_info_present_flag = static_cast<uint8_t>(u_);
    if (v.overscan_info_present_flag) {
        AVC_AWAIT(subStep_, Bits(1, u_));
        v.overscan_appropriate_flag = static_cast<uint8_t>(u_);
    }
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.video_signal_type_present_flag = static_cast<uint8_t>(u_);
    if (v.video_signal_type_present_flag) {
        AVC_AWAIT(subStep_, Bits(3, u_));
        v.video_format = static_cast<uint8_t>(u_);
        AVC_AWAIT(subStep_, Bits(1, u_));
        v.video_full_range_flag = static_cast<uint8_t>(u_);
        AVC_AWAIT(subStep_, Bits(1, u_));
        v.colour_description_present_flag = static_cast<uint8_t>(u_);
        // Nested inside the signal type block: without that block this flag isn't read either and
        // keeps its earlier value.
        if (v.colour_description_present_flag) {
            AVC_AWAIT(subStep_, Bits(8, u_));
            v.colour_primaries = static_cast<uint8_t>(u_);
            AVC_AWAIT(subStep_, Bits(8, u_));
            v.transfer_characteristics = static_cast<uint8_t>(u_);
            AVC_AWAIT(subStep_, Bits(8, u_));
            v.matrix_coefficients = static_cast<uint8_t>(u_);
        }
    }
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.chroma_loc_info_present_flag = static_cast<uint8_t>(u_);
    if (v.chroma_loc_info_present_flag) {
        AVC_AWAIT(subStep_, Ue(u_));
        v.chroma_sample_loc_type_top_field = static_cast<int32_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.chroma_sample_loc_type_bottom_field = static_cast<int32_t>(u_);
    }
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.timing_info_present_flag = static_cast<uint8_t>(u_);
    if (v.timing_info_present_flag) {
        // These two take the full 32 bits, so they stay in unsigned fields. H.264 ticks count
        // fields: a time_scale of 50 with 1 unit per tick is 25 frames a second.
        AVC_AWAIT(subStep_, Bits(32, u_));
        v.num_units_in_tick = u_;
        AVC_AWAIT(subStep_, Bits(32, u_));
        v.time_scale = u_;
        AVC_AWAIT(subStep_, Bits(1, u_));
        v.fixed_frame_rate_flag = static_cast<uint8_t>(u_);
    }
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.nal_hrd_parameters_present_flag = static_cast<uint8_t>(u_);
    // The same method serves both HRD sets. It can do so because its step variable is free again
    // once the first set is complete.
    if (v.nal_hrd_parameters_present_flag) AVC_AWAIT(subStep_, Hrd(v.nal_hrd));
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.vcl_hrd_parameters_present_flag = static_cast<uint8_t>(u_);
    if (v.vcl_hrd_parameters_present_flag) AVC_AWAIT(subStep_, Hrd(v.vcl_hrd));
    // One flag covers both sets, and it is coded if at least one of them is present. Reading it
    // without either would shift all the fields after it by one bit.
    if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag) {
        AVC_AWAIT(subStep_, Bits(1, u_));
        v.low_delay_hrd_flag = static_cast<uint8_t>(u_);
    }
    AVC_AWAIT(subStep_, Bits(1, u_));
    // VuiDone() copies this to picStructPresent_, but only if a VUI was present.
    v.pic_struct_present_flag = static_cast<uint8_t>(u_);
    AVC_AWAIT(subStep_, Bits(1, u_));
    v.bitstream_restriction_flag = static_cast<uint8_t>(u_);
    if (v.bitstream_restriction_flag) {
        AVC_AWAIT(subStep_, Bits(1, u_));
        v.motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.max_bytes_per_pic_denom = static_cast<int32_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.max_bits_per_mb_denom = static_cast<int32_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.log2_max_mv_length_horizontal = static_cast<int32_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.log2_max_mv_length_vertical = static_cast<int32_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.max_num_reorder_frames = static_cast<int32_t>(u_);
        AVC_AWAIT(subStep_, Ue(u_));
        v.max_dec_frame_buffering = static_cast<int32_t>(u_);
    }
    AVC_END(subStep_);
}

// Fills h one field at a time. The caller must pass the same record when it resumes, as Vui()
// does, because h isn't remembered between calls.
bool AVCParser::Hrd(AVCHrdParameters& h) {
    AVC_RESUME(hrdStep_);
    AVC_AWAIT(hrdStep_, Ue(u_));
    // At most 32 CPB specifications exist, as many as the record holds.
    if (u_ > kMaxCpbCountMinus1) return RefuseDamagedSps();
    h.cpb_cnt_minus1 = static_cast<int32_t>(u_);
    // Sps() uses count_ for its offset loop too, but that loop has ended before the VUI starts. A
    // coded 0 means one entry, and the largest accepted value fills all 32.
    count_ = u_ + 1;
    AVC_AWAIT(hrdStep_, Bits(4, u_));
    h.bit_rate_scale = static_cast<uint8_t>(u_);
    AVC_AWAIT(hrdStep_, Bits(4, u_));
    h.cpb_size_scale = static_cast<uint8_t>(u_);
    // j_ is also the index in ScalingList(), which has finished by this point in the set. Being a
    // member, it holds the current entry across a pause between the three reads.
    for (j_ = 0; j_ < count_; ++j_) {
        AVC_AWAIT(hrdStep_, Ue(u_));
        h.bit_rate_value_minus1[j_] = static_cast<int32_t>(u_);
        AVC_AWAIT(hrdStep_, Ue(u_));
        h.cpb_size_value_minus1[j_] = static_cast<int32_t>(u_);
        AVC_AWAIT(hrdStep_, Bits(1, u_));
        h.cbr_flag[j_] = static_cast<uint8_t>(u_);
    }
    AVC_AWAIT(hrdStep_, Bits(5, u_));
    h.initial_cpb_removal_delay_length_minus1 = static_cast<int32_t>(u_);
    AVC_AWAIT(hrdStep_, Bits(5, u_));
    // Kept as coded, 0-31; VuiDone() adds the 1, so a coded 23 becomes a length of 24 bits.
    h.cpb_removal_delay_length_minus1 = static_cast<int32_t>(u_);
    AVC_AWAIT(hrdStep_, Bits(5, u_));
    h.dpb_output_delay_length_minus1 = static_cast<int32_t>(u_);
    AVC_AWAIT(hrdStep_, Bits(5, u_));
    // Unlike the three lengths before it, this one is coded without a minus 1, so VuiDone() takes
    // it as it is and 0 is a possible length.
    h.time_offset_length = static_cast<int32_t>(u_);
    AVC_END(hrdStep_);
}

}  // namespace MPEG
