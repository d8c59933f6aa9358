/*
 * Checks partition packs, fill items, edit units, system items and the random index pack down to
 * their bytes. The tree-shaped cases build objects, size them with SetCoding, write them to a
 * MemorySink and compare hex at computed offsets. Sizing comes before writing because fill lengths
 * and the header byte count depend on where each item lands. Fill items are also sized directly
 * with SizeAt, and the pool cases follow buffers from the pool into an element and back.
 */
#include <gtest/gtest.h>

#include "formats/mxf/edit_unit.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/partition.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/rip.h"
#include "formats/mxf/tests/memory_sink.h"
#include "formats/mxf/values.h"

using namespace MXF;
using mxf_test::MemorySink;

namespace {

class PartitionTest : public mxf_test::PoolCheck {};

// Version 1.3 and the OP1a label are fixed here, so callers vary only the kind and the status
// flags; the version shows up as 00 01 00 03 at the start of a written pack.
Ptr<Partition_Impl> NewPartition(int32_t kind, bool closed, bool complete) {
    return Make<Partition_Impl>(kind, closed, complete, 1, 3, Labels::kOP1a);
}

// A buffer from the pool holding n bytes of the value v.
InBufferI* FilledBuffer(BufferPool_Impl* pool, uint32_t n, uint8_t v) {
    // The pool's block size bounds n in these tests: 100 bytes of essence from a pool of 64 take
    // two buffers, 64 + 36. The returned buffer stays out of the pool until it is recycled,
    // directly or by the element it was added to.
    Ptr<Buffer_Impl> buffer = pool->GetBuffer();
    std::vector<uint8_t> bytes(n, v);
    buffer->Append(bytes.data(), n);
    return buffer->GetInBuffer();
}

}  // namespace

TEST_F(PartitionTest, HeaderPackWithOneLabelIs104Bytes) {
    auto header = NewPartition(Partition_Impl::kHeader, false, false);
    // This is only the value written into the pack. The filler below is given its own grid, so the
    // two have to be kept equal by hand.
    header->Pack().kagSize = 512;
    auto batch = NewEssenceContainerBatch();
    AddEssenceContainerLabel(batch.Get(), Labels::kContainerAvcByteStreamFrame);
    auto primer = Make<Primer_Impl>();
    header->AddChild(Ptr<MXFObj>(primer.Get()));
    header->AddChild(batch);  // moved to the front by the coding
    auto fill = AddFiller(header.Get(), 512);
    ASSERT_TRUE(header->SetCoding(primer.Get(), 16, KLVItem::kLengthBer));
    EXPECT_EQ(header->Items().Front()->TypeCode(), kTypeEssenceContainerBatch);
    // 80 fixed bytes, 8 for the batch's count and element size, and 16 for the one label make 104,
    // which still fits a one-byte length.
    EXPECT_EQ(header->GetValueSize(), 104);
    EXPECT_EQ(header->GetLengthSize(), 1);
    // HeaderByteCount: the primer (16 + 1 + 8, one entry for the batch label)
    // and the fill that takes the partition to 512.
    EXPECT_EQ(primer->EntryCount(), 0u);
    // The count starts after the pack itself: 512 - 121 = 391 bytes, made up of 25 for the empty
    // primer and 366 for the fill.
    EXPECT_EQ(header->Pack().headerByteCount, 512u - 16 - 1 - 104);
    EXPECT_EQ(header->GetWrittenSize(), 512);
    MemorySink sink;
    ASSERT_TRUE(header->Write(&sink));
    ASSERT_EQ(sink.data.size(), 512u);
    // Byte 13 (02) is the header kind, byte 14 (01) the open and incomplete status, and 68 is the
    // length 104.
    EXPECT_EQ(MemorySink::HexOf(sink.data, 0, 17),
              "06 0e 2b 34 02 05 01 01 0d 01 02 01 01 02 01 00 68");
    EXPECT_EQ(MemorySink::HexOf(sink.data, 17, 8), "00 01 00 03 00 00 02 00");
    // Offset 97 is 17 bytes of key and length plus the 80 fixed bytes, so the batch starts here:
    // one element of 16 bytes.
    EXPECT_EQ(MemorySink::HexOf(sink.data, 97, 8), "00 00 00 01 00 00 00 10");
    // The fixed four-byte length form some writers use.
    header->SetFixedLengthSize(4);
    // Coding again resizes the fill. The pack's length field grows from one byte to four, so the
    // fill gives up three bytes and the total stays at 512.
    ASSERT_TRUE(header->SetCoding(primer.Get(), 16, KLVItem::kLengthBer));
    MemorySink four;
    ASSERT_TRUE(header->Write(&four));
    EXPECT_EQ(four.data.size(), 512u);
    EXPECT_EQ(MemorySink::HexOf(four.data, 16, 4), "83 00 00 68");
}

