/*
 * Builds H.264 byte streams by hand, feeds them to the parser whole or in pieces, and checks the
 * events and decoded records that come back. The parser subclass turns its callbacks into text
 * lines such as "aud 0 1", so one comparison can cover names, order, positions and values. It also
 * keeps the last record of several kinds for checks field by field. The helpers below it write
 * single NAL units, which the tests join into streams. Parsing state such as the active SPS
 * carries over from one feed to the next, so most tests put an SPS first and use a new parser for
 * each independent stream.
 */
#include <gtest/gtest.h>

#include <vector>

#include "importer/parsers/mpeg4_avc_parser.h"
#include "importer/parsers/tests/avc_stream_builder.h"
#include "importer/parsers/tests/event_log.h"

namespace {

using parsers_test::BitWriter;
using parsers_test::EventLog;
using parsers_test::FeedInPieces;
using parsers_test::Hex;
using parsers_test::Join;
using parsers_test::Nal;
using parsers_test::SimpleSps;
using Bytes = std::vector<uint8_t>;

// Test double that overrides the parser's callbacks. Event lines pile up in the log over the
// parser's life, while each record member holds only the latest record of its kind.
class AvcLog : public MPEG::MPEG4AVCParser {
public:
    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        // The base has to be set before Feed, because the callbacks run inside that call and add
        // it to their positions. Passing 0 for a later piece leaves its positions relative to that
        // piece.
        base_ = offset;
        Feed(data, length);
    }
    void FeedAll(const Bytes& b) { FeedAt(b.data(), static_cast<int32_t>(b.size()), 0); }
    // Events whose name starts with prefix.
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> out;
        // The space after the prefix keeps "filler" from also picking up "fillerbytes". The second
        // comparison accepts a line that is the bare name with no values.
        for (const auto& l : log.lines)
            if (l.rfind(prefix + " ", 0) == 0 || l == prefix) out.push_back(l);
        return out;
    }

    EventLog log;
    MPEG::AVCSequenceParameters sps{};
    MPEG::AVCVuiParameters vui{};
    MPEG::AVCPictureTiming timing{};
    MPEG::AVCBufferingPeriod period{};
    // Bytes from all user-data chunks in order of arrival, never cleared, so a payload split over
    // several calls can be compared as one.
    Bytes userData;

protected:
    void OnNalUnit(int32_t pos, uint8_t ref, uint8_t type) override {
        log.Add("nal", base_ + pos, ref, type);
    }
    void OnAccessUnitDelimiter(int32_t pos, uint8_t type) override {
        log.Add("aud", base_ + pos, type);
    }
    void OnSequenceParameters(int32_t pos, const MPEG::AVCSequenceParameters& s) override {
        log.Add("sps", base_ + pos, s.width, s.height);
        sps = s;
    }
    void OnVuiParameters(const MPEG::AVCVuiParameters& v) override {
        log.Add("vui", v.time_scale);
        vui = v;
    }
    void OnPictureTiming(int32_t pos, const MPEG::AVCPictureTiming& t) override {
        log.Add("pt", base_ + pos, t.pic_struct, t.NumClockTS);
        timing = t;
    }
    void OnEndOfSequence(int32_t pos, uint8_t type) override { log.Add("eos", base_ + pos, type); }
    void OnSliceHeader(int32_t pos, const MPEG::AVCSliceHeader& s) override {
        log.Add("slice", base_ + pos, s.first_mb_in_slice, s.slice_type, s.pic_parameter_set_id,
                s.frame_num, s.field_coding_flag, s.field_pic_flag, s.bottom_field_flag);
    }
    void OnBufferingPeriod(int32_t pos, const MPEG::AVCBufferingPeriod& b) override {
        log.Add("bp", base_ + pos, b.seq_parameter_set_id, b.cpb_count);
        period = b;
    }
    void OnPictureParameters(int32_t pos, const MPEG::AVCPictureParameters& p) override {
        log.Add("pps", base_ + pos, p.pic_parameter_set_id, p.seq_parameter_set_id,
                p.entropy_coding_mode_flag, p.bottom_field_pic_order_in_frame_present_flag,
                p.num_slice_groups_minus1);
    }
    // Logs the whole 16-byte UUID as hex and the announced length n, which counts only the data
    // after the UUID.
    void OnUserDataUnregistered(int32_t pos, const uint8_t* uuid, int32_t n) override {
        log.Add("udu", base_ + pos, Hex(uuid, 16), n);
    }
    void OnUserDataBytes(int32_t pos, const uint8_t*, const uint8_t* b, int32_t n) override {
        log.Add("udbytes", base_ + pos, n);
        userData.insert(userData.end(), b, b + n);
    }
    void OnFillerData(int32_t pos, uint8_t type) override { log.Add("filler", base_ + pos, type); }
    void OnFillerBytes(int32_t pos, int32_t n) override { log.Add("fillerbytes", base_ + pos, n); }
    void OnUnknownNalUnit(int32_t pos, uint8_t type) override {
        log.Add("unknown", base_ + pos, type);
    }
    void OnUnhandledSei(int32_t pos, uint32_t type, uint8_t low) override {
        log.Add("unhandled", base_ + pos, type, low);
    }
    void OnSyntaxError(int32_t pos) override { log.Add("syntax", base_ + pos); }
    // The position is left out of this line, so it holds just the bit, the count left and the
    // value.
    void OnSeiTrailingError(int32_t, uint32_t bit, int32_t left, uint32_t value) override {
        log.Add("trailing", bit, left, value);
    }

