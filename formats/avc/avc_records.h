#pragma once

#include <cstdint>

// The records the H.264 parser fills and passes with its events. Field names
// follow the H.264 syntax; values are as coded unless a comment says otherwise.
namespace MPEG {

struct AVCSequenceParameters {
    uint8_t profile_idc;
    uint8_t constraint_set0_flag;
    uint8_t constraint_set1_flag;
    uint8_t constraint_set2_flag;
    uint8_t constraint_set3_flag;
    uint8_t level_idc;
    uint8_t seq_parameter_set_id;
    uint8_t chroma_format_idc;  // 1 when the profile does not carry it
    uint8_t ChromaArrayType;
    uint8_t SubWidthC;
    uint8_t SubHeightC;
    uint8_t separate_colour_plane_flag;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t seq_scaling_matrix_present_flag;
    uint8_t seq_scaling_list_present_flag[8];
    uint8_t UseDefaultScalingMatrix4x4Flag[6];
    uint8_t UseDefaultScalingMatrix8x8Flag[2];
    int32_t ScalingList4x4[6][16];  // in coded (zig-zag) order
    int32_t ScalingList8x8[2][64];
    uint8_t log2_max_frame_num_minus4;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb;  // coded value + 4
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[256];
    int32_t max_num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    int32_t PicWidthInMbs;
    int32_t PicHeightInMapUnits;
    int32_t width;   // luma samples, before cropping
    int32_t height;  // luma samples, before cropping
    uint8_t frame_mbs_only_flag;
    uint8_t mb_adaptive_frame_field_flag;
    uint8_t direct_8x8_inference_flag;
    uint8_t frame_cropping_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
};

struct AVCHrdParameters {
    int32_t cpb_cnt_minus1;
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    int32_t bit_rate_value_minus1[32];
    int32_t cpb_size_value_minus1[32];
    uint8_t cbr_flag[32];
    int32_t initial_cpb_removal_delay_length_minus1;
    int32_t cpb_removal_delay_length_minus1;
    int32_t dpb_output_delay_length_minus1;
    int32_t time_offset_length;
};

struct AVCVuiParameters {
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    int32_t chroma_sample_loc_type_top_field;
    int32_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    AVCHrdParameters nal_hrd;
    uint8_t vcl_hrd_parameters_present_flag;
    AVCHrdParameters vcl_hrd;
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    int32_t max_bytes_per_pic_denom;
    int32_t max_bits_per_mb_denom;
    int32_t log2_max_mv_length_horizontal;
    int32_t log2_max_mv_length_vertical;
    int32_t max_num_reorder_frames;
    int32_t max_dec_frame_buffering;
};

struct AVCPictureParameters {
    int32_t pic_parameter_set_id;
    int32_t seq_parameter_set_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t bottom_field_pic_order_in_frame_present_flag;
    int32_t num_slice_groups_minus1;
};

struct AVCSliceHeader {
    int32_t first_mb_in_slice;
    int32_t slice_type;  // the raw 0-9 value
    int32_t pic_parameter_set_id;
    uint64_t frame_num;
    uint8_t field_coding_flag;  // 1 when the active SPS has frame_mbs_only_flag 0
    uint8_t field_pic_flag;     // meaningful only with field_coding_flag
    uint8_t bottom_field_flag;  // meaningful only with field_pic_flag
    // What tells one picture's slices from the next one's (H.264 7.4.1.2.4), besides the
    // fields above: the NAL header's, then the header fields up to the picture order
    // count. Each is 0 where the syntax leaves it out.
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint32_t idr_pic_id;                 // nal_unit_type 5
    int32_t pic_order_cnt_type;          // the active SPS's
    int32_t log2_max_pic_order_cnt_lsb;  // the active SPS's (pic_order_cnt_type 0)
    uint32_t pic_order_cnt_lsb;          // pic_order_cnt_type 0
    int32_t delta_pic_order_cnt_bottom;  // pic_order_cnt_type 0, a frame whose PPS has it
    int32_t delta_pic_order_cnt[2];      // pic_order_cnt_type 1, unless always zero
};

struct AVCClockTimestamp {
    uint8_t clock_timestamp_flag;
    uint8_t ct_type;
    uint8_t nuit_field_based_flag;
    uint8_t counting_type;
    uint8_t full_timestamp_flag;
    uint8_t seconds_flag;
    uint8_t minutes_flag;
    uint8_t hours_flag;
    uint8_t discontinuity_flag;
    uint8_t cnt_dropped_flag;
    uint8_t n_frames;
    uint8_t seconds_value;
    uint8_t minutes_value;
    uint8_t hours_value;
    int64_t time_offset;
};

struct AVCPictureTiming {
    uint8_t CpbDpbDelaysPresentFlag;
    uint64_t cpb_removal_delay;
    uint64_t dpb_output_delay;
    uint8_t pic_struct_present_flag;
    int32_t pic_struct;
    int32_t NumClockTS;
    AVCClockTimestamp clock[3];
};

// A recovery point SEI message: decoding that starts at its access unit gives whole pictures
// from the reference picture whose frame_num lies recovery_frame_cnt after this one's on.
struct AVCRecoveryPoint {
    uint32_t recovery_frame_cnt;
    uint8_t exact_match_flag;
    uint8_t broken_link_flag;
    uint8_t changing_slice_group_idc;
};

struct AVCBufferingPeriod {
    int32_t seq_parameter_set_id;
    int32_t cpb_count;  // cpb_cnt_minus1 + 1 of the HRD parameters read last for it
    int32_t initial_cpb_removal_delay[32];
    int32_t initial_cpb_removal_delay_offset[32];
};

// The cropped picture size a set describes; 0 in a direction the crop leaves empty.
void CroppedSize(const AVCSequenceParameters& sps, uint32_t& width, uint32_t& height);

}  // namespace MPEG
