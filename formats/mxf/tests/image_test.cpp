/*
 * Tests how Image_Impl keeps its tree of containers and the stack of those still open, and how the
 * tree is coded, written and discarded. A begin call adds a container to the current one and
 * pushes it; an end call pops only a container of its own kind, and the File at the bottom always
 * stays. NewPartition and AddItem add to the tree without pushing. Before a Write with content,
 * ApplyCoding(true) has to succeed; DiscardWritten then empties the File and closes whatever is
 * open.
 */
#include <gtest/gtest.h>

#include "formats/mxf/buffer.h"
#include "formats/mxf/descriptors.h"
#include "formats/mxf/edit_unit.h"
#include "formats/mxf/filler.h"
#include "formats/mxf/image.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/rip.h"
#include "formats/mxf/sets.h"
#include "formats/mxf/tests/memory_sink.h"

using namespace MXF;
using mxf_test::MemorySink;

namespace {

class ImageTest : public mxf_test::PoolCheck {};

Ptr<Image_Impl> NewImage() {
    return Make<Image_Impl>();
}

// Gives each seed its own block of 16 values: Uid(1) is 10 to 1f in hex. The byte wraps, so
// Uid(16) equals Uid(0) and only 16 different identifiers exist.
UL Uid(uint8_t seed) {
    UL uid{};
    for (int i = 0; i < 16; ++i) uid.bytes[i] = static_cast<uint8_t>(seed * 16 + i);
    return uid;
}

int32_t TopType(Image_Impl& image) {
    return image.CurrentContainer()->TypeCode();
}

}  // namespace

// The File exists from the start and is itself the current container, which is why the lowest
// stack count is 1 and not 0.
TEST_F(ImageTest, FreshImage) {
    auto image = NewImage();
    EXPECT_EQ(image->StackCount(), 1);
    EXPECT_FALSE(image->IsCoded());
    auto file = image->GetFile();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->TypeCode(), kTypeFile);
    EXPECT_EQ(file.Get(), image->CurrentContainer().Get());
    EXPECT_EQ(image->TypeCode(), kTypeImage);
}

// Both flags are passed as false, yet the partition reports itself closed, because kind 3
// overrides them. The partition joins the File's items but is not opened, so later items would
// still go to the File.
TEST_F(ImageTest, FooterPartitionsAreAlwaysClosed) {
    auto image = NewImage();
    auto footer = image->NewPartition(3, false, false, 1, 3, Labels::kOP1a);
    EXPECT_TRUE(footer->Closed());
    EXPECT_EQ(footer->Pack().kagSize, 1u);
    EXPECT_EQ(footer->Pack().majorVersion, 1);
    EXPECT_EQ(footer->Pack().minorVersion, 3);
    EXPECT_EQ(footer->Pack().thisPartition, 0u);
    EXPECT_EQ(footer->Pack().footerPartition, 0u);
    EXPECT_EQ(image->StackCount(), 1);  // not pushed
    EXPECT_EQ(image->GetFile()->Items().Size(), 1u);
}

// The coded mark is set even when coding fails, so IsCoded does not tell whether it succeeded. The
// returned value does, and DiscardWritten clears the mark.
TEST_F(ImageTest, CodingWithoutPartitionFailsButMarks) {
    auto image = NewImage();
    EXPECT_FALSE(image->ApplyCoding(true));
    EXPECT_TRUE(image->IsCoded());
    image->DiscardWritten();
    EXPECT_FALSE(image->IsCoded());
}

