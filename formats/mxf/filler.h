#pragma once

#include <cstdint>

#include "formats/mxf/container.h"

namespace MXF {

// A KLV fill item, sized when its container is coded: up to the next
// multiple of a grid (the KAG), or up to an absolute size.
class Filler_Impl : public KLVItem {
public:
    enum FillMode : int32_t { kToGrid = 1, kToSize = 2 };
    // No fill item is shorter than its key and a one-byte length.
    static constexpr int64_t kMinimumSize = 17;

    Filler_Impl(int32_t mode, int64_t parameter);
    MXF_POOLED(Filler_Impl, 10)

    // Sizes the item to start at this offset; false when it cannot fit.
    bool SizeAt(int64_t offset);
    // The whole item takes this many bytes.
    void SetTotalSize(int64_t total);

    int64_t GetTotalSize() override { return total_; }
    // The length keeps the size it was sized with, also where the minimal
    // form would be shorter, so the item takes exactly its total size.
    int32_t GetLengthSize() override { return lengthSize_; }
    int64_t GetValueSize() override { return total_ - 16 - lengthSize_; }
    bool WriteKey(MXFDataSinkI* sink) override;
    bool WriteValue(MXFDataSinkI* sink) override;

    int32_t Mode() const { return mode_; }
    int64_t Parameter() const { return parameter_; }

private:
    int32_t mode_;
    int64_t parameter_;
    int64_t total_ = 0;
    int32_t lengthSize_ = 1;
};

// Sizes every fill item among the container's children at the offset it
// starts at, counting from start; false when one cannot fit.
bool SizeFillItems(ContainerItem* container, int64_t start);

// Appends a fill item that pads to the next multiple of the grid.
Ptr<Filler_Impl> AddFiller(ContainerItem* container, int64_t grid);
// Appends a fill item that pads up to an absolute offset (a reserved size).
Ptr<Filler_Impl> AddFillerTo(ContainerItem* container, int64_t size);

}  // namespace MXF
