/*
 * Builds the tree of an MXF file through a stack of open containers. Begin operations append a new
 * container to the current one and push it, values go to whatever is on top, and end operations
 * pop only when the top has the expected type, so an end whose begin opened nothing leaves the
 * stack as it was. The finished tree is coded with ApplyCoding, written, and emptied with
 * DiscardWritten for the next partition. The growable text buffer and the factory that maps set
 * key bytes to objects are here too.
 */
#include "formats/mxf/image.h"

#include <algorithm>
#include <cstring>

#include "formats/mxf/batch.h"
#include "formats/mxf/descriptors.h"
#include "formats/mxf/index_segment.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/sets.h"

namespace MXF {

// Elements are moved with memcpy, so T must be trivially copyable. The source must not lie inside
// this buffer, because growing frees the old block before the new elements are copied.
template <class T>
void GrowBuffer_T<T>::Append(const T* items, uint32_t count) {
    if (count == 0) return;
    // Summed in 64 bits, so that length plus count cannot wrap before it is compared with the
    // capacity.
    const uint64_t needed = static_cast<uint64_t>(length_) + count;
    if (needed > capacity_) {
        // Steps are added until the request fits: an empty buffer asked for 300 elements goes from
        // 0 to 256 to 512.
        uint64_t capacity = capacity_;
        while (capacity < needed) capacity += step_;
        T* grown = new T[capacity];
        if (length_ != 0) std::memcpy(grown, data_, length_ * sizeof(T));
        delete[] data_;
        data_ = grown;
        capacity_ = static_cast<uint32_t>(capacity);
    }
    std::memcpy(data_ + length_, items, count * sizeof(T));
    length_ += count;
}

// The template's Append is defined in this source file, so each element type used by other sources
// needs an explicit instantiation here.
template class GrowBuffer_T<uint8_t>;
template class GrowBuffer_T<char16_t>;

namespace {

// The types that EndSet may close. Partitions, primers and DM elements are left out because they
// have end operations of their own; a new set type must be added here or its set stays open.
bool IsSetType(int32_t type) {
    switch (type) {
        case kTypePreface:
        case kTypeIdentification:
        case kTypeEssenceContainerData:
        case kTypeTimecodeComponent:
        case kTypeDescriptor:
        case kTypeContentStorage:
        case kTypePackage:
        case kTypeTrack:
        case kTypeSequence:
        case kTypeSourceClip:
        case kTypeDMSegment:
        case kTypeFillerItem:
            return true;
        default:
            return false;
    }
}

bool IsArrayType(int32_t type) {
    // The range test depends on the order of the type codes. Array types outside that range have
    // to be named one by one, as the three below are.
    return (type >= kTypeEssenceContainerBatch && type <= kTypeVideoLineMap) ||
           type == kTypeTrackIDBatch || type == kTypeFixedChannelStatusBatch ||
           type == kTypeChannelStatusModeBatch;
}

// The set factory: the object for byte 14 of a header-metadata set key.
Ptr<MXFObj> NewSetFor(uint32_t keyByte) {
    // An unknown byte gives an empty handle. AppendAndPush then opens nothing, and the set's end
    // finds the partition on top, which EndSet does not pop.
    switch (keyByte) {
        case 0x09:
            return Make<FillerItem_Impl>();
        case 0x0f:
            return Make<Sequence_Impl>();
        case 0x11:
            return Make<SourceClip_Impl>();
        case 0x14:
            return Make<TimecodeComp_Impl>();
        case 0x18:
            return Make<ContentStorage_Impl>();
        case 0x23:
            return Make<EssenceContainerStorage_Impl>();
        case 0x27:  // the generic picture descriptor is rebuilt as a CDCI one
        case 0x28:
            return Make<CDCIDescriptor_Impl>();
        case 0x29:
            return Make<RGBADescriptor_Impl>();
        case 0x2e:
            return Make<AVIDDescriptor_Impl>();
        case 0x2f:
            return Make<Preface_Impl>();
        case 0x30:
            return Make<Identification_Impl>();
        case 0x36:
            return Make<Package_Impl>(Package_Impl::kMaterial);
        case 0x37:
            return Make<Package_Impl>(Package_Impl::kSource);
        case 0x39:
            return Make<Track_Impl>(Track_Impl::kEvent);
        case 0x3a:
            return Make<Track_Impl>(Track_Impl::kStatic);
        case 0x3b:
            return Make<Track_Impl>(Track_Impl::kTimeline);
        case 0x41:
            return Make<DMSegment_Impl>();
        case 0x42:
            return Make<SoundDescriptor_Impl>();
        case 0x44:
            return Make<MultipleDescriptor_Impl>();
        case 0x47:
            return Make<AES3SoundDescriptor_Impl>();
        case 0x48:
            return Make<PCMSoundDescriptor_Impl>();
        case 0x4a:
            return Make<UnkVideoDescriptor_Impl>();
        case 0x51:
            return Make<MPEG2Descriptor_Impl>();
        case 0x5b:
            return Make<SMPTE436VBIDescriptor_Impl>();
        case 0x5c:
            return Make<SMPTE436ANCDescriptor_Impl>();
        case 0x5e:
            return Make<MPEGAudioDescriptor_Impl>();
        default:
            return Ptr<MXFObj>();
    }
}

// Drops the resolved references of a tree. They are derived links, and two
// sets of a parsed file may name each other (or a clip its own package), so
// keeping them would keep such a tree alive after its last handle went.
void DropResolvedReferences(ContainerItem* container) {
    // The walk follows the owned children and not the references, so sets that name each other
    // cannot send it round in a loop.
    container->References().Clear();
    for (auto& child : container->Items())
        if (ContainerItem* inner = AsContainer(child.Get())) DropResolvedReferences(inner);
}

}  // namespace

Image_Impl::Image_Impl() : MXFObj(kTypeImage) {
    // A named handle is needed because PushContainer takes a non-const reference and moves from
    // it. From here on count_ is at least 1, which Current relies on.
    Ptr<MXFObj> file = Make<File_Impl>();
    PushContainer(file);
}

Image_Impl::~Image_Impl() {
    // The stack entries, the File among them, go with the image.
    for (auto& entry : stack_)
        if (ContainerItem* container = AsContainer(entry.Get())) DropResolvedReferences(container);
    count_ = 0;
}

ContainerItem* Image_Impl::Current() const {
    // The cast holds because PushContainer admits only objects that AsContainer accepts.
    return static_cast<ContainerItem*>(stack_[count_ - 1].Get());
}

Ptr<MXFObj> Image_Impl::CurrentContainer() const {
    return stack_[count_ - 1];
}

bool Image_Impl::PushContainer(Ptr<MXFObj>& handle) {
    if (count_ >= kStackDepth || AsContainer(handle.Get()) == nullptr) return false;
    stack_[count_++] = std::move(handle);
    return true;
}

bool Image_Impl::PopContainer() {
    if (count_ <= 1) return false;  // the File stays
    // The slot keeps its handle until a later push overwrites it, which is why the destructor goes
    // through the whole array and not just the open part.
    --count_;
    return true;
}

bool Image_Impl::PopContainerOfType(int32_t type) {
    // The type is compared before popping, so a mismatched end operation leaves the stack
    // unchanged.
    return count_ > 1 && stack_[count_ - 1]->TypeCode() == type && PopContainer();
}

void Image_Impl::EndSet() {
    if (count_ > 1 && IsSetType(stack_[count_ - 1]->TypeCode())) PopContainer();
}

void Image_Impl::AppendAndPush(Ptr<MXFObj> object) {
    // A container that cannot be opened is not added either, so nothing is
    // left half built when the stack is full.
    if (!object || count_ >= kStackDepth) return;
    // The child is added first, since the push moves the handle away.
    Current()->AddChild(object);
    PushContainer(object);
}

Ptr<Partition_Impl> Image_Impl::NewPartition(int32_t kind, bool closed, bool complete,
                                             uint16_t major, uint16_t minor,
                                             const UL& operationalPattern) {
    auto partition = Make<Partition_Impl>(kind, closed, complete, major, minor, operationalPattern);
    // The partition is appended but not opened; a caller that wants to add to it must push it, as
    // BeginPartition does.
    Current()->AddChild(Ptr<MXFObj>(partition.Get()));
    return partition;
}

bool Image_Impl::ApplyCoding(bool full) {
    // Set before the work starts, so the flag records that coding was asked for, whatever the
    // result.
    coded_ = true;
    ContainerItem* current = Current();
    if (!full) return current->ResolveReferences(current);
    Ptr<MXFObj> partition = stack_[count_ - 1];
    // With the File current, the partition is looked up among its children; otherwise the current
    // container must itself be the partition, or full coding fails.
    if (partition->TypeCode() == kTypeFile) partition = current->FindChild(kTypePartition);
    if (!partition || partition->TypeCode() != kTypePartition) return false;
    Ptr<MXFObj> primer = static_cast<ContainerItem*>(partition.Get())->FindChild(kTypePrimer);
    // Without a primer of its own the partition is coded with a passing one.
    if (!primer) primer = Make<Primer_Impl>();
    // Coding runs over the current container, so with the File on top it covers the File's tree
    // and not just the partition that supplied the primer.
    return current->SetCoding(static_cast<Primer_Impl*>(primer.Get()), 16, KLVItem::kLengthBer);
}

Ptr<File_Impl> Image_Impl::GetFile() const {
    return PtrCast<File_Impl>(stack_[0]);
}

void Image_Impl::AddItem(Ptr<MXFObj>& out, Ptr<MXFObj>& in) {
    // An object that is not an item is replaced by an empty handle here, yet the out handle still
    // receives it. The move has to come last, as the child is taken from the same handle.
    Current()->AddChild(in && in->IsItem() ? in : Ptr<MXFObj>());
    out = std::move(in);
}

bool Image_Impl::Write(MXFDataSinkI* sink) {
    return Current()->Write(sink);
}

void Image_Impl::DiscardWritten() {
    // Closes whatever is still open, so that Current is the File in the next line.
    count_ = 1;
    ContainerItem* file = Current();
    // Has to run before the items are cleared, because it reaches the nested containers through
    // them.
    DropResolvedReferences(file);
    file->Items().Clear();
    file->References().Clear();
    file->RequiredReferences().Clear();
    coded_ = false;
}

void Image_Impl::AddPartitionEssenceContainer(int32_t, const UL& label) {
    // Qualified, because the member function of the same name would otherwise hide the namespace
    // one that takes a container.
    MXF::AddEssenceContainerLabel(Current(), label);
}

void Image_Impl::EndPartition(int32_t, uint64_t) {
    PopContainerOfType(kTypePartition);
}

void Image_Impl::BeginPartitionEssenceContainers(int32_t, uint32_t) {
    if (Current()->TypeCode() != kTypePartition) return;
    AppendAndPush(NewEssenceContainerBatch());
}

void Image_Impl::EndPartitionEssenceContainers(int32_t) {
    PopContainerOfType(kTypeEssenceContainerBatch);
}

void Image_Impl::BeginPrimer(int32_t) {
    AppendAndPush(Make<Primer_Impl>());
}

void Image_Impl::EndPrimer(int32_t) {
    PopContainerOfType(kTypePrimer);
}

void Image_Impl::BeginSet(int32_t, uint32_t category, uint32_t keyByte) {
    // Sets of another category open nothing, so their properties meet whatever container is
    // already on top.
    if (category != 1) return;
    AppendAndPush(NewSetFor(keyByte));
}

void Image_Impl::BeginDMElement(int32_t, uint8_t byte12, uint8_t byte13, uint8_t byte14, uint8_t) {
    if (skipDescriptiveMetadata || byte12 != 1 || byte13 != 1 || (byte14 != 1 && byte14 != 2))
        return;
    AppendAndPush(Make<DMElement_Impl>());
}

void Image_Impl::EndDMElement(int32_t) {
    if (!skipDescriptiveMetadata) PopContainerOfType(kTypeDMElement);
}

void Image_Impl::BeginPartition(int32_t, uint32_t kind, uint8_t, const PartitionPack& pack) {
    // Checked before NewPartition, which appends at once; a full stack would otherwise leave a
    // partition in the tree that was never opened.
    if (count_ >= kStackDepth) return;
    Ptr<Partition_Impl> partition =
        NewPartition(static_cast<int32_t>(kind), false, false, pack.majorVersion, pack.minorVersion,
                     pack.operationalPattern);
    // When index tables are dropped, the pack must not name an index stream that the tree does not
    // hold.
    partition->Pack().indexSID = keepIndexTables ? pack.indexSID : 0;
    partition->Pack().bodySID = pack.bodySID;
    // A second handle for the push to consume; the partition is already a child of the container
    // below.
    Ptr<MXFObj> handle(partition.Get());
    PushContainer(handle);
}

void Image_Impl::BeginIndexSegment(int32_t) {
    if (keepIndexTables) AppendAndPush(Make<IndexSegment_Impl>(0, 0));
}

void Image_Impl::EndIndexSegment(int32_t) {
    if (!keepIndexTables) return;
    // An index entry array left open ends with its segment.
    PopContainerOfType(kTypeIndexEntryArray);
    // Only the top of the stack is examined, so the segment can be popped only after the array
    // above it has gone.
    PopContainerOfType(kTypeIndexSegment);
}

void Image_Impl::EndArray(int32_t) {
    if (count_ > 1 && IsArrayType(stack_[count_ - 1]->TypeCode())) PopContainer();
}

}  // namespace MXF
