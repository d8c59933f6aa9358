// Where H.264 access units begin, found with and without delimiters: x264's streams
// (B pictures in a pyramid and not, several slices a picture, IDR pictures only, no B
// pictures) written with its own delimiters give the truth; the same bytes with every
// delimiter taken out, or the first one turned into filler data, must give the units that
// begin at the unit after each delimiter, fed whole and in pieces.
#include "formats/avc/access_unit_starts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/avc/tests/avc_test_log.h"
#include "formats/avc/tests/test_media.h"

namespace {

using parsers_test::Bytes;

// Feeds a stream in pieces and notes where each access unit begins, in the stream's bytes.
class StartsLog : public MPEG::MPEG4AVCParser {
public:
    std::vector<std::int64_t> starts;

    void FeedInPieces(const Bytes& stream, std::size_t piece) {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            base_ = std::int64_t(at);
            Feed(stream.data() + at, std::int32_t(std::min(piece, stream.size() - at)));
        }
    }

protected:
    void OnNalUnit(std::int32_t, std::uint8_t ref, std::uint8_t type) override {
        if (finder_.Nal(ref, type)) starts.push_back(base_ + StartCodePosition());
    }
    void OnSliceHeader(std::int32_t, const MPEG::AVCSliceHeader& slice) override {
        if (finder_.Slice(slice)) starts.push_back(base_ + StartCodePosition());
    }

private:
    MPEG::AccessUnitStarts finder_;
    std::int64_t base_ = 0;
};

struct Nal {
    std::size_t start;  // the first zero byte of its start code
    std::size_t end;    // the next one's start (or the stream's end)
    std::uint8_t type;
};

// The NAL units of an Annex B stream, each from the first zero of its start code.
std::vector<Nal> NalUnits(const Bytes& s) {
    std::vector<Nal> units;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        // The zero bytes before it count as its start code's, as the parser counts them.
        std::size_t start = i;
        const std::size_t floor = units.empty() ? 0 : units.back().start + 4;
        while (start > floor && s[start - 1] == 0) --start;
        if (!units.empty()) units.back().end = start;
        units.push_back({start, s.size(), std::uint8_t(s[i + 3] & 0x1F)});
        i += 3;
    }
    return units;
}

std::vector<std::int64_t> Found(const Bytes& stream, std::size_t piece) {
    StartsLog log;
    log.FeedInPieces(stream, piece);
    return log.starts;
}

class AccessUnitStartsOfX264 : public ::testing::TestWithParam<const char*> {};

