#include <gtest/gtest.h>

#include <set>

#include "formats/mxf/dv100_indexer.h"
#include "formats/mxf/mpeg2_indexer.h"
#include "formats/mxf/rdd_indexer.h"
#include "formats/mxf/tests/indexer_support.h"

using namespace MXF;
using namespace mxf_test;

namespace {

MuxProfile Profile(IndexerFactory factory, int32_t locked = 0, uint8_t constantBytes = 0,
                   int32_t numerator = 25, int32_t denominator = 1) {
    MuxProfile profile;
    profile.editRateNumerator = numerator;
    profile.editRateDenominator = denominator;
    profile.duration = 250;
    profile.kag = 512;
    profile.locked = locked;
    profile.constantBytes = constantBytes;
    profile.indexerFactory = factory;
    return profile;
}

class UidSource : public MXFUtil {};

UL Bytes(std::initializer_list<uint8_t> list) {
    UL uid{};
    std::copy(list.begin(), list.end(), uid.bytes);
    return uid;
}

TEST(InstanceUidTest, VersionVariantAndCounterFromTheSeed) {
    struct Case {
        const char* name;
        UL seed;
        UL first;
        UL second;
    };
    const Case cases[] = {
        {"version and variant forced, counter starts at +1",
         Bytes({1, 2, 3, 4, 5, 6, 0xff, 8, 0x3f, 10, 11, 12, 13, 0, 0, 0}),
         Bytes({1, 2, 3, 4, 5, 6, 0x4f, 8, 0x8f, 10, 11, 12, 13, 0, 0, 1}),
         Bytes({1, 2, 3, 4, 5, 6, 0x4f, 8, 0x8f, 10, 11, 12, 13, 0, 0, 2})},
        {"carry from the low byte",
         Bytes({0, 0, 0, 0, 0, 0, 0x10, 0, 0xc0, 0, 0, 0, 0x77, 0x00, 0xff, 0xfe}),
         Bytes({0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0x77, 0x00, 0xff, 0xff}),
         Bytes({0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0x77, 0x01, 0x00, 0x00})},
        {"the 24-bit counter wraps without touching byte 12",
         Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77, 0xff, 0xff, 0xfe}),
         Bytes({0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0x77, 0xff, 0xff, 0xff}),
         Bytes({0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0x77, 0x00, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UidSource source;
        source.SeedInstanceUID(c.seed);
        EXPECT_EQ(source.NewInstanceUID(), c.first);
        EXPECT_EQ(source.NewInstanceUID(), c.second);
    }
}

TEST(InstanceUidTest, RandomBaseIsVersion4AndEveryUidDiffers) {
    UidSource a, b;
    std::set<std::vector<uint8_t>> seen;
    for (int i = 0; i < 1000; ++i) {
        const UL uid = a.NewInstanceUID();
        EXPECT_EQ(uid.bytes[6] & 0xf0, 0x40);
        EXPECT_EQ(uid.bytes[8] & 0xf0, 0x80);
        seen.insert(std::vector<uint8_t>(uid.bytes, uid.bytes + 16));
    }
    EXPECT_EQ(seen.size(), 1000u);
    // Another generator draws its own base.
    const UL other = b.NewInstanceUID();
    EXPECT_EQ(seen.count(std::vector<uint8_t>(other.bytes, other.bytes + 16)), 0u);
}

TEST(IndexerTest, FactoriesAndPlacement) {
    const struct {
        IndexerFactory factory;
        uint32_t placement;
    } cases[] = {{MPEG2Indexer::Create, 4}, {RDDIndexer::Create, 4}, {DV100Indexer::Create, 5}};
    for (const auto& c : cases) {
        IndexerRun run(c.factory);
        EXPECT_EQ(run.indexer->GetIndexPlacement(), c.placement);
        EXPECT_FALSE(run.indexer->Configured());
        // Unconfigured, partitions and edit units leave no trace.
        auto header = run.Partition(Partition_Impl::kHeader);
        UnitBuilder units;
        auto unit = units.Build(UnitLayout(H264AccessUnit(true), 1));
        run.Add(unit.Get());
        auto footer = run.Partition(Partition_Impl::kFooter);
        EXPECT_TRUE(SegmentsOf(header.Get()).empty());
        EXPECT_TRUE(SegmentsOf(footer.Get()).empty());
        EXPECT_EQ(footer->Items().Size(), 0u);
        EXPECT_TRUE(run.indexer->IsEmpty());
    }
}

// Coded order I(2) B(0) B(1) P(5) B(3) B(4) in a closed GOP, then an open GOP
// whose leading B pictures reach back into the first GOP.
TEST(MPEG2IndexerTest, ClosedAndOpenGopOffsetsAndFlags) {
    IndexerRun run(MPEG2Indexer::Create);
    run.indexer->Configure(Profile(MPEG2Indexer::Create), 0);
    auto header = run.Partition(Partition_Impl::kHeader);
    struct Picture {
        int temporalReference, type;
        bool sequence;
        int gop;
    };
    const Picture pictures[] = {
        {2, 1, true, 1},
        {0, 3, false, -1},
        {1, 3, false, -1},
        {5, 2, false, -1},
        {3, 3, false, -1},
        {4, 3, false, -1},
        // Open GOP: I(2) B(0) B(1) P(3).
        {2, 1, true, 0},
        {0, 3, false, -1},
        {1, 3, false, -1},
        {3, 2, false, -1},
    };
    UnitBuilder units;
    std::vector<int64_t> positions;
    for (const Picture& p : pictures) {
        positions.push_back(run.position - run.base);
        run.Add(
            units.Build(UnitLayout(Mpeg2Picture(p.temporalReference, p.type, p.sequence, p.gop), 0))
                .Get());
    }
    auto footer = run.Partition(Partition_Impl::kFooter);
    auto segments = SegmentsOf(footer.Get());
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_TRUE(SegmentsOf(header.Get()).empty());
    auto entries = EntriesOf(segments[0].Get());
    ASSERT_EQ(entries.size(), 10u);
    const struct {
        int temporalOffset, keyFrameOffset, flags;
    } expected[] = {
        {1, 0, 0xc0},
        {1, -1, 0x13},
        {-2, -2, 0x13},
        {1, -3, 0x22},
        {1, -4, 0x33},
        {-2, -5, 0x33},
        // The open GOP's I picture is no random access point; its B pictures
        // come before it in display order and count back over the 6 pictures
        // of the previous GOP.
        {1, 0, 0x40},
        {1, -7, 0x33},
        {-2, -8, 0x33},
        {0, -3, 0x22},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->TemporalOffset(), expected[i].temporalOffset);
        EXPECT_EQ(entries[i]->KeyFrameOffset(), expected[i].keyFrameOffset);
        EXPECT_EQ(entries[i]->Flags(), expected[i].flags);
        EXPECT_EQ(entries[i]->StreamOffset(), static_cast<uint64_t>(positions[i]));
    }
    EXPECT_EQ(Duration(segments[0].Get()), 10);
    EXPECT_EQ(StartPosition(segments[0].Get()), 0);
    // The footer ends on the grid with a fill item.
    EXPECT_EQ(footer->Items().Back()->TypeCode(), kTypeFiller);
}

// A segment holds as many entries as fit a 16-bit length; then the next one
// starts where it ended. Every sound element adds a slice offset.
TEST(MPEG2IndexerTest, SegmentsCloseWhenFullAndSoundOpensSlices) {
    const struct {
        uint32_t sounds;
        int64_t perSegment;
    } cases[] = {{0, 5957}, {2, 3448}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sounds);
        IndexerRun run(MPEG2Indexer::Create);
        run.indexer->Configure(Profile(MPEG2Indexer::Create), static_cast<uint8_t>(c.sounds));
        run.Partition(Partition_Impl::kHeader);
        UnitBuilder units;
        auto unit = units.Build(UnitLayout(Mpeg2Picture(0, 1, true, 1), c.sounds));
        const int64_t total = c.perSegment + 10;
        for (int64_t i = 0; i < total; ++i) run.Add(unit.Get());
        // Body partitions take nothing: every segment goes to the footer.
        auto body = run.Partition(Partition_Impl::kBody);
        EXPECT_EQ(body->Items().Size(), 0u);
        auto footer = run.Partition(Partition_Impl::kFooter);
        auto segments = SegmentsOf(footer.Get());
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(Duration(segments[0].Get()), c.perSegment);
        EXPECT_EQ(StartPosition(segments[1].Get()), c.perSegment);
        EXPECT_EQ(Duration(segments[1].Get()), 10);
        EXPECT_FALSE(*segments[0]->InstanceUID() == *segments[1]->InstanceUID());

        // System item, picture after it, then one slice per sound element.
        const uint32_t system = static_cast<uint32_t>(
            static_cast<KLVItem*>(unit->FindChild(kTypeSysMetaSet).Get())->GetTotalSize());
        std::vector<Delta> deltas = {{0, 0, 0}, {-1, 0, system}};
        for (uint32_t i = 0; i < c.sounds; ++i) deltas.push_back({0, static_cast<int>(i + 1), 0});
        for (auto& segment : segments) EXPECT_EQ(DeltasOf(segment.Get()), deltas);
        auto entry = EntriesOf(segments[1].Get()).back();
        auto it = unit->EssenceElements();
        uint32_t offset = system;
        offset += static_cast<uint32_t>(static_cast<KLVItem*>(it->Next().Get())->GetTotalSize());
        for (uint32_t i = 0; i < c.sounds; ++i) {
            EXPECT_EQ(SliceOffset(entry.Get(), static_cast<int>(i)), offset);
            offset +=
                static_cast<uint32_t>(static_cast<KLVItem*>(it->Next().Get())->GetTotalSize());
        }
        EXPECT_EQ(entry->GetValueSize(), 11 + 4 * static_cast<int64_t>(c.sounds));
    }
}