// The status byte runs 1 to 4: open incomplete, closed incomplete, open complete, closed complete.
// A footer is coded as closed even when the flag says open, hence 02 and 04 for kind 3, and an
// unknown kind such as 7 gets 00 as its kind byte.
TEST_F(PartitionTest, KeysCarryKindAndStatus) {
    struct Case {
        int32_t kind;
        bool closed, complete;
        uint8_t kk, ss;
    } cases[] = {
        {1, false, false, 0x02, 0x01}, {1, true, false, 0x02, 0x02},  {2, false, true, 0x03, 0x03},
        {2, true, true, 0x03, 0x04},   {3, false, false, 0x04, 0x02}, {3, false, true, 0x04, 0x04},
        {7, false, false, 0x00, 0x01},
    };
    for (const Case& c : cases) {
        auto p = NewPartition(c.kind, c.closed, c.complete);
        const UL key = p->Key();
        EXPECT_EQ(key.bytes[13], c.kk) << c.kind;
        EXPECT_EQ(key.bytes[14], c.ss) << c.kind << c.closed << c.complete;
    }
}

// Mode 1 fills to the next multiple of the parameter, mode 2 up to the parameter as an end
// position. A fill takes at least 17 bytes (key and a one-byte length), so at offset 500 the 12
// bytes left before 512 are too few and it runs on to 1024, 524 bytes in all. An offset already on
// the grid gets a whole block. In mode 2 there is no next block to move to, so 16 bytes left is a
// failure.
TEST_F(PartitionTest, FillSizing) {
    struct Case {
        int32_t mode;
        int64_t parameter, offset;
        bool ok;
        int64_t total;
        const char* length;
    } cases[] = {
        {1, 512, 500, true, 524, "82 01 f9"},
        {1, 512, 495, true, 17, "00"},
        {1, 512, 1024, true, 512, "82 01 ed"},
        {1, 512, 512 - 144, true, 144, "7f"},
        {1, 512, 512 - 146, true, 146, "81 80"},
        // Totals that the minimal form would miss by one byte keep the
        // longer length they were sized with.
        {1, 512, 512 - 145, true, 145, "81 7f"},
        {1, 512, 512 - 274, true, 274, "82 00 ff"},
        {2, 65555 + 19, 19, true, 65555, "83 00 ff ff"},
        {2, 100, 84, false, 0, ""},
        {2, 100, 83, true, 17, "00"},
    };
    for (const Case& c : cases) {
        Filler_Impl fill(c.mode, c.parameter);
        ASSERT_EQ(fill.SizeAt(c.offset), c.ok) << c.offset;
        if (!c.ok) continue;
        EXPECT_EQ(fill.GetTotalSize(), c.total) << c.offset;
        MemorySink sink;
        ASSERT_TRUE(fill.Write(&sink));
        EXPECT_EQ(static_cast<int64_t>(sink.data.size()), c.total) << c.offset;
        // Three characters per byte without the last space: "82 01 f9" has 8 characters, and 8 / 3
        // + 1 gives the 3 bytes to compare.
        EXPECT_EQ(MemorySink::HexOf(sink.data, 16, std::string(c.length).size() / 3 + 1), c.length);
        EXPECT_EQ(MemorySink::HexOf(sink.data, 0, 16),
                  "06 0e 2b 34 01 01 01 02 03 01 02 10 01 00 00 00");
    }
    // A refused block stops the fill.
    Filler_Impl big(1, 10000);
    // Starting on the grid gives a fill of a full 10000 bytes, long enough for the sink to refuse
    // part way through.
    ASSERT_TRUE(big.SizeAt(0));
    MemorySink refusing;
    refusing.RefuseAfter(5000);
    EXPECT_FALSE(big.Write(&refusing));
}

