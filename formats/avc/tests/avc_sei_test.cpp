/*
 * Checks how the parser reads SEI messages and filler data, and how it recovers when the SPS they
 * depend on is damaged. Payloads are built as bits or bytes, wrapped into NAL units and joined
 * behind an SPS, because SEI messages are not read before one has arrived; filler data needs none.
 * AvcLog notes events as text lines, picked out by name with Only, and keeps the decoded records
 * for field checks. Field widths in the timing and buffering payloads must match the lengths that
 * SimpleSps writes into its HRD.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/tests/avc_test_log.h"

namespace {

using namespace parsers_test;

TEST(AvcParser, EscapeRemovalInUserData) {
    // The writer escapes 00 00 03 as 00 00 03 03; a raw 00 00 00 03 loses its 03.
    const Bytes payload = UserDataPayload({0x00, 0x00, 0x03, 0x07});
    Bytes sei = Sei({{5, payload}});
    Bytes raw = Join({Nal(0x67, SimpleSps(false)), sei});
    AvcLog p;
    p.FeedAll(raw);
    EXPECT_EQ(p.userData, (Bytes{0x00, 0x00, 0x03, 0x07}));

    // Size 20 covers the 16 UUID bytes and 4 data bytes, counted after escape removal. The tail is
    // appended after Nal has run so that its zeros are not escaped: 00 00 00 03 09 loses the 03
    // and leaves exactly 4 bytes, with 80 as the trailing bits.
    Bytes bad = Nal(0x06, Join({Bytes{5, 20}, kUuid}));
    bad.insert(bad.end(), {0x00, 0x00, 0x00, 0x03, 0x09, 0x80});
    AvcLog q;
    q.FeedAll(Join({Nal(0x67, SimpleSps(false)), bad}));
    EXPECT_EQ(q.userData, (Bytes{0x00, 0x00, 0x00, 0x09}));
}

TEST(AvcParser, UnhandledSeiTypeWithErrorEvents) {
    AvcLog p;
    p.SetSavedReportErrors(1);
    // Type 300 does not fit in one byte: SEI syntax codes it as FF and 45, to be added up. The
    // user data behind it shows that the unknown payload is passed over by its size.
    p.FeedAll(
        Join({Nal(0x67, SimpleSps(false)), Sei({{300, {1, 2, 3}}, {5, UserDataPayload({9})}})}));
    const auto unhandled = p.Only("unhandled");
    ASSERT_EQ(unhandled.size(), 1u);
    // The search starts at 10, just past "unhandled ", so the cut removes the position and keeps
    // the fields after it.
    EXPECT_EQ(unhandled[0].substr(unhandled[0].find(' ', 10)), " 300 44");
    EXPECT_EQ(p.userData, Bytes{9});
    // Without error events the same stream reports no error.
    AvcLog q;
    q.FeedAll(Join({Nal(0x67, SimpleSps(false)), Sei({{300, {1, 2, 3}}})}));
    EXPECT_TRUE(q.Only("unhandled").empty());
}

TEST(AvcParser, UserDataSplitOverThreeCalls) {
    Bytes data(100);
    // Values 1 to 100 contain no zero, so no escapes are inserted into the data and the offsets
    // computed below hold.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    const Bytes stream = Join({Nal(0x67, SimpleSps(false)), Sei({{5, UserDataPayload(data)}})});
    const size_t seiStart = Nal(0x67, SimpleSps(false)).size();
    // Start code and header take 5 bytes, type and size 2, and the UUID 16. The size is 116, below
    // 255, and so fits in one byte.
    const size_t bytesStart = seiStart + 5 + 2 + 16;
    AvcLog p;
    p.FeedAt(stream.data(), static_cast<int32_t>(bytesStart + 30), 0);
    p.FeedAt(stream.data() + bytesStart + 30, 40, 0);
    p.FeedAt(stream.data() + bytesStart + 70, static_cast<int32_t>(stream.size() - bytesStart - 70),
             0);
    EXPECT_EQ(p.Only("udu"), std::vector<std::string>{"udu " + std::to_string(seiStart + 7) + " " +
                                                      Hex(kUuid.data(), 16) + " 100"});
    // Every call passes offset 0, so positions are relative to its own buffer: the continued
    // pieces start at 0. The pieces add up as 30 + 40 + 30 = 100.
    EXPECT_EQ(p.Only("udbytes"),
              (std::vector<std::string>{"udbytes " + std::to_string(bytesStart) + " 30",
                                        "udbytes 0 40", "udbytes 0 30"}));
    EXPECT_EQ(p.userData, data);
}

TEST(AvcParser, PictureTimingWithClockTimestamps) {
    BitWriter w;
    w.U(16, 1234);  // cpb_removal_delay (16 bits)
    w.U(6, 7);      // dpb_output_delay (6 bits)
    w.U(4, 3);      // pic_struct 3: two clock timestamps
    for (int64_t offset : {-3, 5}) {
        w.U(1, 1);
        w.U(2, 1);
        w.U(1, 0);
        w.U(5, 4);
        // A full timestamp carries seconds, minutes and hours without presence flags, yet
        // hours_flag is expected to read 1 for it.
        w.U(1, offset < 0 ? 1 : 0);  // full timestamp on the first only
        w.U(1, 0);
        w.U(1, 1);
        w.U(8, 24);
        if (offset < 0) {
            w.U(6, 59);
            w.U(6, 58);
            w.U(5, 23);
        } else {
            // Here each field has a flag, and a clear minutes_flag ends the list: no hours flag
            // follows.
            w.U(1, 1);
            w.U(6, 12);
            w.U(1, 0);
        }
        // The mask keeps the low 10 bits of the two's complement value: -3 is written as 1021, and
        // the parser must extend the sign to get 1021 - 1024 = -3.
        w.U(10, static_cast<uint64_t>(offset) & 0x3FF);
    }
    w.Trailing();
    AvcLog p;
    p.SetSavedReportErrors(1);
    // The last argument sets time_offset_length to 10. The HRD's lengths minus one, 15 and 5, give
    // the 16-bit and 6-bit delays written above.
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
    EXPECT_EQ(t.clock[0].hours_flag, 1);
    EXPECT_EQ(t.clock[0].hours_value, 23);
    EXPECT_EQ(t.clock[0].minutes_value, 58);
    EXPECT_EQ(t.clock[0].time_offset, -3);
    EXPECT_EQ(t.clock[1].seconds_flag, 1);
    EXPECT_EQ(t.clock[1].seconds_value, 12);
    EXPECT_EQ(t.clock[1].minutes_flag, 0);
    EXPECT_EQ(t.clock[1].time_offset, 5);
    EXPECT_TRUE(p.Only("trailing").empty());
    EXPECT_TRUE(p.Only("syntax").empty());
}

TEST(AvcParser, RecoveryPointBeforeOtherMessages) {
    // An intra-refresh encoder's recovery point (no I picture after the first), then user
    // data in the same unit; and one split over two calls inside its count.
    BitWriter w;
    // 21 is coded as 22 in 5 bits behind 4 zeros, 9 bits in all, so the count runs one bit into
    // the second payload byte.
    w.Ue(21);    // recovery_frame_cnt
    w.U(1, 1);   // exact_match_flag
    w.U(1, 0);   // broken_link_flag
    w.U(2, 0);   // changing_slice_group_idc
    w.Trailing();
    const Bytes stream = Join({Nal(0x67, SimpleSps(false)),
                               Sei({{6, w.Data()}, {5, UserDataPayload({4})}})});
    AvcLog p;
    p.SetSavedReportErrors(1);
    p.FeedAll(stream);
    ASSERT_EQ(p.Only("rp").size(), 1u);
    EXPECT_EQ(p.recovery.recovery_frame_cnt, 21u);
    EXPECT_EQ(p.recovery.exact_match_flag, 1);
    EXPECT_EQ(p.recovery.broken_link_flag, 0);
    EXPECT_EQ(p.userData, Bytes{4});
    EXPECT_TRUE(p.Only("unhandled").empty());
    EXPECT_TRUE(p.Only("trailing").empty());
    EXPECT_TRUE(p.Only("syntax").empty());
    const size_t seiStart = Nal(0x67, SimpleSps(false)).size();
    // The cuts fall before the size byte, before the payload, and between its two bytes. The last
    // one splits the count itself, which must be resumed without a second event.
    for (size_t cut = seiStart + 6; cut < seiStart + 9; ++cut) {
        AvcLog q;
        q.FeedAt(stream.data(), static_cast<int32_t>(cut), 0);
        q.FeedAt(stream.data() + cut, static_cast<int32_t>(stream.size() - cut), 0);
        ASSERT_EQ(q.Only("rp").size(), 1u) << cut;
        EXPECT_EQ(q.recovery.recovery_frame_cnt, 21u) << cut;
    }
}

TEST(AvcParser, BufferingPeriodReadsEveryCpb) {
    BitWriter w;
    w.Ue(0);
    // The 24-bit width comes from initial_cpb_removal_delay_length_minus1, which SimpleSps sets to
    // 23. Delay and offset alternate, one pair for each of the two CPBs.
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

// A buffering period payload for cpbCount CPBs of 24-bit delays.
Bytes BufferingPeriodPayload(uint32_t cpbCount) {
    BitWriter w;
    w.Ue(0);
    for (uint32_t i = 0; i < cpbCount; ++i) {
        w.U(24, 1000 + i);
        w.U(24, 10 + i);
    }
    w.Trailing();
    return w.Data();
}

// cpb_cnt_minus1 can be at most 31, as many as the records hold: 32 CPBs read
// in full, more mark the SPS damaged, and a buffering period that follows is
// not read against it (it would run past the arrays).
TEST(AvcParser, CpbCountBeyondTheSyntaxLimitIsRefused) {
    AvcLog full;
    full.FeedAll(Join({Nal(0x67, SimpleSps(true, true, false, 24, 32)),
                       Sei({{0, BufferingPeriodPayload(32)}}), Slice(0, 7, 0)}));
    ASSERT_EQ(full.Only("bp").size(), 1u);
    EXPECT_EQ(full.period.cpb_count, 32);
    EXPECT_EQ(full.period.initial_cpb_removal_delay[31], 1031);
    EXPECT_EQ(full.vui.nal_hrd.cpb_cnt_minus1, 31);
    EXPECT_EQ(full.Only("slice").size(), 1u);

    // 33 is the first count over the limit, and 0x80000000 makes cpb_cnt_minus1 the largest signed
    // 32-bit value. SimpleSps writes at most 64 entries, so the large counts do not make large
    // streams.
    for (const uint32_t count : {33u, 4000u, 0x80000000u}) {
        SCOPED_TRACE(count);
        AvcLog p;
        p.SetSavedReportErrors(1);
        // Both SPSs have id 0. After the damaged one, the buffering period and the slice are
        // dropped without errors of their own, hence the single syntax event.
        p.FeedAll(Join({Nal(0x67, SimpleSps(true, true, false, 24, 2)),
                        Nal(0x67, SimpleSps(true, true, false, 24, count)),
                        Sei({{0, BufferingPeriodPayload(2)}}), Slice(0, 7, 0)}));
        EXPECT_EQ(p.Only("syntax").size(), 1u);
        EXPECT_TRUE(p.Only("bp").empty());
        EXPECT_TRUE(p.Only("slice").empty());
        EXPECT_EQ(p.vui.nal_hrd.cpb_cnt_minus1, 1);  // the last good VUI
        // The next good SPS makes the stream readable again.
        p.FeedAll(Join({Nal(0x67, SimpleSps(true, true)), Sei({{0, BufferingPeriodPayload(2)}}),
                        Slice(0, 7, 0)}));
        // The log still holds the first feed's events, so a count of one also shows that nothing
        // came from the damaged part.
        EXPECT_EQ(p.Only("bp").size(), 1u);
        EXPECT_EQ(p.period.cpb_count, 2);
        EXPECT_EQ(p.Only("slice").size(), 1u);
    }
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

TEST(AvcParser, FillerData) {
    Bytes filler = Nal(0x0C, Bytes(10, 0xFF));
    // Nal adds no trailing bits, so the 80 is appended by hand. It must not be counted as filler.
    filler.push_back(0x80);
    const Bytes stream = Join({filler, Aud(0)});
    AvcLog p;
    p.FeedAt(stream.data(), 9, 0);
    // Passing offset 9 keeps positions relative to the whole stream. Filler starts at 5, after
    // start code and header, so the first call holds 4 of its bytes and the second the other 6.
    p.FeedAt(stream.data() + 9, static_cast<int32_t>(stream.size() - 9), 9);
    EXPECT_EQ(p.Only("filler"), std::vector<std::string>{"filler 1 12"});
    EXPECT_EQ(p.Only("fillerbytes"),
              (std::vector<std::string>{"fillerbytes 5 4", "fillerbytes 9 6"}));
    EXPECT_EQ(p.Only("aud").size(), 1u);
}

}  // namespace