TEST(RDDIndexerTest, IdrAndNonIdrPicturesAndSaturatedKeyFrameOffset) {
    IndexerRun run(RDDIndexer::Create);
    run.indexer->Configure(Profile(RDDIndexer::Create), 1);
    run.Partition(Partition_Impl::kHeader);
    UnitBuilder units;
    auto idr = units.Build(UnitLayout(H264AccessUnit(true), 1));
    auto p = units.Build(UnitLayout(H264AccessUnit(false), 1));
    // A 200-picture GOP, then a new IDR picture.
    run.Add(idr.Get());
    for (int i = 1; i < 200; ++i) run.Add(p.Get());
    run.Add(idr.Get());
    run.Add(p.Get());
    auto footer = run.Partition(Partition_Impl::kFooter);
    auto segments = SegmentsOf(footer.Get());
    ASSERT_EQ(segments.size(), 1u);
    auto entries = EntriesOf(segments[0].Get());
    ASSERT_EQ(entries.size(), 202u);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        const int gopPosition = i < 200 ? static_cast<int>(i) : static_cast<int>(i) - 200;
        EXPECT_EQ(entries[i]->Flags(), gopPosition == 0 ? 0xc0 : 0x22);
        EXPECT_EQ(entries[i]->KeyFrameOffset(), std::max(-gopPosition, -128));
        // An IP stream is shown in coded order.
        EXPECT_EQ(entries[i]->TemporalOffset(), 0);
    }
}

