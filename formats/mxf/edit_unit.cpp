/*
 * Builds a content package in memory and writes its items out. The Add methods of the edit unit
 * append an item to its child list and hand it back for filling; SetCoding comes after that,
 * because it also sizes the fill. An essence element sums its buffer chain each time its size is
 * asked for, so the chain must not change between writing the length and the value. Essence
 * elements and system sets build their keys on demand from stored fields.
 */
#include "formats/mxf/edit_unit.h"

#include <algorithm>
#include <cstring>

#include "formats/mxf/labels.h"

namespace MXF {

namespace {
// The list gets a handle of its own, so the caller can go on filling the returned item.
template <class T>
Ptr<T> Append(ContainerItem* container, Ptr<T> item) {
    container->AddChild(Ptr<MXFObj>(item.Get()));
    return item;
}
}  // namespace

EssenceElement_Impl::EssenceElement_Impl(int32_t itemKind, uint8_t elementCount,
                                         uint8_t elementType, uint8_t elementNumber,
                                         int32_t fixedLengthSize)
    : KLVItem(kTypeEssenceElement, itemKind),
      count_(elementCount),
      type_(elementType),
      number_(elementNumber),
      fixedLengthSize_(fixedLengthSize) {}

EssenceElement_Impl::~EssenceElement_Impl() {
    // Each pass takes the current head, since Unlink changes the chain. A buffer leaves the chain
    // before it is recycled, so this element no longer links to it.
    while (chain_.IsLinked()) {
        auto* buffer = static_cast<InBufferI*>(chain_.Next());
        buffer->Unlink();
        buffer->Recycle();
    }
}

void EssenceElement_Impl::AddBuffer(InBufferI* buffer) {
    if (buffer != nullptr) buffer->Link(&chain_);
}

// Kind 94 gives index 3 and so 0x15; a kind outside 91 to 97 gives 0.
uint8_t EssenceElement_Impl::ItemTypeByte(int32_t itemKind) {
    static const uint8_t kBytes[] = {0x05, 0x06, 0x07, 0x15, 0x16, 0x17, 0x18};
    return itemKind >= 91 && itemKind <= 97 ? kBytes[itemKind - 91] : 0x00;
}

UL EssenceElement_Impl::Key() const {
    UL key = Labels::kEssenceElementTemplate;
    key.bytes[12] = ItemTypeByte(PropertyId());
    key.bytes[13] = count_;
    key.bytes[14] = type_;
    key.bytes[15] = number_;
    return key;
}

int32_t EssenceElement_Impl::GetLengthSize() {
    // A fixed size too small for the essence would cut the length.
    return std::max(fixedLengthSize_, BerLengthSize(GetValueSize()));
}

int64_t EssenceElement_Impl::GetValueSize() {
    int64_t size = 0;
    for (Links* link = chain_.Next(); link != &chain_; link = link->Next())
        size += static_cast<InBufferI*>(link)->GetLength();
    return size;
}

// With a key size other than 16 nothing is written and the call still succeeds.
bool EssenceElement_Impl::WriteKey(MXFDataSinkI* sink) {
    if (KeySize() != 16) return true;
    const UL key = Key();
    return sink->Write(key.bytes, 16);
}

// Buffers go out in chain order and empty ones are skipped. A refused write ends the loop, with
// earlier buffers already in the sink.
bool EssenceElement_Impl::WriteValue(MXFDataSinkI* sink) {
    for (Links* link = chain_.Next(); link != &chain_; link = link->Next()) {
        auto* buffer = static_cast<InBufferI*>(link);
        if (buffer->GetLength() != 0 &&
            !sink->Write(buffer->GetData(), static_cast<int32_t>(buffer->GetLength())))
            return false;
    }
    return true;
}

// Both 16-bit values keep their low 8 bits: a continuity of 0x0123 becomes 0x23 and is written as
// 00 23.
SysMetaPack_Impl::SysMetaPack_Impl(uint8_t rate, uint8_t type, uint16_t channelHandle,
                                   uint16_t continuity)
    : FixedKeyItem<KLVItem>(&Labels::kSystemMetadataPack, kTypeSysMetaPack),
      rate_(rate),
      type_(type),
      channelHandle_(channelHandle & 0xff),
      continuity_(continuity & 0xff) {}

bool SysMetaPack_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[57] = {};
    bytes[0] = bitmap_;
    bytes[1] = rate_;
    bytes[2] = type_;
    PutBE(bytes + 3, channelHandle_, 2);
    PutBE(bytes + 5, continuity_, 2);
    std::memcpy(bytes + 7, packLabel_.bytes, 16);
    // Bytes 23-39: the creation stamp, left empty.
    std::memcpy(bytes + 40, userStamp_, 17);
    return sink->Write(bytes, 57);
}

void SysMetaPack_Impl::SetUserStamp(const uint8_t stamp[17]) {
    std::memcpy(userStamp_, stamp, 17);
}

