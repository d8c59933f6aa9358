/*
 * Turns the reader's calls into plain text on stdout that two runs can be compared by. A callback
 * formats its arguments with Hex (labels, identifiers, fixed-size stamps) or Num (numbers), joins
 * them with spaces and hands them to Print, the one place that writes. The class keeps no state,
 * so the lines stand in the order the reader makes its calls, and no line is checked against an
 * earlier one. The part of a name before its dot tells which of the four interfaces was called.
 */
#pragma once

// Prints every callback of the MXF reader's interfaces as one line, without
// the block-relative positions, so that two runs over the same file differ
// only in how data chunks were cut. Made from formats/mxf/callbacks.h.
#include <cstdio>
#include <string>

#include "formats/mxf/callbacks.h"

namespace mxfprobe {

using MXF::BatchHeader;
using MXF::DateTime;
using MXF::PartitionPack;
using MXF::RIPEntry;
using MXF::UL;
using MXF::UMIDRecord;

// Two lowercase digits a byte, in memory order and without separators: the bytes 06 0e 2b give
// "060e2b". A byte below 0x10 keeps its leading zero, so the text has exactly two characters for
// each byte and equal labels give equal text. A count of zero gives an empty string. The caller
// answers for `bytes` holding at least `count` bytes.
inline std::string Hex(const uint8_t* bytes, int count) {
    std::string text;
    // Room for two digits and the null snprintf writes after them; with one byte less the second
    // digit would be cut off.
    char two[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// Widening to long long lets one template serve the callbacks' integer types: a uint8_t or
// char16_t comes out as a number, not as a character, and a signed value keeps its sign. The
// result is decimal, so tags and single key bytes stand in another base than the labels Hex
// prints. A uint64_t above the largest long long comes out negative: 0xffffffffffffffff gives
// "-1".
template <class T>
std::string Num(T value) {
    return std::to_string(static_cast<long long>(value));
}

// Callbacks with nothing to tell pass an empty string, which leaves a space at the end of their
// line; a script that matches whole lines has to expect it. The arguments go in through %s, so a
// percent sign in them would be printed and not read as a format. Lines wait in stdio's stdout
// buffer, in order with other printf output.
inline void Print(const char* name, const std::string& arguments) {
    std::printf("event %s %s\n", name, arguments.c_str());
}

// One object can be given to the reader for all four interfaces. The names have to stay distinct
// across the bases: if two declared the same function, a single override would take both calls and
// could print only one prefix. `override` makes a changed signature in callbacks.h a compile error
// here, where otherwise the event would silently stop being printed. A new callback needs its own
// override, with its own name typed into the string, as nothing derives the string from the
// function.
class EventPrinter final : public MXF::SystemCallbacks,
                           public MXF::MetaSetCallbacks,
                           public MXF::DescMetaCallbacks,
                           public MXF::SystemSetCallbacks {
public:
    // SystemCallbacks
    void OnRIPLength(int32_t position, uint32_t overallLength) override {
        Print("System.OnRIPLength", Num(overallLength));
    }
    void OnFill(int32_t position, uint64_t valueLength) override {
        Print("System.OnFill", Num(valueLength));
    }
    // The 16 is UL's size typed by hand, here and in the other label and identifier callbacks; the
    // call does not check it against the array. It makes 32 digits.
    void AddPartitionEssenceContainer(int32_t position, const UL& label) override {
        Print("System.AddPartitionEssenceContainer", Hex(label.bytes, 16));
    }
    void SetSystemPackLabel(int32_t position, const UL& label) override {
        Print("System.SetSystemPackLabel", Hex(label.bytes, 16));
    }
    // The length comes first and the kind second, while BeginPartition puts the kind first: a
    // script that reads both lines takes the kind from different columns.
    void OnPartitionKey(int32_t position, uint64_t valueLength, uint32_t kind) override {
        Print("System.OnPartitionKey", Num(valueLength) + " " + Num(kind));
    }
    void EndPartition(int32_t position, uint64_t nextPackLength) override {
        Print("System.EndPartition", Num(nextPackLength));
    }
    // The count is printed as the reader passes it. The labels have lines of their own from
    // AddPartitionEssenceContainer, and nothing here compares their number with this count; a
    // difference shows only when the lines are counted.
    void BeginPartitionEssenceContainers(int32_t position, uint32_t count) override {
        Print("System.BeginPartitionEssenceContainers", Num(count));
    }
    void EndPartitionEssenceContainers(int32_t position) override {
        Print("System.EndPartitionEssenceContainers", "");
    }
    void BeginPrimer(int32_t position) override { Print("System.BeginPrimer", ""); }
    void EndPrimer(int32_t position) override { Print("System.EndPrimer", ""); }
    // Both values are decimal, so a key byte of 0x2f is shown as 47.
    void BeginSet(int32_t position, uint32_t category, uint32_t keyByte) override {
        Print("System.BeginSet", Num(category) + " " + Num(keyByte));
    }
    void EndSet(int32_t position) override { Print("System.EndSet", ""); }
    // The four bytes are decimal with a space between them. The space is needed because Num does
    // not pad: without it 1 and 12 would read the same as 11 and 2.
    void BeginDMElement(int32_t position, uint8_t byte12, uint8_t byte13, uint8_t byte14,
                        uint8_t byte15) override {
        Print("System.BeginDMElement",
              Num(byte12) + " " + Num(byte13) + " " + Num(byte14) + " " + Num(byte15));
    }
    void EndDMElement(int32_t position) override { Print("System.EndDMElement", ""); }
    // Three fields of the pack are printed, after the kind and the status. A difference in
    // anything else the pack holds does not show in the output, so a field that a comparison
    // should cover has to be added here.
    void BeginPartition(int32_t position, uint32_t kind, uint8_t status,
                        const PartitionPack& pack) override {
        Print("System.BeginPartition", Num(kind) + " " + Num(status) + " " +
                                           Num(pack.thisPartition) + " " + Num(pack.kagSize) + " " +
                                           Num(pack.bodySID));
    }
    void EndPartitionPack(int32_t position) override { Print("System.EndPartitionPack", ""); }
    void BeginIndexSegment(int32_t position) override { Print("System.BeginIndexSegment", ""); }
    void EndIndexSegment(int32_t position) override { Print("System.EndIndexSegment", ""); }
    void BeginRIP(int32_t position) override { Print("System.BeginRIP", ""); }
    void EndRIP(int32_t position) override { Print("System.EndRIP", ""); }
    // The bitmap is printed as a decimal number like the rest: 0x5c appears as 92 and has to be
    // turned back into binary to see which bits are set.
    void OnSystemPack(int32_t position, uint64_t valueLength, uint8_t bitmap, uint8_t rate,
                      uint8_t type, uint16_t channelHandle, uint16_t continuityCount) override {
        Print("System.OnSystemPack", Num(valueLength) + " " + Num(bitmap) + " " + Num(rate) + " " +
                                         Num(type) + " " + Num(channelHandle) + " " +
                                         Num(continuityCount));
    }
    // Repeats the value length that OnSystemPack also prints, so the two lines can be paired by
    // it.
    void EndSystemPack(int32_t position, uint64_t valueLength) override {
        Print("System.EndSystemPack", Num(valueLength));
    }
    // The columns are byte5 and then byte12 to byte15. The line itself does not show the jump in
    // numbering between the first column and the second.
    void BeginSystemItemSet(int32_t position, uint8_t byte5, uint8_t byte12, uint8_t byte13,
                            uint8_t byte14, uint8_t byte15) override {
        Print("System.BeginSystemItemSet", Num(byte5) + " " + Num(byte12) + " " + Num(byte13) +
                                               " " + Num(byte14) + " " + Num(byte15));
    }
    void EndSystemItemSet(int32_t position) override { Print("System.EndSystemItemSet", ""); }
    // Gives the length of the whole value, while RegisteredItemData's lines give the sizes of the
    // pieces handed over. The sum of the pieces can be held against this number.
    void BeginRegisteredItem(int32_t position, uint64_t valueLength) override {
        Print("System.BeginRegisteredItem", Num(valueLength));
    }
    void EndRegisteredItem(int32_t position) override { Print("System.EndRegisteredItem", ""); }
    void BeginAudioTimingDeltaArray(int32_t position, uint64_t valueLength) override {
        Print("System.BeginAudioTimingDeltaArray", Num(valueLength));
    }
    void EndAudioTimingDeltaArray(int32_t position) override {
        Print("System.EndAudioTimingDeltaArray", "");
    }
    // Key first, then length, the same columns as OnUnknownItem, so one pattern can pick the key
    // out of both lines.
    void OnKLV(int32_t position, const UL& key, uint64_t valueLength) override {
        Print("System.OnKLV", Hex(key.bytes, 16) + " " + Num(valueLength));
    }
    // The tag is decimal and the label hex: tag 0x3c0a appears as 15370. The same decimal form is
    // used by OnUnknownLocalTag, so a tag can be looked up between the two by its text.
    void AddPrimerEntry(int32_t position, uint16_t tag, const UL& label) override {
        Print("System.AddPrimerEntry", Num(tag) + " " + Hex(label.bytes, 16));
    }
    // Six columns in the order of the parameters, the value length last. The bytes are decimal, so
    // an item type of 0x15 appears as 21.
    void BeginEssenceElement(int32_t position, uint8_t byte7, uint8_t itemType,
                             uint8_t elementCount, uint8_t elementType, uint8_t elementNumber,
                             uint64_t valueLength) override {
        Print("System.BeginEssenceElement", Num(byte7) + " " + Num(itemType) + " " +
                                                Num(elementCount) + " " + Num(elementType) + " " +
                                                Num(elementNumber) + " " + Num(valueLength));
    }
    void EndEssenceElement(int32_t position) override { Print("System.EndEssenceElement", ""); }
    void AddRIPEntry(int32_t position, const RIPEntry& entry) override {
        Print("System.AddRIPEntry", Num(entry.bodySID) + " " + Num(entry.offset));
    }
    // The parameter is a reference to an array of exactly 17 bytes, so the compiler holds the
    // caller to that size, and the stamp is printed in full as 34 digits. It is left undecoded,
    // unlike the DateTime values of the metadata callbacks.
    void SetSystemPackCreationDate(int32_t position, const uint8_t (&stamp)[17]) override {
        Print("System.SetSystemPackCreationDate", Hex(stamp, 17));
    }
    void SetSystemPackUserDate(int32_t position, const uint8_t (&stamp)[17]) override {
        Print("System.SetSystemPackUserDate", Hex(stamp, 17));
    }
    // Only the size of the piece is printed, never its bytes; the other callbacks that take a
    // pointer and a count do the same. Cutting one element of 1000 bytes as 600 and 400 gives two
    // lines where another run may give one of 1000, so the sums are what can be compared. Payloads
    // that differ but have the same size print alike.
    void EssenceElementData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.EssenceElementData", Num(count));
    }
    void UnknownItemData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.UnknownItemData", Num(count));
    }
    void SetData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.SetData", Num(count));
    }
    void DMElementData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.DMElementData", Num(count));
    }
    void IndexSegmentData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.IndexSegmentData", Num(count));
    }
    void SystemItemSetData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.SystemItemSetData", Num(count));
    }
    void RegisteredItemData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("System.RegisteredItemData", Num(count));
    }
    void AudioTimingDeltaArrayData(int32_t position, const uint8_t* bytes,
                                   uint32_t count) override {
        Print("System.AudioTimingDeltaArrayData", Num(count));
    }
    // Prints the key in full, so an item the reader does not know can still be identified from the
    // output.
    void OnUnknownItem(int32_t position, const UL& key, uint64_t valueLength) override {
        Print("System.OnUnknownItem", Hex(key.bytes, 16) + " " + Num(valueLength));
    }
    void OnSystemPackLengthError(int32_t position) override {
        Print("System.OnSystemPackLengthError", "");
    }
    // The number of bytes left over, not their content.
    void OnRIPTrailingBytes(int32_t position, uint32_t byteCount) override {
        Print("System.OnRIPTrailingBytes", Num(byteCount));
    }
    void OnLostSync(int32_t position) override { Print("System.OnLostSync", ""); }
    // The entry size is printed and the entry's bytes are not, so the line shows what size was met
    // but not what the entry held.
    void OnPrimerEntrySizeError(int32_t position, const uint8_t* bytes,
                                uint32_t entrySize) override {
        Print("System.OnPrimerEntrySizeError", Num(entrySize));
    }
    // The one callback here without a position.
    void OnStreamTruncated() override { Print("System.OnStreamTruncated", ""); }
    // MetaSetCallbacks
    void OnProperty(int32_t position, const UL& label, uint64_t valueLength) override {
        // Names the property by its full label before any value, which is useful for values whose
        // own callback prints only a size.
        Print("MetaSet.OnProperty", Hex(label.bytes, 16) + " " + Num(valueLength));
    }
    // Flags are printed as the byte received and not as true or false: 1 and 255 stay different in
    // the output, though both may count as set.
    void SetDropFrame(int32_t position, uint8_t value) override {
        Print("MetaSet.SetDropFrame", Num(value));
    }
    void SetLocked(int32_t position, uint8_t value) override {
        Print("MetaSet.SetLocked", Num(value));
    }
    void SetReversedByteOrder(int32_t position, uint8_t value) override {
        Print("MetaSet.SetReversedByteOrder", Num(value));
    }
    void SetLowDelay(int32_t position, uint8_t value) override {
        Print("MetaSet.SetLowDelay", Num(value));
    }
    // Size only. Two files that differ only in these bytes print the same line, and the bytes may
    // come in more than one piece.
    void AppendChannelStatusData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("MetaSet.AppendChannelStatusData", Num(count));
    }
    void OnPrivateProperty(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("MetaSet.OnPrivateProperty", Num(count));
    }
    // One line for each UTF-16 code unit, as a decimal number: "A" gives 65. A character outside
    // the basic plane takes two units and so two lines, U+1F600 giving 55357 and 56832. Printing
    // numbers keeps line breaks and control characters in a name from breaking the
    // one-line-per-event form. The line does not say which string the unit belongs to; only its
    // place among the Begin and End lines can.
    void AppendTextUnit(int32_t position, char16_t unit) override {
        Print("MetaSet.AppendTextUnit", Num(unit));
    }
    void SetBodySID(int32_t position, uint32_t value) override {
        Print("MetaSet.SetBodySID", Num(value));
    }
    void SetIndexSID(int32_t position, uint32_t value) override {
        Print("MetaSet.SetIndexSID", Num(value));
    }
    // This, SetLinkedTrackID and SetSourceTrackID print the same kind of number and differ only in
    // the name, so the name has to be part of any comparison.
    void SetTrackID(int32_t position, uint32_t value) override {
        Print("MetaSet.SetTrackID", Num(value));
    }
    void SetLinkedTrackID(int32_t position, uint32_t value) override {
        Print("MetaSet.SetLinkedTrackID", Num(value));
    }
    void SetSourceTrackID(int32_t position, uint32_t value) override {
        Print("MetaSet.SetSourceTrackID", Num(value));
    }
    // Decimal, though a track number is easier to read as four bytes: 0x15010500 appears as
    // 352388352 and has to be converted back to see them.
    void SetTrackNumber(int32_t position, uint32_t value) override {
        Print("MetaSet.SetTrackNumber", Num(value));
    }
    void SetRoundedTimecodeBase(int32_t position, uint16_t value) override {
        Print("MetaSet.SetRoundedTimecodeBase", Num(value));
    }
    void SetHorizontalSubsampling(int32_t position, uint32_t value) override {
        Print("MetaSet.SetHorizontalSubsampling", Num(value));
    }
    void SetVerticalSubsampling(int32_t position, uint32_t value) override {
        Print("MetaSet.SetVerticalSubsampling", Num(value));
    }
    void SetSampledHeight(int32_t position, uint32_t value) override {
        Print("MetaSet.SetSampledHeight", Num(value));
    }
    void SetSampledWidth(int32_t position, uint32_t value) override {
        Print("MetaSet.SetSampledWidth", Num(value));
    }
    // The offset is signed and stays so through Num: -2 prints as "-2" and not as 4294967294. The
    // display offsets and the two F2 offsets below work the same way.
    void SetSampledXOffset(int32_t position, int32_t value) override {
        Print("MetaSet.SetSampledXOffset", Num(value));
    }
    void SetSampledYOffset(int32_t position, int32_t value) override {
        Print("MetaSet.SetSampledYOffset", Num(value));
    }
    void SetDisplayHeight(int32_t position, uint32_t value) override {
        Print("MetaSet.SetDisplayHeight", Num(value));
    }
    void SetDisplayWidth(int32_t position, uint32_t value) override {
        Print("MetaSet.SetDisplayWidth", Num(value));
    }
    void SetDisplayXOffset(int32_t position, int32_t value) override {
        Print("MetaSet.SetDisplayXOffset", Num(value));
    }
    void SetDisplayYOffset(int32_t position, int32_t value) override {
        Print("MetaSet.SetDisplayYOffset", Num(value));
    }
    void SetStoredHeight(int32_t position, uint32_t value) override {
        Print("MetaSet.SetStoredHeight", Num(value));
    }
    void SetStoredWidth(int32_t position, uint32_t value) override {
        Print("MetaSet.SetStoredWidth", Num(value));
    }
    void SetBlackRefLevel(int32_t position, uint32_t value) override {
        Print("MetaSet.SetBlackRefLevel", Num(value));
    }
    void SetWhiteReflevel(int32_t position, uint32_t value) override {
        Print("MetaSet.SetWhiteReflevel", Num(value));
    }
    // A signed byte: Num widens it with its sign, so -20 is printed as the number -20 and not as a
    // character or as 236.
    void SetAudioRefLevel(int32_t position, int8_t value) override {
        Print("MetaSet.SetAudioRefLevel", Num(value));
    }
    void SetFieldDominance(int32_t position, uint8_t value) override {
        Print("MetaSet.SetFieldDominance", Num(value));
    }
    // One line for each entry, in the order the calls come. The entry's index is not printed, so
    // the first and second entries are told apart by order alone.
    void AddVideoLineMapEntry(int32_t position, int32_t value) override {
        Print("MetaSet.AddVideoLineMapEntry", Num(value));
    }
    void SetColorRange(int32_t position, uint32_t value) override {
        Print("MetaSet.SetColorRange", Num(value));
    }
    void SetComponentDepth(int32_t position, uint32_t value) override {
        Print("MetaSet.SetComponentDepth", Num(value));
    }
    void SetImageAlignmentOffset(int32_t position, uint32_t value) override {
        Print("MetaSet.SetImageAlignmentOffset", Num(value));
    }
    void SetImageStartOffset(int32_t position, uint32_t value) override {
        Print("MetaSet.SetImageStartOffset", Num(value));
    }
    void SetImageEndOffset(int32_t position, uint32_t value) override {
        Print("MetaSet.SetImageEndOffset", Num(value));
    }
    // Signed 16 bits, so a stored 0xffff reaches this line as -1 and not as 65535.
    void SetPaddingBits(int32_t position, int16_t value) override {
        Print("MetaSet.SetPaddingBits", Num(value));
    }
    void SetQuantizationBits(int32_t position, uint32_t value) override {
        Print("MetaSet.SetQuantizationBits", Num(value));
    }
    void SetDisplayF2Offset(int32_t position, int32_t value) override {
        Print("MetaSet.SetDisplayF2Offset", Num(value));
    }
    void SetStoredF2Offset(int32_t position, int32_t value) override {
        Print("MetaSet.SetStoredF2Offset", Num(value));
    }
    void SetChannelCount(int32_t position, uint32_t value) override {
        Print("MetaSet.SetChannelCount", Num(value));
    }
    // The byte is printed whole and in decimal, without splitting profile from level: 0x85 appears
    // as 133.
    void SetProfileAndLevel(int32_t position, uint8_t value) override {
        Print("MetaSet.SetProfileAndLevel", Num(value));
    }
    void SetBlockAlign(int32_t position, uint16_t value) override {
        Print("MetaSet.SetBlockAlign", Num(value));
    }
    void SetBitRate(int32_t position, uint32_t value) override {
        Print("MetaSet.SetBitRate", Num(value));
    }
    void SetBPictureCount(int32_t position, uint16_t value) override {
        Print("MetaSet.SetBPictureCount", Num(value));
    }
    void SetAvgBps(int32_t position, uint32_t value) override {
        Print("MetaSet.SetAvgBps", Num(value));
    }
    // One line for each mode entry. BeginChannelStatusMode prints the count the reader announced
    // for them.
    void AddChannelStatusModeEntry(int32_t position, uint16_t value) override {
        Print("MetaSet.AddChannelStatusModeEntry", Num(value));
    }
    // Prints a length and not a number of entries, unlike most of the Begin callbacks for lists.
    void BeginChannelStatusEntry(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginChannelStatusEntry", Num(length));
    }
    void SetObjectModelVersion(int32_t position, uint32_t value) override {
        Print("MetaSet.SetObjectModelVersion", Num(value));
    }
    void SetAlphaTransparency(int32_t position, uint8_t value) override {
        Print("MetaSet.SetAlphaTransparency", Num(value));
    }
    void SetMaxGOP(int32_t position, uint16_t value) override {
        Print("MetaSet.SetMaxGOP", Num(value));
    }
    void SetMPEGAudioBitRate(int32_t position, uint32_t value) override {
        Print("MetaSet.SetMPEGAudioBitRate", Num(value));
    }
    void AddDMTrackID(int32_t position, uint32_t value) override {
        Print("MetaSet.AddDMTrackID", Num(value));
    }
    void SetOrigin(int32_t position, int64_t value) override {
        Print("MetaSet.SetOrigin", Num(value));
    }
    // A negative duration gets no text of its own: -1 is printed as "-1" like any other value.
    void SetDuration(int32_t position, int64_t value) override {
        Print("MetaSet.SetDuration", Num(value));
    }
    void SetStartPosition(int32_t position, int64_t value) override {
        Print("MetaSet.SetStartPosition", Num(value));
    }
    // The plain 64-bit integer, not a time in hours, minutes and seconds. The base needed to turn
    // it into one is on the line of SetRoundedTimecodeBase.
    void SetStartTimecode(int32_t position, int64_t value) override {
        Print("MetaSet.SetStartTimecode", Num(value));
    }
    void SetIndexStartPosition(int32_t position, int64_t value) override {
        Print("MetaSet.SetIndexStartPosition", Num(value));
    }
    // Printed with the same 32 digits as the Ref callbacks use. In MXF a strong reference holds
    // the instance UID of the set it points to, so searching the output for these digits finds the
    // lines that refer to this set.
    void SetInstanceUID(int32_t position, const UL& uid) override {
        Print("MetaSet.SetInstanceUID", Hex(uid.bytes, 16));
    }
    void SetDescriptorRef(int32_t position, const UL& uid) override {
        Print("MetaSet.SetDescriptorRef", Hex(uid.bytes, 16));
    }
    void SetSequenceRef(int32_t position, const UL& uid) override {
        Print("MetaSet.SetSequenceRef", Hex(uid.bytes, 16));
    }
    // Labels and instance identifiers share the type UL and the same text form; only the
    // callback's name tells whether the digits are a registered label or an identifier of one set
    // in this file.
    void SetDataDefinition(int32_t position, const UL& label) override {
        Print("MetaSet.SetDataDefinition", Hex(label.bytes, 16));
    }
    void SetEssenceContainer(int32_t position, const UL& label) override {
        Print("MetaSet.SetEssenceContainer", Hex(label.bytes, 16));
    }
    void AddSubDescriptorRef(int32_t position, const UL& uid) override {
        Print("MetaSet.AddSubDescriptorRef", Hex(uid.bytes, 16));
    }
    // One line for each reference, in the order received; the order matters, as the components of
    // a sequence play one after the other.
    void AddStructuralComponentRef(int32_t position, const UL& uid) override {
        Print("MetaSet.AddStructuralComponentRef", Hex(uid.bytes, 16));
    }
    void AddEssenceContainerDataRef(int32_t position, const UL& uid) override {
        Print("MetaSet.AddEssenceContainerDataRef", Hex(uid.bytes, 16));
    }
    void AddPackageRef(int32_t position, const UL& uid) override {
        Print("MetaSet.AddPackageRef", Hex(uid.bytes, 16));
    }
    void AddDMScheme(int32_t position, const UL& label) override {
        Print("MetaSet.AddDMScheme", Hex(label.bytes, 16));
    }
    void AddEssenceContainerLabel(int32_t position, const UL& label) override {
        Print("MetaSet.AddEssenceContainerLabel", Hex(label.bytes, 16));
    }
    // Repeated references are not merged: a set listed twice gives two equal lines.
    void AddTrackRef(int32_t position, const UL& uid) override {
        Print("MetaSet.AddTrackRef", Hex(uid.bytes, 16));
    }
    void AddIdentificationRef(int32_t position, const UL& uid) override {
        Print("MetaSet.AddIdentificationRef", Hex(uid.bytes, 16));
    }
    void SetContentStorageRef(int32_t position, const UL& uid) override {
        Print("MetaSet.SetContentStorageRef", Hex(uid.bytes, 16));
    }
    void SetThisGenerationUID(int32_t position, const UL& uid) override {
        Print("MetaSet.SetThisGenerationUID", Hex(uid.bytes, 16));
    }
    void SetOperationalPattern(int32_t position, const UL& label) override {
        Print("MetaSet.SetOperationalPattern", Hex(label.bytes, 16));
    }
    void SetProductUID(int32_t position, const UL& uid) override {
        Print("MetaSet.SetProductUID", Hex(uid.bytes, 16));
    }
    void SetTransferCharacteristic(int32_t position, const UL& label) override {
        Print("MetaSet.SetTransferCharacteristic", Hex(label.bytes, 16));
    }
    void SetPictureEssenceCoding(int32_t position, const UL& label) override {
        Print("MetaSet.SetPictureEssenceCoding", Hex(label.bytes, 16));
    }
    void SetSoundEssenceCompression(int32_t position, const UL& label) override {
        Print("MetaSet.SetSoundEssenceCompression", Hex(label.bytes, 16));
    }
    void SetDMFrameworkRef(int32_t position, const UL& uid) override {
        Print("MetaSet.SetDMFrameworkRef", Hex(uid.bytes, 16));
    }
    void SetPrimaryPackageRef(int32_t position, const UL& uid) override {
        Print("MetaSet.SetPrimaryPackageRef", Hex(uid.bytes, 16));
    }
    void SetGenerationUID(int32_t position, const UL& uid) override {
        Print("MetaSet.SetGenerationUID", Hex(uid.bytes, 16));
    }
    // A UMID has 32 bytes, so this line carries 64 digits, twice as many as a UL. The size is
    // again typed by hand and has to fit UMIDRecord's array.
    void SetPackageUID(int32_t position, const UMIDRecord& umid) override {
        Print("MetaSet.SetPackageUID", Hex(umid.bytes, 32));
    }
    // Has the same form as SetPackageUID, so a source clip's package can be found in the output by
    // searching for the digits.
    void SetSourcePackageID(int32_t position, const UMIDRecord& umid) override {
        Print("MetaSet.SetSourcePackageID", Hex(umid.bytes, 32));
    }
    // Numerator and denominator are printed as received, neither divided nor reduced. 30000/1001
    // gives "30000 1001" with no rounding, and 50/2 stays "50 2", different from "25 1" though the
    // rate is equal. A zero denominator is therefore harmless here: it is just printed.
    void SetEditRate(int32_t position, int32_t numerator, int32_t denominator) override {
        Print("MetaSet.SetEditRate", Num(numerator) + " " + Num(denominator));
    }
    void SetSampleRate(int32_t position, int32_t numerator, int32_t denominator) override {
        Print("MetaSet.SetSampleRate", Num(numerator) + " " + Num(denominator));
    }
    // Follows the same rule as the rates: 16/9 gives "16 9", and an equal ratio written as 32/18
    // gives another line.
    void SetAspectRatio(int32_t position, int32_t numerator, int32_t denominator) override {
        Print("MetaSet.SetAspectRatio", Num(numerator) + " " + Num(denominator));
    }
    void SetAudioSamplingRate(int32_t position, int32_t numerator, int32_t denominator) override {
        Print("MetaSet.SetAudioSamplingRate", Num(numerator) + " " + Num(denominator));
    }
    void SetSignalStandard(int32_t position, uint8_t value) override {
        Print("MetaSet.SetSignalStandard", Num(value));
    }
    void SetFrameLayout(int32_t position, uint8_t value) override {
        Print("MetaSet.SetFrameLayout", Num(value));
    }
    void SetColorSiting(int32_t position, uint8_t value) override {
        Print("MetaSet.SetColorSiting", Num(value));
    }
    // Announces the number of references, which then have their own lines from
    // AddStructuralComponentRef. As with the other lists, an empty one shows a count of 0.
    void BeginStructuralComponents(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginStructuralComponents", Num(count));
    }
    void EndStructuralComponents(int32_t position) override {
        Print("MetaSet.EndStructuralComponents", "");
    }
    void BeginSubDescriptors(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginSubDescriptors", Num(count));
    }
    void EndSubDescriptors(int32_t position) override { Print("MetaSet.EndSubDescriptors", ""); }
    void BeginTracks(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginTracks", Num(count));
    }
    void EndTracks(int32_t position) override { Print("MetaSet.EndTracks", ""); }
    // The length is printed in whatever unit the reader passes. The text itself is not here but in
    // the AppendTextUnit lines, one for each unit.
    void BeginCompanyName(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginCompanyName", Num(length));
    }
    void EndCompanyName(int32_t position) override { Print("MetaSet.EndCompanyName", ""); }
    void BeginProductName(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginProductName", Num(length));
    }
    void EndProductName(int32_t position) override { Print("MetaSet.EndProductName", ""); }
    void BeginVersionString(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginVersionString", Num(length));
    }
    void EndVersionString(int32_t position) override { Print("MetaSet.EndVersionString", ""); }
    void BeginEssenceContainers(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginEssenceContainers", Num(count));
    }
    // Carries no number, so it marks where the list stops but does not repeat the count from
    // BeginEssenceContainers.
    void EndEssenceContainers(int32_t position) override {
        Print("MetaSet.EndEssenceContainers", "");
    }
    void BeginDMSchemes(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginDMSchemes", Num(count));
    }
    void EndDMSchemes(int32_t position) override { Print("MetaSet.EndDMSchemes", ""); }
    void BeginPackages(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginPackages", Num(count));
    }
    void EndPackages(int32_t position) override { Print("MetaSet.EndPackages", ""); }
    // Named close to BeginEssenceContainers, but a separate event: this one goes with
    // AddEssenceContainerDataRef, the other with AddEssenceContainerLabel. A search for the
    // shorter name as a prefix does not match this line.
    void BeginEssenceContainerData(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginEssenceContainerData", Num(count));
    }
    void EndEssenceContainerData(int32_t position) override {
        Print("MetaSet.EndEssenceContainerData", "");
    }
    void BeginIdentifications(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginIdentifications", Num(count));
    }
    void EndIdentifications(int32_t position) override { Print("MetaSet.EndIdentifications", ""); }
    // The announced count can be held against the number of AddVideoLineMapEntry lines.
    void BeginVideoLineMap(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginVideoLineMap", Num(count));
    }
    void EndVideoLineMap(int32_t position) override { Print("MetaSet.EndVideoLineMap", ""); }
    void BeginPlatform(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginPlatform", Num(length));
    }
    void EndPlatform(int32_t position) override { Print("MetaSet.EndPlatform", ""); }
    void BeginTrackName(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginTrackName", Num(length));
    }
    void EndTrackName(int32_t position) override { Print("MetaSet.EndTrackName", ""); }
    void BeginPackageName(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginPackageName", Num(length));
    }
    void EndPackageName(int32_t position) override { Print("MetaSet.EndPackageName", ""); }
    void BeginChannelStatusMode(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginChannelStatusMode", Num(count));
    }
    void EndChannelStatusMode(int32_t position) override {
        Print("MetaSet.EndChannelStatusMode", "");
    }
    // The bytes themselves are not printed anywhere; AppendChannelStatusData gives only the size
    // of a piece.
    void BeginFixedChannelStatusData(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginFixedChannelStatusData", Num(count));
    }
    void EndFixedChannelStatusData(int32_t position) override {
        Print("MetaSet.EndFixedChannelStatusData", "");
    }
    void BeginDMTrackIDs(int32_t position, uint32_t count) override {
        Print("MetaSet.BeginDMTrackIDs", Num(count));
    }
    void EndDMTrackIDs(int32_t position) override { Print("MetaSet.EndDMTrackIDs", ""); }
    void BeginURLString(int32_t position, uint32_t length) override {
        Print("MetaSet.BeginURLString", Num(length));
    }
    void EndURLString(int32_t position) override { Print("MetaSet.EndURLString", ""); }
    // Built from Num, so no part is padded with zeros: 7 March 2024, 09:05:00 and 40 milliseconds
    // gives "2024-3-7 9:5:0.40". The part after the dot is a number of milliseconds and not a
    // decimal fraction, so .40 means 0.040 seconds. Such lines can be compared for equality but do
    // not sort by time as text. The fields are not checked, and a date of all zeros prints as
    // "0-0-0 0:0:0.0".
    void SetLastModifiedDate(int32_t position, const DateTime& date) override {
        Print("MetaSet.SetLastModifiedDate",
              Num(date.year) + "-" + Num(date.month) + "-" + Num(date.day) + " " + Num(date.hour) +
                  ":" + Num(date.minute) + ":" + Num(date.second) + "." + Num(date.milliseconds));
    }
    // The layout is written out again in each of the four date callbacks, so a change to the
    // format has to be made in all four or their lines no longer compare with one another.
    void SetModificationDate(int32_t position, const DateTime& date) override {
        Print("MetaSet.SetModificationDate",
              Num(date.year) + "-" + Num(date.month) + "-" + Num(date.day) + " " + Num(date.hour) +
                  ":" + Num(date.minute) + ":" + Num(date.second) + "." + Num(date.milliseconds));
    }
    void SetPackageCreationDate(int32_t position, const DateTime& date) override {
        Print("MetaSet.SetPackageCreationDate",
              Num(date.year) + "-" + Num(date.month) + "-" + Num(date.day) + " " + Num(date.hour) +
                  ":" + Num(date.minute) + ":" + Num(date.second) + "." + Num(date.milliseconds));
    }
    void SetPackageModifiedDate(int32_t position, const DateTime& date) override {
        Print("MetaSet.SetPackageModifiedDate",
              Num(date.year) + "-" + Num(date.month) + "-" + Num(date.day) + " " + Num(date.hour) +
                  ":" + Num(date.minute) + ":" + Num(date.second) + "." + Num(date.milliseconds));
    }
    // Five numbers with spaces between them, not dots: version 1.2.3.4.5 gives "1 2 3 4 5". The
    // fifth is the release value as a number, with no name put to it.
    void SetProductVersion(int32_t position, uint16_t major, uint16_t minor, uint16_t patch,
                           uint16_t build, uint16_t release) override {
        Print("MetaSet.SetProductVersion", Num(major) + " " + Num(minor) + " " + Num(patch) + " " +
                                               Num(build) + " " + Num(release));
    }
    // Same five columns as SetProductVersion, so the two can be read by one pattern.
    void SetToolkitVersion(int32_t position, uint16_t major, uint16_t minor, uint16_t patch,
                           uint16_t build, uint16_t release) override {
        Print("MetaSet.SetToolkitVersion", Num(major) + " " + Num(minor) + " " + Num(patch) + " " +
                                               Num(build) + " " + Num(release));
    }
    // Major and minor come as separate bytes and are printed apart: version 1.3 gives "1 3", while
    // SetObjectModelVersion prints a single number.
    void SetVersion(int32_t position, uint8_t major, uint8_t minor) override {
        Print("MetaSet.SetVersion", Num(major) + " " + Num(minor));
    }
    // Only the tag is known here, not a label, so this line has a decimal tag where
    // OnUnknownProperty has 32 hex digits.
    void OnUnknownLocalTag(int32_t position, uint16_t tag, uint64_t valueLength) override {
        Print("MetaSet.OnUnknownLocalTag", Num(tag) + " " + Num(valueLength));
    }
    void OnUnknownProperty(int32_t position, const UL& label, uint64_t valueLength) override {
        Print("MetaSet.OnUnknownProperty", Hex(label.bytes, 16) + " " + Num(valueLength));
    }
    // Sizes of the pieces only. The property they belong to is not repeated; it has to be read
    // from the nearest line above that names one.
    void OnUnknownPropertyData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("MetaSet.OnUnknownPropertyData", Num(count));
    }
    void OnUnknownPropertyEnd(int32_t position) override {
        Print("MetaSet.OnUnknownPropertyEnd", "");
    }
    void OnTrailingBytes(int32_t position, uint32_t byteCount) override {
        Print("MetaSet.OnTrailingBytes", Num(byteCount));
    }
    // The one event that joins its numbers with an "x" and no spaces: 3 items of 16 bytes give
    // "3x16". A script that splits at spaces gets a single column here.
    void OnBadBatch(int32_t position, const BatchHeader& header) override {
        Print("MetaSet.OnBadBatch", Num(header.count) + "x" + Num(header.itemSize));
    }
    // DescMetaCallbacks
    void OnDMProperty(int32_t position, const UL& label, uint64_t valueLength) override {
        // Same columns as MetaSet.OnProperty; the prefix keeps descriptive metadata apart from the
        // structural sets.
        Print("DescMeta.OnDMProperty", Hex(label.bytes, 16) + " " + Num(valueLength));
    }
    // The value is not interpreted, and only its size is printed, so a changed value of the same
    // size does not show.
    void SetDMRawValue(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("DescMeta.SetDMRawValue", Num(count));
    }
    // Takes bytes, not UTF-16 units, and prints only how many. Unlike MetaSet.AppendTextUnit, the
    // text cannot be rebuilt from the output, and how it is cut into lines depends on the pieces
    // handed over.
    void AppendDMText(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("DescMeta.AppendDMText", Num(count));
    }
    // Here the value is itself a position in the metadata's sense, and it is printed; the
    // parameter called `position` is the reader's own and is left out as elsewhere.
    void SetDMPosition(int32_t position, uint64_t value) override {
        Print("DescMeta.SetDMPosition", Num(value));
    }
    void SetDMInstanceUID(int32_t position, const UL& uid) override {
        Print("DescMeta.SetDMInstanceUID", Hex(uid.bytes, 16));
    }
    // The six numbered strings have the same form and differ only in the digit in the name. The
    // length is 64 bits wide, where the Begin callbacks for strings in MetaSet take 32.
    void BeginDMString1(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginDMString1", Num(valueLength));
    }
    void EndDMString1(int32_t position) override { Print("DescMeta.EndDMString1", ""); }
    void BeginDMString2(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginDMString2", Num(valueLength));
    }
    void EndDMString2(int32_t position) override { Print("DescMeta.EndDMString2", ""); }
    void BeginDMString3(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginDMString3", Num(valueLength));
    }
    void EndDMString3(int32_t position) override { Print("DescMeta.EndDMString3", ""); }
    void BeginDMString4(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginDMString4", Num(valueLength));
    }
    void EndDMString4(int32_t position) override { Print("DescMeta.EndDMString4", ""); }
    void BeginDMString5(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginDMString5", Num(valueLength));
    }
    void EndDMString5(int32_t position) override { Print("DescMeta.EndDMString5", ""); }
    void BeginDMString6(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginDMString6", Num(valueLength));
    }
    void EndDMString6(int32_t position) override { Print("DescMeta.EndDMString6", ""); }
    void BeginPESLC(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginPESLC", Num(valueLength));
    }
    void EndPESLC(int32_t position) override { Print("DescMeta.EndPESLC", ""); }
    void BeginFETLC(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginFETLC", Num(valueLength));
    }
    void EndFETLC(int32_t position) override { Print("DescMeta.EndFETLC", ""); }
    // Has the shape of the numbered strings above: a Begin line with the value length and an End
    // line with no arguments.
    void BeginAudioTrackTag(int32_t position, uint64_t valueLength) override {
        Print("DescMeta.BeginAudioTrackTag", Num(valueLength));
    }
    void EndAudioTrackTag(int32_t position) override { Print("DescMeta.EndAudioTrackTag", ""); }
    // Decimal tag and length, the counterpart of MetaSet.OnUnknownLocalTag for descriptive sets.
    void OnUnknownDMLocalTag(int32_t position, uint16_t tag, uint64_t valueLength) override {
        Print("DescMeta.OnUnknownDMLocalTag", Num(tag) + " " + Num(valueLength));
    }
    void OnUnknownDMProperty(int32_t position, const UL& label, uint64_t valueLength) override {
        Print("DescMeta.OnUnknownDMProperty", Hex(label.bytes, 16) + " " + Num(valueLength));
    }
    void UnknownDMData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("DescMeta.UnknownDMData", Num(count));
    }
    // Closes an unknown value without saying which, so nested or repeated ones are matched up by
    // the order of the lines.
    void UnknownDMEnd(int32_t position) override { Print("DescMeta.UnknownDMEnd", ""); }
    // SystemSetCallbacks
    void OnElement0101(int32_t position, uint32_t value) override {
        // The value is decimal and gets no interpretation; the digits in the event's name are part
        // of the callback's name, not of the value.
        Print("SystemSet.OnElement0101", Num(value));
    }
    void BeginTimecodeArray(int32_t position, uint32_t count) override {
        Print("SystemSet.BeginTimecodeArray", Num(count));
    }
    // The array reference fixes the size at 8 bytes, printed raw as 16 hex digits. All 8 bytes
    // show, so two timecodes that differ in any bit give different lines.
    void AddTimecode(int32_t position, const uint8_t (&timecode)[8]) override {
        Print("SystemSet.AddTimecode", Hex(timecode, 8));
    }
    void EndTimecodeArray(int32_t position) override { Print("SystemSet.EndTimecodeArray", ""); }
    // Only the byte count is printed, while the package UMIDs of MetaSet are printed in full: a
    // different UMID of the same size does not show here.
    void SetUMID(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("SystemSet.SetUMID", Num(count));
    }
    // The tag is decimal, the length that of the whole value; the sizes in UnknownElementData's
    // lines are those of its pieces.
    void BeginUnknownElement(int32_t position, uint16_t tag, uint64_t valueLength) override {
        Print("SystemSet.BeginUnknownElement", Num(tag) + " " + Num(valueLength));
    }
    void EndUnknownElement(int32_t position) override { Print("SystemSet.EndUnknownElement", ""); }
    void UnknownElementData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("SystemSet.UnknownElementData", Num(count));
    }
    void BeginKLVMetadata(int32_t position, uint64_t valueLength) override {
        Print("SystemSet.BeginKLVMetadata", Num(valueLength));
    }
    // Size of one piece. The KLV items inside are not taken apart here, so neither their keys nor
    // their values show.
    void KLVMetadataData(int32_t position, const uint8_t* bytes, uint32_t count) override {
        Print("SystemSet.KLVMetadataData", Num(count));
    }
    void EndKLVMetadata(int32_t position) override { Print("SystemSet.EndKLVMetadata", ""); }
    // Counts bytes left over in the timecode array, apart from the entries that AddTimecode
    // prints.
    void OnTimecodeArrayTrailingBytes(int32_t position, uint32_t byteCount) override {
        Print("SystemSet.OnTimecodeArrayTrailingBytes", Num(byteCount));
    }
};

}  // namespace mxfprobe