// x264's order with B pictures: I0 P3 B1 B2 P6 B4 B5, then an IDR picture
// shown at 7 and P10 B8 B9, each told where it is shown. Every entry (by
// display position) gets the distance to its picture's stored position, B
// pictures the flags of both predictions, and a segment may leave only
// while no picture shown before the last one coded is still to come.
TEST(RDDIndexerTest, BPicturesGetTheirDisplayOrderAndFlags) {
    IndexerRun run(RDDIndexer::Create);
    run.indexer->Configure(Profile(RDDIndexer::Create), 1);
    run.Partition(Partition_Impl::kHeader);
    UnitBuilder units;
    auto idr = units.Build(UnitLayout(H264AccessUnit(true), 1));
    auto p = units.Build(UnitLayout(H264AccessUnit(false), 1));
    // A non-reference B slice: first_mb_in_slice 0, slice_type 6.
    auto b = units.Build(UnitLayout({0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x01, 0x9c, 0x02, 0x03}, 1));
    const struct {
        EditUnit_Impl* unit;
        int64_t shown;
        bool settled;
    } coded[] = {{idr.Get(), 0, true}, {p.Get(), 3, false},  {b.Get(), 1, false},
                 {b.Get(), 2, true},   {p.Get(), 6, false},  {b.Get(), 4, false},
                 {b.Get(), 5, true},   {idr.Get(), 7, true}, {p.Get(), 10, false},
                 {b.Get(), 8, false},  {b.Get(), 9, true}};
    for (const auto& c : coded) {
        SCOPED_TRACE(c.shown);
        run.indexer->NotePresentationPosition(c.shown);
        run.Add(c.unit);
        EXPECT_EQ(run.indexer->OrderSettled(), c.settled);
    }
    auto footer = run.Partition(Partition_Impl::kFooter);
    auto segments = SegmentsOf(footer.Get());
    ASSERT_EQ(segments.size(), 1u);
    auto entries = EntriesOf(segments[0].Get());
    ASSERT_EQ(entries.size(), 11u);
    const struct {
        int temporalOffset, keyFrameOffset, flags;
    } expected[] = {{0, 0, 0xc0},  {1, -1, 0x22}, {1, -2, 0x33},  {-2, -3, 0x33},
                    {1, -4, 0x22}, {1, -5, 0x33}, {-2, -6, 0x33}, {0, 0, 0xc0},
                    {1, -1, 0x22}, {1, -2, 0x33}, {-2, -3, 0x33}};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->TemporalOffset(), expected[i].temporalOffset);
        EXPECT_EQ(entries[i]->KeyFrameOffset(), expected[i].keyFrameOffset);
        EXPECT_EQ(entries[i]->Flags(), expected[i].flags);
    }
}

