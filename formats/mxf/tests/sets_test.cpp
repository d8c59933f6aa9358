/*
 * Checks how header metadata sets, descriptors and index segments are coded as local sets, and how
 * sets find each other by instance UID or UMID. Coding cases fill a set with properties, run
 * SetCoding with a primer, which hands out tags for properties that have no fixed one, and compare
 * the written hex. Reference cases put sets into a partition and call ResolveReferences, which
 * links them and reports whether the required targets were found.
 */
#include <gtest/gtest.h>

#include "formats/mxf/descriptors.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/partition.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/sets.h"
#include "formats/mxf/tests/memory_sink.h"

using namespace MXF;
using mxf_test::MemorySink;

namespace {

class SetsTest : public mxf_test::PoolCheck {};

// Gives each seed its own run of bytes, Uid(2) being 20 to 2f. Seeds must stay below 16, or the
// cast wraps and two seeds yield the same UID.
UL Uid(uint8_t seed) {
    UL uid{};
    for (int i = 0; i < 16; ++i) uid.bytes[i] = static_cast<uint8_t>(seed * 16 + i);
    return uid;
}

// Byte 12 is the UMID's length byte: 0x13 marks the basic form of 32 bytes and 0x33 the extended
// form of 64. The buffer is always 64 bytes, whichever form it claims.
std::vector<uint8_t> Umid(uint8_t lengthByte, uint8_t seed) {
    std::vector<uint8_t> bytes(64, seed);
    bytes[12] = lengthByte;
    return bytes;
}

// The item must have been coded already, on its own or through its parent. A failed write is
// reported with EXPECT because gtest's ASSERT macros need a function that returns void.
std::string Written(KLVItem& item) {
    MemorySink sink;
    EXPECT_TRUE(item.Write(&sink));
    return sink.Hex();
}

}  // namespace

TEST_F(SetsTest, SetsWithOnlyAnInstanceUID) {
    Primer_Impl primer;
    auto preface = NewSet<Preface_Impl>(Uid(1));
    auto identification = NewSet<Identification_Impl>(Uid(2));
    auto storage = NewSet<ContentStorage_Impl>(Uid(3));
    for (StructMetaSet* set : {static_cast<StructMetaSet*>(preface.Get()),
                               static_cast<StructMetaSet*>(identification.Get()),
                               static_cast<StructMetaSet*>(storage.Get())}) {
        ASSERT_TRUE(set->SetCoding(&primer, 16, KLVItem::kLengthBer));
        // The instance UID alone costs a 2-byte tag, a 2-byte length and 16 bytes of data; the key
        // and a one-byte length bring the total to 37.
        EXPECT_EQ(set->GetValueSize(), 20);
        EXPECT_EQ(set->GetTotalSize(), 37);
    }
    // Each byte prints as two digits and a space, so 50 characters cover 17 bytes: the key and the
    // length 0x14.
    EXPECT_EQ(Written(*identification).substr(0, 50),
              "06 0e 2b 34 02 53 01 01 0d 01 01 01 01 01 30 00 14");
}

TEST_F(SetsTest, IdentificationStrings) {
    Primer_Impl primer;
    auto identification = NewSet<Identification_Impl>(Uid(2));
    AddStringProperty(identification.Get(), Props::CompanyName, 82, "ZEL Limited");
    AddStringProperty(identification.Get(), Props::ProductName, 81, "ZEL MXF Multiplexer");
    AddStringProperty(identification.Get(), Props::VersionString, 83, "2.0.4");
    AddProperty<ProductVersion_Impl>(identification.Get(), Props::ProductVersion, -1, 2, 0, 4, 0,
                                     1);
    ASSERT_TRUE(identification->SetCoding(&primer, 16, KLVItem::kLengthBer));
    // Strings are stored as big-endian UTF-16 without a terminator, each after 4 bytes of tag and
    // length: "2.0.4" takes 5 * 2 = 10 bytes. The product version is five 16-bit numbers, also 10.
    EXPECT_EQ(identification->GetValueSize(), 20 + (4 + 22) + (4 + 38) + (4 + 10) + (4 + 10));
    const std::string hex = Written(*identification);
    EXPECT_NE(hex.find("3c 01 00 16 00 5a 00 45 00 4c 00 20 00 4c"), std::string::npos);
    EXPECT_NE(hex.find("3c 04 00 0a 00 32 00 2e 00 30 00 2e 00 34"), std::string::npos);
    EXPECT_NE(hex.find("3c 03 00 0a 00 02 00 00 00 04 00 00 00 01"), std::string::npos);
}

