/*
 * Writes the table of partitions that ends a file.
 */
#include "formats/mxf/rip.h"

#include "formats/mxf/labels.h"

namespace MXF {

bool RandomIndexPack_Impl::WriteKey(MXFDataSinkI* sink) {
    return KeySize() != 16 || sink->Write(Labels::kRandomIndexPack.bytes, 16);
}

bool RandomIndexPack_Impl::WriteValue(MXFDataSinkI* sink) {
    for (const Entry& entry : entries_) {
        uint8_t bytes[12];
        PutBE(bytes, entry.bodySID, 4);
        PutBE(bytes + 4, entry.offset, 8);
        if (!sink->Write(bytes, 12)) return false;
    }
    uint8_t trailer[4];
    // This is the size of the whole pack with key and length, so the coding must be set before
    // writing. Three entries alone make a value of 3 * 12 + 4 = 40 bytes.
    PutBE(trailer, static_cast<uint64_t>(GetTotalSize()), 4);
    return sink->Write(trailer, 4);
}

}  // namespace MXF
