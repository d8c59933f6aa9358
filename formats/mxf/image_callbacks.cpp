/*
 * Turns parser callbacks into items of the image's tree. Most operations first look at the top of
 * the stack and do nothing when the property does not belong there, so stray properties cannot end
 * up in the wrong set. Text arrives in pieces, gathers in a buffer the image shares between
 * properties, and becomes an item only at its end call. Index operations depend on keepIndexTables
 * and on the begin calls that open the segment and its arrays.
 */
#include <cstring>

#include "formats/mxf/batch.h"
#include "formats/mxf/descriptors.h"
#include "formats/mxf/image.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/values.h"

// The image's helpers for the callback operations, the operations that are
// more than one value item, and the descriptive-metadata and index ones.
namespace MXF {
namespace {

constexpr UL kPackageUIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x15, 0x10,
                             0x00, 0x00, 0x00, 0x00}};
// SetPackageUID uses this key when the UMID stands in an essence container data set and so names
// another set's package.
constexpr UL kLinkedPackageUIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                                   0x06, 0x01, 0x00, 0x00, 0x00}};
constexpr UL kSourcePackageIDKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, 0x06, 0x01, 0x01,
                                  0x03, 0x01, 0x00, 0x00, 0x00}};
constexpr UL kDMFrameworkKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x06, 0x01, 0x01,
                              0x04, 0x02, 0x0c, 0x00, 0x00}};
constexpr UL kFixedChannelStatusDataKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x02,
                                         0x05, 0x01, 0x03, 0x00, 0x00, 0x00}};
constexpr UL kEditUnitByteCountKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x06,
                                    0x02, 0x01, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kSliceCountKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04, 0x04, 0x01,
                             0x01, 0x00, 0x00, 0x00}};
constexpr UL kPosTableCountKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x04, 0x04, 0x04, 0x04,
                                0x01, 0x07, 0x00, 0x00, 0x00}};
constexpr UL kIndexDurationKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x07, 0x02, 0x02,
                                0x01, 0x01, 0x02, 0x00, 0x00}};
constexpr UL kIndexEditRateKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x05, 0x30, 0x04,
                                0x06, 0x00, 0x00, 0x00, 0x00}};
constexpr UL kDeltaEntryArrayKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x04, 0x04,
                                  0x01, 0x06, 0x00, 0x00, 0x00}};
constexpr UL kIndexEntryArrayKey{{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x05, 0x04, 0x04, 0x04,
                                  0x02, 0x05, 0x00, 0x00, 0x00}};

// The delta or index entry array of a kept index segment.
Ptr<MXFObj> NewArray(const UL& key, int32_t type) {
    // Any type other than the delta array gets index entries, so callers must pass one of the two
    // array types.
    const int32_t element = type == kTypeDeltaEntryArray ? kTypeIndexDelta : kTypeIndexEntry;
    return Make<BatchArray_Impl>(&key, type, element);
}

Descriptor_Impl* AsDescriptor(MXFObj* object) {
    // The type code is tested first because the cast itself checks nothing.
    return object->TypeCode() == kTypeDescriptor ? static_cast<Descriptor_Impl*>(object) : nullptr;
}

}  // namespace

bool Image_Impl::TopIs(int32_t type) const {
    return stack_[count_ - 1]->TypeCode() == type;
}

Descriptor_Impl* Image_Impl::PictureDescriptor() const {
    Descriptor_Impl* descriptor = AsDescriptor(stack_[count_ - 1].Get());
    // Being a descriptor is not enough: a sound descriptor on top gives null here, so picture
    // properties skip it.
    return descriptor != nullptr && descriptor->IsPicture() ? descriptor : nullptr;
}

Descriptor_Impl* Image_Impl::SoundDescriptor() const {
    Descriptor_Impl* descriptor = AsDescriptor(stack_[count_ - 1].Get());
    return descriptor != nullptr && descriptor->IsSound() ? descriptor : nullptr;
}

Descriptor_Impl* Image_Impl::AES3Descriptor() const {
    Descriptor_Impl* descriptor = AsDescriptor(stack_[count_ - 1].Get());
    // Compares the exact kind, because channel status data belongs to AES3 descriptors and not to
    // sound descriptors in general.
    return descriptor != nullptr && descriptor->Kind() == Descriptor_Impl::kAES3 ? descriptor
                                                                                 : nullptr;
}

void Image_Impl::AddValue(Ptr<MXFObj> item) {
    Current()->AddChild(std::move(item));
}

void Image_Impl::AddValueAndReference(Ptr<MXFObj> item, const UL& uid) {
    Current()->AddChild(std::move(item));
    // Adding the value opens nothing, so the reference lands on the same container as the value.
    Current()->AddRequiredReference(uid);
}

