// Where H.264 pictures are shown, from their parameter sets and slice headers: a sequence
// parameter set whose scaling list steps by a delta H.264 does not allow (delta_scale is
// -128..127) does not read, so its pictures' order is unknown, never a guess; the deltas
// at the bounds read. The corpus file is the one that once overflowed the list's sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/mxf/avc_picture_order.h"

namespace {

class BitWriter {
public:
    void Bits(int count, std::uint32_t value) {
        for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1u);
    }
    void Bit(std::uint32_t bit) {
        if (used_ % 8 == 0) bytes_.push_back(0);
        if (bit != 0) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (used_ % 8));
        ++used_;
    }
    void Ue(std::uint64_t value) {
        const std::uint64_t coded = value + 1;
        int length = 0;
        while ((coded >> (length + 1)) != 0) ++length;
        for (int i = 0; i < length; ++i) Bit(0);
        for (int i = length; i >= 0; --i) Bit(static_cast<std::uint32_t>((coded >> i) & 1u));
    }
    void Se(std::int64_t value) {
        Ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1)
                     : static_cast<std::uint64_t>(-2 * value));
    }
    // The stop bit and padding, and a byte so that no payload ends in zeros.
    std::vector<std::uint8_t> Done() {
        Bit(1);
        while (used_ % 8 != 0) Bit(0);
        bytes_.push_back(0x80);
        return bytes_;
    }

private:
    std::vector<std::uint8_t> bytes_;
    int used_ = 0;
};

// A High profile sequence parameter set whose first 4x4 scaling list begins with `delta`
// (the rest of that list steps by 0), order count type 0, progressive.
std::vector<std::uint8_t> SequenceWithScalingDelta(std::int64_t delta) {
    BitWriter w;
    w.Bits(8, 100);  // High
    w.Bits(8, 0);
    w.Bits(8, 40);
    w.Ue(0);  // its id
    w.Ue(1);  // 4:2:0
    w.Ue(0);  // 8-bit luma
    w.Ue(0);  // 8-bit chroma
    w.Bit(0);
    w.Bit(1);  // a scaling matrix
    w.Bit(1);  // list 0 present
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < 16 && next != 0; ++j) {
        const std::int64_t step = j == 0 ? delta : 0;
        w.Se(step);
        next = ((last + step) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
    for (int i = 1; i < 8; ++i) w.Bit(0);
    w.Ue(0);  // frame_num: 4 bits
    w.Ue(0);  // order count type 0
    w.Ue(0);  // its least significant part: 4 bits
    w.Ue(1);  // references
    w.Bit(0);
    w.Ue(19);  // 320 wide
    w.Ue(11);  // 192 high
    w.Bit(1);  // frames only
    return w.Done();
}

std::vector<std::uint8_t> PictureSet() {
    BitWriter w;
    w.Ue(0);
    w.Ue(0);
    return w.Done();
}

// An IDR picture's I slice shown at order count `lsb`.
std::vector<std::uint8_t> IdrSlice(std::uint32_t lsb) {
    BitWriter w;
    w.Ue(0);  // first macroblock
    w.Ue(7);  // I
    w.Ue(0);  // picture parameter set
    w.Bits(4, 0);
    w.Ue(0);  // idr_pic_id
    w.Bits(4, lsb);
    return w.Done();
}

MXF::AvcPictureOrder::Order OrderAfter(std::int64_t delta) {
    MXF::AvcPictureOrder order;
    const auto sps = SequenceWithScalingDelta(delta);
    const auto pps = PictureSet();
    const auto slice = IdrSlice(0);
    order.OnSequenceParameterSet(sps.data(), static_cast<std::uint32_t>(sps.size()));
    order.OnPictureParameterSet(pps.data(), static_cast<std::uint32_t>(pps.size()));
    std::int32_t rank = -1;
    return order.OnSlice(slice.data(), static_cast<std::uint32_t>(slice.size()), 5, 3, rank);
}

TEST(AvcPictureOrder, ScalingDeltasReadOnlyWithinTheirBounds) {
    using Order = MXF::AvcPictureOrder::Order;
    const struct {
        std::int64_t delta;
        Order order;
    } cases[] = {
        {0, Order::kRank},
        {-8, Order::kRank},  // next 0: the rest of the list is 8
        {127, Order::kRank},
        {-128, Order::kRank},
        {128, Order::kUnknown},
        {-129, Order::kUnknown},
        {2147483647, Order::kUnknown},
        {-2147483647, Order::kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        EXPECT_EQ(OrderAfter(c.delta), c.order);
    }
}

// The corpus file, NAL unit by NAL unit as a stream gives them: its sequence with the
// overflowing delta is not taken, and nothing after it is ranked by a sequence that did
// not read.
TEST(AvcPictureOrder, CorpusScalingDeltaReadsSafely) {
    std::ifstream in(
        std::string(KELIX_SOURCE_ROOT) + "/fuzz/corpus/avc_picture_order/scaling_delta.bin",
        std::ios::binary);
    ASSERT_TRUE(in) << "the corpus file is missing";
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    std::vector<std::pair<std::size_t, std::size_t>> nals;
    for (std::size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (!nals.empty()) nals.back().second = i - nals.back().first;
        nals.push_back({i + 3, data.size() - i - 3});
        i += 2;
    }
    ASSERT_FALSE(nals.empty());
    MXF::AvcPictureOrder order;
    int sequences = 0;
    for (const auto& [begin, length] : nals) {
        if (length == 0) continue;
        const std::uint8_t* nal = data.data() + begin;
        const int type = nal[0] & 0x1f;
        std::int32_t rank = 0;
        if (type == 7) {
            ++sequences;
            order.OnSequenceParameterSet(nal + 1, static_cast<std::uint32_t>(length - 1));
        }
        if (type == 8) order.OnPictureParameterSet(nal + 1, static_cast<std::uint32_t>(length - 1));
        if (type >= 1 && type <= 5 &&
            order.OnSlice(nal + 1, static_cast<std::uint32_t>(length - 1), type, nal[0] >> 5,
                          rank) != MXF::AvcPictureOrder::Order::kRank)
            EXPECT_EQ(rank, 0);
    }
    EXPECT_GT(sequences, 0);
}

}  // namespace
