/*
 * Pins the vtable layout of the five callback interfaces. SlotOf turns a pointer to a virtual
 * member function into its slot number, the tables keep these numbers beside the operation names,
 * and ExpectInOrder compares each number with its place in the table. Order alone cannot reveal an
 * operation added after the last listed one, so the probe structs each add one more virtual
 * function, whose slot equals the number of slots in its base. A change to an interface therefore
 * has to be matched in its table and in two counts of the second test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "formats/mxf/callbacks.h"

// The slot order of the callback interfaces is a contract with the
// importer's parser: every operation must sit in its slot, and no interface
// may hold more operations than listed.
namespace {

// The vtable slot of a virtual member function, from its pointer-to-member
// representation in the Itanium C++ ABI.
template <class M>
size_t SlotOf(M method) {
    // The ABI lays a pointer to member function out as two words. For a virtual function ptr
    // carries the byte offset of its vtable entry, and adj carries the adjustment of the object
    // pointer, which the slot does not depend on. For a non-virtual function ptr is a code address
    // instead, so the result is a slot number only when the caller passes a virtual one.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // Stops the build on an ABI whose pointers to members have another size, where the copy below
    // would read or leave bytes that mean something else.
    static_assert(sizeof(M) == sizeof(rep));
    // The language has no cast from a pointer to member to an integer, so the bytes are copied
    // into the mirror struct.
    std::memcpy(&rep, &method, sizeof(rep));
#if defined(__aarch64__) || defined(__arm__)
    // The ARM variant of the ABI marks a virtual function in adj, because the low bit of a code
    // address may already mean Thumb code. That leaves ptr as the plain byte offset: with 8-byte
    // pointers, slot 3 is stored as 24, and 24 / 8 = 3.
    return rep.ptr / sizeof(void*);
#else
    // Elsewhere ptr is the byte offset plus 1, the odd value marking a virtual function. With
    // 8-byte pointers, slot 3 is stored as 25, and (25 - 1) / 8 = 3. Slot 0 is stored as 1, which
    // keeps it apart from a null pointer to member.
    return (rep.ptr - 1) / sizeof(void*);
#endif
}

// One row of a table: what SlotOf measured for an operation. The expected slot is not stored,
// since it is the row's index in its table.
struct Slot {
    // Printed when the check of this row fails, because an index alone would not tell which
    // operation moved.
    const char* name;
    // The slot found in the built interface, counted from 0.
    size_t slot;
};

// Builds a row from one spelling of the name, so the text and the measured function cannot differ.
// An operation that is renamed or removed in the interface no longer compiles here, and an
// overloaded one would not either, because the template argument of SlotOf could not be deduced.
#define SLOT(Interface, Name)                \
    Slot {                                   \
#Name, SlotOf(&MXF::Interface::Name) \
    }

// The order of the rows is the contract: OnRIPLength must be slot 0, OnKLV slot 28 and
// OnStreamTruncated slot 50. The spares hold slots 40 and 42, so removing one would shift the
// operations after it. Sorting or regrouping the rows breaks the test even though the interface is
// unchanged.
const Slot kSystemCallbacksSlots[] = {
    SLOT(SystemCallbacks, OnRIPLength),
    SLOT(SystemCallbacks, OnFill),
    SLOT(SystemCallbacks, AddPartitionEssenceContainer),
    SLOT(SystemCallbacks, SetSystemPackLabel),
    SLOT(SystemCallbacks, OnPartitionKey),
    SLOT(SystemCallbacks, EndPartition),
    SLOT(SystemCallbacks, BeginPartitionEssenceContainers),
    SLOT(SystemCallbacks, EndPartitionEssenceContainers),
    SLOT(SystemCallbacks, BeginPrimer),
    SLOT(SystemCallbacks, EndPrimer),
    SLOT(SystemCallbacks, BeginSet),
    SLOT(SystemCallbacks, EndSet),
    SLOT(SystemCallbacks, BeginDMElement),
    SLOT(SystemCallbacks, EndDMElement),
    SLOT(SystemCallbacks, BeginPartition),
    SLOT(SystemCallbacks, EndPartitionPack),
    SLOT(SystemCallbacks, BeginIndexSegment),
    SLOT(SystemCallbacks, EndIndexSegment),
    SLOT(SystemCallbacks, BeginRIP),
    SLOT(SystemCallbacks, EndRIP),
    SLOT(SystemCallbacks, OnSystemPack),
    SLOT(SystemCallbacks, EndSystemPack),
    SLOT(SystemCallbacks, BeginSystemItemSet),
    SLOT(SystemCallbacks, EndSystemItemSet),
    SLOT(SystemCallbacks, BeginRegisteredItem),
    SLOT(SystemCallbacks, EndRegisteredItem),
    SLOT(SystemCallbacks, BeginAudioTimingDeltaArray),
    SLOT(SystemCallbacks, EndAudioTimingDeltaArray),
    SLOT(SystemCallbacks, OnKLV),
    SLOT(SystemCallbacks, AddPrimerEntry),
    SLOT(SystemCallbacks, BeginEssenceElement),
    SLOT(SystemCallbacks, EndEssenceElement),
    SLOT(SystemCallbacks, AddRIPEntry),
    SLOT(SystemCallbacks, SetSystemPackCreationDate),
    SLOT(SystemCallbacks, SetSystemPackUserDate),
    SLOT(SystemCallbacks, EssenceElementData),
    SLOT(SystemCallbacks, UnknownItemData),
    SLOT(SystemCallbacks, SetData),
    SLOT(SystemCallbacks, DMElementData),
    SLOT(SystemCallbacks, IndexSegmentData),
    SLOT(SystemCallbacks, Spare1),
    SLOT(SystemCallbacks, SystemItemSetData),
    SLOT(SystemCallbacks, Spare2),
    SLOT(SystemCallbacks, RegisteredItemData),
    SLOT(SystemCallbacks, AudioTimingDeltaArrayData),
    SLOT(SystemCallbacks, OnUnknownItem),
    SLOT(SystemCallbacks, OnSystemPackLengthError),
    SLOT(SystemCallbacks, OnRIPTrailingBytes),
    SLOT(SystemCallbacks, OnLostSync),
    SLOT(SystemCallbacks, OnPrimerEntrySizeError),
    SLOT(SystemCallbacks, OnStreamTruncated),
};

// Slots 0 (OnProperty) to 142 (Spare2). The Begin and End operations of the lists and strings sit
// apart from the Add and Append operations that are called between them, so the table follows the
// slots and not the order of the calls.
const Slot kMetaSetCallbacksSlots[] = {
    SLOT(MetaSetCallbacks, OnProperty),
    SLOT(MetaSetCallbacks, SetDropFrame),
    SLOT(MetaSetCallbacks, SetLocked),
    SLOT(MetaSetCallbacks, SetReversedByteOrder),
    SLOT(MetaSetCallbacks, SetLowDelay),
    SLOT(MetaSetCallbacks, AppendChannelStatusData),
    SLOT(MetaSetCallbacks, OnPrivateProperty),
    SLOT(MetaSetCallbacks, AppendTextUnit),
    SLOT(MetaSetCallbacks, SetBodySID),
    SLOT(MetaSetCallbacks, SetIndexSID),
    SLOT(MetaSetCallbacks, SetTrackID),
    SLOT(MetaSetCallbacks, SetLinkedTrackID),
    SLOT(MetaSetCallbacks, SetSourceTrackID),
    SLOT(MetaSetCallbacks, SetTrackNumber),
    SLOT(MetaSetCallbacks, SetRoundedTimecodeBase),
    SLOT(MetaSetCallbacks, SetHorizontalSubsampling),
    SLOT(MetaSetCallbacks, SetVerticalSubsampling),
    SLOT(MetaSetCallbacks, SetSampledHeight),
    SLOT(MetaSetCallbacks, SetSampledWidth),
    SLOT(MetaSetCallbacks, SetSampledXOffset),
    SLOT(MetaSetCallbacks, SetSampledYOffset),
    SLOT(MetaSetCallbacks, SetDisplayHeight),
    SLOT(MetaSetCallbacks, SetDisplayWidth),
    SLOT(MetaSetCallbacks, SetDisplayXOffset),
    SLOT(MetaSetCallbacks, SetDisplayYOffset),
    SLOT(MetaSetCallbacks, SetStoredHeight),
    SLOT(MetaSetCallbacks, SetStoredWidth),
    SLOT(MetaSetCallbacks, SetBlackRefLevel),
    SLOT(MetaSetCallbacks, SetWhiteReflevel),
    SLOT(MetaSetCallbacks, SetAudioRefLevel),
    SLOT(MetaSetCallbacks, SetFieldDominance),
    SLOT(MetaSetCallbacks, AddVideoLineMapEntry),
    SLOT(MetaSetCallbacks, SetColorRange),
    SLOT(MetaSetCallbacks, SetComponentDepth),
    SLOT(MetaSetCallbacks, SetImageAlignmentOffset),
    SLOT(MetaSetCallbacks, SetImageStartOffset),
    SLOT(MetaSetCallbacks, SetImageEndOffset),
    SLOT(MetaSetCallbacks, SetPaddingBits),
    SLOT(MetaSetCallbacks, SetQuantizationBits),
    SLOT(MetaSetCallbacks, SetDisplayF2Offset),
    SLOT(MetaSetCallbacks, SetStoredF2Offset),
    SLOT(MetaSetCallbacks, SetChannelCount),
    SLOT(MetaSetCallbacks, SetProfileAndLevel),
    SLOT(MetaSetCallbacks, SetBlockAlign),
    SLOT(MetaSetCallbacks, SetBitRate),
    SLOT(MetaSetCallbacks, SetBPictureCount),
    SLOT(MetaSetCallbacks, SetAvgBps),
    SLOT(MetaSetCallbacks, AddChannelStatusModeEntry),
    SLOT(MetaSetCallbacks, BeginChannelStatusEntry),
    SLOT(MetaSetCallbacks, SetObjectModelVersion),
    SLOT(MetaSetCallbacks, SetAlphaTransparency),
    SLOT(MetaSetCallbacks, SetMaxGOP),
    SLOT(MetaSetCallbacks, SetMPEGAudioBitRate),
    SLOT(MetaSetCallbacks, AddDMTrackID),
    SLOT(MetaSetCallbacks, SetOrigin),
    SLOT(MetaSetCallbacks, SetDuration),
    SLOT(MetaSetCallbacks, SetStartPosition),
    SLOT(MetaSetCallbacks, SetStartTimecode),
    SLOT(MetaSetCallbacks, SetIndexStartPosition),
    SLOT(MetaSetCallbacks, SetInstanceUID),
    SLOT(MetaSetCallbacks, SetDescriptorRef),
    SLOT(MetaSetCallbacks, SetSequenceRef),
    SLOT(MetaSetCallbacks, SetDataDefinition),
    SLOT(MetaSetCallbacks, SetEssenceContainer),
    SLOT(MetaSetCallbacks, AddSubDescriptorRef),
    SLOT(MetaSetCallbacks, AddStructuralComponentRef),
    SLOT(MetaSetCallbacks, AddEssenceContainerDataRef),
    SLOT(MetaSetCallbacks, AddPackageRef),
    SLOT(MetaSetCallbacks, AddDMScheme),
    SLOT(MetaSetCallbacks, AddEssenceContainerLabel),
    SLOT(MetaSetCallbacks, AddTrackRef),
    SLOT(MetaSetCallbacks, AddIdentificationRef),
    SLOT(MetaSetCallbacks, SetContentStorageRef),
    SLOT(MetaSetCallbacks, SetThisGenerationUID),
    SLOT(MetaSetCallbacks, SetOperationalPattern),
    SLOT(MetaSetCallbacks, SetProductUID),
    SLOT(MetaSetCallbacks, SetTransferCharacteristic),
    SLOT(MetaSetCallbacks, SetPictureEssenceCoding),
    SLOT(MetaSetCallbacks, SetSoundEssenceCompression),
    SLOT(MetaSetCallbacks, SetDMFrameworkRef),
    SLOT(MetaSetCallbacks, SetPrimaryPackageRef),
    SLOT(MetaSetCallbacks, SetGenerationUID),
    SLOT(MetaSetCallbacks, SetPackageUID),
    SLOT(MetaSetCallbacks, SetSourcePackageID),
    SLOT(MetaSetCallbacks, SetEditRate),
    SLOT(MetaSetCallbacks, SetSampleRate),
    SLOT(MetaSetCallbacks, SetAspectRatio),
    SLOT(MetaSetCallbacks, SetAudioSamplingRate),
    SLOT(MetaSetCallbacks, SetSignalStandard),
    SLOT(MetaSetCallbacks, SetFrameLayout),
    SLOT(MetaSetCallbacks, SetColorSiting),
    SLOT(MetaSetCallbacks, BeginStructuralComponents),
    SLOT(MetaSetCallbacks, EndStructuralComponents),
    SLOT(MetaSetCallbacks, BeginSubDescriptors),
    SLOT(MetaSetCallbacks, EndSubDescriptors),
    SLOT(MetaSetCallbacks, BeginTracks),
    SLOT(MetaSetCallbacks, EndTracks),
    SLOT(MetaSetCallbacks, BeginCompanyName),
    SLOT(MetaSetCallbacks, EndCompanyName),
    SLOT(MetaSetCallbacks, BeginProductName),
    SLOT(MetaSetCallbacks, EndProductName),
    SLOT(MetaSetCallbacks, BeginVersionString),
    SLOT(MetaSetCallbacks, EndVersionString),
    SLOT(MetaSetCallbacks, BeginEssenceContainers),
    SLOT(MetaSetCallbacks, EndEssenceContainers),
    SLOT(MetaSetCallbacks, BeginDMSchemes),
    SLOT(MetaSetCallbacks, EndDMSchemes),
    SLOT(MetaSetCallbacks, BeginPackages),
    SLOT(MetaSetCallbacks, EndPackages),
    SLOT(MetaSetCallbacks, BeginEssenceContainerData),
    SLOT(MetaSetCallbacks, EndEssenceContainerData),
    SLOT(MetaSetCallbacks, BeginIdentifications),
    SLOT(MetaSetCallbacks, EndIdentifications),
    SLOT(MetaSetCallbacks, BeginVideoLineMap),
    SLOT(MetaSetCallbacks, EndVideoLineMap),
    SLOT(MetaSetCallbacks, BeginPlatform),
    SLOT(MetaSetCallbacks, EndPlatform),
    SLOT(MetaSetCallbacks, BeginTrackName),
    SLOT(MetaSetCallbacks, EndTrackName),
    SLOT(MetaSetCallbacks, BeginPackageName),
    SLOT(MetaSetCallbacks, EndPackageName),
    SLOT(MetaSetCallbacks, BeginChannelStatusMode),
    SLOT(MetaSetCallbacks, EndChannelStatusMode),
    SLOT(MetaSetCallbacks, BeginFixedChannelStatusData),
    SLOT(MetaSetCallbacks, EndFixedChannelStatusData),
    SLOT(MetaSetCallbacks, BeginDMTrackIDs),
    SLOT(MetaSetCallbacks, EndDMTrackIDs),
    SLOT(MetaSetCallbacks, BeginURLString),
    SLOT(MetaSetCallbacks, EndURLString),
    SLOT(MetaSetCallbacks, SetLastModifiedDate),
    SLOT(MetaSetCallbacks, SetModificationDate),
    SLOT(MetaSetCallbacks, SetPackageCreationDate),
    SLOT(MetaSetCallbacks, SetPackageModifiedDate),
    SLOT(MetaSetCallbacks, SetProductVersion),
    SLOT(MetaSetCallbacks, SetToolkitVersion),
    SLOT(MetaSetCallbacks, SetVersion),
    SLOT(MetaSetCallbacks, OnUnknownLocalTag),
    SLOT(MetaSetCallbacks, OnUnknownProperty),
    SLOT(MetaSetCallbacks, OnUnknownPropertyData),
    SLOT(MetaSetCallbacks, OnUnknownPropertyEnd),
    SLOT(MetaSetCallbacks, OnTrailingBytes),
    SLOT(MetaSetCallbacks, OnBadBatch),
    SLOT(MetaSetCallbacks, Spare2),
};

// Slots 0 (OnDMProperty) to 29 (Spare3). Three of them are spares: 23, between the audio track tag
// and the unknown-item operations, and 28 and 29 at the end.
const Slot kDescMetaCallbacksSlots[] = {
    SLOT(DescMetaCallbacks, OnDMProperty),
    SLOT(DescMetaCallbacks, SetDMRawValue),
    SLOT(DescMetaCallbacks, AppendDMText),
    SLOT(DescMetaCallbacks, SetDMPosition),
    SLOT(DescMetaCallbacks, SetDMInstanceUID),
    SLOT(DescMetaCallbacks, BeginDMString1),
    SLOT(DescMetaCallbacks, EndDMString1),
    SLOT(DescMetaCallbacks, BeginDMString2),
    SLOT(DescMetaCallbacks, EndDMString2),
    SLOT(DescMetaCallbacks, BeginDMString3),
    SLOT(DescMetaCallbacks, EndDMString3),
    SLOT(DescMetaCallbacks, BeginDMString4),
    SLOT(DescMetaCallbacks, EndDMString4),
    SLOT(DescMetaCallbacks, BeginDMString5),
    SLOT(DescMetaCallbacks, EndDMString5),
    SLOT(DescMetaCallbacks, BeginDMString6),
    SLOT(DescMetaCallbacks, EndDMString6),
    SLOT(DescMetaCallbacks, BeginPESLC),
    SLOT(DescMetaCallbacks, EndPESLC),
    SLOT(DescMetaCallbacks, BeginFETLC),
    SLOT(DescMetaCallbacks, EndFETLC),
    SLOT(DescMetaCallbacks, BeginAudioTrackTag),
    SLOT(DescMetaCallbacks, EndAudioTrackTag),
    SLOT(DescMetaCallbacks, Spare1),
    SLOT(DescMetaCallbacks, OnUnknownDMLocalTag),
    SLOT(DescMetaCallbacks, OnUnknownDMProperty),
    SLOT(DescMetaCallbacks, UnknownDMData),
    SLOT(DescMetaCallbacks, UnknownDMEnd),
    SLOT(DescMetaCallbacks, Spare2),
    SLOT(DescMetaCallbacks, Spare3),
};

// Slots 0 to 25, of which eleven are spares: 0, 6, 11, 16 and the run from 19 to 25. The first
// real operation, SetEditUnitByteCount, is thus slot 1; without Spare1 in front, each operation
// after it would be one slot too low.
const Slot kIndexCallbacksSlots[] = {
    SLOT(IndexCallbacks, Spare1),
    SLOT(IndexCallbacks, SetEditUnitByteCount),
    SLOT(IndexCallbacks, SetIndexSID),
    SLOT(IndexCallbacks, SetBodySID),
    SLOT(IndexCallbacks, SetSliceCount),
    SLOT(IndexCallbacks, SetPosTableCount),
    SLOT(IndexCallbacks, Spare2),
    SLOT(IndexCallbacks, SetIndexStartPosition),
    SLOT(IndexCallbacks, SetIndexDuration),
    SLOT(IndexCallbacks, SetInstanceUID),
    SLOT(IndexCallbacks, SetIndexEditRate),
    SLOT(IndexCallbacks, Spare3),
    SLOT(IndexCallbacks, BeginDeltaEntryArray),
    SLOT(IndexCallbacks, EndDeltaEntryArray),
    SLOT(IndexCallbacks, BeginIndexEntryArray),
    SLOT(IndexCallbacks, EndIndexEntryArray),
    SLOT(IndexCallbacks, Spare4),
    SLOT(IndexCallbacks, AddDeltaEntry),
    SLOT(IndexCallbacks, AddIndexEntry),
    SLOT(IndexCallbacks, Spare5),
    SLOT(IndexCallbacks, Spare6),
    SLOT(IndexCallbacks, Spare7),
    SLOT(IndexCallbacks, Spare8),
    SLOT(IndexCallbacks, Spare9),
    SLOT(IndexCallbacks, Spare10),
    SLOT(IndexCallbacks, Spare11),
};

// Slots 0 (OnElement0101) to 13 (OnTimecodeArrayTrailingBytes), with spares at 4 and 12.
const Slot kSystemSetCallbacksSlots[] = {
    SLOT(SystemSetCallbacks, OnElement0101),
    SLOT(SystemSetCallbacks, BeginTimecodeArray),
    SLOT(SystemSetCallbacks, AddTimecode),
    SLOT(SystemSetCallbacks, EndTimecodeArray),
    SLOT(SystemSetCallbacks, Spare1),
    SLOT(SystemSetCallbacks, SetUMID),
    SLOT(SystemSetCallbacks, BeginUnknownElement),
    SLOT(SystemSetCallbacks, EndUnknownElement),
    SLOT(SystemSetCallbacks, UnknownElementData),
    SLOT(SystemSetCallbacks, BeginKLVMetadata),
    SLOT(SystemSetCallbacks, KLVMetadataData),
    SLOT(SystemSetCallbacks, EndKLVMetadata),
    SLOT(SystemSetCallbacks, Spare2),
    SLOT(SystemSetCallbacks, OnTimecodeArrayTrailingBytes),
};

#undef SLOT

// Takes the table by reference so that N is its real length and no row is left out. A failed
// comparison does not end the loop, so one run lists each operation that is out of place; an
// operation inserted in the middle shows up as a failure for the ones after it as well.
template <size_t N>
void ExpectInOrder(const Slot (&slots)[N]) {
    // The index is the expected slot, which is why a table has to begin with the operation in slot
    // 0 and may not skip a slot.
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(slots[i].slot, i) << slots[i].name;
}

// One operation added after the last shows how many slots the interface has.
struct ProbeSystem : MXF::SystemCallbacks {
    // A virtual function that overrides nothing takes the slot after the last one of the base. A
    // base with slots 0 to 50 puts Probe in slot 51, which is also the count of the base's slots.
    // The probe structs are not instantiated, so pure virtual operations in a base need no bodies
    // here.
    virtual void Probe() {}
};
struct ProbeMetaSet : MXF::MetaSetCallbacks {
    // Lands in slot 143 when the base ends at slot 142.
    virtual void Probe() {}
};
struct ProbeDescMeta : MXF::DescMetaCallbacks {
    // Lands in slot 30 when the base ends at slot 29, the last spare.
    virtual void Probe() {}
};
struct ProbeIndex : MXF::IndexCallbacks {
    // Lands in slot 26; the spares at the end of the base count like real operations.
    virtual void Probe() {}
};
struct ProbeSystemSet : MXF::SystemSetCallbacks {
    // Lands in slot 14 when the base ends at slot 13.
    virtual void Probe() {}
};

}  // namespace

// Finds operations that are swapped, moved or pushed along by an insertion. It stays green when an
// operation is appended after the last row, which is left to the next test.
TEST(CallbackSlotsTest, EveryOperationSitsInItsSlot) {
    ExpectInOrder(kSystemCallbacksSlots);
    ExpectInOrder(kMetaSetCallbacksSlots);
    ExpectInOrder(kDescMetaCallbacksSlots);
    ExpectInOrder(kIndexCallbacksSlots);
    ExpectInOrder(kSystemSetCallbacksSlots);
}

// Compares two counts with the same literal for each interface: the slots the interface has, from
// its probe, and the rows its table has. Together with the order test this means that the table
// covers the whole vtable. A virtual destructor would show here too, since it takes two slots in
// this ABI.
TEST(CallbackSlotsTest, InterfacesHoldExactlyTheirOperations) {
    EXPECT_EQ(SlotOf(&ProbeSystem::Probe), 51u);
    EXPECT_EQ(SlotOf(&ProbeMetaSet::Probe), 143u);
    EXPECT_EQ(SlotOf(&ProbeDescMeta::Probe), 30u);
    EXPECT_EQ(SlotOf(&ProbeIndex::Probe), 26u);
    EXPECT_EQ(SlotOf(&ProbeSystemSet::Probe), 14u);
    // If a new operation is added to both the interface and its table, these checks and the probe
    // checks still fail until the literals are raised, so the size of an interface cannot change
    // unnoticed.
    EXPECT_EQ(std::size(kSystemCallbacksSlots), 51u);
    EXPECT_EQ(std::size(kMetaSetCallbacksSlots), 143u);
    EXPECT_EQ(std::size(kDescMetaCallbacksSlots), 30u);
    EXPECT_EQ(std::size(kIndexCallbacksSlots), 26u);
    EXPECT_EQ(std::size(kSystemSetCallbacksSlots), 14u);
}