private:
    // Stream offset of the buffer now being fed, added to the buffer-relative positions the parser
    // reports.
    int32_t base_ = 0;
};

// The payload is one byte: three bits of type, then the stop bit and four zero bits. Type 2 gives
// 0x50. The zeros argument sets how many zero bytes precede the 01 of the start code.
Bytes Aud(uint8_t type, int zeros = 3) {
    return Nal(0x09, {static_cast<uint8_t>(type << 5 | 0x10)}, zeros);
}

// Writes the id 3 that the slices refer to and SPS id 0, then the entropy flag 1, the field order
// flag 0 and no extra slice groups. That is logged as "3 0 1 0 0".
Bytes Pps() {
    BitWriter w;
    w.Ue(3);
    w.Ue(0);
    w.U(1, 1);
    w.U(1, 0);
    w.Ue(0);
    w.U(1, 1);  // the rest of a PPS, unread
    w.Trailing();
    return Nal(0x68, w.Data());
}

// The frame number is written in 4 bits, so this suits only an SPS with log2_max_frame_num_minus4
// of 0 and frame_mbs_only_flag of 1. Any other SPS would need more bits or field flags here. The
// default header 0x65 is reference value 3 and type 5; 0x41 is reference value 2 and type 1.
Bytes Slice(uint32_t firstMb, uint32_t type, uint32_t frameNum, uint8_t header = 0x65) {
    BitWriter w;
    w.Ue(firstMb);
    w.Ue(type);
    w.Ue(3);
    w.U(4, frameNum);
    w.U(8, 0xA5);  // slice data, unread
    w.Trailing();
    return Nal(header, w.Data());
}

// An SEI NAL unit from (payloadType, payload) messages.
Bytes Sei(std::initializer_list<std::pair<uint32_t, Bytes>> messages, bool trailing = true) {
    Bytes rbsp;
    for (const auto& [type, payload] : messages) {
        // SEI types and sizes are coded as a run of FF bytes worth 255 each, closed by one byte
        // below 255. Type 300 becomes FF 2D, and exactly 255 becomes FF 00, which is why the loop
        // stops on less than 255 and not on zero.
        for (uint32_t t = type;; t -= 255) {
            if (t < 255) {
                rbsp.push_back(static_cast<uint8_t>(t));
                break;
            }
            rbsp.push_back(0xFF);
        }
        for (size_t s = payload.size();; s -= 255) {
            if (s < 255) {
                rbsp.push_back(static_cast<uint8_t>(s));
                break;
            }
            rbsp.push_back(0xFF);
        }
        rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    }
    // Leaving out the stop byte lets a test put its own byte after the last message.
    if (trailing) rbsp.push_back(0x80);
    return Nal(0x06, rbsp);
}

const Bytes kUuid{0xDC, 0x45, 0xE9, 0xBD, 0xE6, 0xD9, 0x48, 0xB7,
                  0x96, 0x2C, 0xD8, 0x20, 0xD9, 0x23, 0xEE, 0xEF};

Bytes UserDataPayload(const Bytes& data) {
    return Join({kUuid, data});
}