TEST_F(SetsTest, DescriptorKeysAndDynamicTags) {
    struct Case {
        int32_t kind;
        uint8_t keyByte;
    } cases[] = {{1, 0x44},  {2, 0x28}, {3, 0x51},  {4, 0},     {5, 0x4a},
                 {6, 0x42},  {7, 0x47}, {8, 0x48},  {9, 0x5e},  {10, 0x5b},
                 {11, 0x5c}, {12, 0},   {13, 0x2e}, {14, 0x5a}, {15, 0}};
    // A result of 0 means that the kind has no descriptor key of its own, as for 4, 12 and 15.
    for (const Case& c : cases) EXPECT_EQ(KeyByteForKind(c.kind), c.keyByte) << c.kind;
    Primer_Impl primer;
    auto pcm = NewSet<PCMSoundDescriptor_Impl>(Uid(5));
    AddProperty<ScalarU32_Impl>(pcm.Get(), Props::AvgBps, 63, 288000u);
    AddProperty<ScalarU16_Impl>(pcm.Get(), Props::BlockAlign, 65, uint16_t{6});
    AddProperty<ScalarU32_Impl>(pcm.Get(), Props::ChannelCount, 32, 2u);
    ASSERT_TRUE(pcm->SetCoding(&primer, 16, KLVItem::kLengthBer));
    const std::string hex = Written(*pcm);
    EXPECT_EQ(hex.substr(0, 47), "06 0e 2b 34 02 53 01 01 0d 01 01 01 01 01 48 00");
    // Properties without a fixed tag get one from the primer, counting up from 80 00 in order of
    // first use. 288000 is 00 04 65 00, and the block align that follows gets 80 01, while the
    // channel count keeps its fixed tag 3d 07.
    EXPECT_NE(hex.find("80 00 00 04 00 04 65 00"), std::string::npos);
    EXPECT_NE(hex.find("80 01 00 02 00 06"), std::string::npos);
    EXPECT_NE(hex.find("3d 07 00 04 00 00 00 02"), std::string::npos);
    auto aes = NewSet<AES3SoundDescriptor_Impl>(Uid(6));
    aes->SetCoding(&primer, 16, KLVItem::kLengthBer);
    EXPECT_EQ(Written(*aes).substr(0, 47), "06 0e 2b 34 02 53 01 01 0d 01 01 01 01 01 47 00");
    uint8_t status[30] = {1, 2, 3};
    auto batch = AddBatchProperty(aes.Get(), Props::FixedChannelStatusData,
                                  kTypeFixedChannelStatusBatch, kTypeAESChannelStatusEntry);
    // An entry keeps 24 bytes of channel status, so the last 6 of the 30 passed in are dropped and
    // the batch value is 8 + 24.
    batch->AddChild(Make<AESChannelStatusArrayEntry_Impl>(status, 30));
    EXPECT_EQ(FixedChannelStatusDataOf(aes.Get()).Get(), batch.Get());
    ASSERT_TRUE(aes->SetCoding(&primer, 16, KLVItem::kLengthBer));
    EXPECT_EQ(batch->GetValueSize(), 8 + 24);
}

