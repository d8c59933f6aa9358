// The order H.264 shows its pictures in, from slice headers in decoding order: order counts
// carried across the lsb's wrap both ways, non-reference pictures that do not move the base,
// a period at each IDR picture and where reading begins, fields and the bottom field's delta,
// pictures shown in decoding order (type 2), and a type that is not followed (1).
#include "formats/avc/picture_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kind = MPEG::PictureOrder::Kind;

struct Picture {
    bool idr;
    bool reference;
    std::uint32_t lsb;
    Kind kind;                // what is told
    std::int64_t count;       // with kCount
    std::uint64_t period;     // the period it lies in (from 1)
    std::int32_t bottom = 0;  // delta_pic_order_cnt_bottom
    int type = 0;             // pic_order_cnt_type
};

MPEG::AVCSliceHeader Slice(const Picture& p) {
    MPEG::AVCSliceHeader slice{};
    slice.nal_unit_type = p.idr ? 5 : 1;
    slice.nal_ref_idc = p.reference ? 1 : 0;
    slice.pic_order_cnt_type = p.type;
    slice.log2_max_pic_order_cnt_lsb = 4;  // lsb 0-15
    slice.pic_order_cnt_lsb = p.lsb;
    slice.delta_pic_order_cnt_bottom = p.bottom;
    return slice;
}

struct Case {
    const char* name;
    std::vector<Picture> pictures;
};

TEST(PictureOrder, CountsAsTheDecoderDoes) {
    const Case cases[] = {
        {"i_p_b_b over the lsb's wrap",
         {{true, true, 0, Kind::kCount, 0, 1},
          {false, true, 6, Kind::kCount, 6, 1},
          {false, false, 2, Kind::kCount, 2, 1},
          {false, false, 4, Kind::kCount, 4, 1},
          {false, true, 12, Kind::kCount, 12, 1},
          {false, false, 8, Kind::kCount, 8, 1},
          {false, true, 2, Kind::kCount, 18, 1},    // wrapped: 16 + 2
          {false, false, 14, Kind::kCount, 14, 1},  // back over the wrap: before 16
          {false, false, 0, Kind::kCount, 16, 1},
          {true, true, 0, Kind::kCount, 0, 2}}},
        {"non-reference pictures leave the base",
         {{true, true, 0, Kind::kCount, 0, 1},
          {false, true, 6, Kind::kCount, 6, 1},
          {false, false, 13, Kind::kCount, 13, 1},
          // Against 13 it would have wrapped (19); against the reference picture's 6 not.
          {false, true, 3, Kind::kCount, 3, 1}}},
        {"reading begins at a picture that is no IDR",
         {{false, true, 10, Kind::kCount, 10, 1},
          {false, false, 14, Kind::kCount, 14, 1},
          {false, true, 2, Kind::kCount, 18, 1}}},
        {"the smaller of a frame's fields",
         {{true, true, 0, Kind::kCount, 0, 1},
          {false, true, 4, Kind::kCount, 3, 1, -1},
          {false, true, 8, Kind::kCount, 8, 1, 1}}},
        {"shown in decoding order",
         {{true, true, 0, Kind::kDecodingOrder, 0, 1, 0, 2},
          {false, true, 0, Kind::kDecodingOrder, 0, 1, 0, 2}}},
        {"type 1 is not followed", {{true, true, 0, Kind::kUnknown, 0, 1, 0, 1}}},
    };
    for (const Case& c : cases) {
        MPEG::PictureOrder order;
        const std::uint64_t base = order.Period();
        for (std::size_t k = 0; k < c.pictures.size(); ++k) {
            const Picture& p = c.pictures[k];
            std::int64_t count = -100;
            EXPECT_EQ(order.Picture(Slice(p), count), p.kind) << c.name << " " << k;
            if (p.kind == Kind::kCount) EXPECT_EQ(count, p.count) << c.name << " " << k;
            EXPECT_EQ(order.Period() - base, p.period) << c.name << " " << k;
        }
    }
}

TEST(PictureOrder, ResetBeginsAPeriod) {
    MPEG::PictureOrder order;
    std::int64_t count = 0;
    order.Picture(Slice({true, true, 0, Kind::kCount, 0, 1}), count);
    order.Picture(Slice({false, true, 6, Kind::kCount, 6, 1}), count);
    const std::uint64_t before = order.Period();
    order.Reset();
    // Counted from its own lsb again: a new base, and not comparable with the ones before.
    EXPECT_EQ(order.Picture(Slice({false, true, 14, Kind::kCount, 14, 1}), count), Kind::kCount);
    EXPECT_EQ(count, 14);
    EXPECT_EQ(order.Period(), before + 1);
}

}  // namespace
