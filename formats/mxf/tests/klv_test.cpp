/*
 * Exercises the encoding of key-length-value items and the containers that hold them, down to
 * exact bytes. The usual path is to build an item, choose its key size and length form with
 * RecordCoding or SetCoding, write it into a MemorySink and compare the hex. SetCoding takes a
 * primer where two-byte tags are needed, and the primer hands out those tags, so the order of
 * calls decides which dynamic numbers appear. Later tests leave the bytes for the object tree:
 * resolving references, iterating, reference counts and the pooled storage behind each class. The
 * last one checks the widths and defaults of the profile the indexers are configured with.
 */
#include <gtest/gtest.h>

#include "formats/mxf/batch.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/mux_profile.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/tests/memory_sink.h"
#include "formats/mxf/values.h"

using namespace MXF;
using mxf_test::MemorySink;
using mxf_test::WrittenHex;

namespace {

class KlvTest : public mxf_test::PoolCheck {};

// An item with a value of any size, all zero bytes.
class SizedItem : public KLVItem {
public:
    explicit SizedItem(int64_t size) : KLVItem(kTypeFiller), size_(size) {}
    int64_t GetValueSize() override { return size_; }

private:
    int64_t size_;
};

// Bytes count up from the seed, so Uid(9) is 09, 0a and so on to 18. Seeds that differ give
// different identifiers, which lets the reference tests tell targets apart.
UL Uid(uint8_t seed) {
    UL uid{};
    for (int i = 0; i < 16; ++i) uid.bytes[i] = static_cast<uint8_t>(seed + i);
    return uid;
}

// Only the length field is written, never the value, so a size of 2 to the 56th can be tested
// without producing that many bytes.
std::string LengthHex(int64_t valueSize) {
    SizedItem item(valueSize);
    MemorySink sink;
    EXPECT_TRUE(item.WriteLength(&sink));
    return sink.Hex();
}

}  // namespace

// The cases sit on both sides of the points where the form grows. Up to 127 the length is a single
// byte; from 128 on, the first byte is 0x80 plus the number of big-endian length bytes after it,
// so 256 becomes 82 01 00.
TEST_F(KlvTest, BerLengthsTakeTheMinimalForm) {
    struct Case {
        int64_t size;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "81 80"},
        {255, "81 ff"},
        {256, "82 01 00"},
        {65535, "82 ff ff"},
        {65536, "83 01 00 00"},
        {0x1000000, "84 01 00 00 00"},
        {0x100000000LL, "85 01 00 00 00 00"},
        {0x0100000000000000LL, "88 01 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LengthHex(c.size), c.hex) << c.size;
        // The hex text has two digits per byte and a space between bytes, so n bytes take 3n - 1
        // characters. "82 01 00" has 8 characters, and (8 + 1) / 3 gives 3 bytes.
        EXPECT_EQ(BerLengthSize(c.size), static_cast<int32_t>((std::string(c.hex).size() + 1) / 3))
            << c.size;
    }
}

TEST_F(KlvTest, LengthModes) {
    SizedItem item(0x1234);
    MemorySink none, sixteen, other;
    item.RecordCoding(16, KLVItem::kLengthNone);
    EXPECT_EQ(item.GetLengthSize(), 0);
    EXPECT_TRUE(item.WriteLength(&none));
    EXPECT_TRUE(none.data.empty());
    item.RecordCoding(16, KLVItem::kLength16);
    EXPECT_TRUE(item.WriteLength(&sixteen));
    EXPECT_EQ(sixteen.Hex(), "12 34");
    // A length form of 4 is still reported as the length size, but WriteLength refuses it and must
    // leave the sink empty, so that no partial field gets out.
    item.RecordCoding(16, 4);
    EXPECT_EQ(item.GetLengthSize(), 4);
    EXPECT_FALSE(item.WriteLength(&other));
    EXPECT_TRUE(other.data.empty());
}