TEST_F(SetsTest, SourceClipsFindOnlySourcePackages) {
    auto partition = Make<Partition_Impl>(1, true, true, 1, 3, Labels::kOP1a);
    const auto umid = Umid(0x13, 7);
    auto material = NewSet<Package_Impl>(Uid(1), Package_Impl::kMaterial);
    AddProperty<UMID_Impl>(material.Get(), Props::PackageUID, 72, umid.data(), umid.size());
    auto clip = NewSet<SourceClip_Impl>(Uid(2));
    AddProperty<UMID_Impl>(clip.Get(), Props::SourcePackageID, 73, umid.data(), umid.size());
    partition->AddChild(Ptr<MXFObj>(material.Get()));
    partition->AddChild(Ptr<MXFObj>(clip.Get()));
    // The material package carries the very UMID the clip asks for, yet it is not linked. An
    // unmatched source package is no error either, so resolving still succeeds with an empty
    // reference list.
    ASSERT_TRUE(partition->ResolveReferences(nullptr));
    EXPECT_TRUE(clip->References().Empty());
    auto source = NewSet<Package_Impl>(Uid(3), Package_Impl::kSource);
    AddProperty<UMID_Impl>(source.Get(), Props::PackageUID, 72, umid.data(), umid.size());
    partition->AddChild(Ptr<MXFObj>(source.Get()));
    auto data = NewSet<EssenceContainerStorage_Impl>(Uid(4));
    AddProperty<UMID_Impl>(data.Get(), Props::LinkedPackageUID, 72, umid.data(), umid.size());
    partition->AddChild(Ptr<MXFObj>(data.Get()));
    // With the source package present, both the clip and the essence container data link to it by
    // UMID, and the material package with the same UMID still stays out.
    ASSERT_TRUE(partition->ResolveReferences(nullptr));
    ASSERT_EQ(clip->References().Size(), 1u);
    EXPECT_EQ(clip->References().Front().Get(), source.Get());
    ASSERT_EQ(data->References().Size(), 1u);
    // UMID comparison: length byte first, then 32 or 64 bytes.
    const auto extended = Umid(0x33, 7);
    auto otherExtended = Umid(0x33, 7);
    // Byte 40 lies beyond the basic 32, so a mismatch here shows that extended UMIDs are compared
    // over all 64 bytes.
    otherExtended[40] = 0;
    UMID_Impl a(nullptr, 72, extended.data(), 64), b(nullptr, 72, otherExtended.data(), 64),
        c(nullptr, 72, umid.data(), 64);
    EXPECT_TRUE(UmidsMatch(a, a));
    EXPECT_FALSE(UmidsMatch(a, b));
    EXPECT_FALSE(UmidsMatch(a, c));
    const auto zero = Umid(0, 1), zero2 = Umid(0, 2);
    // When both length bytes are 0 the contents do not count: these two differ in every other byte
    // and still match.
    EXPECT_TRUE(UmidsMatch(UMID_Impl(nullptr, 72, zero.data(), 64),
                           UMID_Impl(nullptr, 72, zero2.data(), 64)));
}

TEST_F(SetsTest, TracksResolveTheirSequence) {
    auto partition = Make<Partition_Impl>(1, true, true, 1, 3, Labels::kOP1a);
    auto track = NewSet<Track_Impl>(Uid(1), Track_Impl::kTimeline);
    AddRequiredReference(track.Get(), Props::Sequence, 10, Uid(2));
    partition->AddChild(Ptr<MXFObj>(track.Get()));
    // The sequence is a required reference, so a missing target makes the whole resolution fail,
    // unlike the source clip's.
    EXPECT_FALSE(partition->ResolveReferences(nullptr));
    auto sequence = NewSet<Sequence_Impl>(Uid(2));
    partition->AddChild(Ptr<MXFObj>(sequence.Get()));
    // Starts the second attempt from an empty list, so the sequence found below comes from that
    // attempt alone.
    track->References().Clear();
    EXPECT_TRUE(partition->ResolveReferences(nullptr));
    // FindChild also reaches resolved references: the sequence was added to the partition, not to
    // the track.
    EXPECT_EQ(track->FindChild(kTypeSequence).Get(), sequence.Get());
    EXPECT_EQ(track->Key().bytes[14], 0x3b);
}

TEST_F(SetsTest, DescriptiveMetadataStrings) {
    DMD_PESLC_Impl longText("ABCDEFGHIJKLMNO");
    // The text is cut to 12 bytes here, and the track tag below to 20, so longer input is
    // shortened rather than refused.
    EXPECT_EQ(longText.GetValueSize(), 12);
    // The explicit length of 5 carries the embedded zero into the constructor; a plain literal
    // would end there and leave the cut at the first zero untested.
    ZELAudioTrackTag_Impl tag(std::string_view("en\0xx", 5));
    EXPECT_EQ(tag.Text(), "en");
    ZELAudioTrackTag_Impl wide("0123456789012345678901234");
    EXPECT_EQ(wide.GetValueSize(), 20);
    Primer_Impl primer;
    auto element = Make<DMElement_Impl>();
    element->AddChild(Make<DMD_FETLC_Impl>("FE"));
    element->AddChild(Make<UL_Impl>(&Props::InstanceUID.label, 1, Uid(1)));
    ASSERT_TRUE(element->SetCoding(&primer, 16, KLVItem::kLengthBer));
    const std::string hex = Written(*element);
    // The value is 0x1a = 26 bytes: 20 for the instance UID and 4 + 2 for "FE" under its dynamic
    // tag 80 00.
    EXPECT_EQ(hex.substr(0, 50), "06 0e 2b 34 02 53 01 01 0d 01 04 01 01 01 02 00 1a");
    EXPECT_NE(hex.find("3c 0a 00 10"), std::string::npos);
    EXPECT_NE(hex.find("80 00 00 02 46 45"), std::string::npos);
}

