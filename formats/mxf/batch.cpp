/*
 * Codes an array as a count, an element size and the bare element values; SetCoding runs before
 * sizing or writing, so that the children add no key or length of their own.
 */
#include "formats/mxf/batch.h"

namespace MXF {

bool BatchArray_Impl::SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    AssignLocalTag(primer);
    return CodeChildren(primer, 0, kLengthNone, false);
}

uint32_t BatchArray_Impl::ElementCount() const {
    uint32_t count = 0;
    for (auto& child : Items())
        if (child->IsItem()) ++count;
    return count;
}

int64_t BatchArray_Impl::GetValueSize() {
    return 8 + ContainerItem::GetValueSize();
}

bool BatchArray_Impl::WriteValue(MXFDataSinkI* sink) {
    // Taken from the first item alone, so the items must be equally long; with no item it stays 0.
    // Three 16-byte items give a header of 3 and 16 and a value of 56 bytes.
    uint32_t elementSize = 0;
    for (auto& child : Items()) {
        if (!child->IsItem()) continue;
        elementSize = static_cast<uint32_t>(static_cast<KLVItem*>(child.Get())->GetValueSize());
        break;
    }
    uint8_t header[8];
    PutBE(header, ElementCount(), 4);
    PutBE(header + 4, elementSize, 4);
    return sink->Write(header, 8) && ContainerItem::WriteValue(sink);
}

}  // namespace MXF