// One item goes through each way of choosing its key. With a key size of 2 the tag comes from the
// primer, a fixed tag overrides that, and kKeyFromCoding gives the choice back to the recorded key
// size, where 0 writes nothing and 16 writes the full label.
TEST_F(KlvTest, KeyModes) {
    UL_Impl uid(&Props::InstanceUID.label, 1, Uid(0));
    Primer_Impl primer;
    uid.SetCoding(&primer, 2, KLVItem::kLength16);
    EXPECT_EQ(MemorySink::HexOf({}), "");
    MemorySink local;
    ASSERT_TRUE(uid.WriteKey(&local));
    EXPECT_EQ(local.Hex(), "3c 0a");
    uid.SetFixedTag(0x0102, UL_Impl::kKeyFixedTag16);
    MemorySink fixed16, fixed8, none;
    ASSERT_TRUE(uid.WriteKey(&fixed16));
    EXPECT_EQ(fixed16.Hex(), "01 02");
    // The one-byte form keeps just the low byte of the tag: 0x0183 is written as 83.
    uid.SetFixedTag(0x0183, UL_Impl::kKeyFixedTag8);
    ASSERT_TRUE(uid.WriteKey(&fixed8));
    EXPECT_EQ(fixed8.Hex(), "83");
    uid.SetFixedTag(0, UL_Impl::kKeyFromCoding);
    uid.RecordCoding(0, KLVItem::kLengthNone);
    ASSERT_TRUE(uid.WriteKey(&none));
    EXPECT_TRUE(none.data.empty());
    uid.RecordCoding(16, KLVItem::kLengthBer);
    // Sixteen bytes of hex with their separators are 16 x 3 - 1 = 47 characters, so the substring
    // is exactly the key.
    EXPECT_EQ(WrittenHex(uid).substr(0, 47), "06 0e 2b 34 01 01 01 01 01 01 15 02 00 00 00 00");
}

TEST_F(KlvTest, LocalSetPropertyWritesTagLengthValue) {
    Primer_Impl primer;
    ScalarU32_Impl trackId(&Props::TrackID.label, 30, 0x01020304);
    ASSERT_TRUE(trackId.SetCoding(&primer, 2, KLVItem::kLength16));
    // Two bytes of tag, two of length and four of value.
    EXPECT_EQ(trackId.GetTotalSize(), 8);
    EXPECT_EQ(WrittenHex(trackId), "48 01 00 04 01 02 03 04");
}

// Labels without a static tag get numbers from 0x8000 upwards in the order they are first asked
// for, and asking again returns the same tag. ChannelCount has the static tag 0x3d07, so it adds a
// primer entry without using up a dynamic number: three entries, yet the next dynamic tag is
// 0x8002.
TEST_F(KlvTest, DynamicTagsFollowCodingOrder) {
    Primer_Impl primer;
    EXPECT_EQ(primer.LocalTagFor(Props::AvgBps.label), 0x8000);
    EXPECT_EQ(primer.LocalTagFor(Props::BlockAlign.label), 0x8001);
    EXPECT_EQ(primer.LocalTagFor(Props::AvgBps.label), 0x8000);
    EXPECT_EQ(primer.LocalTagFor(Props::ChannelCount.label), 0x3d07);
    EXPECT_EQ(primer.LocalTagFor(Props::ChannelCount.label), 0x3d07);
    EXPECT_EQ(primer.EntryCount(), 3u);
    EXPECT_EQ(primer.NextDynamicTag(), 0x8002);
    // Three entries: 8 + 3 x 18 bytes.
    EXPECT_EQ(primer.GetValueSize(), 62);
    MemorySink sink;
    ASSERT_TRUE(primer.Write(&sink));
    // The 25 bytes are the 16-byte key, the one-byte length 3e (62), the four-byte entry count 3
    // and the four-byte entry size 0x12 (18). The first entry follows at offset 25 and starts with
    // its tag.
    EXPECT_EQ(MemorySink::HexOf(sink.data, 0, 25),
              "06 0e 2b 34 02 05 01 01 0d 01 02 01 01 05 01 00 3e 00 00 00 03 00 00 00 12");
    EXPECT_EQ(MemorySink::HexOf(sink.data, 25, 2), "80 00");
}

TEST_F(KlvTest, StaticTagTableHasEveryPair) {
    ASSERT_EQ(StaticTagCount(), 124u);
    // Every tag appears once and is not dynamic.
    for (size_t i = 0; i < StaticTagCount(); ++i) {
        // Dynamic tags start at 0x8000, so a static tag at or above that could collide with one
        // the primer hands out.
        EXPECT_LT(StaticTagTable()[i].tag, 0x8000);
        for (size_t j = i + 1; j < StaticTagCount(); ++j) {
            EXPECT_NE(StaticTagTable()[i].tag, StaticTagTable()[j].tag) << i << " " << j;
            EXPECT_FALSE(StaticTagTable()[i].label == StaticTagTable()[j].label) << i << " " << j;
        }
    }
    EXPECT_EQ(StaticTagFor(Props::IndexEntryArray.label), 0x3f0a);
    // Zero is the answer for a label that has no static tag, so no table entry may use 0 as its
    // tag.
    EXPECT_EQ(StaticTagFor(Props::MaxGOP.label), 0);
}

