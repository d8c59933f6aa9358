/*
 * Produces KLV fill items, whose zero bytes bring the next item to a wanted offset. A filler is
 * appended with only a mode and a parameter; SizeFillItems later walks the container in order and
 * sizes each one from the offset it starts at. That walk must precede writing, because the length
 * size and value size both follow from the total it sets.
 */
#include "formats/mxf/filler.h"

#include <algorithm>

#include "formats/mxf/labels.h"

namespace MXF {

namespace {
const uint8_t kZeros[4096] = {};
}

Filler_Impl::Filler_Impl(int32_t mode, int64_t parameter)
    : KLVItem(kTypeFiller), mode_(mode), parameter_(parameter) {
    SetTotalSize(parameter);
}

void Filler_Impl::SetTotalSize(int64_t total) {
    total_ = total;
    // The smallest length field for which the value still fits: a one-byte
    // length holds up to 127, n bytes up to 256^(n-1) - 1.
    lengthSize_ = 9;
    // With a total of 144 the value is 127 bytes and a one-byte length does. With 145 it would be
    // 128, so n becomes 2 and the value is 127 again.
    for (int32_t n = 1; n <= 8; ++n) {
        const int64_t limit = n == 1 ? 128 : static_cast<int64_t>(1ULL << (8 * (n - 1)));
        if (total < 16 + n + limit) {
            lengthSize_ = n;
            break;
        }
    }
}

bool Filler_Impl::SizeAt(int64_t offset) {
    if (mode_ == kToGrid) {
        if (parameter_ <= 0) return false;
        int64_t pad = parameter_ - offset % parameter_;
        // A gap too small for a key and length grows by one grid step: with grid 512 and offset
        // 505, the gap of 7 becomes 519 and ends at 1024.
        if (pad < kMinimumSize) pad += parameter_;
        SetTotalSize(pad);
        return true;
    }
    if (parameter_ - offset < kMinimumSize) return false;
    SetTotalSize(parameter_ - offset);
    return true;
}

bool Filler_Impl::WriteKey(MXFDataSinkI* sink) {
    return sink->Write(Labels::kFill.bytes, 16);
}

bool Filler_Impl::WriteValue(MXFDataSinkI* sink) {
    for (int64_t left = GetValueSize(); left > 0;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, sizeof kZeros));
        if (!sink->Write(kZeros, n)) return false;
        left -= n;
    }
    return true;
}

bool SizeFillItems(ContainerItem* container, int64_t start) {
    int64_t offset = start;
    for (auto& child : container->Items()) {
        if (!child->IsItem()) continue;
        auto* item = static_cast<KLVItem*>(child.Get());
        if (child->TypeCode() == kTypeFiller && !static_cast<Filler_Impl*>(item)->SizeAt(offset))
            return false;
        // Added after SizeAt, so that a filler's new size counts in the offsets of the children
        // behind it.
        offset += item->GetTotalSize();
    }
    return true;
}

Ptr<Filler_Impl> AddFiller(ContainerItem* container, int64_t grid) {
    auto fill = Make<Filler_Impl>(Filler_Impl::kToGrid, grid);
    container->AddChild(Ptr<MXFObj>(fill.Get()));
    return fill;
}

Ptr<Filler_Impl> AddFillerTo(ContainerItem* container, int64_t size) {
    auto fill = Make<Filler_Impl>(Filler_Impl::kToSize, size);
    container->AddChild(Ptr<MXFObj>(fill.Get()));
    return fill;
}

}  // namespace MXF