// The key bytes arrive in the order 15, 12, 13 but are stored as 12, 13, 15, the order in which
// Key reads them.
SysMetaSet_Impl::SysMetaSet_Impl(int32_t kindTag, int32_t tagSize, int32_t lengthMode,
                                 uint8_t keyByte15, uint8_t keyByte12, uint8_t keyByte13)
    : ContainerItem(kTypeSysMetaSet, kindTag),
      tagSize_(tagSize),
      childLengthMode_(lengthMode),
      keyBytes_{keyByte12, keyByte13, keyByte15} {}

// Byte 5 reflects the child coding, from the same fields SetCoding passes on: tag size 2 with
// length mode 2 gives 0x03 + 0x10 + 0x40 = 0x53. Byte 14 is the kind, 3 for tag 87, or 0 for a tag
// outside 85 to 90.
UL SysMetaSet_Impl::Key() const {
    UL key = Labels::kSystemItemSetTemplate;
    uint8_t coding = 0x03;
    coding += tagSize_ == 2 ? 0x10 : tagSize_ == 4 ? 0x18 : 0;
    coding += childLengthMode_ == 1   ? 0x20
              : childLengthMode_ == 2 ? 0x40
              : childLengthMode_ == 4 ? 0x60
                                      : 0;
    key.bytes[5] = coding;
    key.bytes[12] = keyBytes_[0];
    key.bytes[13] = keyBytes_[1];
    key.bytes[14] = static_cast<uint8_t>(KindForTag(PropertyId()));
    key.bytes[15] = keyBytes_[2];
    return key;
}

// The arguments are ignored: the set itself takes a 16-byte key, which WriteKey writes
// unconditionally, and a BER length.
bool SysMetaSet_Impl::SetCoding(Primer_Impl*, int32_t, int32_t) {
    RecordCoding(16, kLengthBer);
    return CodeChildren(nullptr, tagSize_, childLengthMode_, false);
}

bool SysMetaSet_Impl::WriteKey(MXFDataSinkI* sink) {
    const UL key = Key();
    return sink->Write(key.bytes, 16);
}

AudioTimingDeltaArray_Impl::AudioTimingDeltaArray_Impl()
    : FixedKeyItem<KLVItem>(&Labels::kAudioTimingDeltaArray, kTypeAudioTimingDeltas) {}

bool AudioTimingDeltaArray_Impl::AddDelta(uint16_t delta) {
    if (count_ >= kCapacity) return false;
    deltas_[count_++] = delta;
    return true;
}

bool AudioTimingDeltaArray_Impl::WriteValue(MXFDataSinkI* sink) {
    // Sized for a full array; 3 deltas write 6 bytes, matching GetValueSize, and an empty array
    // writes nothing.
    uint8_t bytes[2 * kCapacity];
    for (uint32_t i = 0; i < count_; ++i) PutBE(bytes + 2 * i, deltas_[i], 2);
    return count_ == 0 || sink->Write(bytes, static_cast<int32_t>(2 * count_));
}

// Fill items are left out of the first step and sized in the second, once the other children have
// their coding. A failure in the first skips the second.
bool EditUnit_Impl::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    return CodeChildren(primer, keySize, lengthMode, true) && SizeFillItems(this, 0);
}

Ptr<EssenceElement_Impl> EditUnit_Impl::AddEssenceElement(int32_t itemKind, uint8_t count,
                                                          uint8_t type, uint8_t number) {
    return Append(this, Make<EssenceElement_Impl>(itemKind, count, type, number));
}

Ptr<EssenceElement_Impl> EditUnit_Impl::AddEssenceElementWithLengthSize(int32_t lengthSize,
                                                                        int32_t itemKind,
                                                                        uint8_t count, uint8_t type,
                                                                        uint8_t number) {
    return Append(this, Make<EssenceElement_Impl>(itemKind, count, type, number, lengthSize));
}

// Children are written in the order added, so the pack must be added before the elements it is to
// precede.
Ptr<SysMetaPack_Impl> EditUnit_Impl::AddSysMetaPack(uint8_t rate, uint8_t type,
                                                    uint16_t channelHandle, uint16_t continuity) {
    return Append(this, Make<SysMetaPack_Impl>(rate, type, channelHandle, continuity));
}

// kindTag is a tag from 85 to 90, as TagForKind returns, not the kind itself.
Ptr<SysMetaSet_Impl> EditUnit_Impl::AddSysMetaSet(int32_t kindTag, int32_t tagSize,
                                                  int32_t lengthMode, uint8_t keyByte15,
                                                  uint8_t keyByte12, uint8_t keyByte13) {
    return Append(
        this, Make<SysMetaSet_Impl>(kindTag, tagSize, lengthMode, keyByte15, keyByte12, keyByte13));
}

Ptr<AudioTimingDeltaArray_Impl> EditUnit_Impl::AddAudioTimingDeltaArray() {
    return Append(this, Make<AudioTimingDeltaArray_Impl>());
}

Ptr<BatchArray_Impl> AddTimecodeArray(SysMetaSet_Impl* set) {
    auto array = Make<BatchArray_Impl>(nullptr, kTypeTimecodeArray, kTypeTimecode);
    // The set codes its children with a null primer, so the tag has to be fixed here.
    array->SetFixedTag(0x0102, BatchArray_Impl::kKeyFixedTag16);
    return Append(set, std::move(array));
}

}  // namespace MXF