// Without a primer in the tree, coding works with a temporary one and does not add it to the
// header. The bytes then show the preface directly behind the partition pack.
TEST_F(ImageTest, CodingWithoutPrimerUsesAPassingOne) {
    auto image = NewImage();
    auto header = image->NewPartition(1, true, true, 1, 3, Labels::kOP1a);
    header->AddChild(NewEssenceContainerBatch());
    auto preface = NewSet<Preface_Impl>(Uid(1));
    // A second Ptr is made for the tree, so the local one can still be used to look at the preface
    // after coding.
    header->AddChild(Ptr<MXFObj>(preface.Get()));
    ASSERT_TRUE(image->ApplyCoding(true));
    EXPECT_FALSE(header->FindChild(kTypePrimer));
    // A preface with only its instance UID: 20 bytes of value.
    EXPECT_EQ(preface->GetValueSize(), 20);
    // The partition pack takes 16 bytes of key, 1 of length, 80 of fixed fields and 8 for the
    // empty batch, so the preface starts at 105. Its key and length take 17 bytes, and the length
    // 14 in hex is 20: a 2-byte tag, a 2-byte size and the 16-byte UID. The last check reads that
    // tag and the size 00 10, which is 16.
    MemorySink sink;
    ASSERT_TRUE(image->Write(&sink));
    EXPECT_EQ(static_cast<int64_t>(sink.data.size()), header->GetWrittenSize());
    EXPECT_EQ(MemorySink::HexOf(sink.data, 16 + 1 + 80 + 8, 17),
              "06 0e 2b 34 02 53 01 01 0d 01 01 01 01 01 2f 00 14");
    EXPECT_EQ(MemorySink::HexOf(sink.data, 16 + 1 + 80 + 8 + 17, 4), "3c 0a 00 10");
}

TEST_F(ImageTest, AddItemAndDiscardWritten) {
    auto image = NewImage();
    image->NewPartition(1, false, false, 1, 3, Labels::kOP1a);
    Ptr<MXFObj> rip = Make<RandomIndexPack_Impl>();
    Ptr<MXFObj> out;
    image->AddItem(out, rip);
    // AddItem takes over the caller's pointer: the source is empty afterwards, and the item is
    // reached through the first argument.
    EXPECT_FALSE(rip);
    ASSERT_TRUE(out);
    EXPECT_EQ(image->GetFile()->Items().Size(), 2u);
    // Not a KLV item: added as nothing.
    Ptr<MXFObj> pool = NewBufferPool(8);
    Ptr<MXFObj> out2;
    image->AddItem(out2, pool);
    // The count stays at 2, but the first argument is still set, so a pointer that is not null
    // does not prove that the item was added.
    EXPECT_EQ(image->GetFile()->Items().Size(), 2u);
    EXPECT_TRUE(out2);
    // Three containers pushed, then discarded.
    image->BeginPartition(0, 1, 0, PartitionPack{});
    image->BeginPrimer(0);
    image->EndPrimer(0);
    image->BeginSet(0, 1, 0x2f);
    // The primer has been closed again, so the three are the File, the partition and the preface.
    EXPECT_EQ(image->StackCount(), 3);
    image->DiscardWritten();
    EXPECT_EQ(image->StackCount(), 1);
    EXPECT_TRUE(image->GetFile()->Items().Empty());
}

