#pragma once

#include "plugins/mxf/model/indexer.h"

namespace MXF {

// Indexes DV100 video with sound: no entries, one fixed constant-size
// segment, then a fill item, in every partition.
class DV100Indexer final : public Indexer {
public:
    // The fixed content package: the picture and four sound elements, each
    // with its key and length.
    static constexpr uint32_t kEditUnitByteCount = 494592;
    static constexpr uint32_t kElementDeltas[5] = {0, 480256, 483840, 487424, 491008};
    static constexpr int64_t kFillGrid = 512;

    static Indexer* Create();

    void ScanPicture(EssenceElement_Impl* element, uint8_t& flags,
                     int32_t& temporalReference) override;
    void OnPartition(Partition_Impl* partition) override;
    void IndexEditUnit(int64_t, int64_t, EditUnit_Impl*) override {}
    uint32_t GetIndexPlacement() override { return kInHeader | kInFooter; }

private:
    DV100Indexer() = default;
};

}  // namespace MXF
