/*
 * Builds an index table segment as a tree of properties and writes its delta and index entries in
 * big-endian form. NewIndexSegment makes the segment, the Add methods hang properties on it, and
 * each of the two entry arrays comes into being with its first entry. The slice and position-table
 * counts given at the start fix the layout of each index entry the segment makes. The Add methods
 * return the object they attached, so a caller can still change it before the segment is written.
 */
#include "formats/mxf/index_segment.h"

#include "formats/mxf/labels.h"
#include "formats/mxf/sets.h"

namespace MXF {

namespace {
// Slice offsets and position tables come from a storage of 32-bit words.
TK::LockedFSBAllocator<uint32_t>& Words() {
    // Sizes here count words, not bytes, and a block must go back with the word count it was taken
    // with.
    return detail::PoolOf<uint32_t, 1000>();
}
}  // namespace

bool IndexDelta_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[6];
    // A negative index goes out in two's complement, so -1 becomes 0xff.
    bytes[0] = static_cast<uint8_t>(posTableIndex_);
    bytes[1] = slice_;
    PutBE(bytes + 2, elementDelta_, 4);
    return sink->Write(bytes, 6);
}

IndexEntry_Impl::IndexEntry_Impl(uint8_t sliceCount, uint8_t posTableCount, int8_t keyFrameOffset,
                                 uint8_t flags, uint64_t streamOffset)
    : FixedKeyItem<KLVItem>(&kZeroLabel, kTypeIndexEntry),
      keyFrameOffset_(keyFrameOffset),
      flags_(flags),
      streamOffset_(streamOffset),
      sliceCount_(sliceCount),
      posTableCount_(posTableCount) {
    // One word for a slice offset and two for a rational: 2 slices and 1 position-table entry need
    // 4 words, the 16 bytes that GetValueSize adds to the fixed 11. With both counts 0 nothing is
    // allocated and slices_ stays null.
    const size_t words = sliceCount_ + 2u * posTableCount_;
    if (words != 0) {
        slices_ = static_cast<uint8_t*>(Words().Allocate(words));
        // Cleared, so an entry written before the indexer fills it is defined.
        std::memset(slices_, 0, 4 * words);
    }
}

IndexEntry_Impl::~IndexEntry_Impl() {
    // The counts do not change after construction, so this gives the size that was allocated.
    const size_t words = sliceCount_ + 2u * posTableCount_;
    if (slices_ != nullptr) Words().Deallocate(slices_, words);
}

void IndexEntry_Impl::SetSliceOffset(uint32_t i, uint32_t offset) {
    // An index past the count is ignored, which also keeps the call harmless when there are no
    // slices and no storage.
    if (i < sliceCount_) PutBE(slices_ + 4 * i, offset, 4);
}

void IndexEntry_Impl::SetPosTable(uint32_t i, int32_t numerator, int32_t denominator) {
    if (i >= posTableCount_) return;
    // An entry takes 8 bytes, numerator first, behind the slice offsets: with 2 slices, entry 1
    // starts at byte 16 of the storage.
    PutBE(PosTable() + 8 * i, static_cast<uint32_t>(numerator), 4);
    PutBE(PosTable() + 8 * i + 4, static_cast<uint32_t>(denominator), 4);
}

bool IndexEntry_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t bytes[11];
    bytes[0] = static_cast<uint8_t>(temporalOffset_);
    bytes[1] = static_cast<uint8_t>(keyFrameOffset_);
    bytes[2] = flags_;
    PutBE(bytes + 3, streamOffset_, 8);
    // The three writes together must give the length GetValueSize reports. The tables are already
    // big-endian and go out as they are; a failed write ends the value partway.
    if (!sink->Write(bytes, 11)) return false;
    if (sliceCount_ != 0 && !sink->Write(slices_, 4 * sliceCount_)) return false;
    if (posTableCount_ != 0 && !sink->Write(PosTable(), 8 * posTableCount_)) return false;
    return true;
}

IndexSegment_Impl::IndexSegment_Impl(uint8_t sliceCount, uint8_t posTableCount)
    : ContainerItem(kTypeIndexSegment), sliceCount_(sliceCount), posTableCount_(posTableCount) {}

bool IndexSegment_Impl::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    MoveToFront(kTypeUL);
    // The children get 2-byte keys and 16-bit lengths whatever key size the segment itself has,
    // which is why the indexer limits the entries of a segment.
    return CodeChildren(primer, 2, kLength16, false);
}

bool IndexSegment_Impl::WriteKey(MXFDataSinkI* sink) {
    // With a key size other than 16 nothing is written here, and that counts as success.
    return KeySize() != 16 || sink->Write(Labels::kIndexSegment.bytes, 16);
}