TEST_F(PartitionTest, ModeTwoFillTooShortFailsTheCoding) {
    auto body = NewPartition(Partition_Impl::kBody, true, true);
    // Even an empty batch writes its 8-byte count and size, so the pack is 16 + 1 + 80 + 8 = 105
    // bytes and the fill's end at 100 already lies behind it. The failure has to travel from the
    // fill up to SetCoding.
    body->AddChild(NewEssenceContainerBatch());
    AddFillerTo(body.Get(), 100);  // the pack alone takes 105 bytes
    EXPECT_FALSE(body->SetCoding(nullptr, 16, KLVItem::kLengthBer));
}

TEST_F(PartitionTest, EssenceElementsChainPooledBuffers) {
    auto pool = NewBufferPool(64);
    auto unit = Make<EditUnit_Impl>();
    // The first argument forces a four-byte length field. The other four end up in the last key
    // bytes as 15 01 05 00, with 94 mapped to the item type 15.
    auto fixed = unit->AddEssenceElementWithLengthSize(4, 94, 1, 5, 0);
    fixed->AddBuffer(FilledBuffer(pool.Get(), 64, 0xaa));
    fixed->AddBuffer(FilledBuffer(pool.Get(), 36, 0xbb));
    auto empty = unit->AddEssenceElement(95, 1, 1, 1);
    auto fill = unit->AddFiller(512);
    ASSERT_TRUE(unit->SetCoding(nullptr, 16, KLVItem::kLengthBer));
    // An edit unit is only a grouping: it adds no key or length of its own, so its first element
    // starts at byte 0.
    EXPECT_EQ(unit->GetKeySize(), 0);
    EXPECT_EQ(unit->GetLengthSize(), 0);
    EXPECT_EQ(fixed->GetTotalSize(), 16 + 4 + 100);
    EXPECT_EQ(empty->GetTotalSize(), 17);
    // The elements take 120 + 17 = 137 bytes, and the fill supplies the other 375.
    EXPECT_EQ(unit->GetTotalSize(), 512);
    MemorySink sink;
    ASSERT_TRUE(unit->Write(&sink));
    ASSERT_EQ(sink.data.size(), 512u);
    EXPECT_EQ(MemorySink::HexOf(sink.data, 0, 20),
              "06 0e 2b 34 01 02 01 01 0d 01 03 01 15 01 05 00 83 00 00 64");
    EXPECT_EQ(sink.data[20], 0xaa);
    // The second buffer follows the first without a gap: 20 bytes of key and length plus 64 of
    // 0xaa put the first 0xbb at 84.
    EXPECT_EQ(sink.data[84], 0xbb);
    EXPECT_EQ(MemorySink::HexOf(sink.data, 120, 17),
              "06 0e 2b 34 01 02 01 01 0d 01 03 01 16 01 01 01 00");
    std::vector<int32_t> kinds;
    auto it = unit->EssenceElements();
    while (auto element = it->Next()) kinds.push_back(element->PropertyId());
    // The iterator passes over the fill item and keeps the order in which the elements were added.
    EXPECT_EQ(kinds, (std::vector<int32_t>{94, 95}));
    EXPECT_EQ(EssenceElement_Impl::ItemTypeByte(97), 0x18);
    EXPECT_EQ(EssenceElement_Impl::ItemTypeByte(98), 0x00);
    // Dropping the test's own handles must not free the buffers, since the unit still holds its
    // elements. Only the unit's end returns them to the pool.
    fixed.Destroy();
    empty.Destroy();
    fill.Destroy();
    it.Destroy();
    EXPECT_EQ(pool->FreeCount(), 0u);
    unit.Destroy();
    // Destroying the element recycled its buffers, oldest first.
    EXPECT_EQ(pool->FreeCount(), 2u);
    auto again = pool->GetBuffer();
    EXPECT_EQ(again->GetLength(), 0u);
    // A reused buffer has its length reset but its old bytes left in place, so the 0xaa shows
    // which of the two came back first.
    EXPECT_EQ(again->GetData()[0], 0xaa);
}