// The bits of crafted H.264 NAL units: Exp-Golomb values, emulation
// prevention, the stop bit.
class NalWriter {
public:
    NalWriter& Bit(uint32_t bit) { return Bits(1, bit); }
    NalWriter& Bits(int count, uint32_t value) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
        return *this;
    }
    NalWriter& Ue(uint32_t value) {
        int length = 0;
        while ((value + 1) >> (length + 1) != 0) ++length;
        Bits(length, 0);
        return Bits(length + 1, value + 1);
    }
    // Start code, header byte and the escaped payload.
    std::vector<uint8_t> Nal(uint8_t header) {
        Bit(1);
        while (bits_.size() % 8 != 0) Bit(0);
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) byte = static_cast<uint8_t>(byte << 1 | bits_[i + b]);
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

enum class Coding { kIdr, kI, kP, kB };

// An access unit of a 320x176 stream of the given order count type (0 with
// 6-bit counts, or 2); IDR pictures carry their parameter sets. padding
// bytes of filler data go before the slice, as AVC-Intra places its slices
// at a fixed offset.
std::vector<uint8_t> CraftedAccessUnit(uint32_t orderCountType, Coding coding, uint32_t frameNum,
                                       uint32_t orderCount, size_t padding = 0) {
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x09, 0xf0};
    auto append = [&unit](const std::vector<uint8_t>& nal) {
        unit.insert(unit.end(), nal.begin(), nal.end());
    };
    if (coding == Coding::kIdr) {
        NalWriter sps;
        sps.Bits(8, 77).Bits(8, 0).Bits(8, 30).Ue(0).Ue(0).Ue(orderCountType);
        if (orderCountType == 0) sps.Ue(2);
        sps.Ue(2).Bit(0).Ue(19).Ue(10).Bit(1).Bit(1).Bit(0).Bit(0);
        append(sps.Nal(0x67));
        append(NalWriter().Ue(0).Ue(0).Bit(0).Bit(0).Ue(0).Ue(0).Ue(0).Nal(0x68));
    }
    if (padding > 0) {
        std::vector<uint8_t> filler = {0, 0, 0, 1, 0x0c};
        filler.insert(filler.end(), padding, 0xff);
        filler.push_back(0x80);
        append(filler);
    }
    NalWriter slice;
    slice.Ue(0)
        .Ue(coding == Coding::kIdr || coding == Coding::kI ? 7
            : coding == Coding::kP                         ? 5
                                                           : 6)
        .Ue(0)
        .Bits(4, frameNum);
    if (coding == Coding::kIdr) slice.Ue(0);
    if (orderCountType == 0) slice.Bits(6, orderCount % 64);
    slice.Ue(0).Ue(0);
    append(slice.Nal(coding == Coding::kIdr ? 0x65
                     : coding == Coding::kB ? 0x01
                                            : 0x41));
    return unit;
}

