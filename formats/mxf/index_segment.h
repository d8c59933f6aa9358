/*
 * Declares the fixed-layout records of an index table and the segment that collects them. The
 * segment hands its own counts to each index entry it creates, and an entry sizes its one block of
 * storage from them. Deltas and entries become children of batch arrays, to which the segment
 * keeps pointers of its own. Most fields of an entry can be set after it was added, because some
 * are known only when later pictures arrive.
 */
#pragma once

#include <cstdint>

#include "formats/mxf/batch.h"
#include "formats/mxf/container.h"
#include "formats/mxf/values.h"

namespace MXF {

// One delta entry: 6 bytes.
class IndexDelta_Impl : public FixedKeyItem<KLVItem> {
public:
    IndexDelta_Impl(int8_t posTableIndex, uint8_t slice, uint32_t elementDelta)
        : FixedKeyItem<KLVItem>(&kZeroLabel, kTypeIndexDelta),
          posTableIndex_(posTableIndex),
          slice_(slice),
          elementDelta_(elementDelta) {}
    MXF_POOLED(IndexDelta_Impl, 100)

    int64_t GetValueSize() override { return 6; }
    bool WriteValue(MXFDataSinkI* sink) override;

private:
    // In MXF, -1 marks an element that is subject to temporal reordering, 0 one that is not, and a
    // positive value picks a position-table entry.
    int8_t posTableIndex_;
    uint8_t slice_;
    // Counted from the start of the slice, not of the edit unit.
    uint32_t elementDelta_;
};

// One index entry: 11 bytes, then NSL slice offsets and NPE position-table
// rationals, both held already in big-endian order.
class IndexEntry_Impl : public FixedKeyItem<KLVItem> {
public:
    IndexEntry_Impl(uint8_t sliceCount, uint8_t posTableCount, int8_t keyFrameOffset, uint8_t flags,
                    uint64_t streamOffset);
    // Gives the slice and position-table storage back to the word pool.
    ~IndexEntry_Impl() override;
    MXF_POOLED(IndexEntry_Impl, 1000)

    int64_t GetValueSize() override { return 11 + 4 * sliceCount_ + 8 * posTableCount_; }
    bool WriteValue(MXFDataSinkI* sink) override;

    int8_t TemporalOffset() const { return temporalOffset_; }
    int8_t KeyFrameOffset() const { return keyFrameOffset_; }
    uint8_t Flags() const { return flags_; }
    uint64_t StreamOffset() const { return streamOffset_; }
    // Often called long after construction: the offset is known once the picture shown at this
    // position has been coded.
    void SetTemporalOffset(int8_t value) { temporalOffset_ = value; }
    void SetKeyFrameOffset(int8_t value) { keyFrameOffset_ = value; }
    void SetFlags(uint8_t value) { flags_ = value; }
    void SetStreamOffset(uint64_t value) { streamOffset_ = value; }
    // Slice i (from the second slice on), stored big-endian.
    void SetSliceOffset(uint32_t i, uint32_t offset);
    // Position-table entry i, stored big-endian.
    void SetPosTable(uint32_t i, int32_t numerator, int32_t denominator);
    // Null when the entry has neither slices nor position-table entries. The bytes are in file
    // order, so a caller must not read them as native integers.
    uint8_t* SliceOffsets() { return slices_; }
    // The table begins right after the slice offsets, at byte 12 for 3 slices. The null test
    // avoids arithmetic on a null pointer.
    uint8_t* PosTable() { return slices_ == nullptr ? nullptr : slices_ + 4 * sliceCount_; }

private:
    // Distance in entries from this display position to the entry where its picture is coded; it
    // stays 0 when the two orders agree.
    int8_t temporalOffset_ = 0;
    // Distance in entries to the key picture, so -3 means three entries earlier.
    int8_t keyFrameOffset_;
    uint8_t flags_;
    uint64_t streamOffset_;
    // This and posTableCount_ determine the size of the storage at construction and again at
    // release, so they must not change in between.
    uint8_t sliceCount_;
    uint8_t posTableCount_;
    uint8_t* slices_ = nullptr;  // slice offsets, then the position table
};

// An index table segment, coded like a header-metadata set.
class IndexSegment_Impl : public ContainerItem {
public:
    IndexSegment_Impl(uint8_t sliceCount, uint8_t posTableCount);
    MXF_POOLED(IndexSegment_Impl, 4)

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    bool WriteKey(MXFDataSinkI* sink) override;

    Ptr<Rational_Impl> AddIndexEditRate(int32_t numerator, int32_t denominator);
    Ptr<ScalarS64_Impl> AddIndexStartPosition(int64_t position);
    Ptr<ScalarS64_Impl> AddIndexDuration(int64_t duration);
    bool SetIndexDuration(int64_t duration);
    Ptr<ScalarU32_Impl> AddEditUnitByteCount(uint32_t count);
    Ptr<ScalarU32_Impl> AddIndexSID();
    Ptr<ScalarU32_Impl> AddBodySID();
    Ptr<IndexDelta_Impl> AddDeltaEntry(int8_t posTableIndex, uint8_t slice, uint32_t elementDelta);
    Ptr<IndexEntry_Impl> AddIndexEntry(int8_t keyFrameOffset, uint8_t flags, uint64_t streamOffset);
    Ptr<KLVItem> AddIndexEntryAsItem(int8_t keyFrameOffset, uint8_t flags, uint64_t streamOffset);

    uint8_t SliceCount() const { return sliceCount_; }
    uint8_t PosTableCount() const { return posTableCount_; }
    // Null until the first AddDeltaEntry.
    const Ptr<BatchArray_Impl>& DeltaEntries() const { return deltas_; }
    // Null until the first AddIndexEntry.
    const Ptr<BatchArray_Impl>& IndexEntries() const { return entries_; }

private:
    uint8_t sliceCount_;
    uint8_t posTableCount_;
    // The arrays are also children of the segment; these pointers spare a search on each added
    // entry.
    Ptr<BatchArray_Impl> deltas_;
    Ptr<BatchArray_Impl> entries_;
};

// A segment with its instance UID (and SliceCount and PosTableCount when
// they are not 0).
Ptr<IndexSegment_Impl> NewIndexSegment(const UL& instanceUID, uint8_t sliceCount,
                                       uint8_t posTableCount);
// The same segment as a plain KLVItem, for callers that do not need its own type.
Ptr<KLVItem> NewIndexSegmentAsItem(const UL& instanceUID, uint8_t sliceCount,
                                   uint8_t posTableCount);

}  // namespace MXF
