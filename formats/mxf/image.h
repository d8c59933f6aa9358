/*
 * Declares the in-memory image of an MXF file, the File at its root and the buffer that text is
 * gathered in. Callers either work on the image directly or let a parser drive it through the
 * callback interfaces; both ways act on the same stack of open containers, whose top receives new
 * values. Begin and end calls must therefore nest properly, and text must be gathered between its
 * begin and end. A writer repeats one cycle: build a partition, ApplyCoding, Write,
 * DiscardWritten.
 */
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/mxf/callbacks.h"
#include "formats/mxf/container.h"
#include "formats/mxf/partition.h"

namespace MXF {

// The file: its partitions (and whatever else was added) written one after
// the other, with no key or length of its own.
class File_Impl : public ContainerItem {
public:
    File_Impl() : ContainerItem(kTypeFile) {}
    MXF_POOLED(File_Impl, 2)

    int32_t GetKeySize() override { return 0; }
    // Zero sizes keep the File from adding to the offsets of its partitions.
    int32_t GetLengthSize() override { return 0; }
    // Reports success without writing, since false would mean a failed write.
    bool WriteLength(MXFDataSinkI*) override { return true; }
};

// A growable block of elements that text properties are gathered in.
template <class T>
class GrowBuffer_T {
public:
    GrowBuffer_T() = default;
    // The buffer owns a raw block that its destructor frees, so a copy would free the same block
    // twice.
    GrowBuffer_T(const GrowBuffer_T&) = delete;
    GrowBuffer_T& operator=(const GrowBuffer_T&) = delete;
    ~GrowBuffer_T() { delete[] data_; }

    // Appends; the capacity grows by whole growth steps until it fits.
    void Append(const T* items, uint32_t count);
    // Moves the end mark only and allocates nothing, so a length beyond the capacity is cut to it.
    // Elements past the new length stay in the block, which lets a terminator remain behind the
    // counted text.
    void SetLength(uint32_t length) { length_ = length < capacity_ ? length : capacity_; }
    // Null until the first non-empty Append, and stale after an Append that has to grow the block.
    const T* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }

private:
    // Owned by the buffer and replaced whenever it grows.
    T* data_ = nullptr;
    uint32_t capacity_ = 0;
    // Elements in use, at most capacity_.
    uint32_t length_ = 0;
    // Counted in elements and not bytes: a step adds 256 bytes to a GrowBuffer and 512 to a
    // WideGrowBuffer.
    uint32_t step_ = 256;
};

using GrowBuffer = GrowBuffer_T<uint8_t>;
using WideGrowBuffer = GrowBuffer_T<char16_t>;

// The in-memory image of an MXF file: a tree rooted in one File, and a stack
// of open containers into which items are added. A writer builds, codes and
// writes one partition at a time; a parser rebuilds a file's tree through the
// callbacks, whose every operation the image implements as far as it keeps
// the property.
class Descriptor_Impl;
// Declared only, as the type appears here just as the return type of StampOf; sources that define
// or call that function need the full definition.
struct TimeStampValue;