// Pictures whose times leave gaps (a phone's dropped frames, a hole in the
// input) are told to the indexer at those gapped positions; where each is
// shown in its GOP comes from its own order count, so a stream without B
// pictures keeps offset 0 on every entry and lets a partition be cut after
// any picture, and one with B pictures gets the offsets of its reordering.
TEST(RDDIndexerTest, GapsInShownPositionsAreNoReordering) {
    struct Picture {
        Coding coding;
        uint32_t orderCount;
        int64_t shown;  // as the multiplexer tells it, with gaps
    };
    struct Case {
        const char* name;
        uint32_t orderCountType;
        std::vector<Picture> pictures;
        std::vector<int> temporalOffsets;  // by display position
        std::vector<bool> settled;         // after each picture
    };
    std::vector<Case> cases;
    for (uint32_t type : {0u, 2u}) {
        // 100 P pictures (the 6-bit count wraps three times); one
        // picture missing after the 3rd and four after the 50th.
        Case c{type == 0 ? "counted, no B pictures" : "coded order, no B pictures", type};
        for (uint32_t n = 0; n < 100; ++n) {
            const int64_t shown = n + (n >= 3 ? 1 : 0) + (n >= 50 ? 4 : 0);
            c.pictures.push_back({n == 0 ? Coding::kIdr : Coding::kP, 2 * n, shown});
            c.temporalOffsets.push_back(0);
            c.settled.push_back(true);
        }
        cases.push_back(c);
    }
    // I0 P3 B1 B2 P6 B4 B5 by order count, shown with a hole where 3 was.
    cases.push_back({"counted, B pictures",
                     0,
                     {{Coding::kIdr, 0, 0},
                      {Coding::kP, 6, 4},
                      {Coding::kB, 2, 1},
                      {Coding::kB, 4, 2},
                      {Coding::kP, 12, 7},
                      {Coding::kB, 8, 5},
                      {Coding::kB, 10, 6}},
                     {0, 1, 1, -2, 1, 1, -2},
                     {true, false, false, true, false, false, true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexerRun run(RDDIndexer::Create);
        run.indexer->Configure(Profile(RDDIndexer::Create), 1);
        run.Partition(Partition_Impl::kHeader);
        UnitBuilder units;
        uint32_t frameNum = 0;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            SCOPED_TRACE(i);
            const Picture& p = c.pictures[i];
            auto unit = units.Build(UnitLayout(
                CraftedAccessUnit(c.orderCountType, p.coding, frameNum % 16, p.orderCount), 1));
            if (p.coding != Coding::kB) ++frameNum;
            run.indexer->NotePresentationPosition(p.shown);
            run.Add(unit.Get());
            EXPECT_EQ(run.indexer->OrderSettled(), c.settled[i]);
        }
        auto footer = run.Partition(Partition_Impl::kFooter);
        auto segments = SegmentsOf(footer.Get());
        ASSERT_EQ(segments.size(), 1u);
        auto entries = EntriesOf(segments[0].Get());
        ASSERT_EQ(entries.size(), c.temporalOffsets.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]->TemporalOffset(), c.temporalOffsets[i]);
            EXPECT_EQ(entries[i]->Flags(), i == 0                               ? 0xc0
                                           : c.pictures[i].coding == Coding::kB ? 0x33
                                                                                : 0x22);
        }
    }
}

