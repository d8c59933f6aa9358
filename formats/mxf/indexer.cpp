/*
 * Holds what the indexers have in common: counting entries, splitting the index into segments,
 * placing temporal offsets and reading the start of a picture. Entries go into a current segment;
 * once another would overflow it, the segment is closed into a waiting list and a new one is
 * started. A flush hands the waiting segments and then the current one to a partition. Pictures
 * are tracked by GOP, since an entry may get its temporal offset only when a later picture is
 * coded.
 */
#include "formats/mxf/indexer.h"

#include <algorithm>

namespace MXF {

Indexer::~Indexer() = default;

bool Indexer::CountEntry() {
    // The entry size is taken once and kept, so later segments must use the same slice and
    // position-table counts.
    if (!entrySizeComputed_ && segment_) {
        entrySize_ = 11 + 4 * static_cast<int64_t>(segment_->SliceCount()) +
                     8 * static_cast<int64_t>(segment_->PosTableCount());
        entrySizeComputed_ = true;
    }
    ++segmentEntries_;
    ++totalEntries_;
    // The test asks about the next entry, after this one is counted. With 2 slices an entry has 19
    // bytes: 3448 entries give 8 + 65512 = 65520, one more would pass 65535, so the 3448th call
    // returns true.
    return 8 + (segmentEntries_ + 1) * entrySize_ > kMaxSegmentValue;
}

void Indexer::DeletingDestroy(unsigned flags) {
    if (flags & 1)
        delete this;
    else
        this->~Indexer();
}

void Indexer::Configure(const MuxProfile& profile, uint8_t soundElements) {
    editRateNumerator_ = profile.editRateNumerator;
    editRateDenominator_ = profile.editRateDenominator;
    duration_ = profile.duration;
    // A negative KAG becomes 0, which FlushSegments takes as no fill item.
    kagSize_ = static_cast<uint32_t>(std::max(profile.kag, 0));
    noPosTable_ = profile.locked == 1 ? 1 : 0;
    constantBytes_ = profile.constantBytes != 0 ? 1 : 0;
    soundElements_ = soundElements;
    configured_ = true;
}

bool Indexer::IsEmpty() {
    return segmentEntries_ == 0 && waiting_.empty();
}

void Indexer::NewSegment(uint8_t sliceCount, uint8_t posTableCount) {
    segment_ = NewIndexSegment(NewInstanceUID(), sliceCount, posTableCount);
    segmentEntries_ = 0;
}

void Indexer::CloseSegment() {
    if (!segment_) return;
    // Takes effect only if InitSegment has given the segment a duration property.
    segment_->SetIndexDuration(segmentEntries_);
    waiting_.push_back(segment_);
    segment_ = Ptr<IndexSegment_Impl>();
    segmentEntries_ = 0;
}

// The entry at display position t must say how far away its picture is coded, c - t. For pictures
// coded with references 2, 0, 1: the first defers -2 for entry 2, the second gives entry 0 the
// offset 1, and the third gives entry 1 the offset 1 and then collects the -2 for itself.
void Indexer::PlaceTemporalOffset(const Ptr<IndexEntry_Impl>& entry, uint32_t codedPosition,
                                  int32_t temporalReference) {
    if (gopEntries_.size() <= codedPosition) gopEntries_.resize(codedPosition + 1);
    gopEntries_[codedPosition] = entry;
    const int64_t c = codedPosition;
    const int64_t t = std::max(temporalReference, 0);
    if (c == 0) latestShown_ = 0;
    latestShown_ = std::max(latestShown_, t);
    lastCoded_ = c;
    if (t < c) {
        // The picture shown at stored position t is coded here.
        if (gopEntries_[t]) gopEntries_[t]->SetTemporalOffset(static_cast<int8_t>(c - t));
    } else {
        if (deferredOffsets_.size() <= static_cast<size_t>(t)) deferredOffsets_.resize(t + 1, 0);
        // Entry t is not made yet, or is the one just stored, so the offset waits here. A 0 means
        // nothing is waiting, which suits pictures coded in display order.
        deferredOffsets_[t] = static_cast<int16_t>(c - t);
    }
    if (static_cast<size_t>(c) < deferredOffsets_.size() && deferredOffsets_[c] != 0) {
        if (entry) entry->SetTemporalOffset(static_cast<int8_t>(deferredOffsets_[c]));
        deferredOffsets_[c] = 0;
    }
}

Indexer::LeadingBytes::LeadingBytes(EssenceElement_Impl* element, std::vector<uint8_t>& scratch)
    : element_(element), scratch_(scratch) {
    InBufferI* first = element != nullptr ? element->FirstBuffer() : nullptr;
    if (first == nullptr) return;
    data_ = first->GetData();
    length_ = data_ != nullptr ? first->GetLength() : 0;
    next_ = element->NextBuffer(first);
}

void Indexer::LeadingBytes::Gather(size_t count) {
    // The first call copies the current span, replacing what the scratch area held from an earlier
    // picture; later calls only append.
    if (!joined_) {
        scratch_.assign(data_, data_ + length_);
        joined_ = true;
    }
    while (scratch_.size() < count && next_ != nullptr) {
        const uint8_t* bytes = next_->GetData();
        if (bytes != nullptr) scratch_.insert(scratch_.end(), bytes, bytes + next_->GetLength());
        next_ = element_->NextBuffer(next_);
    }
    // Appending may move the scratch area, so the span is set anew, and callers must fetch Data()
    // again after Reach.
    data_ = scratch_.data();
    length_ = static_cast<uint32_t>(scratch_.size());
}

int8_t Indexer::SaturateOffset(int64_t offset) {
    return static_cast<int8_t>(std::clamp<int64_t>(offset, -128, 127));
}

void MPEGIndexer::InitSegment(IndexSegment_Impl* segment, int n, const DeltaTemplate* deltas) {
    segment->AddIndexEditRate(editRateNumerator_, editRateDenominator_);
    segment->AddIndexStartPosition(totalEntries_);
    segment->AddBodySID();
    segment->AddIndexSID();
    // The 0 holds the place for the real count, which SetIndexDuration can only write into an
    // existing property.
    segment->AddIndexDuration(0);
    for (int i = 0; i < std::min(n, kDeltaCount); ++i)
        segment->AddDeltaEntry(deltas[i].posTableIndex, deltas[i].slice, deltas[i].elementDelta);
}

void MPEGIndexer::FlushSegments(Partition_Impl* partition) {
    for (auto& segment : waiting_) partition->AddChild(Ptr<MXFObj>(segment.Get()));
    waiting_.clear();
    // A current segment without entries is left out, as happens when the last entry filled its
    // predecessor. Its duration must be set before this call.
    if (segment_ && segmentEntries_ != 0) partition->AddChild(Ptr<MXFObj>(segment_.Get()));
    if (kagSize_ != 0) AddFiller(partition, kagSize_);
}

void MPEGIndexer::ReplaceFullSegment(uint8_t sliceCount, uint8_t posTableCount, int deltaCount) {
    // Closing comes first because NewSegment overwrites the current segment and its count. The new
    // start position is right only if the last entry is already in totalEntries_.
    CloseSegment();
    NewSegment(sliceCount, posTableCount);
    InitSegment(segment_.Get(), deltaCount, deltas_);
}

void MPEGIndexer::TrackPicture(uint8_t flags, int32_t temporalReference) {
    if (gopStart_) {
        // codedPosition_ still counts the pictures of the GOP that just ended, so it must be saved
        // before it is reset.
        previousGopLength_ = codedPosition_;
        gopEntries_.clear();
        deferredOffsets_.clear();
        codedPosition_ = 0;
        keyTemporalReference_ = -1;
    }
    if ((flags & (kForwardPrediction | kBackwardPrediction)) == 0)
        keyTemporalReference_ = temporalReference;
}

}  // namespace MXF
