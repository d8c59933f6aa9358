/*
 * Declares five listener interfaces, for stream structure, header metadata, descriptive metadata,
 * index segments and system-item sets, and the small records that carry decoded values to them.
 * The parser calls the operations while it reads; a listener overrides those it wants and inherits
 * empty bodies for the rest. No state is kept here, so a listener must remember which set, array
 * or string was opened last and apply the data operations to it. Declaration order fixes the
 * virtual slots and is not the order of calls: EndPartition, for one, is declared before
 * BeginPartition.
 */
#pragma once

#include <cstdint>

#include "formats/mxf/mxf_obj.h"
#include "formats/mxf/partition.h"

// The events of an MXF stream, from a push parser to whatever listens. The
// slot order and the argument lists are shared with the importer's parser:
// never reorder, insert or remove an operation (the slot test pins them).
// Every operation does nothing by default; the first argument is the
// position of the reported key, value or element within the chunk the parser
// is processing (below zero when it began in an earlier chunk). Numbers
// arrive in host byte order; long values arrive in chunks followed by one end
// operation. Listeners are never deleted through these interfaces.
namespace MXF {

// In an MXF file an entry is 12 packed bytes, 4 for the SID and 8 for the offset. The compiler
// usually pads the struct before offset, so fill it field by field, not with a block copy.
struct RIPEntry {
    uint32_t bodySID;
    uint64_t offset;
};

// Locates one element inside an edit unit. In slice 0 the element starts at the index entry's
// streamOffset plus elementDelta, so 100000 and 4096 give 104096. The file uses 6 packed bytes for
// this, while alignment usually makes the struct 8.
struct DeltaEntryRecord {
    int8_t posTableIndex;
    uint8_t slice;
    uint32_t elementDelta;
};

// Both offsets are signed counts of edit units. A keyFrameOffset of -2 at edit unit 12 leads to
// the key frame at 10; read as unsigned, the same byte would be 254. streamOffset counts within
// the essence stream, not from the start of the file, so it can't be used directly as a file
// position.
struct IndexEntryRecord {
    int8_t temporalOffset;
    int8_t keyFrameOffset;
    uint8_t flags;
    uint64_t streamOffset;
};

// A UMID as the UMID value holds it: bytes 0-51 as in the file, bytes 52-63
// as three numbers.
struct UMIDRecord {
    uint8_t bytes[52];
    // The 52 bytes before are a multiple of four, so no padding comes between and the record has
    // the 64 bytes of a full UMID. Because these numbers are in host order, compare a record with
    // another record, not with raw file bytes.
    uint32_t tail[3];
};

struct DateTime {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    // Needs 16 bits, since values up to 999 do not fit in a byte. An MXF timestamp stores this
    // part as one byte in steps of 4 ms, so a stored 125 is 500 ms.
    uint16_t milliseconds;
};

// The header of a batch or array value.
struct BatchHeader {
    // Widen to 64 bits before multiplying count by itemSize: 65536 items of 65536 bytes come out
    // as 0 in 32-bit arithmetic.
    uint32_t count;
    uint32_t itemSize;
};

// The KLV structure: partitions, primer, sets, index segments, essence
// elements, fill, random index pack and system item.
class SystemCallbacks {
public:
    // In MXF the overall length covers key, length and value, so a reader can step back by it from
    // the end of the file to the pack's key. Two entries with a 4-byte length field give 16 + 4 +
    // 2 * 12 + 4 = 48.
    virtual void OnRIPLength(int32_t position, uint32_t overallLength) {}
    virtual void OnFill(int32_t position, uint64_t valueLength) {}
    virtual void AddPartitionEssenceContainer(int32_t position, const UL& label) {}
    virtual void SetSystemPackLabel(int32_t position, const UL& label) {}
    virtual void OnPartitionKey(int32_t position, uint64_t valueLength, uint32_t kind) {}
    virtual void EndPartition(int32_t position, uint64_t nextPackLength) {}
    virtual void BeginPartitionEssenceContainers(int32_t position, uint32_t count) {}
    virtual void EndPartitionEssenceContainers(int32_t position) {}
    virtual void BeginPrimer(int32_t position) {}
    virtual void EndPrimer(int32_t position) {}
    virtual void BeginSet(int32_t position, uint32_t category, uint32_t keyByte) {}
    virtual void EndSet(int32_t position) {}
    // Key bytes are numbered from 0, so byte12 to byte15 are the last four of the 16-byte key.
    virtual void BeginDMElement(int32_t position, uint8_t byte12, uint8_t byte13, uint8_t byte14,
                                uint8_t byte15) {}
    virtual void EndDMElement(int32_t position) {}
    virtual void BeginPartition(int32_t position, uint32_t kind, uint8_t status,
                                const PartitionPack& pack) {}
    virtual void EndPartitionPack(int32_t position) {}
    virtual void BeginIndexSegment(int32_t position) {}
    virtual void EndIndexSegment(int32_t position) {}
    virtual void BeginRIP(int32_t position) {}
    virtual void EndRIP(int32_t position) {}
    virtual void OnSystemPack(int32_t position, uint64_t valueLength, uint8_t bitmap, uint8_t rate,
                              uint8_t type, uint16_t channelHandle, uint16_t continuityCount) {}
    virtual void EndSystemPack(int32_t position, uint64_t valueLength) {}
    virtual void BeginSystemItemSet(int32_t position, uint8_t byte5, uint8_t byte12, uint8_t byte13,
                                    uint8_t byte14, uint8_t byte15) {}
    virtual void EndSystemItemSet(int32_t position) {}
    virtual void BeginRegisteredItem(int32_t position, uint64_t valueLength) {}
    virtual void EndRegisteredItem(int32_t position) {}
    virtual void BeginAudioTimingDeltaArray(int32_t position, uint64_t valueLength) {}
    virtual void EndAudioTimingDeltaArray(int32_t position) {}
    virtual void OnKLV(int32_t position, const UL& key, uint64_t valueLength) {}
    // MXF gives local tags their meaning through the primer of the same header metadata. A
    // listener that builds a table from these entries should empty it at BeginPrimer, or a tag
    // kept from an earlier partition could name the wrong property.
    virtual void AddPrimerEntry(int32_t position, uint16_t tag, const UL& label) {}
    // The four arguments from itemType to elementNumber are the last four key bytes. Read as one
    // big-endian number they match the track number in the file's metadata, so 0x15, 1, 5, 1
    // belongs to the track whose SetTrackNumber value is 0x15010501.
    virtual void BeginEssenceElement(int32_t position, uint8_t byte7, uint8_t itemType,
                                     uint8_t elementCount, uint8_t elementType,
                                     uint8_t elementNumber, uint64_t valueLength) {}
    virtual void EndEssenceElement(int32_t position) {}
    virtual void AddRIPEntry(int32_t position, const RIPEntry& entry) {}
    // The reference to an array of 17 makes the length part of the type: a plain pointer or an
    // array of another size does not compile, so no count is passed.
    virtual void SetSystemPackCreationDate(int32_t position, const uint8_t (&stamp)[17]) {}
    virtual void SetSystemPackUserDate(int32_t position, const uint8_t (&stamp)[17]) {}
    // A value may take many calls, so add up the counts in 64 bits, the width of valueLength; in
    // 32 bits 5,000,000,000 bytes would come out as 705,032,704. The pointer hands over no
    // ownership, so copy what must outlast the call.
    virtual void EssenceElementData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void UnknownItemData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void SetData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void DMElementData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void IndexSegmentData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    // Empty operations such as this one still hold a slot. Without it each later operation would
    // move up by one, and a caller built for the old order would reach the wrong one.
    virtual void Spare1(int32_t position) {}
    virtual void SystemItemSetData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void Spare2(int32_t position) {}
    virtual void RegisteredItemData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void AudioTimingDeltaArrayData(int32_t position, const uint8_t* bytes, uint32_t count) {
    }
    // This interface declares no end operation for unknown items, so a listener that needs to know
    // where the value ends counts the UnknownItemData bytes up to valueLength. A length of 0 means
    // there are no bytes to wait for.
    virtual void OnUnknownItem(int32_t position, const UL& key, uint64_t valueLength) {}
    virtual void OnSystemPackLengthError(int32_t position) {}
    virtual void OnRIPTrailingBytes(int32_t position, uint32_t byteCount) {}
    virtual void OnLostSync(int32_t position) {}
    // A well-formed primer entry is a 2-byte tag and a 16-byte label, 18 bytes together, which is
    // what AddPrimerEntry carries.
    virtual void OnPrimerEntrySizeError(int32_t position, const uint8_t* bytes,
                                        uint32_t entrySize) {}
    // The data ended inside a packet; reported to listeners of faults,
    // with no position.
    virtual void OnStreamTruncated() {}

protected:
    // Protected, so deleting a listener through this interface does not compile, and not virtual,
    // so it takes no slot in the shared table. The concrete listener is destroyed through its own
    // type.
    ~SystemCallbacks() = default;
};

// One operation per header-metadata property, with begin and end operations
// for arrays and strings.
class MetaSetCallbacks {
public:
    // Overrides must repeat an operation's name and argument types exactly. A near match declares
    // a new function, and the parser then goes on calling the empty one; marking each with
    // override turns such a slip into a compile error.
    virtual void OnProperty(int32_t position, const UL& label, uint64_t valueLength) {}
    virtual void SetDropFrame(int32_t position, uint8_t value) {}
    virtual void SetLocked(int32_t position, uint8_t value) {}
    virtual void SetReversedByteOrder(int32_t position, uint8_t value) {}
    virtual void SetLowDelay(int32_t position, uint8_t value) {}
    virtual void AppendChannelStatusData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void OnPrivateProperty(int32_t position, const uint8_t* bytes, uint32_t count) {}
    // Delivers one UTF-16 code unit, not one character: U+1F600 arrives as two calls, 0xD83D and
    // then 0xDE00. The call does not say which string it belongs to, so the listener must remember
    // the last begin operation, such as BeginCompanyName or BeginTrackName, until its end
    // operation.
    virtual void AppendTextUnit(int32_t position, char16_t unit) {}
    // IndexCallbacks declares this operation with the same signature, and likewise SetIndexSID,
    // SetInstanceUID and SetIndexStartPosition. In a class derived from both interfaces one
    // override serves both, so it must tell by its own state whether a metadata set or an index
    // segment is open.
    virtual void SetBodySID(int32_t position, uint32_t value) {}
    virtual void SetIndexSID(int32_t position, uint32_t value) {}
    virtual void SetTrackID(int32_t position, uint32_t value) {}
    virtual void SetLinkedTrackID(int32_t position, uint32_t value) {}
    virtual void SetSourceTrackID(int32_t position, uint32_t value) {}
    virtual void SetTrackNumber(int32_t position, uint32_t value) {}
    virtual void SetRoundedTimecodeBase(int32_t position, uint16_t value) {}
    virtual void SetHorizontalSubsampling(int32_t position, uint32_t value) {}
    virtual void SetVerticalSubsampling(int32_t position, uint32_t value) {}
    virtual void SetSampledHeight(int32_t position, uint32_t value) {}
    virtual void SetSampledWidth(int32_t position, uint32_t value) {}
    // Offsets are signed where the widths and heights are unsigned. Convert before mixing them,
    // because -8 added to an unsigned 32-bit width of 0 wraps to 4294967288.
    virtual void SetSampledXOffset(int32_t position, int32_t value) {}
    virtual void SetSampledYOffset(int32_t position, int32_t value) {}
    virtual void SetDisplayHeight(int32_t position, uint32_t value) {}
    virtual void SetDisplayWidth(int32_t position, uint32_t value) {}
    virtual void SetDisplayXOffset(int32_t position, int32_t value) {}
    virtual void SetDisplayYOffset(int32_t position, int32_t value) {}
    virtual void SetStoredHeight(int32_t position, uint32_t value) {}
    virtual void SetStoredWidth(int32_t position, uint32_t value) {}
    virtual void SetBlackRefLevel(int32_t position, uint32_t value) {}
    // Spelled with a small l in "level", unlike SetBlackRefLevel; an override must use the same
    // spelling to be called.
    virtual void SetWhiteReflevel(int32_t position, uint32_t value) {}
    // Signed, so the byte 0xEC is -20; passing it on through an unsigned byte would turn it into
    // 236.
    virtual void SetAudioRefLevel(int32_t position, int8_t value) {}
    virtual void SetFieldDominance(int32_t position, uint8_t value) {}
    virtual void AddVideoLineMapEntry(int32_t position, int32_t value) {}
    virtual void SetColorRange(int32_t position, uint32_t value) {}
    virtual void SetComponentDepth(int32_t position, uint32_t value) {}
    virtual void SetImageAlignmentOffset(int32_t position, uint32_t value) {}
    virtual void SetImageStartOffset(int32_t position, uint32_t value) {}
    virtual void SetImageEndOffset(int32_t position, uint32_t value) {}
    virtual void SetPaddingBits(int32_t position, int16_t value) {}
    virtual void SetQuantizationBits(int32_t position, uint32_t value) {}
    virtual void SetDisplayF2Offset(int32_t position, int32_t value) {}
    virtual void SetStoredF2Offset(int32_t position, int32_t value) {}
    virtual void SetChannelCount(int32_t position, uint32_t value) {}
    virtual void SetProfileAndLevel(int32_t position, uint8_t value) {}
    virtual void SetBlockAlign(int32_t position, uint16_t value) {}
    virtual void SetBitRate(int32_t position, uint32_t value) {}
    virtual void SetBPictureCount(int32_t position, uint16_t value) {}
    virtual void SetAvgBps(int32_t position, uint32_t value) {}
    virtual void AddChannelStatusModeEntry(int32_t position, uint16_t value) {}
    virtual void BeginChannelStatusEntry(int32_t position, uint32_t length) {}
    virtual void SetObjectModelVersion(int32_t position, uint32_t value) {}
    virtual void SetAlphaTransparency(int32_t position, uint8_t value) {}
    virtual void SetMaxGOP(int32_t position, uint16_t value) {}
    virtual void SetMPEGAudioBitRate(int32_t position, uint32_t value) {}
    virtual void AddDMTrackID(int32_t position, uint32_t value) {}
    virtual void SetOrigin(int32_t position, int64_t value) {}
    // Counted in edit units, so seconds need the edit rate: 300 units at 30000/1001 last 300 *
    // 1001 / 30000 = 10.01 s. MXF uses -1 for a duration not yet known, which should be tested for
    // before adding or multiplying.
    virtual void SetDuration(int32_t position, int64_t value) {}
    virtual void SetStartPosition(int32_t position, int64_t value) {}
    // A frame count, not packed digits. At a rounded base of 25, 01:00:00:00 is 3600 * 25 = 90000;
    // at base 30 with drop-frame counting it is 107892, so the value can be turned into text just
    // when SetRoundedTimecodeBase and SetDropFrame are known too.
    virtual void SetStartTimecode(int32_t position, int64_t value) {}
    virtual void SetIndexStartPosition(int32_t position, int64_t value) {}
    // This is the identifier that other sets use to point at the set being read.
    virtual void SetInstanceUID(int32_t position, const UL& uid) {}
    // References arrive as identifiers, not objects. The target set may come later in the stream,
    // so store the identifier and match it with a SetInstanceUID value once the sets have been
    // read.
    virtual void SetDescriptorRef(int32_t position, const UL& uid) {}
    virtual void SetSequenceRef(int32_t position, const UL& uid) {}
    virtual void SetDataDefinition(int32_t position, const UL& label) {}
    virtual void SetEssenceContainer(int32_t position, const UL& label) {}
    virtual void AddSubDescriptorRef(int32_t position, const UL& uid) {}
    virtual void AddStructuralComponentRef(int32_t position, const UL& uid) {}
    virtual void AddEssenceContainerDataRef(int32_t position, const UL& uid) {}
    virtual void AddPackageRef(int32_t position, const UL& uid) {}
    virtual void AddDMScheme(int32_t position, const UL& label) {}
    virtual void AddEssenceContainerLabel(int32_t position, const UL& label) {}
    virtual void AddTrackRef(int32_t position, const UL& uid) {}
    virtual void AddIdentificationRef(int32_t position, const UL& uid) {}
    virtual void SetContentStorageRef(int32_t position, const UL& uid) {}
    virtual void SetThisGenerationUID(int32_t position, const UL& uid) {}
    virtual void SetOperationalPattern(int32_t position, const UL& label) {}
    virtual void SetProductUID(int32_t position, const UL& uid) {}
    virtual void SetTransferCharacteristic(int32_t position, const UL& label) {}
    virtual void SetPictureEssenceCoding(int32_t position, const UL& label) {}
    virtual void SetSoundEssenceCompression(int32_t position, const UL& label) {}
    virtual void SetDMFrameworkRef(int32_t position, const UL& uid) {}
    virtual void SetPrimaryPackageRef(int32_t position, const UL& uid) {}
    virtual void SetGenerationUID(int32_t position, const UL& uid) {}
    virtual void SetPackageUID(int32_t position, const UMIDRecord& umid) {}
    virtual void SetSourcePackageID(int32_t position, const UMIDRecord& umid) {}
    // Keep the pair as a ratio, since 30000/1001 has no exact decimal form. Nothing in the
    // signature rules out a zero denominator, so test it before dividing.
    virtual void SetEditRate(int32_t position, int32_t numerator, int32_t denominator) {}
    virtual void SetSampleRate(int32_t position, int32_t numerator, int32_t denominator) {}
    virtual void SetAspectRatio(int32_t position, int32_t numerator, int32_t denominator) {}
    virtual void SetAudioSamplingRate(int32_t position, int32_t numerator, int32_t denominator) {}
    virtual void SetSignalStandard(int32_t position, uint8_t value) {}
    virtual void SetFrameLayout(int32_t position, uint8_t value) {}
    virtual void SetColorSiting(int32_t position, uint8_t value) {}
    // The count is announced ahead of the items, which then come one per AddStructuralComponentRef
    // call. Treat it as a hint for reserving space and rely on the calls for the real number.
    virtual void BeginStructuralComponents(int32_t position, uint32_t count) {}
    virtual void EndStructuralComponents(int32_t position) {}
    virtual void BeginSubDescriptors(int32_t position, uint32_t count) {}
    virtual void EndSubDescriptors(int32_t position) {}
    virtual void BeginTracks(int32_t position, uint32_t count) {}
    virtual void EndTracks(int32_t position) {}
    virtual void BeginCompanyName(int32_t position, uint32_t length) {}
    virtual void EndCompanyName(int32_t position) {}
    virtual void BeginProductName(int32_t position, uint32_t length) {}
    virtual void EndProductName(int32_t position) {}
    virtual void BeginVersionString(int32_t position, uint32_t length) {}
    virtual void EndVersionString(int32_t position) {}
    virtual void BeginEssenceContainers(int32_t position, uint32_t count) {}
    virtual void EndEssenceContainers(int32_t position) {}
    virtual void BeginDMSchemes(int32_t position, uint32_t count) {}
    virtual void EndDMSchemes(int32_t position) {}
    virtual void BeginPackages(int32_t position, uint32_t count) {}
    virtual void EndPackages(int32_t position) {}
    virtual void BeginEssenceContainerData(int32_t position, uint32_t count) {}
    virtual void EndEssenceContainerData(int32_t position) {}
    virtual void BeginIdentifications(int32_t position, uint32_t count) {}
    virtual void EndIdentifications(int32_t position) {}
    virtual void BeginVideoLineMap(int32_t position, uint32_t count) {}
    virtual void EndVideoLineMap(int32_t position) {}
    virtual void BeginPlatform(int32_t position, uint32_t length) {}
    virtual void EndPlatform(int32_t position) {}
    virtual void BeginTrackName(int32_t position, uint32_t length) {}
    virtual void EndTrackName(int32_t position) {}
    virtual void BeginPackageName(int32_t position, uint32_t length) {}
    virtual void EndPackageName(int32_t position) {}
    virtual void BeginChannelStatusMode(int32_t position, uint32_t count) {}
    virtual void EndChannelStatusMode(int32_t position) {}
    virtual void BeginFixedChannelStatusData(int32_t position, uint32_t count) {}
    virtual void EndFixedChannelStatusData(int32_t position) {}
    virtual void BeginDMTrackIDs(int32_t position, uint32_t count) {}
    virtual void EndDMTrackIDs(int32_t position) {}
    virtual void BeginURLString(int32_t position, uint32_t length) {}
    virtual void EndURLString(int32_t position) {}
    virtual void SetLastModifiedDate(int32_t position, const DateTime& date) {}
    virtual void SetModificationDate(int32_t position, const DateTime& date) {}
    virtual void SetPackageCreationDate(int32_t position, const DateTime& date) {}
    virtual void SetPackageModifiedDate(int32_t position, const DateTime& date) {}
    virtual void SetProductVersion(int32_t position, uint16_t major, uint16_t minor, uint16_t patch,
                                   uint16_t build, uint16_t release) {}
    virtual void SetToolkitVersion(int32_t position, uint16_t major, uint16_t minor, uint16_t patch,
                                   uint16_t build, uint16_t release) {}
    // MXF packs this version into 16 bits with the major number in the high byte, so 0x0102 gives
    // major 1 and minor 2.
    virtual void SetVersion(int32_t position, uint8_t major, uint8_t minor) {}
    // Carries just the 2-byte tag, where OnUnknownProperty has a full label. OnUnknownPropertyData
    // repeats neither, so a listener that wants to keep the bytes must note here or there what
    // they belong to.
    virtual void OnUnknownLocalTag(int32_t position, uint16_t tag, uint64_t valueLength) {}
    virtual void OnUnknownProperty(int32_t position, const UL& label, uint64_t valueLength) {}
    virtual void OnUnknownPropertyData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void OnUnknownPropertyEnd(int32_t position) {}
    virtual void OnTrailingBytes(int32_t position, uint32_t byteCount) {}
    // A batch whose item size is not the property's; its value is skipped.
    virtual void OnBadBatch(int32_t position, const BatchHeader& header) {}
    virtual void Spare2(int32_t position) {}

protected:
    ~MetaSetCallbacks() = default;
};

// Descriptive-metadata properties. Text arrives as a begin operation, then
// AppendDMText chunks, then the matching end operation.
class DescMetaCallbacks {
public:
    virtual void OnDMProperty(int32_t position, const UL& label, uint64_t valueLength) {}
    virtual void SetDMRawValue(int32_t position, const uint8_t* bytes, uint32_t count) {}
    // Takes raw bytes, where AppendTextUnit takes whole code units. A chunk may end in the middle
    // of a multi-byte character, so join the bytes until the end operation before decoding them.
    virtual void AppendDMText(int32_t position, const uint8_t* bytes, uint32_t count) {}
    // Unsigned, unlike the int64_t positions of MetaSetCallbacks. In a mixed comparison a signed
    // -1 becomes the largest 64-bit value, so convert first.
    virtual void SetDMPosition(int32_t position, uint64_t value) {}
    virtual void SetDMInstanceUID(int32_t position, const UL& uid) {}
    // The numbered and named text properties differ just in their begin and end operations; the
    // text between them comes through AppendDMText, so the listener selects its target here.
    virtual void BeginDMString1(int32_t position, uint64_t valueLength) {}
    virtual void EndDMString1(int32_t position) {}
    virtual void BeginDMString2(int32_t position, uint64_t valueLength) {}
    virtual void EndDMString2(int32_t position) {}
    virtual void BeginDMString3(int32_t position, uint64_t valueLength) {}
    virtual void EndDMString3(int32_t position) {}
    virtual void BeginDMString4(int32_t position, uint64_t valueLength) {}
    virtual void EndDMString4(int32_t position) {}
    virtual void BeginDMString5(int32_t position, uint64_t valueLength) {}
    virtual void EndDMString5(int32_t position) {}
    virtual void BeginDMString6(int32_t position, uint64_t valueLength) {}
    virtual void EndDMString6(int32_t position) {}
    virtual void BeginPESLC(int32_t position, uint64_t valueLength) {}
    virtual void EndPESLC(int32_t position) {}
    virtual void BeginFETLC(int32_t position, uint64_t valueLength) {}
    virtual void EndFETLC(int32_t position) {}
    virtual void BeginAudioTrackTag(int32_t position, uint64_t valueLength) {}
    virtual void EndAudioTrackTag(int32_t position) {}
    virtual void Spare1(int32_t position) {}
    virtual void OnUnknownDMLocalTag(int32_t position, uint16_t tag, uint64_t valueLength) {}
    virtual void OnUnknownDMProperty(int32_t position, const UL& label, uint64_t valueLength) {}
    virtual void UnknownDMData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void UnknownDMEnd(int32_t position) {}
    virtual void Spare2(int32_t position) {}
    virtual void Spare3(int32_t position) {}

protected:
    ~DescMetaCallbacks() = default;
};

// Index table segment properties and entries.
class IndexCallbacks {
public:
    virtual void Spare1(int32_t position) {}
    // A value other than 0 means that edit units all have this size, and a position is then found
    // by multiplying. Do it in 64 bits: unit 1,000,000 at 6000 bytes starts at 6,000,000,000,
    // beyond the 32-bit range. With 0 the index entries must be used.
    virtual void SetEditUnitByteCount(int32_t position, uint32_t value) {}
    virtual void SetIndexSID(int32_t position, uint32_t value) {}
    virtual void SetBodySID(int32_t position, uint32_t value) {}
    virtual void SetSliceCount(int32_t position, uint8_t value) {}
    virtual void SetPosTableCount(int32_t position, uint8_t value) {}
    virtual void Spare2(int32_t position) {}
    // Entry i of the segment describes edit unit start + i, so with a start of 250 the third entry
    // is for unit 252. A listener needs this value to place entries of a file with several
    // segments.
    virtual void SetIndexStartPosition(int32_t position, int64_t value) {}
    virtual void SetIndexDuration(int32_t position, int64_t value) {}
    virtual void SetInstanceUID(int32_t position, const UL& uid) {}
    virtual void SetIndexEditRate(int32_t position, int32_t numerator, int32_t denominator) {}
    virtual void Spare3(int32_t position) {}
    // Delta entries describe the layout of elements that the index entries then share, so they are
    // kept for the whole segment rather than for one edit unit.
    virtual void BeginDeltaEntryArray(int32_t position, uint32_t count) {}
    virtual void EndDeltaEntryArray(int32_t position) {}
    virtual void BeginIndexEntryArray(int32_t position, uint32_t count) {}
    virtual void EndIndexEntryArray(int32_t position) {}
    virtual void Spare4(int32_t position) {}
    virtual void AddDeltaEntry(int32_t position, const DeltaEntryRecord& entry) {}
    // Carries the fixed part of an entry, 11 bytes in the file. MXF lets slice and position-table
    // offsets follow it, 4 and 8 bytes each: with two slice offsets and one position offset an
    // entry takes 11 + 8 + 8 = 27 bytes, so its file size can't be taken from this record.
    virtual void AddIndexEntry(int32_t position, const IndexEntryRecord& entry) {}
    virtual void Spare5(int32_t position) {}
    virtual void Spare6(int32_t position) {}
    virtual void Spare7(int32_t position) {}
    virtual void Spare8(int32_t position) {}
    virtual void Spare9(int32_t position) {}
    virtual void Spare10(int32_t position) {}
    virtual void Spare11(int32_t position) {}

protected:
    ~IndexCallbacks() = default;
};

// The elements of a system-item set (1- or 2-byte tags).
class SystemSetCallbacks {
public:
    virtual void OnElement0101(int32_t position, uint32_t value) {}
    virtual void BeginTimecodeArray(int32_t position, uint32_t count) {}
    // The timecode is passed as its 8 bytes, not as a number, so host byte order does not apply to
    // it. The array type fixes the size, and the listener has to copy the bytes if it keeps them.
    virtual void AddTimecode(int32_t position, const uint8_t (&timecode)[8]) {}
    virtual void EndTimecodeArray(int32_t position) {}
    virtual void Spare1(int32_t position) {}
    // Unlike SetPackageUID this passes bytes with a count and no converted tail. Check count
    // before reading a fixed number of bytes or building a UMIDRecord from them.
    virtual void SetUMID(int32_t position, const uint8_t* bytes, uint32_t count) {}
    // A 1-byte tag is widened to 16 bits here, so tag 0x05 and a 2-byte tag 0x0005 look the same
    // to the listener.
    virtual void BeginUnknownElement(int32_t position, uint16_t tag, uint64_t valueLength) {}
    virtual void EndUnknownElement(int32_t position) {}
    virtual void UnknownElementData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void BeginKLVMetadata(int32_t position, uint64_t valueLength) {}
    // A chunk border can fall inside a nested key or length, so a listener that decodes the
    // packets must carry unfinished bytes over to the next call.
    virtual void KLVMetadataData(int32_t position, const uint8_t* bytes, uint32_t count) {}
    virtual void EndKLVMetadata(int32_t position) {}
    virtual void Spare2(int32_t position) {}
    virtual void OnTimecodeArrayTrailingBytes(int32_t position, uint32_t byteCount) {}

protected:
    ~SystemSetCallbacks() = default;
};

}  // namespace MXF
