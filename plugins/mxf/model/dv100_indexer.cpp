/*
 * Describes constant-size DV100 content by one index segment built from compile-time figures, so
 * nothing is learnt from the pictures.
 */
#include "plugins/mxf/model/dv100_indexer.h"

namespace MXF {

Indexer* DV100Indexer::Create() {
    return new DV100Indexer();
}

void DV100Indexer::ScanPicture(EssenceElement_Impl*, uint8_t& flags, int32_t& temporalReference) {
    flags = 0;
    temporalReference = 0;
}

void DV100Indexer::OnPartition(Partition_Impl* partition) {
    if (!configured_ || partition == nullptr) return;
    NewSegment(0, 0);
    partition->AddChild(Ptr<MXFObj>(segment_.Get()));
    segment_->AddIndexEditRate(editRateNumerator_, editRateDenominator_);
    segment_->AddIndexStartPosition(0);
    segment_->AddIndexDuration(duration_);
    segment_->AddBodySID();
    segment_->AddIndexSID();
    segment_->AddEditUnitByteCount(kEditUnitByteCount);
    // The sound elements lie 3584 bytes apart (483840 - 480256), and one more step from 491008
    // ends at kEditUnitByteCount, 494592.
    for (uint32_t delta : kElementDeltas) segment_->AddDeltaEntry(0, 0, delta);
    AddFiller(partition, kFillGrid);
}

}  // namespace MXF
