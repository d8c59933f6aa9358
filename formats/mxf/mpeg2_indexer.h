#pragma once

#include "formats/mxf/indexer.h"

namespace MXF {

// Indexes MPEG-2 video with sound: one entry per edit unit from the picture
// headers, variable bytes per edit unit, every segment in the footer.
class MPEG2Indexer final : public MPEGIndexer {
public:
    static Indexer* Create();

    void ScanPicture(EssenceElement_Impl* element, uint8_t& flags,
                     int32_t& temporalReference) override;
    void OnPartition(Partition_Impl* partition) override;
    void IndexEditUnit(int64_t basePosition, int64_t position, EditUnit_Impl* unit) override;
    uint32_t GetIndexPlacement() override { return kInFooter; }

private:
    MPEG2Indexer() = default;

    // The system item's bytes at the front of the edit unit.
    static uint32_t SystemItemSize(EditUnit_Impl* unit);
    void InitFirstSegment(EditUnit_Impl* unit);
};

}  // namespace MXF