TEST(AvcParser, ParameterSetsSlicesAndDelimiters) {
    // One unit of each kind, with both three-byte and four-byte start codes, so the expected
    // positions depend on the length of the code.
    const Bytes parts[] = {Aud(0),    Nal(0x67, SimpleSps(true)), Pps(),           Slice(0, 7, 0),
                           Aud(1, 2), Slice(0, 5, 1, 0x41),       Nal(0x0A, {}, 2)};
    Bytes stream;
    std::vector<int> at;
    for (const Bytes& part : parts) {
        at.push_back(static_cast<int>(stream.size()));
        stream.insert(stream.end(), part.begin(), part.end());
    }
    // Most events report the 00 00 01 itself, without an extra zero in front: a unit at offset 0
    // with three zeros gives 1. The delimiter event instead counts all zeros, so it uses the
    // unit's plain offset.
    auto n = [&](int i, int startZeros) { return std::to_string(at[i] + startZeros - 2); };
    AvcLog p;
    p.FeedAll(stream);
    const std::vector<std::string> expected{"nal " + n(0, 3) + " 0 9",
                                            "aud " + std::to_string(at[0]) + " 0",
                                            "nal " + n(1, 3) + " 3 7",
                                            "sps " + n(1, 3) + " 320 240",
                                            "vui 60000",
                                            "nal " + n(2, 3) + " 3 8",
                                            "pps " + n(2, 3) + " 3 0 1 0 0",
                                            "nal " + n(3, 3) + " 3 5",
                                            "slice " + n(3, 3) + " 0 7 3 0 0 0 0",
                                            "nal " + n(4, 2) + " 0 9",
                                            "aud " + std::to_string(at[4]) + " 1",
                                            "nal " + n(5, 3) + " 2 1",
                                            "slice " + n(5, 3) + " 0 5 3 1 0 0 0",
                                            "nal " + n(6, 2) + " 0 10",
                                            "eos " + n(6, 2) + " 10"};
    EXPECT_EQ(p.log.lines, expected);
    EXPECT_EQ(p.sps.profile_idc, 77);
    EXPECT_EQ(p.sps.constraint_set1_flag, 1);
    EXPECT_EQ(p.sps.chroma_format_idc, 1);
    EXPECT_EQ(p.sps.ChromaArrayType, 1);
    EXPECT_EQ(p.sps.SubWidthC, 2);
    EXPECT_EQ(p.sps.SubHeightC, 2);
    EXPECT_EQ(p.sps.log2_max_pic_order_cnt_lsb, 6);
    EXPECT_EQ(p.vui.num_units_in_tick, 1001u);
    EXPECT_EQ(p.vui.fixed_frame_rate_flag, 1);
}

TEST(AvcParser, StartCodeSplitAcrossCallsGivesNegativePosition) {
    // The leading AA is no part of a start code, so exactly two zeros are pending when the first
    // call ends.
    const Bytes stream = Join({Bytes{0xAA}, Aud(2, 2)});
    AvcLog p;
    p.FeedAt(stream.data(), 3, 0);  // AA 00 00
    p.FeedAt(stream.data() + 3, static_cast<int32_t>(stream.size() - 3), 0);
    // Relative to the second buffer, the 00 00 01 began two bytes back.
    EXPECT_EQ(p.log.lines, (std::vector<std::string>{"nal -2 0 9", "aud -2 2"}));
}

