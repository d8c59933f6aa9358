#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "formats/avc/tests/avc_test_log.h"

namespace {

using namespace parsers_test;

TEST(AvcParser, ParameterSetsSlicesAndDelimiters) {
    const Bytes parts[] = {Aud(0),    Nal(0x67, SimpleSps(true)), Pps(),           Slice(0, 7, 0),
                           Aud(1, 2), Slice(0, 5, 1, 0x41),       Nal(0x0A, {}, 2)};
    Bytes stream;
    std::vector<int> at;
    for (const Bytes& part : parts) {
        at.push_back(static_cast<int>(stream.size()));
        stream.insert(stream.end(), part.begin(), part.end());
    }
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
    for (size_t piece : {stream.size(), size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
        AvcLog p;
        FeedInPieces(stream, piece,
                     [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
        EXPECT_EQ(p.sps.PicHeightInMapUnits, 0x800000) << piece;
        EXPECT_EQ(p.sps.level_idc, 0);
        EXPECT_EQ(p.sps.pic_order_cnt_type, 2);
        EXPECT_EQ(p.Only("aud"),
                  std::vector<std::string>{"aud " + std::to_string(sps.size()) + " 3"});
        EXPECT_EQ(p.Only("sps"), std::vector<std::string>{"sps 1 16 134217728"});
    }
}

TEST(AvcParser, SpsWithoutVuiKeepsTheLastVuiRecord) {
    AvcLog p;
    p.FeedAll(Join({Nal(0x67, SimpleSps(true)), Nal(0x67, SimpleSps(false))}));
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
    for (int d : {2, -3, 1, 0, 5, -13}) w.Se(d);
    w.U(1, 0);  // list 1 falls back to list 0
    w.U(1, 1);  // list 2: first delta makes nextScale 0: the default list
    w.Se(-8);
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
    EXPECT_EQ(s.ScalingList4x4[2][15], 42);
    EXPECT_EQ(s.ScalingList8x8[1][63], 35);
    EXPECT_EQ(s.pic_order_cnt_type, 1);
    EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1);
    EXPECT_EQ(s.offset_for_non_ref_pic, -5);
    EXPECT_EQ(s.offset_for_top_to_bottom_field, 7);
    EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 0u);
    EXPECT_EQ(s.max_num_ref_frames, 4);
    EXPECT_EQ(s.gaps_in_frame_num_value_allowed_flag, 1);
    EXPECT_EQ(s.width, 176);
    EXPECT_EQ(s.height, 9 * 32);
    EXPECT_EQ(s.mb_adaptive_frame_field_flag, 1);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4);
    const auto slices = p.Only("slice");
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].substr(slices[0].find(' ', 6)), " 0 2 3 37 1 1 1");
}

// An SPS of POC type 1, 64x48, whose cycle announces `announced` frames and
// carries the given offsets.
Bytes PocCycleSps(uint32_t announced, const std::vector<int32_t>& offsets) {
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
    w.Ue(announced);
    for (int32_t v : offsets) w.Se(v);
    w.Ue(2);
    w.U(1, 0);
    w.Ue(3);
    w.Ue(2);
    w.U(1, 1);
    w.U(1, 1);
    w.U(1, 0);
    w.U(1, 0);
    w.Trailing();
    return Nal(0x67, w.Data());
}

// A cycle of the given length with offsets 1, 2, ... (at most 300 written).
Bytes PocCycleSps(uint32_t cycle) {
    std::vector<int32_t> offsets;
    for (uint32_t i = 0; i < cycle && i < 300; ++i) offsets.push_back(static_cast<int32_t>(i + 1));
    return PocCycleSps(cycle, offsets);
}

TEST(AvcParser, PocCycleOffsetsAreRead) {
    AvcLog p;
    p.FeedAll(PocCycleSps(3, {4, -9, 100}));
    EXPECT_EQ(p.sps.num_ref_frames_in_pic_order_cnt_cycle, 3u);
    EXPECT_EQ(p.sps.offset_for_ref_frame[0], 4);
    EXPECT_EQ(p.sps.offset_for_ref_frame[1], -9);
    EXPECT_EQ(p.sps.offset_for_ref_frame[2], 100);
    EXPECT_EQ(p.sps.max_num_ref_frames, 2);
    EXPECT_EQ(p.sps.width, 64);
}

