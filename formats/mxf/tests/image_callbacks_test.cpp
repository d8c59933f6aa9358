/*
 * Drives Image_Impl one callback at a time, without a parser, and checks what each call leaves in
 * the container that is open at that moment. A test opens a set with BeginSet, takes it with Top,
 * reports a property and reads the result back with LastItem. The open container decides whether a
 * property is stored or ignored, so many cases repeat one call under a different set. Text is
 * gathered in the image between a begin and an end call and becomes an item only at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/mxf/batch.h"
#include "formats/mxf/descriptors.h"
#include "formats/mxf/image.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/tests/memory_sink.h"
#include "formats/mxf/values.h"

using namespace MXF;

namespace {

class ImageCallbacksTest : public mxf_test::PoolCheck {};

// Set key bytes of the sets these tests open.
constexpr uint32_t kPrefaceKey = 0x2f, kIdentificationKey = 0x30, kSourcePackageKey = 0x37,
                   kCDCIKey = 0x28, kSoundKey = 0x42, kAES3Key = 0x47;

// Fills the bytes with a run that counts up from the seed: Uid(1) is 01 to 10 in hex. Different
// seeds differ already in the first byte.
UL Uid(uint8_t seed) {
    UL uid{};
    for (int i = 0; i < 16; ++i) uid.bytes[i] = static_cast<uint8_t>(seed + i);
    return uid;
}

// Copies the references into a plain vector, so that a test can compare content and order with one
// ==.
std::vector<UL> Required(ContainerItem* container) {
    std::vector<UL> uids;
    for (auto& uid : container->RequiredReferences()) uids.push_back(uid);
    return uids;
}

// The pointer is borrowed from the image's tree. It stays usable after the matching end call,
// which closes the container but leaves it in the tree, and must not outlive the image.
ContainerItem* Top(Image_Impl& image) {
    return AsContainer(image.CurrentContainer().Get());
}

int32_t TypeOf(ContainerItem* container) {
    return container->TypeCode();
}

// Looks at the last item only and gives null both for an empty container and for an item of
// another type. A test must therefore call it right after the property it checks, before another
// one is added.
template <class T>
T* LastItem(ContainerItem* container) {
    if (container->Items().Empty()) return nullptr;
    return dynamic_cast<T*>(container->Items().Back().Get());
}

}  // namespace

TEST_F(ImageCallbacksTest, PictureAndSoundPropertiesGoOnlyToTheirDescriptors) {
    struct Case {
        uint32_t setKey;
        bool added;
    } cases[] = {{kSoundKey, false}, {kCDCIKey, true}, {kAES3Key, false}};
    for (const Case& c : cases) {
        auto image = Make<Image_Impl>();
        image->BeginSet(0, 1, c.setKey);
        ContainerItem* descriptor = Top(*image);
        image->SetStoredWidth(0, 1920);
        auto* width = LastItem<ScalarU32_Impl>(descriptor);
        EXPECT_EQ(width != nullptr, c.added) << c.setKey;
        // In the two sound cases null is the expected result, and there is nothing further to look
        // at.
        if (width == nullptr) continue;
        EXPECT_EQ(width->Value(), 1920u);
        EXPECT_EQ(width->PropertyId(), 37);
        EXPECT_EQ(width->TypeCode(), kTypeScalar32);
        const UL key{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x04, 0x01, 0x05, 0x02, 0x02,
                      0x00, 0x00, 0x00}};
        EXPECT_EQ(width->Label(), key);
    }
    // And the other way round: a sound property on the picture descriptor.
    auto image = Make<Image_Impl>();
    // Two different sound calls are tried, and neither may leave an item behind, so the set must
    // still be empty.
    image->BeginSet(0, 1, kCDCIKey);
    image->SetChannelCount(0, 2);
    image->SetAudioSamplingRate(0, 48000, 1);
    EXPECT_TRUE(Top(*image)->Items().Empty());
}

// Both identifiers are stored as UL items, but only the descriptor's also becomes a required
// reference. The list holding Uid(2) alone shows that the set's own instance UID is not something
// to resolve.
TEST_F(ImageCallbacksTest, PackageUIDAndDescriptorReference) {
    auto image = Make<Image_Impl>();
    image->BeginSet(0, 1, kSourcePackageKey);
    ContainerItem* package = Top(*image);
    image->SetInstanceUID(0, Uid(1));
    auto* instance = LastItem<UL_Impl>(package);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->PropertyId(), 1);
    EXPECT_EQ(instance->Value(), Uid(1));
    image->SetDescriptorRef(0, Uid(2));
    auto* descriptor = LastItem<UL_Impl>(package);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->PropertyId(), 2);
    EXPECT_EQ(Required(package), std::vector<UL>{Uid(2)});
    // A track's sequence reference is not a package's property.
    image->SetSequenceRef(0, Uid(3));
    // Still the instance UID and the descriptor reference: the ignored call added no third item.
    EXPECT_EQ(package->Items().Size(), 2u);
}

// BeginTracks adds a batch to the package and makes it current, the references go into that batch,
// and EndTracks makes the package current again. The package therefore gains one item, not three.
TEST_F(ImageCallbacksTest, TrackArrayOfThreeReferences) {
    auto image = Make<Image_Impl>();
    image->BeginSet(0, 1, kSourcePackageKey);
    ContainerItem* package = Top(*image);
    image->BeginTracks(0, 3);
    // Seeds 0, 16 and 32 give three runs of bytes that do not overlap, so a mixed-up order or a
    // repeated element would show.
    for (uint8_t i = 0; i < 3; ++i) image->AddTrackRef(0, Uid(16 * i));
    image->EndTracks(0);
    EXPECT_EQ(Top(*image), package);
    ASSERT_EQ(package->Items().Size(), 1u);
    auto* tracks = LastItem<BatchArray_Impl>(package);
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(tracks->TypeCode(), kTypeTrackBatch);
    EXPECT_EQ(tracks->Items().Size(), 3u);
    EXPECT_EQ(Required(tracks), (std::vector<UL>{Uid(0), Uid(16), Uid(32)}));
    for (auto& element : tracks->Items()) {
        EXPECT_EQ(element->PropertyId(), 3);
        EXPECT_EQ(static_cast<UL_Impl*>(element.Get())->Label(), kZeroLabel);
    }
    // Tracks on anything but a package are not opened.
    image->EndSet(0);
    image->BeginSet(0, 1, kPrefaceKey);
    image->BeginTracks(0, 1);
    EXPECT_EQ(TypeOf(Top(*image)), kTypePreface);
}

// The same call stores a label in both batches, but the batch's owner decides whether it must also
// be resolved. Under the preface the label is a plain value; under a partition it is added to the
// required references as well.
TEST_F(ImageCallbacksTest, EssenceContainerLabelsAreReferencesExceptUnderThePreface) {
    auto image = Make<Image_Impl>();
    image->BeginSet(0, 1, kPrefaceKey);
    image->BeginEssenceContainers(0, 1);
    ContainerItem* prefaceBatch = Top(*image);
    image->AddEssenceContainerLabel(0, Uid(5));
    EXPECT_EQ(prefaceBatch->Items().Size(), 1u);
    EXPECT_TRUE(Required(prefaceBatch).empty());
    image->EndEssenceContainers(0);
    image->EndSet(0);

    PartitionPack pack;
    image->BeginPartition(0, 1, 4, pack);
    image->BeginPartitionEssenceContainers(0, 1);
    ContainerItem* partitionBatch = Top(*image);
    image->AddEssenceContainerLabel(0, Uid(6));
    EXPECT_EQ(Required(partitionBatch), std::vector<UL>{Uid(6)});
}

// The counts given to the begin calls are bytes, two for each UTF-16 unit: 6 for "abc", 600 for
// 300 units and 4 for "20". The set is checked only when the text ends, which is why the preface
// case goes through a whole begin, append and end before anything is dropped.
TEST_F(ImageCallbacksTest, IdentificationStrings) {
    auto image = Make<Image_Impl>();
    // On the preface the gathered name is dropped.
    image->BeginSet(0, 1, kPrefaceKey);
    image->BeginProductName(0, 6);
    for (char16_t unit : std::u16string(u"abc")) image->AppendTextUnit(0, unit);
    image->EndProductName(0);
    EXPECT_TRUE(Top(*image)->Items().Empty());
    image->EndSet(0);

    image->BeginSet(0, 1, kIdentificationKey);
    ContainerItem* identification = Top(*image);
    std::u16string long_name;
    // The letters repeat every 26 units, so text that is cut short or joined wrongly would no
    // longer match.
    for (int i = 0; i < 300; ++i) long_name.push_back(static_cast<char16_t>(u'A' + i % 26));
    image->BeginCompanyName(0, 600);
    for (char16_t unit : long_name) image->AppendTextUnit(0, unit);
    image->EndCompanyName(0);
    auto* company = LastItem<String_Impl>(identification);
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(company->Text(), long_name);
    EXPECT_EQ(company->PropertyId(), 82);
    // The next begin empties the buffer.
    image->BeginVersionString(0, 4);
    image->AppendTextUnit(0, u'2');
    image->AppendTextUnit(0, u'0');
    image->EndVersionString(0);
    auto* version = LastItem<String_Impl>(identification);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->Text(), u"20");
    EXPECT_EQ(version->PropertyId(), 83);
}

// The entry is filled in place through the image while the descriptor stays current. This needs a
// fixed order: first the array, then an entry in it, then the data. Calls that come too early are
// ignored and add nothing.
TEST_F(ImageCallbacksTest, ChannelStatusEntryKeepsTwentyFourBytes) {
    auto image = Make<Image_Impl>();
    image->BeginSet(0, 1, kAES3Key);
    ContainerItem* descriptor = Top(*image);
    uint8_t bytes[30];
    // The values run from 1 to 30, so a byte that was never filled cannot pass for a copied one if
    // it is zero.
    for (int i = 0; i < 30; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    // Nothing to fill before the array and its entry exist.
    image->AppendChannelStatusData(0, bytes, 30);
    image->BeginChannelStatusEntry(0, 24);
    EXPECT_TRUE(descriptor->Items().Empty());
    image->BeginFixedChannelStatusData(0, 1);
    image->BeginFixedChannelStatusData(0, 1);  // one array only
    EXPECT_EQ(descriptor->Items().Size(), 1u);
    EXPECT_EQ(Top(*image), descriptor);  // not pushed
    image->BeginChannelStatusEntry(0, 24);
    image->AppendChannelStatusData(0, bytes, 20);
    // The first chunk fills 20 of the 24 bytes, so only 4 of these 10 still fit. The entry ends
    // with the value 24, and 25 to 30 are dropped.
    image->AppendChannelStatusData(0, bytes + 20, 10);
    image->EndFixedChannelStatusData(0);
    auto* array = LastItem<BatchArray_Impl>(descriptor);
    ASSERT_NE(array, nullptr);
    auto* entry = LastItem<AESChannelStatusArrayEntry_Impl>(array);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Bytes(), std::vector<uint8_t>(bytes, bytes + 24));
    EXPECT_EQ(entry->GetValueSize(), 24);
}

TEST_F(ImageCallbacksTest, TimeStampsInQuarterMilliseconds) {
    auto image = Make<Image_Impl>();
    image->BeginSet(0, 1, kPrefaceKey);
    image->SetLastModifiedDate(0, DateTime{2026, 12, 13, 19, 5, 59, 999});
    auto* stamp = LastItem<TimeStamp_Impl>(Top(*image));
    ASSERT_NE(stamp, nullptr);
    // Whole units of four milliseconds: 999 / 4 is 249.75, and the fraction is cut off.
    EXPECT_EQ(stamp->Value().quarterMs, 249);
    EXPECT_EQ(stamp->Value().year, 2026);
    EXPECT_EQ(stamp->Value().second, 59);
    EXPECT_EQ(stamp->PropertyId(), -1);
    // A modification date belongs to an identification only.
    image->SetModificationDate(0, DateTime{2026, 1, 1, 0, 0, 0, 0});
    EXPECT_EQ(Top(*image)->Items().Size(), 1u);
}

// The chunks of 100, 300 and 5 bytes add up to 405, and the buffer keeps them all. The limit
// applies only when the item is made: 12 characters give "abcdefghijkl" and 20 give
// "abcdefghijklmnopqrst". Each begin call selects a different property number.
TEST_F(ImageCallbacksTest, DescriptiveTextIsGatheredOverChunks) {
    struct Case {
        int which;
        size_t kept;
        int32_t propertyId;
    } cases[] = {{0, 12, 99}, {1, 12, 98}, {2, 20, 100}};
    std::string text;
    for (int i = 0; i < 405; ++i) text.push_back(static_cast<char>('a' + i % 26));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (const Case& c : cases) {
        auto image = Make<Image_Impl>();
        image->BeginDMElement(0, 1, 1, 2, 0);
        ContainerItem* element = Top(*image);
        image->AppendDMText(0, bytes, 50);  // outside a text property: dropped
        EXPECT_EQ(image->ByteText().Length(), 0u);
        if (c.which == 0) image->BeginPESLC(0, 405);
        if (c.which == 1) image->BeginFETLC(0, 405);
        if (c.which == 2) image->BeginAudioTrackTag(0, 405);
        image->AppendDMText(0, bytes, 100);
        image->AppendDMText(0, bytes + 100, 300);
        image->AppendDMText(0, bytes + 400, 5);
        EXPECT_EQ(image->ByteText().Length(), 405u);
        if (c.which == 0) image->EndPESLC(0);
        if (c.which == 1) image->EndFETLC(0);
        if (c.which == 2) image->EndAudioTrackTag(0);
        // Ending the property does not empty the buffer, so the gathered text can still be read.
        EXPECT_EQ(image->ByteText().Length(), 405u);
        EXPECT_EQ(image->ByteText().Data()[405], 0);  // terminated, not counted
        auto* item = LastItem<FixedLengthNarrowStringMD>(element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Text(), text.substr(0, c.kept));
        EXPECT_EQ(item->PropertyId(), c.propertyId);
        image->AppendDMText(0, bytes, 5);  // gathering is off again
        EXPECT_EQ(image->ByteText().Length(), 405u);
    }
}

// With index tables off, as in a fresh image, the five calls that concern only an index leave
// nothing. The body SID and the instance UID are stored all the same, because they are not
// properties of an index alone. Front and Back then show that items keep the order of the calls.
TEST_F(ImageCallbacksTest, IndexPropertiesNeedKeepIndexTables) {
    auto image = Make<Image_Impl>();
    image->BeginSet(0, 1, kSourcePackageKey);
    ContainerItem* package = Top(*image);
    IndexCallbacks& index = *image;
    index.SetEditUnitByteCount(0, 100);
    index.SetIndexSID(0, 2);
    index.SetIndexStartPosition(0, 0);
    index.SetIndexEditRate(0, 25, 1);
    index.AddIndexEntry(0, IndexEntryRecord{0, 0, 0xc0, 0});
    EXPECT_TRUE(package->Items().Empty());
    index.SetBodySID(0, 1);
    index.SetInstanceUID(0, Uid(7));
    ASSERT_EQ(package->Items().Size(), 2u);
    EXPECT_EQ(package->Items().Front()->PropertyId(), 29);
    EXPECT_EQ(package->Items().Back()->PropertyId(), 1);
}

// With the flag set, the segment is a container like a set, and its two entry arrays are opened
// and closed inside it.
TEST_F(ImageCallbacksTest, KeptIndexSegmentRebuildsItsEntries) {
    auto image = Make<Image_Impl>();
    image->keepIndexTables = true;
    image->BeginIndexSegment(0);
    ContainerItem* segment = Top(*image);
    ASSERT_EQ(TypeOf(segment), kTypeIndexSegment);
    image->SetIndexEditRate(0, 25, 1);
    image->SetIndexDuration(0, 2);
    image->SetEditUnitByteCount(0, 0);
    image->BeginDeltaEntryArray(0, 1);
    image->AddDeltaEntry(0, DeltaEntryRecord{0, 0, 0});
    image->EndDeltaEntryArray(0);
    image->BeginIndexEntryArray(0, 2);
    image->AddIndexEntry(0, IndexEntryRecord{0, 0, 0xc0, 0});
    image->AddIndexEntry(0, IndexEntryRecord{1, -1, 0x22, 4000});
    image->EndIndexEntryArray(0);
    EXPECT_EQ(Top(*image), segment);
    // Edit rate, duration and edit unit byte count make three items and the two arrays two more.
    // The byte count of 0 is thus stored, not treated as absent.
    ASSERT_EQ(segment->Items().Size(), 5u);
    auto* entries = LastItem<BatchArray_Impl>(segment);
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->Items().Size(), 2u);
    // The four fields of the second record differ from each other, and one is negative, so swapped
    // fields or a lost sign would show.
    auto* second = LastItem<IndexEntry_Impl>(entries);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->TemporalOffset(), 1);
    EXPECT_EQ(second->KeyFrameOffset(), -1);
    EXPECT_EQ(second->Flags(), 0x22);
    EXPECT_EQ(second->StreamOffset(), 4000u);
    image->EndIndexSegment(0);
    // Only the File is left; the segment was closed by its own end call.
    EXPECT_EQ(image->StackCount(), 1);
}