TEST(AvcParser, EmulationPreventionBytesAreRemovedAndPositionsStayExact) {
    // A frame height whose ue code holds a run of zero bytes: the SPS needs escapes.
    BitWriter w;
    w.U(8, 66);
    w.U(8, 0);
    w.U(8, 0);  // level_idc 0 follows profile/constraints of zero: 00 00 escapes
    w.Ue(0);
    w.Ue(0);
    w.Ue(2);  // pic_order_cnt_type 2
    w.Ue(0);
    w.U(1, 0);
    w.Ue(0);
    // The code is 23 zero bits, a one and 23 more zero bits. It starts on a byte boundary and the
    // next flag is 1, so the raw bytes are 00 00 01 00 00 01. Each group needs a 03 put in before
    // its 01, which gives the two escapes asserted below.
    w.Ue(0x7FFFFF);  // many leading zero bits
    w.U(1, 1);
    w.U(1, 0);
    w.U(1, 0);
    w.U(1, 0);
    w.Trailing();
    const Bytes sps = Nal(0x67, w.Data());
    const Bytes stream = Join({sps, Aud(3)});
    int escapes = 0;
    for (size_t i = 2; i < sps.size(); ++i)
        escapes += sps[i] == 3 && sps[i - 1] == 0 && sps[i - 2] == 0;
    ASSERT_GE(escapes, 2);
    // Small pieces make the calls end inside start codes, inside escapes and inside the long code.
    // The result must be the same for each size, so the parser has to carry its bit and zero-run
    // state across calls.
    for (size_t piece : {stream.size(), size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
        AvcLog p;
        FeedInPieces(stream, piece,
                     [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
        EXPECT_EQ(p.sps.PicHeightInMapUnits, 0x800000) << piece;
        EXPECT_EQ(p.sps.level_idc, 0);
        EXPECT_EQ(p.sps.pic_order_cnt_type, 2);
        EXPECT_EQ(p.Only("aud"),
                  std::vector<std::string>{"aud " + std::to_string(sps.size()) + " 3"});
        // The height is 0x800000 map units times 16, which is 134217728. The width is one
        // macroblock, 16.
        EXPECT_EQ(p.Only("sps"), std::vector<std::string>{"sps 1 16 134217728"});
    }
}

TEST(AvcParser, EscapeRemovalInUserData) {
    // The writer escapes 00 00 03 as 00 00 03 03; a raw 00 00 00 03 loses its 03.
    const Bytes payload = UserDataPayload({0x00, 0x00, 0x03, 0x07});
    Bytes sei = Sei({{5, payload}});
    Bytes raw = Join({Nal(0x67, SimpleSps(false)), sei});
    AvcLog p;
    p.FeedAll(raw);
    EXPECT_EQ(p.userData, (Bytes{0x00, 0x00, 0x03, 0x07}));

    // The size 20 is the UUID plus four data bytes, counted after escape removal. The raw bytes
    // are added after the unit is built so that the writer does not escape them: 00 00 00 03 09 is
    // five bytes in the stream but four in the payload.
    Bytes bad = Nal(0x06, Join({Bytes{5, 20}, kUuid}));
    bad.insert(bad.end(), {0x00, 0x00, 0x00, 0x03, 0x09, 0x80});
    AvcLog q;
    q.FeedAll(Join({Nal(0x67, SimpleSps(false)), bad}));
    EXPECT_EQ(q.userData, (Bytes{0x00, 0x00, 0x00, 0x09}));
}

TEST(AvcParser, SpsWithoutVuiKeepsTheLastVuiRecord) {
    AvcLog p;
    p.FeedAll(Join({Nal(0x67, SimpleSps(true)), Nal(0x67, SimpleSps(false))}));
    // The second SPS carries no VUI, yet the event is raised again with the earlier values.
    EXPECT_EQ(p.Only("vui"), (std::vector<std::string>{"vui 60000", "vui 60000"}));
    EXPECT_EQ(p.vui.timing_info_present_flag, 1);
}

TEST(AvcParser, PocTypeOneAndScalingLists) {
    BitWriter w;
    w.U(8, 100);
    w.U(8, 0);
    w.U(8, 40);
    w.Ue(1);
    w.Ue(1);  // chroma_format_idc
    w.Ue(2);  // bit_depth_luma_minus8
    w.Ue(2);
    w.U(1, 1);  // qpprime_y_zero_transform_bypass_flag
    w.U(1, 1);  // seq_scaling_matrix_present_flag
    // List 0: 8 + 2 = 10, 10 - 3 = 7, 7 + 1 = 8, 8 + 0 = 8, 8 + 5 = 13, then nextScale 0.
    w.U(1, 1);
    // Each delta is added to the last scale, starting from 8. The final -13 brings the next scale
    // to 0, which ends the list early and repeats 13 over the remaining entries.
    for (int d : {2, -3, 1, 0, 5, -13}) w.Se(d);
    w.U(1, 0);  // list 1 falls back to list 0
    w.U(1, 1);  // list 2: first delta makes nextScale 0: the default list
    w.Se(-8);
    // Lists 3 to 7 are absent and follow the fall-back rules. There are eight lists in all, six
    // 4x4 and two 8x8, because chroma_format_idc is not 3.
    for (int i = 3; i < 8; ++i) w.U(1, 0);
    w.Ue(2);  // log2_max_frame_num_minus4
    w.Ue(1);  // pic_order_cnt_type 1
    w.U(1, 1);
    w.Se(-5);
    w.Se(7);
    w.Ue(0);  // no offset_for_ref_frame
    w.Ue(4);  // max_num_ref_frames
    w.U(1, 1);
    w.Ue(10);
    w.Ue(8);
    w.U(1, 0);  // frame_mbs_only_flag 0
    w.U(1, 1);  // mb_adaptive_frame_field_flag
    w.U(1, 1);
    w.U(1, 1);  // cropping
    w.Ue(1);
    w.Ue(2);
    w.Ue(3);
    w.Ue(4);
    w.U(1, 0);
    w.Trailing();
    // No PPS is fed in this test: the slice header is read from the SPS alone. The 6 bits come
    // from 4 plus the log2_max_frame_num_minus4 of 2 above, and the field flags are present
    // because frame_mbs_only_flag is 0.
    BitWriter slice;  // frame_num of 6 bits, then the field flags
    slice.Ue(0);
    slice.Ue(2);
    slice.Ue(3);
    slice.U(6, 37);
    slice.U(1, 1);
    slice.U(1, 1);
    slice.U(8, 0x5A);
    slice.Trailing();
    AvcLog p;
    p.FeedAll(Join({Nal(0x67, w.Data()), Nal(0x25, slice.Data())}));
    const auto& s = p.sps;
    EXPECT_EQ(s.seq_parameter_set_id, 1);
    EXPECT_EQ(s.bit_depth_luma_minus8, 2);
    EXPECT_EQ(s.qpprime_y_zero_transform_bypass_flag, 1);
    EXPECT_EQ(s.seq_scaling_matrix_present_flag, 1);
    const std::vector<int32_t> list0(s.ScalingList4x4[0], s.ScalingList4x4[0] + 16);
    std::vector<int32_t> expected0{10, 7, 8, 8, 13};
    expected0.resize(16, 13);
    EXPECT_EQ(list0, expected0);
    EXPECT_EQ(std::vector<int32_t>(s.ScalingList4x4[1], s.ScalingList4x4[1] + 16), expected0);
    EXPECT_EQ(s.UseDefaultScalingMatrix4x4Flag[2], 1);
    // 42 and 35 are the last entries of the standard's default 4x4 intra and 8x8 inter lists, so
    // they show that the defaults were filled in to the end.
    EXPECT_EQ(s.ScalingList4x4[2][15], 42);
    EXPECT_EQ(s.ScalingList8x8[1][63], 35);
    EXPECT_EQ(s.pic_order_cnt_type, 1);
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1);
    EXPECT_EQ(s.offset_for_non_ref_pic, -5);
    EXPECT_EQ(s.offset_for_top_to_bottom_field, 7);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 0u);
    EXPECT_EQ(s.max_num_ref_frames, 4);
    EXPECT_EQ(s.gaps_in_frame_num_value_allowed_flag, 1);
    // The size is the coded one, with cropping not taken off: 11 macroblocks of 16 are 176. The 9
    // map units count double because frame_mbs_only_flag is 0, giving 9 * 32 = 288.
    EXPECT_EQ(s.width, 176);
    EXPECT_EQ(s.height, 9 * 32);
    EXPECT_EQ(s.mb_adaptive_frame_field_flag, 1);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4);
    const auto slices = p.Only("slice");
    ASSERT_EQ(slices.size(), 1u);
    // The search starts just past "slice ", so it finds the space after the position and compares
    // only the header values.
    EXPECT_EQ(slices[0].substr(slices[0].find(' ', 6)), " 0 2 3 37 1 1 1");
}