// The cycle holds at most 255 reference frames: 255 offsets are read, a
// longer cycle marks the SPS damaged and nothing is parsed against it.
TEST(AvcParser, PocCycleBeyondTheSyntaxLimitIsRefused) {
    AvcLog full;
    full.FeedAll(Join({PocCycleSps(255), Slice(0, 7, 0)}));
    EXPECT_EQ(full.sps.num_ref_frames_in_pic_order_cnt_cycle, 255u);
    EXPECT_EQ(full.sps.offset_for_ref_frame[254], 255);
    EXPECT_EQ(full.sps.width, 64);
    EXPECT_EQ(full.Only("slice").size(), 1u);

    for (const uint32_t cycle : {256u, 300u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(cycle);
        AvcLog p;
        p.SetSavedReportErrors(1);
        p.FeedAll(Join({Nal(0x67, SimpleSps(false)), PocCycleSps(cycle), Slice(0, 7, 0)}));
        EXPECT_EQ(p.Only("syntax").size(), 1u);
        EXPECT_EQ(p.Only("sps").size(), 1u);
        EXPECT_TRUE(p.Only("slice").empty());
        EXPECT_EQ(p.sps.pic_order_cnt_type, 0);  // the last good SPS
    }
}

// A High-profile SPS (64x48) whose first 4x4 scaling list starts with `delta` and then
// ends (the next delta brings nextScale to 0); the other lists are absent.
Bytes ScalingSps(int32_t delta) {
    BitWriter w;
    w.U(8, 100);
    w.U(8, 0);
    w.U(8, 40);
    w.Ue(0);
    w.Ue(1);  // chroma_format_idc
    w.Ue(0);
    w.Ue(0);
    w.U(1, 0);
    w.U(1, 1);  // seq_scaling_matrix_present_flag
    w.U(1, 1);
    w.Se(delta);
    const int32_t next = ((8 + delta) % 256 + 256) % 256;
    w.Se(256 - next <= 127 ? 256 - next : -next);
    for (int i = 1; i < 8; ++i) w.U(1, 0);
    w.Ue(0);
    w.Ue(2);  // pic_order_cnt_type 2
    w.Ue(1);
    w.U(1, 0);
    w.Ue(3);
    w.Ue(2);
    w.U(1, 1);
    w.U(1, 1);
    w.U(1, 0);
    w.U(1, 0);
    w.Trailing();
    return Nal(0x67, w.Data());
}

// delta_scale lies in -128..127. Beyond it the SPS is damaged (and the sum of a delta
// near 2^31 with the last scale overflowed): an error event, no slice parsed against it.
TEST(AvcParser, ScalingListDeltaOutsideItsRangeIsRefused) {
    for (const int32_t delta : {127, -128}) {
        SCOPED_TRACE(delta);
        AvcLog p;
        p.FeedAll(Join({ScalingSps(delta), Slice(0, 7, 0)}));
        const int32_t expected = ((8 + delta) % 256 + 256) % 256;
        EXPECT_EQ(p.sps.ScalingList4x4[0][0], expected);
        EXPECT_EQ(p.sps.ScalingList4x4[0][15], expected);
        EXPECT_EQ(p.Only("slice").size(), 1u);
    }
    // The input that showed the overflow: 17 bytes, delta_scale 2^31 - 1.
    const Bytes overflow = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x28, 0xAD,
                            0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};
    for (const Bytes& damaged : {ScalingSps(128), ScalingSps(-129), overflow}) {
        AvcLog p;
        p.SetSavedReportErrors(1);
        p.FeedAll(Join({Nal(0x67, SimpleSps(false)), damaged, Slice(0, 7, 0)}));
        EXPECT_EQ(p.Only("syntax").size(), 1u);
        EXPECT_EQ(p.Only("sps").size(), 1u);
        EXPECT_TRUE(p.Only("slice").empty());
        EXPECT_EQ(p.sps.seq_scaling_matrix_present_flag, 0);  // the last good SPS
    }
}