void Image_Impl::EndWideString(const UL* key, int32_t propertyId) {
    // Terminated, with the terminator not counted.
    const char16_t end = 0;
    // Append allocates when the buffer is still empty, so even a string without any units yields a
    // valid pointer to a terminator.
    wideText_.Append(&end, 1);
    // Steps back over the terminator. It stays in the block for Assign to meet, and the next unit
    // appended overwrites it.
    wideText_.SetLength(wideText_.Length() - 1);
    auto text = Make<String_Impl>(key, propertyId);
    text->Assign(wideText_.Data(), -1, -1);
    AddValue(text);
}

TimeStampValue Image_Impl::StampOf(const DateTime& date) {
    TimeStampValue value;
    value.year = date.year;
    value.month = date.month;
    value.day = date.day;
    value.hour = date.hour;
    value.minute = date.minute;
    value.second = date.second;
    // Whole units of 4 ms: 999 gives 249, which fits the byte, and 39 gives 9, losing 3 ms.
    value.quarterMs = static_cast<uint8_t>(date.milliseconds / 4);
    return value;
}

// Header-metadata operations that are more than one value item.

void Image_Impl::AppendTextUnit(int32_t, char16_t unit) {
    wideText_.Append(&unit, 1);
}

void Image_Impl::AppendChannelStatusData(int32_t, const uint8_t* bytes, uint32_t count) {
    Descriptor_Impl* descriptor = AES3Descriptor();
    if (descriptor == nullptr) return;
    Ptr<BatchArray_Impl> array = FixedChannelStatusDataOf(descriptor);
    // Back needs at least one entry, so bytes that arrive before BeginChannelStatusEntry are
    // dropped.
    if (!array || array->Items().Empty()) return;
    // The cast relies on the array holding only the entries that BeginChannelStatusEntry puts
    // there.
    auto* entry = static_cast<AESChannelStatusArrayEntry_Impl*>(array->Items().Back().Get());
    entry->Append(bytes, count);
}

// The entry is not pushed on the stack; later bytes find it as the last item of the array.
void Image_Impl::BeginChannelStatusEntry(int32_t, uint32_t) {
    Descriptor_Impl* descriptor = AES3Descriptor();
    if (descriptor == nullptr) return;
    if (Ptr<BatchArray_Impl> array = FixedChannelStatusDataOf(descriptor))
        array->AddChild(Make<AESChannelStatusArrayEntry_Impl>(nullptr, 0));
}

void Image_Impl::BeginFixedChannelStatusData(int32_t, uint32_t) {
    Descriptor_Impl* descriptor = AES3Descriptor();
    // An array that already exists is kept, so a repeated begin neither adds a second one nor
    // loses entries.
    if (descriptor == nullptr || FixedChannelStatusDataOf(descriptor)) return;
    descriptor->AddChild(Make<BatchArray_Impl>(
        &kFixedChannelStatusDataKey, kTypeFixedChannelStatusBatch, kTypeAESChannelStatusEntry));
}

Ptr<MXFObj> Image_Impl::NewUMID(const UL* key, int32_t propertyId, const UMIDRecord& umid) {
    uint8_t bytes[64];
    std::memcpy(bytes, umid.bytes, 52);
    // The three tail numbers go in big-endian at offsets 52, 56 and 60, which fills the 64 bytes
    // exactly.
    for (int i = 0; i < 3; ++i) PutBE(bytes + 52 + 4 * i, umid.tail[i], 4);
    return Make<UMID_Impl>(key, propertyId, bytes, 64);
}

void Image_Impl::SetPackageUID(int32_t, const UMIDRecord& umid) {
    // Remembered because it also picks the key: a package stores its own UID, an essence container
    // data set that of the package it is linked to.
    const bool package = TopIs(kTypePackage);
    if (package || TopIs(kTypeEssenceContainerData))
        AddValue(NewUMID(package ? &kPackageUIDKey : &kLinkedPackageUIDKey, 72, umid));
}

void Image_Impl::SetSourcePackageID(int32_t, const UMIDRecord& umid) {
    if (TopIs(kTypeSourceClip)) AddValue(NewUMID(&kSourcePackageIDKey, 73, umid));
}

void Image_Impl::AddEssenceContainerLabel(int32_t, const UL& label) {
    // Added without a look at the top, so the caller must have opened the batch. The test below
    // then reads the container under it, and checks the depth first to keep the index from going
    // below zero.
    AddValue(Make<UL_Impl>(&kZeroLabel, 2, label));
    // Under the preface the labels are plain labels, not references.
    if (count_ < 2 || stack_[count_ - 2]->TypeCode() != kTypePreface)
        Current()->AddRequiredReference(label);
}

void Image_Impl::SetDMFrameworkRef(int32_t, const UL& uid) {
    if (skipDescriptiveMetadata || !TopIs(kTypeDMSegment)) return;
    AddValue(Make<UL_Impl>(&kDMFrameworkKey, 7, uid));
    // Optional, where AddValueAndReference would make the reference a required one.
    Current()->AddOptionalReference(uid);
}

// Descriptive metadata.