// Each row gives the category and key byte of a begin call, then the type, kind and key byte of
// the set it should make. The last differs from the input once: 0x27 makes the same descriptor as
// 0x28 and is written as 0x28. Type 0 marks a refused call: 0x2f is known in category 1 but not in
// 2, and 0x10 is not known at all.
TEST_F(ImageTest, SetFactory) {
    struct Case {
        uint32_t category, keyByte;
        int32_t type, kind;
        uint8_t written;
    } cases[] = {
        {1, 0x27, kTypeDescriptor, 2, 0x28},
        {1, 0x28, kTypeDescriptor, 2, 0x28},
        {1, 0x39, kTypeTrack, 3, 0x39},
        {1, 0x3a, kTypeTrack, 2, 0x3a},
        {1, 0x3b, kTypeTrack, 1, 0x3b},
        {1, 0x36, kTypePackage, 1, 0x36},
        {1, 0x37, kTypePackage, 2, 0x37},
        {1, 0x29, kTypeDescriptor, 4, 0x29},
        {1, 0x2f, kTypePreface, 0, 0x2f},
        {1, 0x09, kTypeFillerItem, 0, 0x09},
        {1, 0x47, kTypeDescriptor, 7, 0x47},
        {1, 0x48, kTypeDescriptor, 8, 0x48},
        {1, 0x5e, kTypeDescriptor, 9, 0x5e},
        {1, 0x44, kTypeDescriptor, 1, 0x44},
        {2, 0x2f, 0, 0, 0},
        {1, 0x10, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto image = NewImage();
        image->BeginPartition(0, 1, 0, PartitionPack{});
        image->BeginSet(0, c.category, c.keyByte);
        if (c.type == 0) {
            EXPECT_EQ(TopType(*image), kTypePartition) << c.keyByte;
            // A parser still reports the end of a set that was refused. That end must not close
            // the partition, so the File and the partition remain.
            image->EndSet(0);
            EXPECT_EQ(image->StackCount(), 2) << c.keyByte;
            continue;
        }
        auto set = PtrCast<StructMetaSet>(image->CurrentContainer());
        ASSERT_TRUE(set) << c.keyByte;
        EXPECT_EQ(set->TypeCode(), c.type);
        EXPECT_EQ(set->Kind(), c.kind) << c.keyByte;
        EXPECT_EQ(set->Key().bytes[14], c.written);
        EXPECT_EQ(set->Key().bytes[13], 0x01);
        image->EndSet(0);
        EXPECT_EQ(image->StackCount(), 2);
    }
    // The casts give null for a descriptor of another kind, even though all descriptors share one
    // type code.
    EXPECT_TRUE(CastToAES3SoundDescriptor(Make<AES3SoundDescriptor_Impl>()));
    EXPECT_FALSE(CastToMPEG2Descriptor(Make<AES3SoundDescriptor_Impl>()));
    EXPECT_TRUE(Make<RGBADescriptor_Impl>()->IsPicture());
    EXPECT_TRUE(Make<PCMSoundDescriptor_Impl>()->IsSound());
    EXPECT_TRUE(Make<AVIDDescriptor_Impl>()->IsData());
}

// The pack passed in is not copied blindly: with index tables off, its index SID of 2 becomes 0,
// while the body SID stays. The batch and the primer are opened and closed inside the partition,
// which must be current again before it can be ended.
TEST_F(ImageTest, PartitionEventsRebuildThePartition) {
    auto image = NewImage();
    PartitionPack pack;
    pack.majorVersion = 1;
    pack.minorVersion = 2;
    pack.indexSID = 2;
    pack.bodySID = 1;
    pack.operationalPattern = Labels::kOP1a;
    image->BeginPartition(0, 2, 0x04, pack);
    image->BeginPartitionEssenceContainers(0, 2);
    image->AddPartitionEssenceContainer(0, Labels::kContainerBwfFrame);
    image->AddPartitionEssenceContainer(0, Labels::kContainerMpegFrame);
    image->EndPartitionEssenceContainers(0);
    image->BeginPrimer(0);
    image->EndPrimer(0);
    EXPECT_EQ(TopType(*image), kTypePartition);
    auto partition = PtrCast<Partition_Impl>(image->CurrentContainer());
    EXPECT_EQ(partition->Kind(), 2);
    EXPECT_FALSE(partition->Closed());
    EXPECT_EQ(partition->Pack().indexSID, 0u);  // index tables are not kept
    EXPECT_EQ(partition->Pack().bodySID, 1u);
    auto batch = PtrCast<BatchArray_Impl>(partition->FindChild(kTypeEssenceContainerBatch));
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->ElementCount(), 2u);
    image->EndPartition(0, 0);
    EXPECT_EQ(image->StackCount(), 1);
    // A second partition follows the first in the File.
    image->BeginPartition(0, 3, 0x04, pack);
    // Ending the first partition took it off the stack but left it in the File, so the new one is
    // second.
    EXPECT_EQ(image->GetFile()->Items().Size(), 2u);
    // Index segments are ignored while index tables are not kept.
    image->BeginIndexSegment(0);
    EXPECT_EQ(TopType(*image), kTypePartition);
    // The begin call was ignored, so this end has nothing of its own to close and must leave the
    // partition open.
    image->EndIndexSegment(0);
    EXPECT_EQ(TopType(*image), kTypePartition);
    image->keepIndexTables = true;
    image->BeginIndexSegment(0);
    EXPECT_EQ(TopType(*image), kTypeIndexSegment);
    image->EndIndexSegment(0);
    EXPECT_EQ(TopType(*image), kTypePartition);
}