// Field-coded streams: a slice carries field_pic_flag, and bottom_field_flag
// only for a field picture; a frame picture's next bit is slice data.
TEST(AvcParser, FieldPicturesOfAFieldCodedStream) {
    auto slice = [](uint32_t frameNum, int fieldPic, int bottom) {
        BitWriter w;
        w.Ue(0);
        w.Ue(0);
        w.Ue(3);
        w.U(4, frameNum);
        w.U(1, static_cast<uint64_t>(fieldPic));
        if (fieldPic) w.U(1, static_cast<uint64_t>(bottom));
        w.U(8, 0xFF);  // slice data, unread
        w.Trailing();
        return Nal(0x65, w.Data());
    };
    const Bytes stream = Join({Nal(0x67, SimpleSps(false, false, false, 24, 2, true)), Pps(),
                               slice(2, 1, 0), slice(2, 1, 1), slice(3, 0, 0), slice(4, 1, 1)});
    const std::vector<std::string> expected{"slice 0 0 3 2 1 1 0", "slice 0 0 3 2 1 1 1",
                                            "slice 0 0 3 3 1 0 0", "slice 0 0 3 4 1 1 1"};
    // Whole, and a byte at a time.
    for (const int32_t step : {static_cast<int32_t>(stream.size()), 1}) {
        SCOPED_TRACE(step);
        AvcLog p;
        for (size_t at = 0; at < stream.size(); at += static_cast<size_t>(step))
            p.FeedAt(stream.data() + at,
                     static_cast<int32_t>(std::min(stream.size() - at, static_cast<size_t>(step))),
                     0);
        EXPECT_EQ(p.sps.frame_mbs_only_flag, 0);
        EXPECT_EQ(p.sps.height, 480);
        std::vector<std::string> slices = p.Only("slice");
        for (std::string& line : slices) {
            // Drop the position: it differs between the two ways of feeding.
            const size_t first = line.find(' ');
            line.erase(first, line.find(' ', first + 1) - first);
        }
        EXPECT_EQ(slices, expected);
    }
}

TEST(AvcParser, DelimiterPositionCountsTheZerosOfItsStartCode) {
    // Waiting for a start code, after a skipped slice, and after a three-byte code.
    const Bytes stream = Join({Aud(0, 3), Nal(0x67, SimpleSps(false)), Slice(0, 7, 0), Aud(1, 3),
                               Slice(0, 7, 1), Aud(2, 2), Bytes{0x00, 0x00}, Aud(3, 3)});
    std::vector<std::string> expected;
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

TEST(AvcParser, NothingButNalHeadersBeforeTheFirstSps) {
    AvcLog p;
    p.FeedAll(Join({Slice(0, 7, 0), Sei({{5, UserDataPayload({1})}}), Pps()}));
    EXPECT_EQ(p.log.lines.size(), 4u);
    EXPECT_EQ(p.Only("nal").size(), 3u);
    EXPECT_EQ(p.Only("pps").size(), 1u);
}

TEST(AvcParser, ResetModes) {
    const Bytes sps = Nal(0x67, SimpleSps(false));
    const Bytes slice = Slice(0, 7, 0);
    AvcLog p;
    p.FeedAll(sps);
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
    EXPECT_EQ(p.Only("aud"), std::vector<std::string>{"aud 5 4"});
    // An SPS cut before its last fields raises nothing.
    const Bytes sps = Nal(0x67, SimpleSps(false));
    AvcLog q;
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
    EXPECT_EQ(p.Only("aud").size(), 3u);  // the forbidden-bit unit is still parsed
    // Reset's switch holds for the unit in progress only.
    AvcLog r;
    r.Reset(1, 1);
    const Bytes bare{0x89, 0xF0};
    r.FeedAll(Join({bare, forbidden}));
    EXPECT_EQ(r.Only("syntax").size(), 1u);
}

}  // namespace
