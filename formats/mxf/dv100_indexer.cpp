#include "formats/mxf/dv100_indexer.h"

namespace MXF {

Indexer* DV100Indexer::Create() {
    return new DV100Indexer();
}

void DV100Indexer::ScanPicture(EssenceElement_Impl*, uint8_t& flags, int32_t& temporalReference) {
    flags = 0;
    temporalReference = 0;
}

void DV100Indexer::PreviewEditUnit(EditUnit_Impl* unit) {
    if (unit == nullptr) return;
    // Readers locate every edit unit and element from this one segment, so
    // it must be the size of the package written: a 50 Hz picture is
    // 576,000 bytes, a 60 Hz one 480,000, and the sound elements follow the
    // file's tracks.
    std::vector<uint32_t> deltas;
    uint64_t offset = 0;
    for (auto& child : unit->Items()) {
        auto* item = static_cast<KLVItem*>(child.Get());
        if (child->TypeCode() == kTypeEssenceElement)
            deltas.push_back(static_cast<uint32_t>(offset));
        offset += static_cast<uint64_t>(item->GetTotalSize());
    }
    if (deltas.empty() || offset == 0 || offset > UINT32_MAX) return;
    editUnitByteCount_ = static_cast<uint32_t>(offset);
    elementDeltas_ = std::move(deltas);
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
    segment_->AddEditUnitByteCount(editUnitByteCount_);
    for (uint32_t delta : elementDeltas_) segment_->AddDeltaEntry(0, 0, delta);
    AddFiller(partition, kFillGrid);
}

}  // namespace MXF