// An end call compares its kind with the current container and does nothing if they differ; it
// does not search further down for a match. This keeps the File in place and the open containers
// in step even when the calls do not pair up.
TEST_F(ImageTest, UnbalancedEndsNeverTakeTheFileOrAnotherKind) {
    auto image = NewImage();
    // Ends with nothing open.
    image->EndPartition(0, 0);
    image->EndPrimer(0);
    image->EndPartitionEssenceContainers(0);
    image->EndArray(0);
    image->EndSet(0);
    image->EndDMElement(0);
    image->keepIndexTables = true;
    image->EndIndexSegment(0);
    EXPECT_EQ(image->StackCount(), 1);
    EXPECT_EQ(TopType(*image), kTypeFile);
    // An end of another kind leaves the open container in place.
    image->BeginPartition(0, 1, 0, PartitionPack{});
    image->BeginSet(0, 1, 0x3b);
    // The track is on top, so each of these ends meets the wrong kind. Even the one for the
    // partition is ignored, although a partition is open below.
    image->EndPrimer(0);
    image->EndPartition(0, 0);
    image->EndPartitionEssenceContainers(0);
    image->EndDMElement(0);
    image->EndIndexSegment(0);
    image->EndArray(0);
    EXPECT_EQ(TopType(*image), kTypeTrack);
    image->EndSet(0);
    image->EndSet(0);  // the partition is not a set
    EXPECT_EQ(TopType(*image), kTypePartition);
    image->EndPartition(0, 0);
    image->EndPartition(0, 0);
    EXPECT_EQ(TopType(*image), kTypeFile);
    EXPECT_TRUE(image->GetFile());
}

// The stack has a fixed depth, and a begin call that finds it full is refused. The File and the
// partition take two of its 20 places, so 18 of the 40 sets open and 22 do not.
TEST_F(ImageTest, DeepNestingIsRefusedAtTheStackDepth) {
    auto image = NewImage();
    image->BeginPartition(0, 1, 0, PartitionPack{});
    for (int i = 0; i < 40; ++i) image->BeginSet(0, 1, 0x0f);
    EXPECT_EQ(image->StackCount(), Image_Impl::kStackDepth);
    for (int i = 0; i < 10; ++i) image->BeginPartition(0, 2, 0, PartitionPack{});
    image->BeginPrimer(0);
    image->BeginDMElement(0, 1, 1, 1, 0);
    EXPECT_EQ(image->StackCount(), Image_Impl::kStackDepth);
    Ptr<MXFObj> extra = Make<Sequence_Impl>();
    EXPECT_FALSE(image->PushContainer(extra));
    // Only 18 sets are open; the surplus ends reach the partition, which is not a set, and leave
    // it there.
    for (int i = 0; i < 60; ++i) image->EndSet(0);
    EXPECT_EQ(TopType(*image), kTypePartition);
    for (int i = 0; i < 5; ++i) image->EndPartition(0, 0);
    EXPECT_EQ(image->StackCount(), 1);
    // Every set made was added under its parent: 18 nested sequences.
    int depth = 0;
    Ptr<MXFObj> node = image->GetFile()->Items().Front();
    // Walks down through the first child of each container, starting at the partition, and stops
    // at an empty container or at an item that is not one. A refused set added to the deepest
    // sequence would make the count 19.
    while (node) {
        auto container = PtrCast<ContainerItem>(node);
        node =
            container && !container->Items().Empty() ? container->Items().Front() : Ptr<MXFObj>();
        if (node && node->TypeCode() == kTypeSequence) ++depth;
    }
    EXPECT_EQ(depth, Image_Impl::kStackDepth - 2);
    // The image still writes and releases cleanly.
    image->DiscardWritten();
}