class Image_Impl : public MXFObj,
                   public SystemCallbacks,
                   public MetaSetCallbacks,
                   public DescMetaCallbacks,
                   public IndexCallbacks,
                   public SystemSetCallbacks {
public:
    // Counts the File too, so at most 19 containers can be open above it.
    static constexpr int32_t kStackDepth = 20;

    Image_Impl();
    // Breaks the resolved links between sets, which could otherwise hold each other after the
    // image is gone.
    ~Image_Impl() override;
    MXF_POOLED(Image_Impl, 2)

    // Direct operations.
    Ptr<Partition_Impl> NewPartition(int32_t kind, bool closed, bool complete, uint16_t major,
                                     uint16_t minor, const UL& operationalPattern);
    // Full: keys and local tags for the current container's tree; otherwise
    // references are resolved within the current container.
    bool ApplyCoding(bool full);
    // Gives the bottom of the stack, whichever containers are open above it.
    Ptr<File_Impl> GetFile() const;
    // Appends the item to the current container; the out handle takes it.
    void AddItem(Ptr<MXFObj>& out, Ptr<MXFObj>& in);
    // Writes the current container and what it holds, so with a partition still open only that
    // partition goes out. Code the tree first.
    bool Write(MXFDataSinkI* sink);
    // Back to an empty File for the next partition.
    void DiscardWritten();
    // True once ApplyCoding has been called, even if it returned false, until DiscardWritten
    // resets it.
    bool IsCoded() const { return coded_; }

    // The container stack. A push beyond the depth is refused (false); the
    // File at the bottom is never popped.
    bool PushContainer(Ptr<MXFObj>& handle);
    // False when only the File is left.
    bool PopContainer();
    // Pops only when the current container has this type code.
    bool PopContainerOfType(int32_t type);
    // Does nothing unless the top is a header-metadata set, so it can follow a set that was not
    // opened.
    void EndSet();
    // The File counts, so an image with nothing open gives 1.
    int32_t StackCount() const { return count_; }
    Ptr<MXFObj> CurrentContainer() const;

    // Structural callbacks: every first argument is a stream position, which
    // the image ignores.
    void AddPartitionEssenceContainer(int32_t position, const UL& label) override;
    void EndPartition(int32_t position, uint64_t nextPackLength) override;
    // The count is ignored, as the batch grows with each label added. Nothing is opened unless a
    // partition is current.
    void BeginPartitionEssenceContainers(int32_t position, uint32_t count) override;
    void EndPartitionEssenceContainers(int32_t position) override;
    void BeginPrimer(int32_t position) override;
    void EndPrimer(int32_t position) override;
    // Opens a set only for category 1 and a key byte the factory knows; others are passed over.
    void BeginSet(int32_t position, uint32_t category, uint32_t keyByte) override;
    void EndSet(int32_t) override { EndSet(); }
    // Opens an element only when bytes 12 and 13 are 1 and byte 14 is 1 or 2, and only if
    // descriptive metadata is not skipped.
    void BeginDMElement(int32_t position, uint8_t byte12, uint8_t byte13, uint8_t byte14,
                        uint8_t byte15) override;
    void EndDMElement(int32_t position) override;
    // The status is not used: the rebuilt partition starts as neither closed nor complete. The
    // versions, operational pattern and body SID are taken from the pack.
    void BeginPartition(int32_t position, uint32_t kind, uint8_t status,
                        const PartitionPack& pack) override;
    // Without keepIndexTables no segment is opened, and the index operations below add nothing.
    void BeginIndexSegment(int32_t position) override;
    void EndIndexSegment(int32_t position) override;
    // The end of an array that a begin operation pushed.
    void EndArray(int32_t position);

    // Header-metadata properties (SetBodySID, SetIndexSID,
    // SetIndexStartPosition and SetInstanceUID serve the index too).
    void SetDropFrame(int32_t position, uint8_t value) override;
    void SetLocked(int32_t position, uint8_t value) override;
    void SetReversedByteOrder(int32_t position, uint8_t value) override;
    // Adds to the entry most recently begun with BeginChannelStatusEntry, and is ignored when the
    // AES3 descriptor has none.
    void AppendChannelStatusData(int32_t position, const uint8_t* bytes, uint32_t count) override;
    // Collects one UTF-16 unit at a time; nothing reaches the tree until EndWideString makes a
    // string item of them.
    void AppendTextUnit(int32_t position, char16_t unit) override;
    void SetBodySID(int32_t position, uint32_t value) override;
    void SetIndexSID(int32_t position, uint32_t value) override;
    void SetTrackID(int32_t position, uint32_t value) override;
    void SetLinkedTrackID(int32_t position, uint32_t value) override;
    void SetSourceTrackID(int32_t position, uint32_t value) override;
    void SetTrackNumber(int32_t position, uint32_t value) override;
    void SetRoundedTimecodeBase(int32_t position, uint16_t value) override;
    void SetHorizontalSubsampling(int32_t position, uint32_t value) override;
    void SetVerticalSubsampling(int32_t position, uint32_t value) override;
    void SetSampledHeight(int32_t position, uint32_t value) override;
    void SetSampledWidth(int32_t position, uint32_t value) override;
    void SetSampledXOffset(int32_t position, int32_t value) override;
    void SetSampledYOffset(int32_t position, int32_t value) override;
    void SetDisplayHeight(int32_t position, uint32_t value) override;
    void SetDisplayWidth(int32_t position, uint32_t value) override;
    void SetDisplayXOffset(int32_t position, int32_t value) override;
    void SetDisplayYOffset(int32_t position, int32_t value) override;
    void SetStoredHeight(int32_t position, uint32_t value) override;
    void SetStoredWidth(int32_t position, uint32_t value) override;
    void SetBlackRefLevel(int32_t position, uint32_t value) override;
    void SetWhiteReflevel(int32_t position, uint32_t value) override;
    void SetAudioRefLevel(int32_t position, int8_t value) override;
    void SetFieldDominance(int32_t position, uint8_t value) override;
    void AddVideoLineMapEntry(int32_t position, int32_t value) override;
    void SetColorRange(int32_t position, uint32_t value) override;
    void SetComponentDepth(int32_t position, uint32_t value) override;
    void SetImageAlignmentOffset(int32_t position, uint32_t value) override;
    void SetImageStartOffset(int32_t position, uint32_t value) override;
    void SetImageEndOffset(int32_t position, uint32_t value) override;
    void SetPaddingBits(int32_t position, int16_t value) override;
    void SetQuantizationBits(int32_t position, uint32_t value) override;
    void SetDisplayF2Offset(int32_t position, int32_t value) override;
    void SetStoredF2Offset(int32_t position, int32_t value) override;
    void SetChannelCount(int32_t position, uint32_t value) override;
    void SetBlockAlign(int32_t position, uint16_t value) override;
    void SetBitRate(int32_t position, uint32_t value) override;
    void SetBPictureCount(int32_t position, uint16_t value) override;
    void SetAvgBps(int32_t position, uint32_t value) override;
    // Adds an empty entry to the descriptor's channel status array. The length is not needed
    // because the entry grows as bytes arrive.
    void BeginChannelStatusEntry(int32_t position, uint32_t length) override;
    void SetMaxGOP(int32_t position, uint16_t value) override;
    void AddDMTrackID(int32_t position, uint32_t value) override;
    void SetOrigin(int32_t position, int64_t value) override;
    void SetDuration(int32_t position, int64_t value) override;
    void SetStartPosition(int32_t position, int64_t value) override;
    void SetStartTimecode(int32_t position, int64_t value) override;
    void SetIndexStartPosition(int32_t position, int64_t value) override;
    void SetInstanceUID(int32_t position, const UL& uid) override;
    void SetDescriptorRef(int32_t position, const UL& uid) override;
    void SetSequenceRef(int32_t position, const UL& uid) override;
    void SetDataDefinition(int32_t position, const UL& label) override;
    void SetEssenceContainer(int32_t position, const UL& label) override;
    void AddSubDescriptorRef(int32_t position, const UL& uid) override;
    void AddStructuralComponentRef(int32_t position, const UL& uid) override;
    void AddEssenceContainerDataRef(int32_t position, const UL& uid) override;
    void AddPackageRef(int32_t position, const UL& uid) override;
    void AddDMScheme(int32_t position, const UL& label) override;
    // Expects the label batch to be the current container. Whether the label also becomes a
    // required reference depends on the container below that batch.
    void AddEssenceContainerLabel(int32_t position, const UL& label) override;
    void AddTrackRef(int32_t position, const UL& uid) override;
    void AddIdentificationRef(int32_t position, const UL& uid) override;
    void SetContentStorageRef(int32_t position, const UL& uid) override;
    void SetThisGenerationUID(int32_t position, const UL& uid) override;
    void SetOperationalPattern(int32_t position, const UL& label) override;
    void SetProductUID(int32_t position, const UL& uid) override;
    void SetTransferCharacteristic(int32_t position, const UL& label) override;
    void SetPictureEssenceCoding(int32_t position, const UL& label) override;
    void SetSoundEssenceCompression(int32_t position, const UL& label) override;
    // Kept only on a DM segment, and recorded as an optional reference.
    void SetDMFrameworkRef(int32_t position, const UL& uid) override;
    // Serves both packages and essence container data sets, which store the UMID under different
    // keys. On other containers it is ignored.
    void SetPackageUID(int32_t position, const UMIDRecord& umid) override;
    void SetSourcePackageID(int32_t position, const UMIDRecord& umid) override;
    void SetEditRate(int32_t position, int32_t numerator, int32_t denominator) override;
    void SetSampleRate(int32_t position, int32_t numerator, int32_t denominator) override;
    void SetAspectRatio(int32_t position, int32_t numerator, int32_t denominator) override;
    void SetAudioSamplingRate(int32_t position, int32_t numerator, int32_t denominator) override;
    void SetSignalStandard(int32_t position, uint8_t value) override;
    void SetFrameLayout(int32_t position, uint8_t value) override;
    void SetColorSiting(int32_t position, uint8_t value) override;
    void BeginStructuralComponents(int32_t position, uint32_t count) override;
    void EndStructuralComponents(int32_t position) override;
    void BeginSubDescriptors(int32_t position, uint32_t count) override;
    void EndSubDescriptors(int32_t position) override;
    void BeginTracks(int32_t position, uint32_t count) override;
    void EndTracks(int32_t position) override;
    void BeginCompanyName(int32_t position, uint32_t length) override;
    void EndCompanyName(int32_t position) override;
    void BeginProductName(int32_t position, uint32_t length) override;
    void EndProductName(int32_t position) override;
    void BeginVersionString(int32_t position, uint32_t length) override;
    void EndVersionString(int32_t position) override;
    void BeginEssenceContainers(int32_t position, uint32_t count) override;
    void EndEssenceContainers(int32_t position) override;
    void BeginDMSchemes(int32_t position, uint32_t count) override;
    void EndDMSchemes(int32_t position) override;
    void BeginPackages(int32_t position, uint32_t count) override;
    void EndPackages(int32_t position) override;
    void BeginEssenceContainerData(int32_t position, uint32_t count) override;
    void EndEssenceContainerData(int32_t position) override;
    void BeginIdentifications(int32_t position, uint32_t count) override;
    void EndIdentifications(int32_t position) override;
    void BeginVideoLineMap(int32_t position, uint32_t count) override;
    void EndVideoLineMap(int32_t position) override;
    // Creates the array without pushing it, so the AES3 descriptor stays current and there is no
    // end operation to match.
    void BeginFixedChannelStatusData(int32_t position, uint32_t count) override;
    void BeginDMTrackIDs(int32_t position, uint32_t count) override;
    void EndDMTrackIDs(int32_t position) override;
    void SetLastModifiedDate(int32_t position, const DateTime& date) override;
    void SetModificationDate(int32_t position, const DateTime& date) override;
    void SetPackageCreationDate(int32_t position, const DateTime& date) override;
    void SetPackageModifiedDate(int32_t position, const DateTime& date) override;
    void SetVersion(int32_t position, uint8_t major, uint8_t minor) override;

    // Descriptive metadata.
    void AppendDMText(int32_t position, const uint8_t* bytes, uint32_t count) override;
    // Goes through SetInstanceUID, so both kinds of set store their UID the same way.
    void SetDMInstanceUID(int32_t position, const UL& uid) override;
    // Starts gathering bytes; the value length is ignored. The three text tags share one buffer
    // and one flag, so their begin and end pairs must not overlap.
    void BeginPESLC(int32_t position, uint64_t valueLength) override;
    // Turns the gathered bytes into an item on the current container and stops gathering.
    void EndPESLC(int32_t position) override;
    void BeginFETLC(int32_t position, uint64_t valueLength) override;
    void EndFETLC(int32_t position) override;
    void BeginAudioTrackTag(int32_t position, uint64_t valueLength) override;
    void EndAudioTrackTag(int32_t position) override;

    // Index table segments.
    void SetEditUnitByteCount(int32_t position, uint32_t value) override;
    // Like the other segment properties here, stored only while an index segment is on top of the
    // stack.
    void SetSliceCount(int32_t position, uint8_t value) override;
    void SetPosTableCount(int32_t position, uint8_t value) override;
    void SetIndexDuration(int32_t position, int64_t value) override;
    void SetIndexEditRate(int32_t position, int32_t numerator, int32_t denominator) override;
    // Opens the array as the current container, so that the entries which follow land in it. The
    // count is ignored.
    void BeginDeltaEntryArray(int32_t position, uint32_t count) override;
    void EndDeltaEntryArray(int32_t position) override;
    void BeginIndexEntryArray(int32_t position, uint32_t count) override;
    void EndIndexEntryArray(int32_t position) override;
    // Adds to the current container without checking its type, so the matching array must have
    // been begun.
    void AddDeltaEntry(int32_t position, const DeltaEntryRecord& entry) override;
    void AddIndexEntry(int32_t position, const IndexEntryRecord& entry) override;

    // Options, false in this system.
    bool skipDescriptiveMetadata = false;
    // Choose this before parsing and leave it alone until the end: a change between a begin and
    // its end operation would leave a container open.
    bool keepIndexTables = false;

    WideGrowBuffer& WideText() { return wideText_; }
    GrowBuffer& ByteText() { return byteText_; }
    // Guards the byte text only: AppendDMText drops its bytes while this is false, whereas
    // AppendTextUnit does not look at it.
    bool textGathering = false;

private:
    // Has no result: an empty handle or a full stack leaves both the tree and the stack as they
    // were.
    void AppendAndPush(Ptr<MXFObj> object);
    // A plain pointer that is never null, since the File stays at the bottom.
    ContainerItem* Current() const;
    bool TopIs(int32_t type) const;
    // The current container when it is a descriptor of that sort.
    Descriptor_Impl* PictureDescriptor() const;
    // These helpers return null both when the top is no descriptor and when it is one of another
    // sort, so one test covers both cases.
    Descriptor_Impl* SoundDescriptor() const;
    Descriptor_Impl* AES3Descriptor() const;
    // Also false when index tables are not kept.
    bool OnIndexSegment() const;
    void AddValue(Ptr<MXFObj> item);
    // Appends the item and records the UID as a required reference.
    void AddValueAndReference(Ptr<MXFObj> item, const UL& uid);
    // Terminates the gathered wide text and adds it to the current container as a string item.
    void EndWideString(const UL* key, int32_t propertyId);
    // Empties the byte buffer and turns gathering on.
    void BeginByteText();
    // Gathering off; the gathered bytes up to the first NUL.
    std::string_view EndByteText();
    // Converts milliseconds to units of four, dropping the remainder.
    static TimeStampValue StampOf(const DateTime& date);
    // Joins the record's 52 leading bytes and its three tail numbers into one 64-byte value.
    static Ptr<MXFObj> NewUMID(const UL* key, int32_t propertyId, const UMIDRecord& umid);

    // Slot 0 holds the File and slots below count_ are open. Slots from count_ up may still hold
    // containers that were popped earlier.
    Ptr<MXFObj> stack_[kStackDepth];
    int32_t count_ = 0;
    // Reused from one string to the next, so its block is kept between them.
    WideGrowBuffer wideText_;
    GrowBuffer byteText_;
    bool coded_ = false;
};

}  // namespace MXF