TEST_P(AccessUnitStartsOfX264, AreFoundWithAndWithoutDelimiters) {
    kelix_test::TempFolder folder("unit_starts");
    const std::string path = folder.Join("s.h264");
    parsers_test::Run(
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=128x96:rate=25 "
        "-frames:v 40 -c:v libx264 -preset veryfast -x264-params aud=1:" +
        std::string(GetParam()) + " -f h264 '" + path + "'");
    const Bytes with = parsers_test::ReadFile(path);
    const std::vector<Nal> units = NalUnits(with);
    // The truth: x264's delimiters, one a picture.
    std::vector<std::int64_t> delimiters;
    for (const Nal& u : units)
        if (u.type == 9) delimiters.push_back(std::int64_t(u.start));
    ASSERT_EQ(delimiters.size(), 40u) << GetParam();
    // Without them: each unit begins where the delimiter's successor now lies.
    Bytes without;
    std::vector<std::int64_t> expected;
    for (const Nal& u : units) {
        if (u.type == 9) {
            expected.push_back(std::int64_t(without.size()));
            continue;
        }
        without.insert(without.end(), with.begin() + std::ptrdiff_t(u.start),
                       with.begin() + std::ptrdiff_t(u.end));
    }
    // The first delimiter as filler data of its length: the first unit begins after it.
    Bytes filler = with;
    const Nal& first = units.front();
    ASSERT_EQ(first.type, 9);
    filler[first.end - 2] = 0x0C;
    filler[first.end - 1] = 0x80;
    std::vector<std::int64_t> after_filler = delimiters;
    after_filler.front() = std::int64_t(first.end);
    for (const std::size_t piece : {with.size(), std::size_t(7), std::size_t(1)}) {
        EXPECT_EQ(Found(with, piece), delimiters) << GetParam() << " pieces of " << piece;
        EXPECT_EQ(Found(without, piece), expected) << GetParam() << " pieces of " << piece;
        EXPECT_EQ(Found(filler, piece), after_filler) << GetParam() << " pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AccessUnitStartsOfX264,
                         ::testing::Values(
                             // B pictures as references in a pyramid, three slices a picture.
                             "bframes=3:b-pyramid=normal:slices=3",
                             // B pictures that are no references, one after another: their slices
                             // differ only in the picture order count.
                             "bframes=3:b-pyramid=none:slices=2",
                             // Every picture an IDR picture: frame_num and the order count 0 in
                             // each, told apart by idr_pic_id alone.
                             "keyint=1:slices=2",
                             // No B pictures (order count type 2): frame_num tells them apart.
                             "bframes=0:slices=4",
                             // Frames of interlaced macroblock pairs.
                             "bframes=2:interlaced=1:slices=2"));

// A stream taken up mid-way (a capture begun at any byte) whose first pictures come before
// any parameter set: their slice headers cannot be read, yet each picture's delimiter still
// begins its access unit, and the key picture's parameter sets begin the next one.
TEST(AccessUnitStarts, PicturesBeforeTheFirstParameterSetsKeepTheirDelimiters) {
    kelix_test::TempFolder folder("unit_starts_midway");
    const std::string path = folder.Join("s.h264");
    parsers_test::Run(
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc2=size=128x96:rate=25 "
        "-frames:v 40 -c:v libx264 -preset veryfast -x264-params aud=1:keyint=20:bframes=2 "
        "-f h264 '" + path + "'");
    const Bytes whole = parsers_test::ReadFile(path);
    const std::vector<Nal> units = NalUnits(whole);
    std::vector<std::size_t> delimiters;
    for (const Nal& u : units)
        if (u.type == 9) delimiters.push_back(u.start);
    ASSERT_EQ(delimiters.size(), 40u);
    // From the sixth picture's delimiter, and from a few bytes into the fifth picture:
    // neither leaves a parameter set before the IDR picture at 20.
    for (const std::size_t from : {delimiters[5], delimiters[4] + 9}) {
        const Bytes cut(whole.begin() + std::ptrdiff_t(from), whole.end());
        std::vector<std::int64_t> expected;
        for (const std::size_t d : delimiters)
            if (d >= from) expected.push_back(std::int64_t(d - from));
        for (const std::size_t piece : {cut.size(), std::size_t(7), std::size_t(1)})
            EXPECT_EQ(Found(cut, piece), expected) << "from " << from << " pieces of " << piece;
    }
}

// The rules on made-up units: the first unit of a picture's prefix begins the access unit,
// the slices after it do not; a slice of the same picture begins nothing; every field
// 7.4.1.2.4 names begins a new picture when it differs.
TEST(AccessUnitStarts, FollowTheUnitsAndTheSliceHeaders) {
    MPEG::AVCSliceHeader base{};
    base.pic_parameter_set_id = 0;
    base.frame_num = 3;
    base.nal_ref_idc = 2;
    base.nal_unit_type = 1;
    base.pic_order_cnt_lsb = 6;
    MPEG::AccessUnitStarts f;
    // SPS, PPS, SEI, slice, slice: one access unit, begun at the SPS.
    EXPECT_TRUE(f.Nal(3, 7));
    EXPECT_FALSE(f.Nal(3, 8));
    EXPECT_FALSE(f.Nal(0, 6));
    EXPECT_FALSE(f.Nal(2, 1));
    EXPECT_FALSE(f.Slice(base));
    EXPECT_FALSE(f.Nal(2, 1));
    EXPECT_FALSE(f.Slice(base));
    // Filler and an end of sequence stay in the unit before.
    EXPECT_FALSE(f.Nal(0, 12));
    EXPECT_FALSE(f.Nal(0, 10));
    // A slice of a new picture with nothing before it begins the next unit.
    MPEG::AVCSliceHeader next = base;
    next.pic_order_cnt_lsb = 8;
    EXPECT_FALSE(f.Nal(2, 1));
    EXPECT_TRUE(f.Slice(next));
    // A delimiter after it begins one; the picture's slice after the delimiter does not.
    EXPECT_TRUE(f.Nal(0, 9));
    EXPECT_FALSE(f.Nal(0, 6));
    EXPECT_FALSE(f.Nal(2, 1));
    EXPECT_FALSE(f.Slice(base));
    // Each field that tells pictures apart.
    struct Change {
        const char* name;
        void (*apply)(MPEG::AVCSliceHeader&);
        bool begins;
    };
    const Change changes[] = {
        {"frame_num", [](MPEG::AVCSliceHeader& s) { s.frame_num = 4; }, true},
        {"pps", [](MPEG::AVCSliceHeader& s) { s.pic_parameter_set_id = 1; }, true},
        {"field", [](MPEG::AVCSliceHeader& s) { s.field_pic_flag = 1; }, true},
        {"no reference", [](MPEG::AVCSliceHeader& s) { s.nal_ref_idc = 0; }, true},
        {"another reference", [](MPEG::AVCSliceHeader& s) { s.nal_ref_idc = 3; }, false},
        {"order lsb", [](MPEG::AVCSliceHeader& s) { s.pic_order_cnt_lsb = 7; }, true},
        {"order bottom", [](MPEG::AVCSliceHeader& s) { s.delta_pic_order_cnt_bottom = 1; }, true},
        {"idr", [](MPEG::AVCSliceHeader& s) { s.nal_unit_type = 5; }, true},
        {"slice type", [](MPEG::AVCSliceHeader& s) { s.slice_type = 2; }, false},
        {"first macroblock", [](MPEG::AVCSliceHeader& s) { s.first_mb_in_slice = 30; }, false},
    };
    for (const Change& c : changes) {
        MPEG::AccessUnitStarts g;
        EXPECT_FALSE(g.Nal(2, base.nal_unit_type));
        EXPECT_TRUE(g.Slice(base));
        MPEG::AVCSliceHeader changed = base;
        c.apply(changed);
        EXPECT_FALSE(g.Nal(changed.nal_ref_idc, changed.nal_unit_type));
        EXPECT_EQ(g.Slice(changed), c.begins) << c.name;
    }
    // Field pairs: the bottom field is a picture of its own; IDR pictures by their id.
    MPEG::AVCSliceHeader top = base;
    top.field_pic_flag = 1;
    MPEG::AVCSliceHeader bottom = top;
    bottom.bottom_field_flag = 1;
    MPEG::AVCSliceHeader idr = base;
    idr.nal_unit_type = 5;
    MPEG::AVCSliceHeader idr_next = idr;
    idr_next.idr_pic_id = 1;
    MPEG::AVCSliceHeader order1 = base;
    order1.pic_order_cnt_type = 1;
    MPEG::AVCSliceHeader order1_next = order1;
    order1_next.delta_pic_order_cnt[1] = 2;
    for (const auto& [a, b] :
         {std::pair{top, bottom}, std::pair{idr, idr_next}, std::pair{order1, order1_next}}) {
        MPEG::AccessUnitStarts g;
        g.Nal(2, a.nal_unit_type);
        EXPECT_TRUE(g.Slice(a));
        g.Nal(2, b.nal_unit_type);
        EXPECT_TRUE(g.Slice(b));
    }
    // A slice whose header is never read (no parameter sets yet) is a picture's all the
    // same: the delimiter after it begins the next unit; a slice read after it begins one
    // only at its picture's first macroblock.
    for (const int first_mb : {0, 40}) {
        MPEG::AccessUnitStarts h;
        EXPECT_TRUE(h.Nal(0, 9));
        EXPECT_FALSE(h.Nal(2, 1));
        EXPECT_TRUE(h.Nal(0, 9));
        EXPECT_FALSE(h.Nal(2, 1));
        EXPECT_FALSE(h.Nal(2, 1));
        MPEG::AVCSliceHeader read = base;
        read.first_mb_in_slice = first_mb;
        EXPECT_EQ(h.Slice(read), first_mb == 0) << first_mb;
    }
    // A slice whose NAL header did not come (data partitions) answers nothing; after a
    // reset the next picture begins a unit again.
    MPEG::AccessUnitStarts g;
    g.Nal(2, 2);
    EXPECT_FALSE(g.Slice(base));
    g.Reset();
    g.Nal(2, 1);
    EXPECT_TRUE(g.Slice(base));
}

}  // namespace