// The fourth argument decides here: 3 opens nothing, while 2 opens an element. With descriptive
// metadata skipped, the element is not opened and the partition stays current.
TEST_F(ImageTest, DescriptiveMetadataElements) {
    auto image = NewImage();
    image->BeginPartition(0, 1, 0, PartitionPack{});
    image->BeginDMElement(0, 1, 1, 3, 0);
    EXPECT_EQ(TopType(*image), kTypePartition);
    image->BeginDMElement(0, 1, 1, 2, 0);
    EXPECT_EQ(TopType(*image), kTypeDMElement);
    image->EndDMElement(0);
    image->skipDescriptiveMetadata = true;
    image->BeginDMElement(0, 1, 1, 1, 0);
    EXPECT_EQ(TopType(*image), kTypePartition);
}

// Capacity and length count elements, not bytes, in both buffers. The first 100 units already get
// room for 256; adding 300 makes 400, which needs the next size, 512. A single byte also starts at
// 256.
TEST_F(ImageTest, GrowBuffersGrowInSteps) {
    WideGrowBuffer wide;
    std::u16string text(300, u'a');
    wide.Append(text.data(), 100);
    EXPECT_EQ(wide.Capacity(), 256u);
    wide.Append(text.data(), 300);
    EXPECT_EQ(wide.Length(), 400u);
    EXPECT_EQ(wide.Capacity(), 512u);
    GrowBuffer bytes;
    bytes.Append(reinterpret_cast<const uint8_t*>("x"), 1);
    EXPECT_EQ(bytes.Capacity(), 256u);
    EXPECT_EQ(bytes.Data()[0], 'x');
}

// Reports 5000 random events to each of 20 images and checks the stack after every event. The
// generator starts from a fixed state, so a failing run can be repeated.
TEST_F(ImageTest, RandomEventSequencesKeepTheStackSound) {
    // A parser fed with outside data may report any sequence of events.
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        // Unsigned arithmetic wraps without undefined behaviour. The low 8 bits are shifted out
        // because in such a generator they repeat after short periods.
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    const uint32_t keyBytes[] = {0x09, 0x0f, 0x11, 0x14, 0x18, 0x23, 0x27, 0x28, 0x29, 0x2e,
                                 0x2f, 0x30, 0x36, 0x37, 0x39, 0x3a, 0x3b, 0x41, 0x42, 0x44,
                                 0x47, 0x48, 0x4a, 0x51, 0x5b, 0x5c, 0x5e, 0x10, 0xff};
    for (int round = 0; round < 20; ++round) {
        auto image = NewImage();
        for (int i = 0; i < 5000; ++i) {
            PartitionPack pack;
            pack.indexSID = next(3);
            switch (next(18)) {
                case 0:
                    image->BeginPartition(0, 1 + next(3), 0, pack);
                    break;
                case 1:
                    image->EndPartition(0, 0);
                    break;
                case 2:
                    image->BeginPartitionEssenceContainers(0, next(4));
                    break;
                case 3:
                    image->AddPartitionEssenceContainer(0, Uid(static_cast<uint8_t>(i)));
                    break;
                case 4:
                    image->EndPartitionEssenceContainers(0);
                    break;
                case 5:
                    image->BeginPrimer(0);
                    break;
                case 6:
                    image->EndPrimer(0);
                    break;
                case 7:
                case 8:
                    // Refused begins are part of the mix: key byte 0x10 makes no set, and neither
                    // does 0x2f in category 2.
                    image->BeginSet(0, 1 + next(2), keyBytes[next(std::size(keyBytes))]);
                    break;
                case 9:
                    image->EndSet(0);
                    break;
                case 10:
                    image->BeginDMElement(0, 1, 1, static_cast<uint8_t>(1 + next(3)), 0);
                    break;
                case 11:
                    image->EndDMElement(0);
                    break;
                case 12:
                    image->BeginIndexSegment(0);
                    break;
                case 13:
                    image->EndIndexSegment(0);
                    break;
                case 14:
                    image->EndArray(0);
                    break;
                case 15:
                    image->keepIndexTables = !image->keepIndexTables;
                    break;
                case 16:
                    image->ApplyCoding(next(2) == 0);
                    // The result is ignored on purpose, since false is a normal answer here, for
                    // example while the File has no partition.
                    break;
                case 17:
                    // This happens about once in 18 x 50 = 900 events, or five to six times a
                    // round. Discarding more often would keep the stack and the tree shallow.
                    if (next(50) == 0) {
                        MemorySink sink;
                        if (image->ApplyCoding(true)) image->Write(&sink);
                        image->DiscardWritten();
                    }
                    break;
            }
            // Checked after each single event, so a failure points at the call that broke the
            // stack and not at a later one.
            ASSERT_GE(image->StackCount(), 1);
            ASSERT_LE(image->StackCount(), Image_Impl::kStackDepth);
            ASSERT_EQ(image->GetFile().Get(), PtrCast<File_Impl>(image->GetFile()).Get());
        }
        MemorySink sink;
        image->DiscardWritten();
        // An image with nothing in its File still writes successfully and produces no bytes.
        EXPECT_TRUE(image->Write(&sink));
        EXPECT_TRUE(sink.data.empty());
    }
}

