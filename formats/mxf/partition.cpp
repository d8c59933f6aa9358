/*
 * Turns a partition and its children into bytes: a fixed 80-byte pack with big-endian integers,
 * then the children in order. SetCoding has to run before anything is measured or written, because
 * it puts the batch first, codes the children, sizes the fill items and stores a header's byte
 * count in the pack. WriteValue encodes the pack as it stands at that moment, so offsets such as
 * footerPartition must already be in Pack().
 */
#include "formats/mxf/partition.h"

#include "formats/mxf/batch.h"
#include "formats/mxf/filler.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/values.h"

namespace MXF {

// Fields sit back to back without padding, so each offset is the sum of the widths before it:
// indexSID at 48 takes 4 bytes and puts the 8-byte bodyOffset at 52. The caller provides all 80
// bytes.
void EncodePartitionPack(const PartitionPack& pack, uint8_t out[80]) {
    PutBE(out + 0, pack.majorVersion, 2);
    PutBE(out + 2, pack.minorVersion, 2);
    PutBE(out + 4, pack.kagSize, 4);
    PutBE(out + 8, pack.thisPartition, 8);
    PutBE(out + 16, pack.previousPartition, 8);
    PutBE(out + 24, pack.footerPartition, 8);
    PutBE(out + 32, pack.headerByteCount, 8);
    PutBE(out + 40, pack.indexByteCount, 8);
    PutBE(out + 48, pack.indexSID, 4);
    PutBE(out + 52, pack.bodyOffset, 8);
    PutBE(out + 60, pack.bodySID, 4);
    std::memcpy(out + 64, pack.operationalPattern.bytes, 16);
}

// Mirrors the offsets of EncodePartitionPack, so the two have to change together. Values are taken
// as read, without a range check.
PartitionPack DecodePartitionPack(const uint8_t in[80]) {
    PartitionPack pack;
    pack.majorVersion = static_cast<uint16_t>(GetBE(in + 0, 2));
    pack.minorVersion = static_cast<uint16_t>(GetBE(in + 2, 2));
    pack.kagSize = static_cast<uint32_t>(GetBE(in + 4, 4));
    pack.thisPartition = GetBE(in + 8, 8);
    pack.previousPartition = GetBE(in + 16, 8);
    pack.footerPartition = GetBE(in + 24, 8);
    pack.headerByteCount = GetBE(in + 32, 8);
    pack.indexByteCount = GetBE(in + 40, 8);
    pack.indexSID = static_cast<uint32_t>(GetBE(in + 48, 4));
    pack.bodyOffset = GetBE(in + 52, 8);
    pack.bodySID = static_cast<uint32_t>(GetBE(in + 60, 4));
    std::memcpy(pack.operationalPattern.bytes, in + 64, 16);
    return pack;
}

Partition_Impl::Partition_Impl(int32_t kind, bool closed, bool complete, uint16_t major,
                               uint16_t minor, const UL& operationalPattern)
    : ContainerItem(kTypePartition),
      kind_(kind),
      closed_(closed || kind == kFooter),
      complete_(complete) {
    pack_.majorVersion = major;
    pack_.minorVersion = minor;
    pack_.operationalPattern = operationalPattern;
}

// A footer counts as closed whatever the caller passes, the same rule the constructor applies.
void Partition_Impl::SetStatus(bool closed, bool complete) {
    closed_ = closed || kind_ == kFooter;
    complete_ = complete;
}

UL Partition_Impl::Key() const {
    UL key = Labels::kPartitionTemplate;
    key.bytes[13] = kind_ == kHeader   ? 0x02
                    : kind_ == kBody   ? 0x03
                    : kind_ == kFooter ? 0x04
                                       : 0x00;
    // The status runs from 1 to 4: open and incomplete gives 1, closed and incomplete 2, open and
    // complete 3, closed and complete 1 + 1 + 2 = 4.
    key.bytes[14] = static_cast<uint8_t>(1 + (closed_ ? 1 : 0) + 2 * (complete_ ? 1 : 0));
    return key;
}

bool Partition_Impl::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    // The loop below recognises the batch by its position as well as its type, and GetValueSize
    // counts only the front item into the pack's length.
    MoveToFront(kTypeEssenceContainerBatch);
    for (auto& child : Items()) {
        if (!child->IsItem() || child->TypeCode() == kTypeFiller) continue;
        // The batch is part of the pack's own value, so it is coded with neither key nor length.
        const bool batch =
            child.Get() == Items().Front().Get() && child->TypeCode() == kTypeEssenceContainerBatch;
        auto* item = static_cast<KLVItem*>(child.Get());
        if (!(batch ? item->SetCoding(primer, 0, kLengthNone)
                    : item->SetCoding(primer, keySize, lengthMode)))
            return false;
    }
    // Fill items are sized at the offset they start at, counted from the
    // start of the pack.
    if (!SizeFillItems(this, GetKeySize() + GetLengthSize() + 80)) return false;
    const Ptr<MXFObj> first = Items().Empty() ? Ptr<MXFObj>() : Items().Front();
    const int64_t batch = first && first->TypeCode() == kTypeEssenceContainerBatch
                              ? static_cast<KLVItem*>(first.Get())->GetTotalSize()
                              : 0;
    // Counts what follows the pack and its batch, fill included, which is why it waits for
    // SizeFillItems. With 5000 bytes of children, 24 of them the batch, the result is 4976.
    const uint64_t headerBytes = static_cast<uint64_t>(ContainerItem::GetValueSize() - batch);
    if (kind_ == kHeader) pack_.headerByteCount = headerBytes;
    return true;
}

// The partition passes itself down as the scope in which its children look up references; the
// argument is ignored.
bool Partition_Impl::ResolveReferences(ContainerItem*) {
    return ContainerItem::ResolveReferences(this);
}

int32_t Partition_Impl::GetLengthSize() {
    const int32_t size = ContainerItem::GetLengthSize();
    // A fixed size too small for the value would cut the length.
    if (LengthMode() == kLengthBer && fixedLengthSize_ > size) return fixedLengthSize_;
    return size;
}

int64_t Partition_Impl::GetValueSize() {
    if (Items().Empty() || !Items().Front()->IsItem()) return 80;
    return 80 + static_cast<KLVItem*>(Items().Front().Get())->GetValueSize();
}

// Exceeds key, length and GetValueSize together whenever children follow the batch, since the KLV
// length leaves those out.
int64_t Partition_Impl::GetWrittenSize() {
    return GetKeySize() + GetLengthSize() + 80 + ContainerItem::GetValueSize();
}

// With a key size other than 16 nothing is written and the call still succeeds.
bool Partition_Impl::WriteKey(MXFDataSinkI* sink) {
    if (GetKeySize() != 16) return true;
    const UL key = Key();
    return sink->Write(key.bytes, 16);
}

bool Partition_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[80];
    EncodePartitionPack(pack_, bytes);
    return sink->Write(bytes, 80) && ContainerItem::WriteValue(sink);
}

Ptr<ContainerItem> NewEssenceContainerBatch() {
    return Make<BatchArray_Impl>(&Props::EssenceContainers.label, kTypeEssenceContainerBatch,
                                 kTypeUL);
}

void AddEssenceContainerLabel(ContainerItem* batch, const UL& label) {
    batch->AddChild(Make<UL_Impl>(&kZeroLabel, 2, label));
}

}  // namespace MXF
