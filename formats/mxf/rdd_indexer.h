#pragma once

#include "formats/mxf/avc_picture_order.h"
#include "formats/mxf/indexer.h"

namespace MXF {

// Indexes H.264 video with sound (one entry per edit unit from the NAL-unit
// headers, segments flushed into every body partition and the footer), or,
// in constant-bytes mode, constant-size content packages with one segment
// without entries per partition.
class RDDIndexer final : public MPEGIndexer {
public:
    static Indexer* Create();

    void ScanPicture(EssenceElement_Impl* element, uint8_t& flags,
                     int32_t& temporalReference) override;
    void OnPartition(Partition_Impl* partition) override;
    void IndexEditUnit(int64_t basePosition, int64_t position, EditUnit_Impl* unit) override;
    uint32_t GetIndexPlacement() override { return kInFooter; }
    bool ConstantEditUnits() const override { return constantBytes_ != 0; }

private:
    RDDIndexer() = default;

    // Slices and delta entries of a new segment: one each for the system
    // item, the picture, the data element and every sound element.
    uint8_t SliceCountOfSegment() const;
    uint8_t PosTableCountOfSegment() const;
    int DeltaCountOfSegment() const { return 3 + soundElements_; }
    void FillTemplate();
    // Index of an element's slot: 0 picture, 1 data, 2 + i sound i; -1 other.
    static int SlotOf(int32_t kind, uint32_t soundIndex);

    uint16_t picturesSinceIdr_ = 0;
    // Where each picture is shown in its GOP, from the parameter sets and
    // slice headers seen.
    AvcPictureOrder order_;
    // Where the last IDR picture is shown (see NotePresentationPosition);
    // taken only for pictures whose order count does not read.
    int64_t idrShownPosition_ = 0;
    uint32_t samplesPerEditUnit_ = 0;
};

}  // namespace MXF