void Image_Impl::AppendDMText(int32_t, const uint8_t* bytes, uint32_t count) {
    // Bytes outside a begin and end pair belong to no known text item and are dropped.
    if (textGathering) byteText_.Append(bytes, count);
}

void Image_Impl::SetDMInstanceUID(int32_t position, const UL& uid) {
    SetInstanceUID(position, uid);
}

void Image_Impl::BeginByteText() {
    // Only the length is reset; the block is kept, so later texts seldom need to allocate.
    byteText_.SetLength(0);
    textGathering = true;
}

std::string_view Image_Impl::EndByteText() {
    textGathering = false;
    const uint8_t end = 0;
    // The terminator bounds the strlen below and makes sure a block exists even when no bytes
    // came. A text gathered as "ab", NUL, "c" yields just "ab".
    byteText_.Append(&end, 1);
    byteText_.SetLength(byteText_.Length() - 1);
    const char* text = reinterpret_cast<const char*>(byteText_.Data());
    // The view points into the shared buffer, so it must be used before more text is gathered.
    return std::string_view(text, std::strlen(text));
}

void Image_Impl::BeginPESLC(int32_t, uint64_t) {
    BeginByteText();
}

void Image_Impl::EndPESLC(int32_t) {
    // The item is made straight from the view, before another begin call can reuse the buffer.
    AddValue(Make<DMD_PESLC_Impl>(EndByteText()));
}

void Image_Impl::BeginFETLC(int32_t, uint64_t) {
    BeginByteText();
}

void Image_Impl::EndFETLC(int32_t) {
    AddValue(Make<DMD_FETLC_Impl>(EndByteText()));
}

void Image_Impl::BeginAudioTrackTag(int32_t, uint64_t) {
    BeginByteText();
}

void Image_Impl::EndAudioTrackTag(int32_t) {
    AddValue(Make<ZELAudioTrackTag_Impl>(EndByteText()));
}

// Index table segments, kept only with keep index tables.

bool Image_Impl::OnIndexSegment() const {
    // The option is tested as well as the type, so turning index tables off silences every
    // property that asks here.
    return keepIndexTables && TopIs(kTypeIndexSegment);
}

void Image_Impl::SetEditUnitByteCount(int32_t, uint32_t value) {
    if (OnIndexSegment()) AddValue(Make<ScalarU32_Impl>(&kEditUnitByteCountKey, 60, value));
}

void Image_Impl::SetSliceCount(int32_t, uint8_t value) {
    if (OnIndexSegment()) AddValue(Make<ScalarU8_Impl>(&kSliceCountKey, 61, value));
}

void Image_Impl::SetPosTableCount(int32_t, uint8_t value) {
    if (OnIndexSegment()) AddValue(Make<ScalarU8_Impl>(&kPosTableCountKey, 62, value));
}

void Image_Impl::SetIndexDuration(int32_t, int64_t value) {
    if (OnIndexSegment()) AddValue(Make<ScalarS64_Impl>(&kIndexDurationKey, 59, value));
}

void Image_Impl::SetIndexEditRate(int32_t, int32_t numerator, int32_t denominator) {
    if (OnIndexSegment())
        AddValue(Make<Rational_Impl>(&kIndexEditRateKey, 78, numerator, denominator));
}

void Image_Impl::BeginDeltaEntryArray(int32_t, uint32_t) {
    // Pushed and not just added, because AddDeltaEntry puts its items into whatever is current.
    if (OnIndexSegment()) AppendAndPush(NewArray(kDeltaEntryArrayKey, kTypeDeltaEntryArray));
}

void Image_Impl::EndDeltaEntryArray(int32_t) {
    // The type test makes this harmless when the begin call opened nothing, for instance outside a
    // segment.
    if (keepIndexTables) PopContainerOfType(kTypeDeltaEntryArray);
}

void Image_Impl::BeginIndexEntryArray(int32_t, uint32_t) {
    if (OnIndexSegment()) AppendAndPush(NewArray(kIndexEntryArrayKey, kTypeIndexEntryArray));
}

void Image_Impl::EndIndexEntryArray(int32_t) {
    // If this call never comes, EndIndexSegment closes the array instead.
    if (keepIndexTables) PopContainerOfType(kTypeIndexEntryArray);
}

void Image_Impl::AddDeltaEntry(int32_t, const DeltaEntryRecord& entry) {
    // Only the option is tested here, unlike the segment properties, as the current container is
    // the array and not the segment.
    if (keepIndexTables)
        AddValue(Make<IndexDelta_Impl>(entry.posTableIndex, entry.slice, entry.elementDelta));
}

void Image_Impl::AddIndexEntry(int32_t, const IndexEntryRecord& entry) {
    if (!keepIndexTables) return;
    auto item = Make<IndexEntry_Impl>(0, 0, entry.keyFrameOffset, entry.flags, entry.streamOffset);
    // The temporal offset is set separately, before the entry joins the array, since the
    // constructor call above does not pass it.
    item->SetTemporalOffset(entry.temporalOffset);
    AddValue(item);
}

}  // namespace MXF