// The two sequences require each other, so resolving makes each a child of the other. If both
// links owned their target, neither count could reach zero. One pass leaves the release to the
// image's destructor, the other goes through DiscardWritten first.
TEST_F(ImageTest, SetsThatNameEachOtherAreFreedWithTheImage) {
    for (bool discard : {false, true}) {
        auto image = NewImage();
        image->BeginPartition(0, 1, 0, PartitionPack{});
        auto partition = PtrCast<ContainerItem>(image->CurrentContainer());
        auto a = NewSet<Sequence_Impl>(Uid(1));
        auto b = NewSet<Sequence_Impl>(Uid(2));
        a->AddRequiredReference(Uid(2));
        b->AddRequiredReference(Uid(1));
        partition->AddChild(Ptr<MXFObj>(a.Get()));
        partition->AddChild(Ptr<MXFObj>(b.Get()));
        ASSERT_TRUE(image->ApplyCoding(false));
        EXPECT_EQ(a->FindChild(kTypeSequence).Get(), b.Get());
        EXPECT_EQ(b->FindChild(kTypeSequence).Get(), a.Get());
        if (discard) image->DiscardWritten();
    }
    // PoolCheck: nothing is left.
}

// A numeric code alone must not decide whether an item is treated as a container. The edit unit
// holds a pack and an essence element, the partition also a string, and the File a random index
// pack, so resolving meets such items at several levels.
TEST_F(ImageTest, ResolvingSkipsItemsWhoseCodesLookLikeContainers) {
    // Packs, essence elements and strings carry codes above 1000 but hold
    // no children.
    auto image = NewImage();
    auto body = image->NewPartition(2, true, true, 1, 3, Labels::kOP1a);
    auto unit = Make<EditUnit_Impl>();
    unit->AddSysMetaPack(1, 2, 3, 4);
    unit->AddEssenceElement(94, 1, 5, 0);
    body->AddChild(Ptr<MXFObj>(unit.Get()));
    body->AddChild(Make<DMD_FETLC_Impl>("x"));
    Ptr<MXFObj> rip = Make<RandomIndexPack_Impl>(), out;
    image->AddItem(out, rip);
    EXPECT_TRUE(image->ApplyCoding(false));
    // The same rule holds for the stack: the random index pack was added to the File, but it
    // cannot be opened.
    EXPECT_FALSE(image->PushContainer(out));
}