TEST(AvcParser, PocCycleOffsetsAreRead) {
    BitWriter w;
    w.U(8, 77);
    w.U(8, 0);
    w.U(8, 30);
    w.Ue(0);
    w.Ue(0);
    w.Ue(1);
    w.U(1, 0);
    w.Se(1);
    w.Se(-1);
    // The count comes before the offsets and sets how many are read. A wrong count would shift the
    // fields after them, which the checks on the reference frames and width would show.
    w.Ue(3);
    for (int v : {4, -9, 100}) w.Se(v);
    w.Ue(2);
    w.U(1, 0);
    w.Ue(3);
    w.Ue(2);
    w.U(1, 1);
    w.U(1, 1);
    w.U(1, 0);
    w.U(1, 0);
    w.Trailing();
    AvcLog p;
    p.FeedAll(Nal(0x67, w.Data()));
    EXPECT_EQ(p.sps.num_ref_frames_in_pic_order_cnt_cycle, 3u);
    EXPECT_EQ(p.sps.offset_for_ref_frame[0], 4);
    EXPECT_EQ(p.sps.offset_for_ref_frame[1], -9);
    EXPECT_EQ(p.sps.offset_for_ref_frame[2], 100);
    EXPECT_EQ(p.sps.max_num_ref_frames, 2);
    EXPECT_EQ(p.sps.width, 64);
}