// Intra pictures whose slices begin past the element's first buffer (an
// AVC-Intra picture pads its headers so that its slices begin at a fixed
// offset, 9,728 bytes into a 1080-line picture) are read across the buffers:
// each IDR picture opens its GOP, and none is reordered. 150 pictures: a
// picture taken for one without a slice once made the first entry's offset
// the last coded position's (-107 as 8 bits).
TEST(RDDIndexerTest, IntraPicturesWithSlicesPastTheFirstBufferKeepTheirOrder) {
    const struct {
        const char* name;
        bool everyIdr;   // else one IDR picture, then non-IDR intra pictures
        size_t padding;  // filler before the slice
    } cases[] = {
        {"IDR pictures, slices past one buffer", true, 9700},
        {"IDR pictures, slices past two buffers", true, 17000},
        // The slice's start code split by a buffer's edge (padding worked out below).
        {"IDR pictures, start code across buffers", true, 0},
        {"intra pictures after one IDR picture", false, 9700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexerRun run(RDDIndexer::Create);
        run.indexer->Configure(Profile(RDDIndexer::Create), 1);
        run.Partition(Partition_Impl::kHeader);
        UnitBuilder units(8192);
        size_t padding = c.padding;
        if (padding == 0) {
            // The filler NAL adds its 5 header bytes, the padding and its stop byte.
            const std::vector<uint8_t> bare = CraftedAccessUnit(0, Coding::kIdr, 0, 0);
            size_t slice = bare.size() - 4;  // the last start code: the slice's
            while (slice > 0 && !(bare[slice] == 0 && bare[slice + 1] == 0 &&
                                  bare[slice + 2] == 0 && bare[slice + 3] == 1))
                --slice;
            ASSERT_GT(slice, 0u);
            padding = 8192 - 2 - 6 - slice;
        }
        constexpr int kPictures = 150;
        for (int n = 0; n < kPictures; ++n) {
            const bool idr = c.everyIdr || n == 0;
            const uint32_t frameNum = idr ? 0 : static_cast<uint32_t>(n % 16);
            const uint32_t orderCount = idr ? 0 : static_cast<uint32_t>(2 * n);
            auto unit = units.Build(UnitLayout(
                CraftedAccessUnit(0, idr ? Coding::kIdr : Coding::kI, frameNum, orderCount,
                                  padding),
                1));
            run.indexer->NotePresentationPosition(n);
            run.Add(unit.Get());
            EXPECT_TRUE(run.indexer->OrderSettled());
        }
        auto footer = run.Partition(Partition_Impl::kFooter);
        auto segments = SegmentsOf(footer.Get());
        ASSERT_EQ(segments.size(), 1u);
        auto entries = EntriesOf(segments[0].Get());
        ASSERT_EQ(entries.size(), static_cast<size_t>(kPictures));
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i]->TemporalOffset(), 0);
            const int gopPosition = c.everyIdr ? 0 : static_cast<int>(i);
            EXPECT_EQ(entries[i]->KeyFrameOffset(), std::max(-gopPosition, -128));
            EXPECT_EQ(entries[i]->Flags(), c.everyIdr || i == 0 ? 0xc0 : 0x22);
        }
    }
}

