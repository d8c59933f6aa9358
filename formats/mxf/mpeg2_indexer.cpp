/*
 * Indexes MPEG-2 long-GOP essence, one entry for each edit unit. The header partition opens a
 * segment, whose properties wait for the first edit unit because the picture's delta depends on
 * the size of the system item. For each unit the picture headers are scanned for flags and display
 * order, the GOP state is updated, and the entry is added and given its slice offsets. The footer
 * partition receives the segments. GOP state runs on across a change of segment.
 */
#include "formats/mxf/mpeg2_indexer.h"

namespace MXF {

namespace {
constexpr uint8_t kSequenceHeaderCode = 0xb3;
constexpr uint8_t kGopHeaderCode = 0xb8;
constexpr uint8_t kPictureHeaderCode = 0x00;
constexpr int kPictureTypeP = 2;
constexpr int kPictureTypeB = 3;
}  // namespace

Indexer* MPEG2Indexer::Create() {
    // The caller owns the result and releases it through DeletingDestroy with bit 0 set.
    return new MPEG2Indexer();
}

void MPEG2Indexer::ScanPicture(EssenceElement_Impl* element, uint8_t& flags,
                               int32_t& temporalReference) {
    flags = 0;
    temporalReference = 0;
    // Reset for each picture, while closedGop_ is kept: the B pictures that depend on it come in
    // later elements without a GOP header.
    gopStart_ = 0;
    ScanStartCodes(element, [&](const uint8_t* data, uint32_t i, uint32_t length) {
        const uint8_t code = data[i + 3];
        if (code == kSequenceHeaderCode) {
            // Handles either order of the two headers: here the GOP header came first, while the
            // branch below adds random access when the sequence header did.
            flags |= gopStart_ && closedGop_ ? kKeyFrameFlags : kSequenceHeader;
        } else if (code == kGopHeaderCode && i + 7 < length) {
            gopStart_ = 1;
            // The closed_gop bit follows a 25-bit time code, which puts it at bit 6 of the fourth
            // byte after the start code.
            closedGop_ = (data[i + 7] >> 6) & 1;
            if (closedGop_ && (flags & kSequenceHeader)) flags |= kRandomAccess;
        } else if (code == kPictureHeaderCode && i + 5 < length) {
            // Ten bits of temporal reference, then three of picture type: bytes 01 50 give (1 <<
            // 2) | 1 = 5 and type 2, a P picture.
            temporalReference = (data[i + 4] << 2) | (data[i + 5] >> 6);
            const int type = (data[i + 5] >> 3) & 7;
            if (type == kPictureTypeP)
                flags |= kPFlags;
            else if (type == kPictureTypeB)
                flags |= temporalReference < 2 && closedGop_ ? 0x13 : 0x33;
            // The picture header ends the scan, so the slice data behind it is not searched.
            return false;
        }
        return true;
    });
}

uint32_t MPEG2Indexer::SystemItemSize(EditUnit_Impl* unit) {
    // The pack and the sets of the system item precede the picture.
    int64_t size = 0;
    for (auto& child : unit->Items())
        if (child->TypeCode() == kTypeSysMetaSet || child->TypeCode() == kTypeSysMetaPack)
            size += static_cast<KLVItem*>(child.Get())->GetTotalSize();
    return static_cast<uint32_t>(size);
}

void MPEG2Indexer::InitFirstSegment(EditUnit_Impl* unit) {
    systemItemSize_ = SystemItemSize(unit);
    // Entry 0 keeps its zeros for the system item at the start of the unit; the picture follows it
    // in the same slice. The template is used again for each later segment.
    deltas_[1] = {-1, 0, systemItemSize_};
    for (int i = 0; i < soundElements_ && 2 + i < kDeltaCount; ++i)
        deltas_[2 + i] = {0, static_cast<uint8_t>(i + 1), 0};
    InitSegment(segment_.Get(), 2 + soundElements_, deltas_);
    segmentInitialised_ = 1;
}

void MPEG2Indexer::IndexEditUnit(int64_t basePosition, int64_t position, EditUnit_Impl* unit) {
    if (!configured_ || !segment_ || unit == nullptr) return;
    // These values stand when the unit has no picture element to scan.
    uint8_t flags = kKeyFrameFlags;
    int32_t temporalReference = 0;
    gopStart_ = 0;
    if (!segmentInitialised_) InitFirstSegment(unit);

    for (auto& child : unit->Items())
        if (child->TypeCode() == kTypeEssenceElement && IsPicture(child->PropertyId()))
            ScanPicture(static_cast<EssenceElement_Impl*>(child.Get()), flags, temporalReference);
    // Must follow the scan, which sets gopStart_, and precede the key-frame offset, which uses the
    // GOP counters.
    TrackPicture(flags, temporalReference);

    int64_t keyFrameOffset = -static_cast<int64_t>(codedPosition_);
    if (keyTemporalReference_ == -1 ||
        ((flags & kBackwardPrediction) && temporalReference < keyTemporalReference_))
        keyFrameOffset -= previousGopLength_;
    auto entry = segment_->AddIndexEntry(SaturateOffset(keyFrameOffset), flags,
                                         static_cast<uint64_t>(position - basePosition));
    PlacePicture(entry, temporalReference);

    // Each sound element opens the next slice.
    int64_t offset = systemItemSize_;
    uint32_t sound = 0;
    for (auto& child : unit->Items()) {
        if (child->TypeCode() != kTypeEssenceElement) continue;
        if (IsSound(child->PropertyId()) && sound < segment_->SliceCount())
            entry->SetSliceOffset(sound++, static_cast<uint32_t>(offset));
        offset += static_cast<KLVItem*>(child.Get())->GetTotalSize();
    }

    // Comes after the entry is complete. gopEntries_ still refers to entries of the closed
    // segment, so later pictures can set their temporal offsets.
    if (CountEntry()) ReplaceFullSegment(soundElements_, 0, 2 + soundElements_);
    ++codedPosition_;
}

void MPEG2Indexer::OnPartition(Partition_Impl* partition) {
    if (!configured_ || partition == nullptr) return;
    if (partition->Kind() == Partition_Impl::kHeader) {
        NewSegment(soundElements_, 0);
        // Makes the next edit unit measure the system item and fill in the segment's properties.
        segmentInitialised_ = 0;
    } else if (partition->Kind() == Partition_Impl::kFooter) {
        // The current segment was never closed, so its duration is still 0 and must be set before
        // it is attached.
        if (segment_) segment_->SetIndexDuration(segmentEntries_);
        FlushSegments(partition);
    }
}

}  // namespace MXF