TEST(AvcParser, UnhandledSeiTypeWithErrorEvents) {
    AvcLog p;
    // Unhandled SEI types are reported only when error events are on.
    p.SetSavedReportErrors(1);
    p.FeedAll(
        Join({Nal(0x67, SimpleSps(false)), Sei({{300, {1, 2, 3}}, {5, UserDataPayload({9})}})}));
    const auto unhandled = p.Only("unhandled");
    ASSERT_EQ(unhandled.size(), 1u);
    // The second value is the low byte of the type: 300 - 256 = 44. The user data expected after
    // it shows that the unknown payload was skipped by exactly its size.
    EXPECT_EQ(unhandled[0].substr(unhandled[0].find(' ', 10)), " 300 44");
    EXPECT_EQ(p.userData, Bytes{9});
    // Without error events the same stream reports no error.
    AvcLog q;
    q.FeedAll(Join({Nal(0x67, SimpleSps(false)), Sei({{300, {1, 2, 3}}})}));
    EXPECT_TRUE(q.Only("unhandled").empty());
}

TEST(AvcParser, UserDataSplitOverThreeCalls) {
    Bytes data(100);
    // The values run from 1 to 100, so the data has no zero byte and needs no escapes. Stream
    // offsets therefore map one to one onto payload bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    const Bytes stream = Join({Nal(0x67, SimpleSps(false)), Sei({{5, UserDataPayload(data)}})});
    const size_t seiStart = Nal(0x67, SimpleSps(false)).size();
    // The 5 is the four-byte start code and the NAL header, the 2 is one byte each for type and
    // size (116 fits in one), and the 16 is the UUID.
    const size_t bytesStart = seiStart + 5 + 2 + 16;
    AvcLog p;
    p.FeedAt(stream.data(), static_cast<int32_t>(bytesStart + 30), 0);
    p.FeedAt(stream.data() + bytesStart + 30, 40, 0);
    p.FeedAt(stream.data() + bytesStart + 70, static_cast<int32_t>(stream.size() - bytesStart - 70),
             0);
    EXPECT_EQ(p.Only("udu"), std::vector<std::string>{"udu " + std::to_string(seiStart + 7) + " " +
                                                      Hex(kUuid.data(), 16) + " 100"});
    // The later calls pass offset 0, so their chunks are reported at 0 in their own buffers. The
    // last chunk stops after 30 bytes and leaves out the stop byte.
    EXPECT_EQ(p.Only("udbytes"),
              (std::vector<std::string>{"udbytes " + std::to_string(bytesStart) + " 30",
                                        "udbytes 0 40", "udbytes 0 30"}));
    EXPECT_EQ(p.userData, data);
}