TEST_F(KlvTest, ValueClassesWriteBigEndian) {
    Primer_Impl primer;
    ScalarS64_Impl s64(&Props::Duration.label, 56, -2);
    ScalarU16_Impl u16(&Props::RoundedTimecodeBase.label, 25, 30);
    ScalarS8_Impl s8(&Props::AudioRefLevel.label, 23, -1);
    Rational_Impl rate(&Props::EditRate.label, 75, 30000, 1001);
    Version_Impl version(&Props::Version.label, -1, 1, 2);
    ProductVersion_Impl product(&Props::ProductVersion.label, -1, 2, 0, 4, 0, 1);
    TimeStamp_Impl stamp(&Props::ModificationDate.label, -1, {2024, 3, 5, 7, 8, 9, 0});
    struct Case {
        KLVItem* item;
        const char* value;
    } cases[] = {
        {&s64, "ff ff ff ff ff ff ff fe"},
        {&u16, "00 1e"},
        {&s8, "ff"},
        {&rate, "00 00 75 30 00 00 03 e9"},
        {&version, "01 02"},
        {&product, "00 02 00 00 00 04 00 00 00 01"},
        {&stamp, "07 e8 03 05 07 08 09 00"},
    };
    for (const Case& c : cases) {
        // With no key and no length the output is the bare value. No tag has to be looked up
        // either, which is why the primer can be null here.
        c.item->SetCoding(nullptr, 0, KLVItem::kLengthNone);
        EXPECT_EQ(WrittenHex(*c.item), c.value);
    }
}

TEST_F(KlvTest, StringsPadToTheirFixedLength) {
    String_Impl text(&Props::CompanyName.label, 82);
    text.RecordCoding(0, KLVItem::kLengthNone);
    // Eight is a length in characters, not bytes: "abc" is filled up with five spaces, and at two
    // bytes each that makes 16.
    text.Assign(u"abc", -1, 8);
    EXPECT_EQ(text.GetValueSize(), 16);
    EXPECT_EQ(WrittenHex(text), "00 61 00 62 00 63 00 20 00 20 00 20 00 20 00 20");
    text.AssignNarrow("ZEL Limited");
    EXPECT_EQ(text.GetValueSize(), 22);
    // The count of 5 cuts the text before "xyz". The result is 10 bytes, so the fixed length of 8
    // from the first Assign does not carry over to later ones.
    text.Assign(u"2.0.4xyz", 5);
    EXPECT_EQ(WrittenHex(text), "00 32 00 2e 00 30 00 2e 00 34");
    // Longer than one write block.
    std::u16string longText(300, u'x');
    text.Assign(longText.c_str());
    MemorySink sink;
    ASSERT_TRUE(text.Write(&sink));
    EXPECT_EQ(sink.data.size(), 600u);
}

TEST_F(KlvTest, UmidSizeFollowsItsLengthByte) {
    uint8_t bytes[64];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(i);
    struct Case {
        uint8_t lengthByte;
        int64_t size;
    } cases[] = {{0x13, 32}, {0x14, 64}, {0x33, 64}, {0x00, 32}};
    for (const Case& c : cases) {
        // Byte 12 decides the size even though 64 bytes are always supplied. 0x14 and 0x33 give
        // the long form, 0x13 and 0x00 the short one, which must be the first 32 bytes unchanged.
        bytes[12] = c.lengthByte;
        UMID_Impl umid(&Props::PackageUID.label, 72, bytes, 64);
        umid.RecordCoding(0, KLVItem::kLengthNone);
        MemorySink sink;
        ASSERT_TRUE(umid.Write(&sink));
        ASSERT_EQ(static_cast<int64_t>(sink.data.size()), c.size);
        EXPECT_EQ(umid.GetValueSize(), c.size);
        EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), bytes));
    }
}