TEST_F(PartitionTest, FixedLengthSizesGrowRatherThanCutTheLength) {
    auto pool = NewBufferPool(64);
    // A fixed length size too small for the essence grows rather than cut it.
    auto small = Make<EssenceElement_Impl>(94, 1, 5, 0, 1);
    small->AddBuffer(FilledBuffer(pool.Get(), 64, 1));
    small->AddBuffer(FilledBuffer(pool.Get(), 64, 2));
    // 128 bytes do not fit a single length byte, whose limit is 127, so the field becomes 81 80.
    small->RecordCoding(16, KLVItem::kLengthBer);
    MemorySink grown;
    ASSERT_TRUE(small->Write(&grown));
    EXPECT_EQ(MemorySink::HexOf(grown.data, 16, 2), "81 80");
    EXPECT_EQ(grown.data.size(), 16u + 2 + 128);
    small.Destroy();
    auto body = Make<Partition_Impl>(Partition_Impl::kBody, true, true, 1, 3, Labels::kOP1a);
    body->SetFixedLengthSize(4);
    EXPECT_EQ(body->GetLengthSize(), 4);
    body->SetFixedLengthSize(1);
    auto batch = NewEssenceContainerBatch();
    // Equal labels are not merged: four copies give 64 bytes, and the value of 152 needs a
    // two-byte length despite the fixed size of 1.
    for (int i = 0; i < 4; ++i) AddEssenceContainerLabel(batch.Get(), Labels::kOP1a);
    body->AddChild(batch);
    ASSERT_TRUE(body->SetCoding(nullptr, 16, KLVItem::kLengthBer));
    EXPECT_EQ(body->GetValueSize(), 80 + 8 + 64);
    EXPECT_EQ(body->GetLengthSize(), 2);
}

TEST_F(PartitionTest, BufferPoolOutlivesItsHandleWhileBuffersAreOut) {
    auto pool = NewBufferPool(16);
    InBufferI* buffer = FilledBuffer(pool.Get(), 4, 1);
    // The pool has to survive this, because the buffer still out needs somewhere to go when it is
    // recycled.
    pool.Destroy();
    EXPECT_GT(PooledBlocksInUse(), 0u);
    buffer->Recycle();  // the last buffer back ends the pool
    Buffer_Impl stray(nullptr, 8);
    MemorySink key;
    // With a four-byte key, no length field and no data appended, the marker key is all that a
    // buffer writes.
    stray.RecordCoding(4, KLVItem::kLengthNone);
    ASSERT_TRUE(stray.Write(&key));
    EXPECT_EQ(key.Hex(), "ba db ad ba");
}

