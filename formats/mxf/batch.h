#pragma once

#include <cstdint>

#include "formats/mxf/container.h"

namespace MXF {

// A batch or array: element count and element size (each 32-bit), then each
// element's value. Elements are coded without key and length.
class BatchArray_Impl : public FixedKeyItem<ContainerItem> {
public:
    BatchArray_Impl(const UL* key, int32_t type, int32_t elementType, int32_t propertyId = -1)
        : FixedKeyItem<ContainerItem>(key, type, propertyId), elementType_(elementType) {}
    MXF_POOLED(BatchArray_Impl, 50)

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    int64_t GetValueSize() override;
    bool WriteValue(MXFDataSinkI* sink) override;

    int32_t ElementType() const { return elementType_; }
    uint32_t ElementCount() const;

private:
    int32_t elementType_;
};

}  // namespace MXF