// Each body partition carries the segment of the edit units written since the
// previous one; sound gets a position-table entry from the timing deltas.
TEST(RDDIndexerTest, SegmentsFlushIntoBodyPartitionsWithSlicesAndPositionTables) {
    const struct {
        int32_t numerator, denominator;
        int32_t locked;
        std::vector<uint16_t> deltas;
        int32_t expectedDenominator;
    } cases[] = {
        {25, 1, 0, {3, 7}, 1920},
        {30000, 1001, 0, {5}, 1602},  // fewer values than sounds: the first serves all
        {25, 1, 1, {3, 7}, 0},        // no position table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedDenominator);
        IndexerRun run(RDDIndexer::Create);
        run.indexer->Configure(Profile(RDDIndexer::Create, c.locked, 0, c.numerator, c.denominator),
                               2);
        run.Partition(Partition_Impl::kHeader);
        UnitBuilder units;
        auto unit =
            units.Build(UnitLayout(H264AccessUnit(true), 2).WithDeltas(c.deltas).WithFill(512));
        for (int i = 0; i < 3; ++i) run.Add(unit.Get());
        EXPECT_FALSE(run.indexer->IsEmpty());
        auto body = run.Partition(Partition_Impl::kBody);
        EXPECT_TRUE(run.indexer->IsEmpty());
        for (int i = 0; i < 2; ++i) run.Add(unit.Get());
        auto footer = run.Partition(Partition_Impl::kFooter);

        auto first = SegmentsOf(body.Get()), second = SegmentsOf(footer.Get());
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(body->Items().Back()->TypeCode(), kTypeFiller);
        EXPECT_EQ(StartPosition(first[0].Get()), 0);
        EXPECT_EQ(Duration(first[0].Get()), 3);
        EXPECT_EQ(StartPosition(second[0].Get()), 3);
        EXPECT_EQ(Duration(second[0].Get()), 2);
        EXPECT_FALSE(*first[0]->InstanceUID() == *second[0]->InstanceUID());

        const int pos = c.locked ? 0 : 1;
        const std::vector<Delta> deltas = {
            {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {pos, 3, 0}, {2 * pos, 4, 0}};
        EXPECT_EQ(DeltasOf(first[0].Get()), deltas);
        EXPECT_EQ(first[0]->SliceCount(), 4);
        EXPECT_EQ(first[0]->PosTableCount(), c.locked ? 0 : 2);

        // Offsets within the edit unit: picture after the system item and the
        // timing deltas; no data element, so its slice is empty at the sound.
        std::vector<uint32_t> starts;
        uint32_t at = 0;
        for (auto& child : unit->Items()) {
            if (child->TypeCode() == kTypeEssenceElement) starts.push_back(at);
            at += static_cast<uint32_t>(static_cast<KLVItem*>(child.Get())->GetTotalSize());
        }
        for (auto& entry : EntriesOf(second[0].Get())) {
            EXPECT_EQ(SliceOffset(entry.Get(), 0), starts[0]);
            EXPECT_EQ(SliceOffset(entry.Get(), 1), starts[1]);
            EXPECT_EQ(SliceOffset(entry.Get(), 2), starts[1]);
            EXPECT_EQ(SliceOffset(entry.Get(), 3), starts[2]);
            if (c.locked) {
                EXPECT_EQ(entry->GetValueSize(), 11 + 16);
                continue;
            }
            for (int s = 0; s < 2; ++s) {
                const uint8_t* table = entry->PosTable() + 8 * s;
                const int32_t delta = c.deltas[c.deltas.size() > 1 ? s : 0];
                EXPECT_EQ(static_cast<int32_t>(GetBE(table, 4)), -delta);
                EXPECT_EQ(static_cast<int32_t>(GetBE(table + 4, 4)), c.expectedDenominator);
            }
        }
    }
}

TEST(RDDIndexerTest, ConstantBytesGiveOneSegmentWithoutEntriesPerPartition) {
    IndexerRun run(RDDIndexer::Create);
    run.indexer->Configure(Profile(RDDIndexer::Create, 1, 1), 2);
    run.Partition(Partition_Impl::kHeader);
    UnitBuilder units;
    auto unit = units.Build(UnitLayout(std::vector<uint8_t>(1000, 7), 2).WithData().WithFill(512));
    auto bigger =
        units.Build(UnitLayout(std::vector<uint8_t>(3000, 7), 2).WithData().WithFill(512));
    for (int i = 0; i < 4; ++i) run.Add(unit.Get());
    auto body = run.Partition(Partition_Impl::kBody);
    run.Add(bigger.Get());
    run.Add(unit.Get());
    auto footer = run.Partition(Partition_Impl::kFooter);

    std::vector<uint32_t> starts;
    uint32_t at = 0;
    for (auto& child : unit->Items()) {
        if (child->TypeCode() == kTypeEssenceElement) starts.push_back(at);
        at += static_cast<uint32_t>(static_cast<KLVItem*>(child.Get())->GetTotalSize());
    }
    ASSERT_EQ(starts.size(), 4u);  // data, picture, two sounds
    const struct {
        Partition_Impl* partition;
        int64_t start, duration, bytes;
    } expected[] = {{body.Get(), 0, 4, unit->GetTotalSize()},
                    {footer.Get(), 4, 2, bigger->GetTotalSize()}};
    for (const auto& e : expected) {
        auto segments = SegmentsOf(e.partition);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_TRUE(EntriesOf(segments[0].Get()).empty());
        EXPECT_EQ(StartPosition(segments[0].Get()), e.start);
        EXPECT_EQ(Duration(segments[0].Get()), e.duration);
        EXPECT_EQ(EditUnitByteCount(segments[0].Get()), e.bytes);
        EXPECT_EQ(segments[0]->SliceCount(), 0);
    }
    // Picture, data element, sounds in the delta entries' order.
    const std::vector<Delta> deltas = {
        {0, 0, 0}, {0, 0, starts[1]}, {0, 0, starts[0]}, {0, 0, starts[2]}, {0, 0, starts[3]}};
    EXPECT_EQ(DeltasOf(SegmentsOf(body.Get())[0].Get()), deltas);
}

TEST(DV100IndexerTest, SameConstantSegmentInHeaderAndFooter) {
    IndexerRun run(DV100Indexer::Create);
    run.indexer->Configure(Profile(DV100Indexer::Create, 0, 1, 50, 1), 4);
    auto header = run.Partition(Partition_Impl::kHeader);
    UnitBuilder units;
    run.Add(units.Build(UnitLayout(std::vector<uint8_t>(100, 1), 4)).Get());
    auto footer = run.Partition(Partition_Impl::kFooter);
    std::vector<std::vector<uint8_t>> written;
    std::vector<UL> uids;
    for (Partition_Impl* p : {header.Get(), footer.Get()}) {
        auto segments = SegmentsOf(p);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(p->Items().Back()->TypeCode(), kTypeFiller);
        EXPECT_EQ(EditUnitByteCount(segments[0].Get()), 494592);
        EXPECT_EQ(Duration(segments[0].Get()), 250);
        EXPECT_EQ(StartPosition(segments[0].Get()), 0);
        EXPECT_EQ(DeltasOf(segments[0].Get()),
                  (std::vector<Delta>{
                      {0, 0, 0}, {0, 0, 480256}, {0, 0, 483840}, {0, 0, 487424}, {0, 0, 491008}}));
        EXPECT_TRUE(EntriesOf(segments[0].Get()).empty());
        ASSERT_TRUE(segments[0]->SetCoding(nullptr, 16, KLVItem::kLengthBer));
        MemorySink sink;
        ASSERT_TRUE(segments[0]->Write(&sink));
        written.push_back(sink.data);
        uids.push_back(*segments[0]->InstanceUID());
    }
    EXPECT_FALSE(uids[0] == uids[1]);
    ASSERT_EQ(written[0].size(), written[1].size());
    size_t differing = 0;
    for (size_t i = 0; i < written[0].size(); ++i) differing += written[0][i] != written[1][i];
    EXPECT_GT(differing, 0u);
    EXPECT_LE(differing, 3u);  // only the counter bytes of the instance UID
    uint8_t flags = 1;
    int32_t reference = 1;
    run.indexer->ScanPicture(nullptr, flags, reference);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(reference, 0);
}

}  // namespace