Ptr<Rational_Impl> IndexSegment_Impl::AddIndexEditRate(int32_t numerator, int32_t denominator) {
    return AddProperty<Rational_Impl>(this, Props::IndexEditRate, 78, numerator, denominator);
}

Ptr<ScalarS64_Impl> IndexSegment_Impl::AddIndexStartPosition(int64_t position) {
    return AddProperty<ScalarS64_Impl>(this, Props::IndexStartPosition, 58, position);
}

Ptr<ScalarS64_Impl> IndexSegment_Impl::AddIndexDuration(int64_t duration) {
    return AddProperty<ScalarS64_Impl>(this, Props::IndexDuration, 59, duration);
}

bool IndexSegment_Impl::SetIndexDuration(int64_t duration) {
    // Looks the property up by the number AddIndexDuration gave it, 59, so the two must stay
    // equal. Without that earlier call there is nothing to change and the result is false.
    Ptr<MXFObj> property = FindProperty(kTypeScalar64, 59);
    if (!property) return false;
    static_cast<ScalarS64_Impl*>(property.Get())->SetValue(duration);
    return true;
}

Ptr<ScalarU32_Impl> IndexSegment_Impl::AddEditUnitByteCount(uint32_t count) {
    return AddProperty<ScalarU32_Impl>(this, Props::EditUnitByteCount, 60, count);
}

Ptr<ScalarU32_Impl> IndexSegment_Impl::AddIndexSID() {
    // The stream numbers are fixed, 2 for the index and 1 for the essence, so the two can be told
    // apart.
    return AddProperty<ScalarU32_Impl>(this, Props::IndexSID, 28, 2u);
}

Ptr<ScalarU32_Impl> IndexSegment_Impl::AddBodySID() {
    return AddProperty<ScalarU32_Impl>(this, Props::BodySID, 29, 1u);
}

Ptr<IndexDelta_Impl> IndexSegment_Impl::AddDeltaEntry(int8_t posTableIndex, uint8_t slice,
                                                      uint32_t elementDelta) {
    // The array is added on the first call only, so a segment without deltas carries no empty
    // array.
    if (!deltas_)
        deltas_ =
            AddBatchProperty(this, Props::DeltaEntryArray, kTypeDeltaEntryArray, kTypeIndexDelta);
    auto entry = Make<IndexDelta_Impl>(posTableIndex, slice, elementDelta);
    deltas_->AddChild(Ptr<MXFObj>(entry.Get()));
    return entry;
}

Ptr<IndexEntry_Impl> IndexSegment_Impl::AddIndexEntry(int8_t keyFrameOffset, uint8_t flags,
                                                      uint64_t streamOffset) {
    if (!entries_)
        entries_ =
            AddBatchProperty(this, Props::IndexEntryArray, kTypeIndexEntryArray, kTypeIndexEntry);
    // The counts come from the segment and not from the caller, which keeps the entries of the
    // array equally long.
    auto entry =
        Make<IndexEntry_Impl>(sliceCount_, posTableCount_, keyFrameOffset, flags, streamOffset);
    entries_->AddChild(Ptr<MXFObj>(entry.Get()));
    return entry;
}

Ptr<KLVItem> IndexSegment_Impl::AddIndexEntryAsItem(int8_t keyFrameOffset, uint8_t flags,
                                                    uint64_t streamOffset) {
    return Ptr<KLVItem>(AddIndexEntry(keyFrameOffset, flags, streamOffset).Get());
}

Ptr<IndexSegment_Impl> NewIndexSegment(const UL& instanceUID, uint8_t sliceCount,
                                       uint8_t posTableCount) {
    Ptr<IndexSegment_Impl> segment =
        NewSet<IndexSegment_Impl>(instanceUID, sliceCount, posTableCount);
    // The segment object holds the counts in any case; the properties tell a reader of the file,
    // and a count of 0 is expressed by leaving its property out.
    if (sliceCount != 0)
        AddProperty<ScalarU8_Impl>(segment.Get(), Props::SliceCount, 61, sliceCount);
    if (posTableCount != 0)
        AddProperty<ScalarU8_Impl>(segment.Get(), Props::PosTableCount, 62, posTableCount);
    return segment;
}

Ptr<KLVItem> NewIndexSegmentAsItem(const UL& instanceUID, uint8_t sliceCount,
                                   uint8_t posTableCount) {
    return Ptr<KLVItem>(NewIndexSegment(instanceUID, sliceCount, posTableCount).Get());
}

}  // namespace MXF
