/*
 * Turns the text of a trace log into a flat list of records that a test can compare or print.
 * ReadTrace goes through the log line by line: a title line opens a record, and the numbered field
 * lines after it are added to that record until another title comes. Two sets act as filters, one
 * for titles and one for field names, so whatever they do not list is dropped. Reading the file
 * and splitting it into lines is left to test_media.h.
 */
#pragma once

// Reads the output of ffmpeg's trace_headers bitstream filter for H.264.
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/avc/tests/test_media.h"

namespace parsers_test {

// One syntax structure as the trace prints it: its title and its fields,
// each name with its values in stream order.
struct Record {
    // The title exactly as the log prints it; the records ReadTrace makes have a title found in
    // kKinds.
    std::string kind;
    // The map sorts by name, so the order between different fields is lost; what survives is the
    // order of the values under one name.
    std::map<std::string, std::vector<int64_t>> fields;

    // operator[] creates the empty vector on first use, so a name added here has at least one
    // value.
    void Add(const std::string& name, int64_t value) { fields[name].push_back(value); }
    // Puts the record on one line, names in alphabetical order. A "Slice Header" with slice_type 7
    // and frame_num 3 gives "Slice Header: frame_num=3 slice_type=7"; several values under one
    // name are joined by commas, as in "cbr_flag=1,0".
    std::string Text() const {
        std::ostringstream s;
        s << kind << ':';
        for (const auto& [name, values] : fields) {
            s << ' ' << name << '=';
            for (size_t i = 0; i < values.size(); ++i) s << (i ? "," : "") << values[i];
        }
        return s.str();
    }
};

// Titles are matched as whole strings, case and spaces included, so a further structure needs its
// exact title here before ReadTrace keeps it.
inline const std::set<std::string> kKinds{
    "Sequence Parameter Set", "Picture Parameter Set", "Supplemental Enhancement Information",
    "Buffering Period",       "Picture Timing",        "User Data Unregistered",
    "Slice Header",           "Access Unit Delimiter"};

// Field names (without index) the parser reports; the trace's other fields are not compared.
inline const std::set<std::string> kNames{"nal_ref_idc",
                                          "nal_unit_type",
                                          "profile_idc",
                                          "constraint_set0_flag",
                                          "constraint_set1_flag",
                                          "constraint_set2_flag",
                                          "constraint_set3_flag",
                                          "level_idc",
                                          "seq_parameter_set_id",
                                          "chroma_format_idc",
                                          "separate_colour_plane_flag",
                                          "bit_depth_luma_minus8",
                                          "bit_depth_chroma_minus8",
                                          "qpprime_y_zero_transform_bypass_flag",
                                          "seq_scaling_matrix_present_flag",
                                          "seq_scaling_list_present_flag",
                                          "log2_max_frame_num_minus4",
                                          "pic_order_cnt_type",
                                          "log2_max_pic_order_cnt_lsb_minus4",
                                          "delta_pic_order_always_zero_flag",
                                          "offset_for_non_ref_pic",
                                          "offset_for_top_to_bottom_field",
                                          "num_ref_frames_in_pic_order_cnt_cycle",
                                          "offset_for_ref_frame",
                                          "max_num_ref_frames",
                                          "gaps_in_frame_num_allowed_flag",
                                          "pic_width_in_mbs_minus1",
                                          "pic_height_in_map_units_minus1",
                                          "frame_mbs_only_flag",
                                          "mb_adaptive_frame_field_flag",
                                          "direct_8x8_inference_flag",
                                          "frame_cropping_flag",
                                          "frame_crop_left_offset",
                                          "frame_crop_right_offset",
                                          "frame_crop_top_offset",
                                          "frame_crop_bottom_offset",
                                          "aspect_ratio_info_present_flag",
                                          "aspect_ratio_idc",
                                          "sar_width",
                                          "sar_height",
                                          "overscan_info_present_flag",
                                          "overscan_appropriate_flag",
                                          "video_signal_type_present_flag",
                                          "video_format",
                                          "video_full_range_flag",
                                          "colour_description_present_flag",
                                          "colour_primaries",
                                          "transfer_characteristics",
                                          "matrix_coefficients",
                                          "chroma_loc_info_present_flag",
                                          "chroma_sample_loc_type_top_field",
                                          "chroma_sample_loc_type_bottom_field",
                                          "timing_info_present_flag",
                                          "num_units_in_tick",
                                          "time_scale",
                                          "fixed_frame_rate_flag",
                                          "nal_hrd_parameters_present_flag",
                                          "cpb_cnt_minus1",
                                          "bit_rate_scale",
                                          "cpb_size_scale",
                                          "bit_rate_value_minus1",
                                          "cpb_size_value_minus1",
                                          "cbr_flag",
                                          "initial_cpb_removal_delay_length_minus1",
                                          "cpb_removal_delay_length_minus1",
                                          "dpb_output_delay_length_minus1",
                                          "time_offset_length",
                                          "vcl_hrd_parameters_present_flag",
                                          "low_delay_hrd_flag",
                                          "pic_struct_present_flag",
                                          "bitstream_restriction_flag",
                                          "motion_vectors_over_pic_boundaries_flag",
                                          "max_bytes_per_pic_denom",
                                          "max_bits_per_mb_denom",
                                          "log2_max_mv_length_horizontal",
                                          "log2_max_mv_length_vertical",
                                          "max_num_reorder_frames",
                                          "max_dec_frame_buffering",
                                          "pic_parameter_set_id",
                                          "entropy_coding_mode_flag",
                                          "bottom_field_pic_order_in_frame_present_flag",
                                          "num_slice_groups_minus1",
                                          "initial_cpb_removal_delay",
                                          "initial_cpb_removal_delay_offset",
                                          "cpb_removal_delay",
                                          "dpb_output_delay",
                                          "pic_struct",
                                          "clock_timestamp_flag",
                                          "uuid_iso_iec_11578",
                                          "user_data_payload_byte",
                                          "first_mb_in_slice",
                                          "slice_type",
                                          "colour_plane_id",
                                          "frame_num",
                                          "field_pic_flag",
                                          "bottom_field_flag",
                                          "primary_pic_type"};

// The records of a trace, from the first packet on (the extradata before it is a copy).
inline std::vector<Record> ReadTrace(const std::string& path) {
    std::vector<Record> records;
    // Turns true at the first "Packet:" line and stays true.
    bool started = false;
    // True while the last record is the one whose fields are being read. It becomes true together
    // with a push_back, which is what makes records.back() valid below.
    bool keep = false;
    for (const std::string& line : parsers_test::Lines(parsers_test::ReadFileText(path))) {
        // The text after "@ " is a pointer that changes from run to run, so the fixed part of the
        // prefix is searched for, and then the bracket that closes it. Lines logged by other
        // components lack the prefix and are skipped.
        const size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos) continue;
        const size_t close = line.find("] ", tag);
        if (close == std::string::npos) continue;
        // May be empty. content[0] is then the terminating zero, which is no digit, so the line is
        // handled as an unknown title.
        const std::string content = line.substr(close + 2);
        // rfind with position 0 tests for a prefix without searching the rest of the line.
        if (content.rfind("Packet:", 0) == 0) {
            started = true;
            continue;
        }
        if (!started) continue;
        // A field line has five parts: bit position, name, the bits, "=" and the value. "24
        // profile_idc 01100100 = 100" yields the name profile_idc and the value 100. The bits are
        // read as a string, since they are digits of base two and can have leading zeros.
        std::istringstream in(content);
        int64_t bitPos = 0, value = 0;
        std::string name, bits, eq;
        // The cast is needed because isdigit is undefined for negative char values. A line that
        // begins with a digit but does not have the five parts falls through to the title test
        // below, where it ends the current record unless kKinds lists it.
        if (std::isdigit(static_cast<unsigned char>(content[0])) &&
            (in >> bitPos >> name >> bits >> eq >> value) && eq == "=") {
            // Indexed names ("cbr_flag[0]") keep their values in stream order under the base name.
            const std::string base = name.substr(0, name.find('['));
            // keep has to be tested before records.back(), which is undefined on an empty vector.
            // A name outside kNames is skipped without ending the record.
            if (keep && kNames.count(base)) records.back().Add(base, value);
            continue;
        }
        // An unlisted title must clear keep; otherwise the fields of that structure would be added
        // to the record before it.
        keep = kKinds.count(content) > 0;
        // A title that comes again opens a new record, so two slices give two records and their
        // values do not mix.
        if (keep) records.push_back(Record{content, {}});
    }
    // Empty when the log has no "Packet:" line or no listed title after one.
    return records;
}

}  // namespace parsers_test