TEST_F(KlvTest, ContainerWritesLabelFirstAndRefusalsStop) {
    Primer_Impl primer;
    auto set = Make<ContainerItem>(1099);
    set->AddChild(Make<ScalarU32_Impl>(&Props::TrackID.label, 30, 7));
    set->AddChild(Make<UL_Impl>(&Props::InstanceUID.label, 1, Uid(1)));
    ASSERT_TRUE(set->SetCoding(&primer, 2, KLVItem::kLength16));
    // The identifier was added second but has to come first once the coding is set. The value is
    // then 2 + 2 + 16 = 20 bytes for it and 2 + 2 + 4 = 8 for the track number.
    EXPECT_EQ(set->Items().Front()->TypeCode(), kTypeUL);
    EXPECT_EQ(set->GetValueSize(), 20 + 8);
    MemorySink sink;
    ASSERT_TRUE(set->WriteValue(&sink));
    EXPECT_EQ(MemorySink::HexOf(sink.data, 0, 4), "3c 0a 00 10");
    // Limits 0, 3 and 19 fall inside the 20 bytes of the first child and 21 inside the second, so
    // a refusal must be passed up from either child and from different fields.
    for (int64_t limit : {0, 3, 19, 21}) {
        MemorySink refusing;
        refusing.RefuseAfter(limit);
        EXPECT_FALSE(set->WriteValue(&refusing)) << limit;
    }
}

TEST_F(KlvTest, ReferencesResolveAgainstThePartition) {
    auto partition = Make<ContainerItem>(kTypePartition);
    auto target = Make<ContainerItem>(kTypeSequence);
    target->AddChild(Make<UL_Impl>(&Props::InstanceUID.label, 1, Uid(9)));
    auto holder = Make<ContainerItem>(kTypeTrack);
    // Nothing in the partition carries Uid(50). An optional reference that finds no target is
    // dropped without making the resolve fail, while a required one, as with Uid(70) below, makes
    // it return false.
    holder->AddOptionalReference(Uid(50));
    holder->AddRequiredReference(Uid(9));
    partition->AddChild(target);
    partition->AddChild(holder);
    EXPECT_TRUE(partition->ResolveReferences(partition.Get()));
    ASSERT_EQ(holder->References().Size(), 1u);
    EXPECT_EQ(holder->References().Front().Get(), target.Get());
    // FindChild also looks through resolved references, as the holder has no items of its own.
    EXPECT_EQ(holder->FindChild(kTypeSequence).Get(), target.Get());

    auto missing = Make<ContainerItem>(kTypeTrack);
    missing->AddRequiredReference(Uid(70));
    missing->AddOptionalReference(Uid(9));
    partition->AddChild(missing);
    EXPECT_FALSE(partition->ResolveReferences(partition.Get()));
    // The optional list is still walked.
    EXPECT_EQ(missing->References().Size(), 1u);
    // Resolved references are not written.
    EXPECT_EQ(holder->GetValueSize(), 0);
    // Releasing the tree breaks nothing: references are one-way.
}

TEST_F(KlvTest, IteratorWalksItemsThenReferencesWithAFilter) {
    auto box = Make<ContainerItem>(1099);
    box->AddChild(Make<ScalarU32_Impl>(&Props::TrackID.label, 30, 1));
    box->AddChild(Make<UL_Impl>(&Props::InstanceUID.label, 1, Uid(1)));
    box->AddChild(Make<ScalarU32_Impl>(&Props::TrackID.label, 31, 2));
    box->AddReference(Make<ScalarU32_Impl>(&Props::TrackID.label, 32, 3));
    std::vector<int32_t> all, filtered, refs;
    auto it = ContainerIterator::Create(box.Get());
    while (auto child = it->Next()) all.push_back(child->PropertyId());
    auto it2 = ContainerIterator::Create(box.Get(), kTypeScalar32);
    while (auto child = it2->Next()) filtered.push_back(child->PropertyId());
    // An iterator that has run out keeps returning null when asked again.
    EXPECT_FALSE(it2->Next());
    auto it3 = ContainerIterator::CreateOverReferences(box.Get());
    while (auto child = it3->Next()) refs.push_back(child->PropertyId());
    EXPECT_EQ(all, (std::vector<int32_t>{30, 1, 31, 32}));
    EXPECT_EQ(filtered, (std::vector<int32_t>{30, 31, 32}));
    EXPECT_EQ(refs, (std::vector<int32_t>{32}));
    // Property 32 exists only among the references, so this lookup has to go past the items.
    EXPECT_EQ(box->FindProperty(kTypeScalar32, 32)->PropertyId(), 32);
    EXPECT_FALSE(box->FindProperty(kTypeScalar32, 99));
}