TEST_F(PartitionTest, SystemItem) {
    auto unit = Make<EditUnit_Impl>();
    auto pack = unit->AddSysMetaPack(0x02, 0x04, 0x1234, 300);
    auto set = unit->AddSysMetaSet(SysMetaSet_Impl::TagForKind(1), 2, 2, 0x00, 0x14, 0x02);
    auto array = AddTimecodeArray(set.Get());
    TK::BasicTimeCode tc;
    tc.SetRate(25, false);
    // One hour, one second and one frame at 25 frames per second. It is written frames first, as
    // 01 01 00 01, followed by the four bytes of 0x11223344.
    tc.SetFrame(25 * 3600 + 26);
    array->AddChild(Make<Timecode_Impl>(nullptr, -1, tc, 0x11223344));
    auto deltas = unit->AddAudioTimingDeltaArray();
    // The array holds exactly 32 deltas of two bytes, and a 33rd is refused rather than stored.
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(deltas->AddDelta(static_cast<uint16_t>(i)));
    EXPECT_FALSE(deltas->AddDelta(99));
    ASSERT_TRUE(unit->SetCoding(nullptr, 16, KLVItem::kLengthBer));
    MemorySink sink;
    ASSERT_TRUE(unit->Write(&sink));
    EXPECT_EQ(MemorySink::HexOf(sink.data, 0, 24),
              "06 0e 2b 34 02 05 01 01 0d 01 03 01 04 01 01 00 39 00 02 04 00 34 00 2c");
    // The pack's value is 57 bytes (0x39), so the set begins at 74. The set's own value is 20
    // bytes: tag and length (4), the array's count and element size (8), and one timecode (8).
    const size_t setAt = 16 + 1 + 57;
    EXPECT_EQ(MemorySink::HexOf(sink.data, setAt, 17),
              "06 0e 2b 34 02 53 01 01 0d 01 03 01 14 02 01 00 14");
    EXPECT_EQ(MemorySink::HexOf(sink.data, setAt + 17, 20),
              "01 02 00 10 00 00 00 01 00 00 00 08 01 01 00 01 11 22 33 44");
    const size_t deltasAt = setAt + 17 + 20;
    EXPECT_EQ(MemorySink::HexOf(sink.data, deltasAt, 20),
              "06 0e 2b 34 01 01 01 07 0e 08 04 01 01 01 02 00 40 00 00 00");
    EXPECT_EQ(sink.data.size(), deltasAt + 17 + 64);
}

TEST_F(PartitionTest, RandomIndexPack) {
    RandomIndexPack_Impl empty;
    MemorySink none;
    ASSERT_TRUE(empty.Write(&none));
    // With no entries the value is just the closing four-byte total: 16 + 1 + 4 = 21, or 0x15.
    EXPECT_EQ(MemorySink::HexOf(none.data, 16, 5), "04 00 00 00 15");
    RandomIndexPack_Impl rip;
    rip.AddEntry(0, 0);
    rip.AddEntry(1, 0x1400);
    EXPECT_EQ(rip.GetValueSize(), 28);
    MemorySink sink;
    ASSERT_TRUE(rip.Write(&sink));
    ASSERT_EQ(sink.data.size(), 45u);
    EXPECT_EQ(MemorySink::HexOf(sink.data, 16, 1), "1c");
    // Offset 29 skips key, length and the first 12-byte entry. What follows is the second entry, a
    // four-byte SID and an eight-byte offset, then the total of 45 (0x2d), which counts the whole
    // pack and lets a reader find its start from the end of the file.
    EXPECT_EQ(MemorySink::HexOf(sink.data, 29, 16),
              "00 00 00 01 00 00 00 00 00 00 14 00 00 00 00 2d");
}

TEST_F(PartitionTest, PartitionPackRoundTrip) {
    PartitionPack pack;
    pack.majorVersion = 1;
    pack.minorVersion = 3;
    pack.kagSize = 512;
    pack.thisPartition = 0x1122334455667788ULL;
    pack.footerPartition = 99;
    pack.indexSID = 2;
    pack.bodyOffset = 77;
    pack.bodySID = 1;
    pack.operationalPattern = Labels::kOP1a;
    uint8_t bytes[80];
    EncodePartitionPack(pack, bytes);
    const PartitionPack back = DecodePartitionPack(bytes);
    EXPECT_EQ(back.thisPartition, pack.thisPartition);
    EXPECT_EQ(back.kagSize, 512u);
    EXPECT_EQ(back.bodyOffset, 77u);
    EXPECT_TRUE(back.operationalPattern == Labels::kOP1a);
    // Two 16-bit versions and the 32-bit KAG come first, so thisPartition starts at byte 8, most
    // significant byte first.
    EXPECT_EQ(bytes[8], 0x11);
}