TEST(AvcParser, DelimiterPositionCountsTheZerosOfItsStartCode) {
    // Waiting for a start code, after a skipped slice, and after a three-byte code.
    const Bytes stream = Join({Aud(0, 3), Nal(0x67, SimpleSps(false)), Slice(0, 7, 0), Aud(1, 3),
                               Slice(0, 7, 1), Aud(2, 2), Bytes{0x00, 0x00}, Aud(3, 3)});
    std::vector<std::string> expected;
    // Finds the expected positions by a plain scan, independent of the parser. It knows only codes
    // with two or three zeros, so for the last delimiter it records the third of the five zeros,
    // and that entry is replaced below.
    for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 &&
            (stream[i + 2] == 1 || (stream[i + 2] == 0 && stream[i + 3] == 1))) {
            const size_t code = stream[i + 2] == 1 ? i + 3 : i + 4;
            if ((stream[code] & 0x1F) == 9)
                expected.push_back("aud " + std::to_string(i) + " " +
                                   std::to_string(stream[code + 1] >> 5));
            i = code;
        }
    ASSERT_EQ(expected.size(), 4u);
    // The last delimiter follows five zero bytes: all are counted.
    expected.back() = "aud " + std::to_string(stream.size() - Aud(3, 3).size() - 2) + " 3";
    for (size_t piece : {stream.size(), size_t{1}, size_t{4}}) {
        AvcLog p;
        FeedInPieces(stream, piece,
                     [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
        EXPECT_EQ(p.Only("aud"), expected) << piece;
    }
}

TEST(AvcParser, PictureTimingWithClockTimestamps) {
    BitWriter w;
    w.U(16, 1234);  // cpb_removal_delay (16 bits)
    w.U(6, 7);      // dpb_output_delay (6 bits)
    w.U(4, 3);      // pic_struct 3: two clock timestamps
    // The sign of the offset also picks the layout: -3 gets a full timestamp with seconds, minutes
    // and hours, and 5 gets the optional form with only the seconds present.
    for (int64_t offset : {-3, 5}) {
        w.U(1, 1);
        w.U(2, 1);
        w.U(1, 0);
        w.U(5, 4);
        w.U(1, offset < 0 ? 1 : 0);  // full timestamp on the first only
        w.U(1, 0);
        w.U(1, 1);
        w.U(8, 24);
        if (offset < 0) {
            w.U(6, 59);
            w.U(6, 58);
            w.U(5, 23);
        } else {
            w.U(1, 1);
            w.U(6, 12);
            w.U(1, 0);
        }
        // Masking to 10 bits writes two's complement: -3 becomes 0x3FD, which the parser must
        // sign-extend when it reads it back.
        w.U(10, static_cast<uint64_t>(offset) & 0x3FF);
    }
    w.Trailing();
    AvcLog p;
    p.SetSavedReportErrors(1);
    p.FeedAll(Join({Nal(0x67, SimpleSps(true, true, true, 10)), Sei({{1, w.Data()}})}));
    ASSERT_EQ(p.Only("pt").size(), 1u);
    const auto& t = p.timing;
    EXPECT_EQ(t.CpbDpbDelaysPresentFlag, 1);
    EXPECT_EQ(t.cpb_removal_delay, 1234u);
    EXPECT_EQ(t.dpb_output_delay, 7u);
    EXPECT_EQ(t.pic_struct, 3);
    EXPECT_EQ(t.NumClockTS, 2);
    EXPECT_EQ(t.clock[0].ct_type, 1);
    EXPECT_EQ(t.clock[0].counting_type, 4);
    EXPECT_EQ(t.clock[0].cnt_dropped_flag, 1);
    EXPECT_EQ(t.clock[0].n_frames, 24);
    // A full timestamp has no hours flag in the stream; the parser sets it to show that the value
    // is valid.
    EXPECT_EQ(t.clock[0].hours_flag, 1);
    EXPECT_EQ(t.clock[0].hours_value, 23);
    EXPECT_EQ(t.clock[0].minutes_value, 58);
    EXPECT_EQ(t.clock[0].time_offset, -3);
    EXPECT_EQ(t.clock[1].seconds_flag, 1);
    EXPECT_EQ(t.clock[1].seconds_value, 12);
    EXPECT_EQ(t.clock[1].minutes_flag, 0);
    EXPECT_EQ(t.clock[1].time_offset, 5);
    // With error events on, this also proves the bit count: a field read at the wrong width would
    // move the stop bit away from where it is expected.
    EXPECT_TRUE(p.Only("trailing").empty());
    EXPECT_TRUE(p.Only("syntax").empty());
}

TEST(AvcParser, BufferingPeriodReadsEveryCpb) {
    BitWriter w;
    w.Ue(0);
    // The delay and its offset alternate for each CPB, 24 bits apiece. How many pairs to read
    // comes from the HRD in the SPS, not from this message.
    w.U(24, 90000);
    w.U(24, 100);
    w.U(24, 45000);
    w.U(24, 200);
    w.Trailing();
    AvcLog p;
    p.FeedAll(Join({Nal(0x67, SimpleSps(true, true)), Sei({{0, w.Data()}})}));
    ASSERT_EQ(p.Only("bp").size(), 1u);
    EXPECT_EQ(p.period.cpb_count, 2);
    EXPECT_EQ(p.period.initial_cpb_removal_delay[1], 45000);
    EXPECT_EQ(p.period.initial_cpb_removal_delay_offset[1], 200);
    EXPECT_EQ(p.vui.nal_hrd.bit_rate_value_minus1[1], 1001);
    EXPECT_EQ(p.vui.nal_hrd.cbr_flag[1], 1);
}

TEST(AvcParser, PictureTimingWithoutItsFieldsLeavesTheNextMessageIntact) {
    // The SPS has neither HRD nor pic_struct: the payload is passed over whole.
    AvcLog p;
    p.SetSavedReportErrors(1);
    p.FeedAll(Join({Nal(0x67, SimpleSps(true)),
                    Sei({{1, {0x00, 0x05, 0xFF}}, {5, UserDataPayload({7, 8})}})}));
    EXPECT_TRUE(p.Only("pt").empty());
    EXPECT_TRUE(p.Only("bp").empty());
    EXPECT_TRUE(p.Only("trailing").empty());
    EXPECT_TRUE(p.Only("syntax").empty());
    EXPECT_EQ(p.Only("udu").size(), 1u);
    EXPECT_EQ(p.userData, (Bytes{7, 8}));
}

TEST(AvcParser, NothingButNalHeadersBeforeTheFirstSps) {
    AvcLog p;
    p.FeedAll(Join({Slice(0, 7, 0), Sei({{5, UserDataPayload({1})}}), Pps()}));
    // The slice and the SEI give only their "nal" line, while the PPS is parsed even without an
    // SPS: three "nal" lines and one "pps" make four.
    EXPECT_EQ(p.log.lines.size(), 4u);
    EXPECT_EQ(p.Only("nal").size(), 3u);
    EXPECT_EQ(p.Only("pps").size(), 1u);
}

TEST(AvcParser, ResetModes) {
    const Bytes sps = Nal(0x67, SimpleSps(false));
    const Bytes slice = Slice(0, 7, 0);
    AvcLog p;
    p.FeedAll(sps);
    // Mode 2 keeps the SPS, so the slice after it is still parsed. Mode 0 further down forgets it,
    // and the same slice then adds no event.
    p.Reset(2, 0);
    p.FeedAll(slice);
    EXPECT_EQ(p.Only("slice").size(), 1u);
    p.Reset(0, 0);
    p.FeedAll(slice);
    EXPECT_EQ(p.Only("slice").size(), 1u);
    EXPECT_EQ(p.Reset(1, 0), 0);
    // Mode 1: the next byte is a NAL header, no start code needed.
    const Bytes bare(sps.begin() + 4, sps.end());
    p.FeedAll(bare);
    EXPECT_EQ(p.Only("sps").size(), 2u);
}

TEST(AvcParser, UnitCutByTheNextStartCodeIsDropped) {
    // A delimiter without its payload byte, then a whole one.
    const Bytes stream = Join({Bytes{0, 0, 0, 1, 0x09}, Aud(4)});
    AvcLog p;
    p.FeedAll(stream);
    // The position 5 is where the whole delimiter's start code begins, so the event cannot come
    // from the cut one.
    EXPECT_EQ(p.Only("aud"), std::vector<std::string>{"aud 5 4"});
    // An SPS cut before its last fields raises nothing.
    const Bytes sps = Nal(0x67, SimpleSps(false));
    AvcLog q;
    // Eight bytes hold the start code, the NAL header and only three bytes of the SPS.
    q.FeedAll(Join({Bytes(sps.begin(), sps.begin() + 8), Aud(4)}));
    EXPECT_TRUE(q.Only("sps").empty());
    EXPECT_EQ(q.Only("aud").size(), 1u);
}

TEST(AvcParser, ErrorEvents) {
    Bytes badAud = Nal(0x09, {0x55});
    Bytes forbidden = Nal(0x89, {0xF0});
    const Bytes stream = Join({Nal(0x67, SimpleSps(false)), badAud, forbidden, Nal(0x0E, {0x11}),
                               Sei({{5, UserDataPayload({1})}}, false), Bytes{0x81}, Aud(0)});
    AvcLog quiet;
    quiet.FeedAll(stream);
    EXPECT_TRUE(quiet.Only("syntax").empty());
    EXPECT_TRUE(quiet.Only("unknown").empty());
    AvcLog p;
    p.SetSavedReportErrors(1);
    p.FeedAll(stream);
    EXPECT_EQ(p.Only("syntax").size(), 3u);  // AUD trailing bits, forbidden bit, byte after SEI
    EXPECT_EQ(p.Only("unknown").size(), 1u);
    // The delimiter with bad trailing bits counts too: errors are reported beside the normal event
    // and do not replace it.
    EXPECT_EQ(p.Only("aud").size(), 3u);  // the forbidden-bit unit is still parsed
    // Reset's switch holds for the unit in progress only.
    AvcLog r;
    r.Reset(1, 1);
    const Bytes bare{0x89, 0xF0};
    // Both units have the forbidden bit set, but only the first is the one in progress after the
    // reset. The saved switch is still off, so the second adds no line.
    r.FeedAll(Join({bare, forbidden}));
    EXPECT_EQ(r.Only("syntax").size(), 1u);
}

TEST(AvcParser, FillerData) {
    Bytes filler = Nal(0x0C, Bytes(10, 0xFF));
    filler.push_back(0x80);
    const Bytes stream = Join({filler, Aud(0)});
    AvcLog p;
    // The cut at 9 leaves four FF bytes (5 to 8) in the first call and six (9 to 14) in the
    // second. The stop byte at 15 is not counted as filler. Passing 9 as the second offset keeps
    // the positions absolute.
    p.FeedAt(stream.data(), 9, 0);
    p.FeedAt(stream.data() + 9, static_cast<int32_t>(stream.size() - 9), 9);
    EXPECT_EQ(p.Only("filler"), std::vector<std::string>{"filler 1 12"});
    EXPECT_EQ(p.Only("fillerbytes"),
              (std::vector<std::string>{"fillerbytes 5 4", "fillerbytes 9 6"}));
    EXPECT_EQ(p.Only("aud").size(), 1u);
}

}  // namespace
