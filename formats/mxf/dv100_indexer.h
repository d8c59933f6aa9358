#pragma once

#include <vector>

#include "formats/mxf/indexer.h"

namespace MXF {

// Indexes DV100 video with sound: no entries, one constant-size segment,
// then a fill item, in every partition. The segment describes the file's own
// content package (picture size, sound elements), learned from the first
// edit unit before the header is written; without one it is the 60 Hz
// DVCPRO HD package with four sound elements.
class DV100Indexer final : public Indexer {
public:
    // The 60 Hz content package: the picture and four sound elements, each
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
    bool NeedsFirstEditUnit() override { return true; }
    void PreviewEditUnit(EditUnit_Impl* unit) override;
    bool ConstantEditUnits() const override { return true; }

    uint32_t EditUnitByteCount() const { return editUnitByteCount_; }
    const std::vector<uint32_t>& ElementDeltas() const { return elementDeltas_; }

private:
    DV100Indexer() = default;

    uint32_t editUnitByteCount_ = kEditUnitByteCount;
    std::vector<uint32_t> elementDeltas_{std::begin(kElementDeltas), std::end(kElementDeltas)};
};

}  // namespace MXF
