// The H.264 parser over Annex B streams made by ffmpeg, checked field by field
// against ffmpeg's trace_headers bitstream filter.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/avc/tests/event_log.h"
#include "formats/avc/tests/test_media.h"
#include "formats/avc/tests/trace_headers.h"

namespace {

using parsers_test::FeedInPieces;
using parsers_test::TestMedia;
using Bytes = std::vector<uint8_t>;
using parsers_test::ReadTrace;
using parsers_test::Record;

// Builds the same records from the parser's events, and a log with positions.
class TraceRecorder : public MPEG::MPEG4AVCParser {
public:
    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        // The callbacks fire during Feed, so the offset must be in place first. For base_ + pos to
        // stay the same however the stream is cut, pos has to be negative when a unit began in an
        // earlier piece.
        base_ = offset;
        Feed(data, length);
    }

    // Records hold what the trace can confirm. The log also holds positions and derived values,
    // which are compared between runs of this parser and not with the trace.
    std::vector<Record> records;
    parsers_test::EventLog log;
    std::vector<int32_t> delimiters;
    std::vector<int32_t> nalUnits;

protected:
    void OnNalUnit(int32_t pos, uint8_t ref, uint8_t type) override {
        nalUnits.push_back(base_ + pos);
        log.Add("nal", base_ + pos, ref, type);
        // Keyed by nal_unit_type. The names must equal the trace's headings to the letter, since
        // records are compared as text; slices of IDR pictures (5) and of other pictures (1) share
        // one heading.
        static const std::map<int, const char*> kinds{{1, "Slice Header"},
                                                      {5, "Slice Header"},
                                                      {6, "Supplemental Enhancement Information"},
                                                      {7, "Sequence Parameter Set"},
                                                      {8, "Picture Parameter Set"},
                                                      {9, "Access Unit Delimiter"}};
        auto it = kinds.find(type);
        // Other unit types are logged but open no record, so a field added during such a unit
        // would land in the record before it.
        if (it == kinds.end()) return;
        // Opens the record that the unit's later callbacks extend through Current(), so this event
        // has to come before theirs. An SEI unit's record keeps just these two header fields, as
        // each message recorded below opens its own.
        records.push_back(Record{it->second, {}});
        Current().Add("nal_ref_idc", ref);
        Current().Add("nal_unit_type", type);
    }
    void OnAccessUnitDelimiter(int32_t pos, uint8_t type) override {
        // Kept apart from nalUnits because the two follow different rules: a delimiter's position
        // includes the extra zero byte before its start code, as ScanStartCodes works out.
        delimiters.push_back(base_ + pos);
        log.Add("aud", base_ + pos, type);
        Current().Add("primary_pic_type", type);
    }
    void OnSequenceParameters(int32_t pos, const MPEG::AVCSequenceParameters& s) override {
        // ChromaArrayType and the two chroma factors are derived, not coded, so they appear in the
        // log and have no counterpart in the record.
        log.Add("sps", base_ + pos, s.profile_idc, s.width, s.height, s.ChromaArrayType,
                s.SubWidthC, s.SubHeightC, s.log2_max_pic_order_cnt_lsb);
        Record& r = Current();
        r.Add("profile_idc", s.profile_idc);
        r.Add("constraint_set0_flag", s.constraint_set0_flag);
        r.Add("constraint_set1_flag", s.constraint_set1_flag);
        r.Add("constraint_set2_flag", s.constraint_set2_flag);
        r.Add("constraint_set3_flag", s.constraint_set3_flag);
        r.Add("level_idc", s.level_idc);
        r.Add("seq_parameter_set_id", s.seq_parameter_set_id);
        // The SPS of a Baseline or Main stream (66, 77) goes straight on to
        // log2_max_frame_num_minus4. The High profiles carry these fields first, for example 122
        // for 4:2:2 and 244 for 4:4:4 Predictive.
        if (s.profile_idc >= 100) {
            r.Add("chroma_format_idc", s.chroma_format_idc);
            if (s.chroma_format_idc == 3)
                r.Add("separate_colour_plane_flag", s.separate_colour_plane_flag);
            r.Add("bit_depth_luma_minus8", s.bit_depth_luma_minus8);
            r.Add("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8);
            r.Add("qpprime_y_zero_transform_bypass_flag", s.qpprime_y_zero_transform_bypass_flag);
            r.Add("seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag);
        }
        r.Add("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4);
        r.Add("pic_order_cnt_type", s.pic_order_cnt_type);
        // The struct holds the finished length while the trace shows the coded one, so 4 is taken
        // off again: a 6-bit lsb is coded as 2. Other order count types code no lsb length.
        if (s.pic_order_cnt_type == 0)
            r.Add("log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb - 4);
        r.Add("max_num_ref_frames", s.max_num_ref_frames);
        // The keys are the trace's names, which can differ from the struct's: the field has
        // "value" in its name, the trace does not.
        r.Add("gaps_in_frame_num_allowed_flag", s.gaps_in_frame_num_value_allowed_flag);
        // Sizes are turned back into their coded form: a width of 160 is 10 macroblocks, coded 9.
        // In a stream that allows fields a map unit spans two macroblock rows, so 96 coded lines
        // are 3 units, coded 2.
        r.Add("pic_width_in_mbs_minus1", s.PicWidthInMbs - 1);
        r.Add("pic_height_in_map_units_minus1", s.PicHeightInMapUnits - 1);
        r.Add("frame_mbs_only_flag", s.frame_mbs_only_flag);
        if (!s.frame_mbs_only_flag)
            r.Add("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag);
        r.Add("direct_8x8_inference_flag", s.direct_8x8_inference_flag);
        r.Add("frame_cropping_flag", s.frame_cropping_flag);
        // The offsets stay in crop units, not samples. In 4:2:2 a horizontal unit is 2 samples, so
        // cutting 112 coded columns down to 100 on the right is an offset of 6.
        if (s.frame_cropping_flag) {
            r.Add("frame_crop_left_offset", s.frame_crop_left_offset);
            r.Add("frame_crop_right_offset", s.frame_crop_right_offset);
            r.Add("frame_crop_top_offset", s.frame_crop_top_offset);
            r.Add("frame_crop_bottom_offset", s.frame_crop_bottom_offset);
        }
        // Remembered for the slices that follow, whose headers contain the field flags only when
        // this is 0.
        frameMbsOnly_ = s.frame_mbs_only_flag;
    }
    void OnVuiParameters(const MPEG::AVCVuiParameters& v) override {
        log.Add("vui", v.num_units_in_tick, v.time_scale, v.sar_width, v.sar_height);
        // The VUI is part of the SPS, so its fields continue the SPS record. That works as long as
        // this event follows OnSequenceParameters with no new record in between.
        Record& r = Current();
        r.Add("aspect_ratio_info_present_flag", v.aspect_ratio_info_present_flag);
        if (v.aspect_ratio_info_present_flag) {
            r.Add("aspect_ratio_idc", v.aspect_ratio_idc);
            // 255 means the ratio is written out instead of taken from the standard's table. A
            // ratio of 7:5 is not in the table, so it is coded as 255, 7, 5.
            if (v.aspect_ratio_idc == 255) {
                r.Add("sar_width", v.sar_width);
                r.Add("sar_height", v.sar_height);
            }
        }
        r.Add("overscan_info_present_flag", v.overscan_info_present_flag);
        if (v.overscan_info_present_flag)
            r.Add("overscan_appropriate_flag", v.overscan_appropriate_flag);
        r.Add("video_signal_type_present_flag", v.video_signal_type_present_flag);
        if (v.video_signal_type_present_flag) {
            r.Add("video_format", v.video_format);
            r.Add("video_full_range_flag", v.video_full_range_flag);
            r.Add("colour_description_present_flag", v.colour_description_present_flag);
            if (v.colour_description_present_flag) {
                r.Add("colour_primaries", v.colour_primaries);
                r.Add("transfer_characteristics", v.transfer_characteristics);
                r.Add("matrix_coefficients", v.matrix_coefficients);
            }
        }
        r.Add("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag);
        if (v.chroma_loc_info_present_flag) {
            r.Add("chroma_sample_loc_type_top_field", v.chroma_sample_loc_type_top_field);
            r.Add("chroma_sample_loc_type_bottom_field", v.chroma_sample_loc_type_bottom_field);
        }
        r.Add("timing_info_present_flag", v.timing_info_present_flag);
        if (v.timing_info_present_flag) {
            r.Add("num_units_in_tick", v.num_units_in_tick);
            r.Add("time_scale", v.time_scale);
            r.Add("fixed_frame_rate_flag", v.fixed_frame_rate_flag);
        }
        r.Add("nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag);
        if (v.nal_hrd_parameters_present_flag) AddHrd(r, v.nal_hrd);
        r.Add("vcl_hrd_parameters_present_flag", v.vcl_hrd_parameters_present_flag);
        if (v.vcl_hrd_parameters_present_flag) AddHrd(r, v.vcl_hrd);
        // Coded once after both HRD blocks when at least one is there, so it belongs to neither
        // block and cannot move into AddHrd.
        if (v.nal_hrd_parameters_present_flag || v.vcl_hrd_parameters_present_flag)
            r.Add("low_delay_hrd_flag", v.low_delay_hrd_flag);
        r.Add("pic_struct_present_flag", v.pic_struct_present_flag);
        r.Add("bitstream_restriction_flag", v.bitstream_restriction_flag);
        if (v.bitstream_restriction_flag) {
            r.Add("motion_vectors_over_pic_boundaries_flag",
                  v.motion_vectors_over_pic_boundaries_flag);
            r.Add("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom);
            r.Add("max_bits_per_mb_denom", v.max_bits_per_mb_denom);
            r.Add("log2_max_mv_length_horizontal", v.log2_max_mv_length_horizontal);
            r.Add("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical);
            r.Add("max_num_reorder_frames", v.max_num_reorder_frames);
            r.Add("max_dec_frame_buffering", v.max_dec_frame_buffering);
        }
    }
    void OnPictureParameters(int32_t pos, const MPEG::AVCPictureParameters& p) override {
        log.Add("pps", base_ + pos, p.pic_parameter_set_id);
        Record& r = Current();
        r.Add("pic_parameter_set_id", p.pic_parameter_set_id);
        r.Add("seq_parameter_set_id", p.seq_parameter_set_id);
        r.Add("entropy_coding_mode_flag", p.entropy_coding_mode_flag);
        r.Add("bottom_field_pic_order_in_frame_present_flag",
              p.bottom_field_pic_order_in_frame_present_flag);
        r.Add("num_slice_groups_minus1", p.num_slice_groups_minus1);
    }
    void OnSliceHeader(int32_t pos, const MPEG::AVCSliceHeader& s) override {
        log.Add("slice", base_ + pos, s.first_mb_in_slice, s.slice_type, s.frame_num,
                s.field_coding_flag, s.field_pic_flag, s.bottom_field_flag);
        Record& r = Current();
        r.Add("first_mb_in_slice", s.first_mb_in_slice);
        r.Add("slice_type", s.slice_type);
        r.Add("pic_parameter_set_id", s.pic_parameter_set_id);
        r.Add("frame_num", static_cast<int64_t>(s.frame_num));
        // field_coding_flag is not a coded field, so the trace cannot confirm it. It is checked
        // here against the last SPS instead: frames-only gives 0, otherwise 1.
        EXPECT_EQ(s.field_coding_flag, frameMbsOnly_ ? 0 : 1);
        // The two flags are nested in the bitstream: without field coding neither is present, and
        // a frame picture has no bottom_field_flag. Adding them regardless would put fields in the
        // record that the trace lacks.
        if (s.field_coding_flag) {
            r.Add("field_pic_flag", s.field_pic_flag);
            if (s.field_pic_flag) r.Add("bottom_field_flag", s.bottom_field_flag);
        }
    }
    void OnBufferingPeriod(int32_t pos, const MPEG::AVCBufferingPeriod& b) override {
        log.Add("bp", base_ + pos, b.seq_parameter_set_id, b.cpb_count);
        // Each message gets a record of its own after the SEI unit's, so a unit with a buffering
        // period and a picture timing makes three records. Push before calling Current(): growing
        // the vector can move the records and leave an earlier reference dangling.
        records.push_back(Record{"Buffering Period", {}});
        Record& r = Current();
        r.Add("seq_parameter_set_id", b.seq_parameter_set_id);
        // Delay and offset alternate, one pair for each entry, as they are coded; two separate
        // loops would give the same values in the wrong order.
        for (int i = 0; i < b.cpb_count; ++i) {
            r.Add("initial_cpb_removal_delay", b.initial_cpb_removal_delay[i]);
            r.Add("initial_cpb_removal_delay_offset", b.initial_cpb_removal_delay_offset[i]);
        }
    }
    void OnPictureTiming(int32_t pos, const MPEG::AVCPictureTiming& t) override {
        log.Add("pt", base_ + pos, t.cpb_removal_delay, t.dpb_output_delay, t.pic_struct,
                t.NumClockTS);
        records.push_back(Record{"Picture Timing", {}});
        Record& r = Current();
        // Both conditions come from the active SPS's VUI, not from the message, so the record may
        // hold either part, both or neither. The log line above prints all the values in any case.
        if (t.CpbDpbDelaysPresentFlag) {
            r.Add("cpb_removal_delay", static_cast<int64_t>(t.cpb_removal_delay));
            r.Add("dpb_output_delay", static_cast<int64_t>(t.dpb_output_delay));
        }
        if (t.pic_struct_present_flag) {
            r.Add("pic_struct", t.pic_struct);
            // NumClockTS follows from pic_struct: a single frame (0) has 1, a top and bottom field
            // pair (3) has 2. The timestamps' own contents are not recorded.
            for (int i = 0; i < t.NumClockTS; ++i)
                r.Add("clock_timestamp_flag", t.clock[i].clock_timestamp_flag);
        }
    }
    void OnUserDataUnregistered(int32_t pos, const uint8_t* uuid, int32_t length) override {
        log.Add("udu", base_ + pos, parsers_test::Hex(uuid, 16), length);
        records.push_back(Record{"User Data Unregistered", {}});
        // One field for each byte, all under the same name, to match how the trace lists an array.
        for (int i = 0; i < 16; ++i) Current().Add("uuid_iso_iec_11578", uuid[i]);
    }
    void OnUserDataBytes(int32_t, const uint8_t*, const uint8_t* bytes, int32_t count) override {
        // Not logged, because the number of calls depends on how the stream is cut, and the logs
        // must be equal for every piece size. Added byte by byte to the open record, the payload
        // reads the same however many calls bring it.
        for (int32_t i = 0; i < count; ++i) Current().Add("user_data_payload_byte", bytes[i]);
    }

private:
    Record& Current() {
        // back() on an empty vector is undefined, so a field that comes before any record gets a
        // placeholder, which then shows up as a mismatch in the comparison.
        if (records.empty()) records.push_back(Record{"(none)", {}});
        return records.back();
    }
    static void AddHrd(Record& r, const MPEG::AVCHrdParameters& h) {
        r.Add("cpb_cnt_minus1", h.cpb_cnt_minus1);
        r.Add("bit_rate_scale", h.bit_rate_scale);
        r.Add("cpb_size_scale", h.cpb_size_scale);
        // The count is stored less one, so the bound is inclusive: 0 still means one entry. The
        // three values of an entry are coded together before the next entry begins.
        for (int i = 0; i <= h.cpb_cnt_minus1; ++i) {
            r.Add("bit_rate_value_minus1", h.bit_rate_value_minus1[i]);
            r.Add("cpb_size_value_minus1", h.cpb_size_value_minus1[i]);
            r.Add("cbr_flag", h.cbr_flag[i]);
        }
        r.Add("initial_cpb_removal_delay_length_minus1", h.initial_cpb_removal_delay_length_minus1);
        r.Add("cpb_removal_delay_length_minus1", h.cpb_removal_delay_length_minus1);
        r.Add("dpb_output_delay_length_minus1", h.dpb_output_delay_length_minus1);
        r.Add("time_offset_length", h.time_offset_length);
    }

    int32_t base_ = 0;
    // Starts at 1, so a slice arriving before any SPS is expected to have field_coding_flag 0.
    uint8_t frameMbsOnly_ = 1;
};

std::vector<std::string> Texts(const std::vector<Record>& records) {
    // Comparing text lets a failed check print both records in readable form.
    std::vector<std::string> out;
    for (const Record& r : records) out.push_back(r.Text());
    return out;
}

// Offsets of every start code (its 00 00 01) and of every delimiter's first zero byte.
void ScanStartCodes(const Bytes& s, std::vector<int32_t>& nal, std::vector<int32_t>& aud) {
    // Needs a header byte after the start code, so one cut off at the very end is not counted.
    // Adding to i, rather than subtracting from size(), keeps streams shorter than 4 bytes from
    // wrapping the unsigned bound.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        nal.push_back(static_cast<int32_t>(i));
        // The low five bits are the unit type, whatever nal_ref_idc is. With 00 00 00 01 09 at
        // offset 100, nal gets 101 and aud gets 100; with a three-byte start code both get the
        // same offset. The i > 0 test guards the look back at the stream's start.
        if ((s[i + 3] & 0x1F) == 9)
            aud.push_back(static_cast<int32_t>(i > 0 && s[i - 1] == 0 ? i - 1 : i));
    }
}

// The parameter is a base name, to which the tests add .h264 for the stream and .trace for
// ffmpeg's listing.
class AvcTrace : public ::testing::TestWithParam<const char*> {};

TEST_P(AvcTrace, FieldsMatchTraceHeaders) {
    auto& media = TestMedia::Get();
    const std::string name = GetParam();
    const Bytes stream = media.Bytes(name + ".h264");
    const auto expected = Texts(ReadTrace(media.Path(name + ".trace")));
    // Guards against a trace that came out empty or nearly so, where the comparison below would
    // prove little.
    ASSERT_GT(expected.size(), 10u);

    TraceRecorder whole;
    whole.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    const auto got = Texts(whole.records);
    // Has to stop the test, as the loop indexes both lists by one length. Inside the loop EXPECT
    // goes on, so every differing record is reported.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "record " << i;

    // Positions are checked against a plain scan of the bytes, independent of the parser. A stream
    // without delimiters passes when both lists are empty.
    std::vector<int32_t> nal, aud;
    ScanStartCodes(stream, nal, aud);
    EXPECT_EQ(whole.nalUnits, nal);
    EXPECT_EQ(whole.delimiters, aud);
}

TEST_P(AvcTrace, SameEventsInEveryPieceSize) {
    const Bytes stream = TestMedia::Get().Bytes(std::string(GetParam()) + ".h264");
    // One feed of the whole stream is the reference here; whether its fields are right is the
    // other test's concern.
    TraceRecorder whole;
    whole.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    const auto expected = Texts(whole.records);
    std::vector<size_t> pieces;
    // Small sizes put cuts inside start codes, headers and single fields; at size 1 there is a cut
    // after every byte. The larger sizes let several units fall in one piece and shift the cuts
    // from piece to piece.
    for (size_t piece = 1; piece <= 64; ++piece) pieces.push_back(piece);
    for (size_t piece : {100, 187, 188, 1000, 4099}) pieces.push_back(piece);
    for (size_t piece : pieces) {
        // A fresh recorder for each size, since parser state, records and log all carry on from
        // one feed to the next.
        TraceRecorder p;
        FeedInPieces(stream, piece,
                     [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
        // ASSERT ends the test at the first size that differs, so a failure names the smallest
        // failing piece.
        ASSERT_EQ(p.log.lines, whole.log.lines) << "pieces of " << piece;
        ASSERT_EQ(Texts(p.records), expected) << "pieces of " << piece;
    }
}

// Each name needs a recipe for its .h264 file in TestMedia; the .trace file is then derived from
// it.
INSTANTIATE_TEST_SUITE_P(FfmpegMade, AvcTrace, ::testing::Values("v", "rich", "hi444"));

}  // namespace