TEST_F(SetsTest, IndexSegmentEntries) {
    Primer_Impl primer;
    // The two zeros are the slice and position table counts. At zero their properties are left out
    // of the segment, which the two lookups below confirm.
    auto plain = NewIndexSegment(Uid(1), 0, 0);
    EXPECT_FALSE(plain->FindProperty(kTypeScalar8, 61));
    EXPECT_FALSE(plain->FindProperty(kTypeScalar8, 62));
    // The setter only changes a duration that was added before; without one it returns false and
    // adds nothing.
    EXPECT_FALSE(plain->SetIndexDuration(5));
    plain->AddIndexEditRate(25, 1);
    plain->AddIndexStartPosition(0);
    plain->AddIndexDuration(3);
    EXPECT_TRUE(plain->SetIndexDuration(4));
    plain->AddIndexSID();
    plain->AddBodySID();
    // The entry array comes into being with the first AddIndexEntry, so until then the result is
    // null.
    EXPECT_FALSE(plain->IndexEntries());
    auto delta = plain->AddDeltaEntry(-1, 0, 300);
    auto entry = plain->AddIndexEntry(-2, 0xc0, 0x0102);
    plain->AddIndexEntry(0, 0x22, 0x0200);
    EXPECT_EQ(plain->IndexEntries()->ElementCount(), 2u);
    ASSERT_TRUE(plain->SetCoding(&primer, 16, KLVItem::kLengthBer));
    EXPECT_EQ(Written(*delta), "ff 00 00 00 01 2c");
    // An entry is a temporal offset, a key frame offset (-2 is fe), the flags and an 8-byte stream
    // offset: 11 bytes.
    EXPECT_EQ(Written(*entry), "00 fe c0 00 00 00 00 00 00 01 02");
    EXPECT_EQ(plain->IndexEntries()->GetValueSize(), 8 + 2 * 11);
    const std::string hex = Written(*plain);
    EXPECT_EQ(hex.substr(0, 47), "06 0e 2b 34 02 53 01 01 0d 01 02 01 01 10 01 00");
    EXPECT_NE(hex.find("3f 0d 00 08 00 00 00 00 00 00 00 04"), std::string::npos);
    // 0e is the array's 8-byte header plus one 6-byte delta entry; for the index entries below, 1e
    // is 8 + 2 * 11 = 30.
    EXPECT_NE(hex.find("3f 09 00 0e 00 00 00 01 00 00 00 06 ff 00 00 00 01 2c"), std::string::npos);
    EXPECT_NE(hex.find("3f 0a 00 1e 00 00 00 02 00 00 00 0b 00 fe c0"), std::string::npos);

    auto sliced = NewIndexSegment(Uid(2), 1, 2);
    EXPECT_TRUE(sliced->FindProperty(kTypeScalar8, 61));
    EXPECT_TRUE(sliced->FindProperty(kTypeScalar8, 62));
    auto e = sliced->AddIndexEntry(0, 0x80, 0);
    e->SetSliceOffset(0, 0x01020304);
    e->SetPosTable(1, -1, 2);
    e->SetTemporalOffset(3);
    // This entry is written by itself, not through its segment, so it has to be given its coding
    // here, with no key and no length.
    e->RecordCoding(0, KLVItem::kLengthNone);
    // Each slice adds a 4-byte offset and each position table slot 8 bytes, so one slice and two
    // slots make 11 + 4 + 16 = 31. Slot 0 was not set and is written as zeros.
    EXPECT_EQ(e->GetValueSize(), 11 + 4 + 16);
    EXPECT_EQ(Written(*e),
              "03 00 80 00 00 00 00 00 00 00 00 01 02 03 04 00 00 00 00 00 00 00 00 "
              "ff ff ff ff 00 00 00 02");
}