TEST_F(KlvTest, HandlesCountReferences) {
    Ptr<MXFObj> object = Make<UL_Impl>(&Props::InstanceUID.label, 1, Uid(1));
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_TRUE(TakeAsItem(object));
    auto box = Make<ContainerItem>(1099);
    {
        // An iterator is a counted object but not an item, so TakeAsItem yields null for it. The
        // inner scope releases the walker before the pool is expected to be empty at the end.
        auto walker = ContainerIterator::Create(box.Get());
        EXPECT_FALSE(TakeAsItem(Ptr<MXFObj>(walker.Get())));
    }
    box->AddChild(object);
    EXPECT_EQ(object->RefCount(), 2);
    // The raw pointer holds no reference. It stays valid after object.Destroy() only because the
    // box still owns the item, and must not be used once the box is gone.
    UL_Impl* raw = static_cast<UL_Impl*>(object.Get());
    object.Destroy();
    EXPECT_EQ(raw->RefCount(), 1);
    EXPECT_GT(PooledBlocksInUse(), 0u);
    box.Destroy();
    EXPECT_EQ(PooledBlocksInUse(), 0u);
}

TEST_F(KlvTest, EveryClassHasAStorageOfItsOwn) {
    // Blocks per chunk of the storages, read back from live objects.
    auto blocksOf = [](auto handle) {
        using T = typename std::remove_reference_t<decltype(*handle)>;
        // The class is taken from the handle's static type, so the type given to Make picks the
        // storage. The handle is passed by value and keeps the object alive while its storage is
        // read.
        return TK::FSBStorage<T>::Instance().load()->BlocksPerChunk();
    };
    EXPECT_EQ(blocksOf(Make<UL_Impl>(&kZeroLabel, 1, Uid(1))), 400u);
    EXPECT_EQ(blocksOf(Make<ScalarU32_Impl>(&kZeroLabel, 1, 1u)), 128u);
    EXPECT_EQ(blocksOf(Make<ScalarS64_Impl>(&kZeroLabel, 1, int64_t{1})), 128u);
    // The unsigned and signed 8-bit scalars expect 10 and 2 blocks, so one storage shared between
    // them would fail one of these two lines.
    EXPECT_EQ(blocksOf(Make<ScalarU8_Impl>(&kZeroLabel, 1, uint8_t{1})), 10u);
    EXPECT_EQ(blocksOf(Make<ScalarS8_Impl>(&kZeroLabel, 1, int8_t{1})), 2u);
    EXPECT_EQ(blocksOf(Make<Rational_Impl>(&kZeroLabel, 1, 1, 1)), 20u);
    EXPECT_EQ(blocksOf(Make<String_Impl>(&kZeroLabel, 1)), 10u);
    EXPECT_EQ(blocksOf(Make<BatchArray_Impl>(&kZeroLabel, 1004, 101)), 50u);
    EXPECT_EQ(blocksOf(Make<Primer_Impl>()), 2u);
    EXPECT_EQ(blocksOf(Make<ContainerItem>(1099)), 2u);
    // Distinct storages for distinct classes of the same size.
    EXPECT_NE(static_cast<void*>(TK::FSBStorage<ScalarU8_Impl>::Instance().load()),
              static_cast<void*>(TK::FSBStorage<ScalarS8_Impl>::Instance().load()));
}

TEST(MuxProfileTest, FieldsTheIndexersRead) {
    MuxProfile profile;
    // The widths are checked at compile time, so changing a field's type stops the build instead
    // of failing a test run.
    static_assert(sizeof(profile.editRateNumerator) == 4 &&
                  sizeof(profile.editRateDenominator) == 4);
    static_assert(sizeof(profile.duration) == 8 && sizeof(profile.kag) == 4);
    static_assert(sizeof(profile.locked) == 4 && sizeof(profile.constantBytes) == 1);
    EXPECT_EQ(profile.duration, -1);
    EXPECT_EQ(profile.editRateNumerator, 25);
    EXPECT_EQ(profile.indexerFactory, nullptr);
}
