/*
 * Writes a KLV item as key, length and value, where the length field follows the item's length
 * mode and is derived from the value size that subclasses report.
 */
#include "formats/mxf/mxf_obj.h"

namespace MXF {

const UL kZeroLabel{};

// Below 0x80 the short form suffices; otherwise one lead byte plus the fewest bytes that hold the
// value. 200 gives 2 (81 C8), 256 gives 3 (82 01 00). The bound n < 9 also keeps the shift below
// 64.
int32_t BerLengthSize(int64_t valueSize) {
    const uint64_t v = static_cast<uint64_t>(valueSize);
    if (v < 0x80) return 1;
    int32_t n = 2;
    while (n < 9 && (v >> (8 * (n - 1))) != 0) ++n;
    return n;
}

// An n above the minimum pads with leading zeros: size 5 in 4 bytes becomes 83 00 00 05. An n of 1
// needs a size below 0x80.
bool WriteBerLength(MXFDataSinkI* sink, int64_t valueSize, int32_t n) {
    uint8_t bytes[9];
    if (n <= 1) {
        bytes[0] = static_cast<uint8_t>(valueSize);
        return sink->Write(bytes, 1);
    }
    if (n > 9) return false;
    bytes[0] = static_cast<uint8_t>(0x80 + (n - 1));
    PutBE(bytes + 1, static_cast<uint64_t>(valueSize), n - 1);
    return sink->Write(bytes, n);
}

bool KLVItem::SetCoding(Primer_Impl*, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    return true;
}

int32_t KLVItem::GetLengthSize() {
    if (lengthMode_ != kLengthBer) return lengthMode_;
    return BerLengthSize(GetValueSize());
}

bool KLVItem::Write(MXFDataSinkI* sink) {
    return WriteKey(sink) && WriteLength(sink) && WriteValue(sink);
}

bool KLVItem::WriteLength(MXFDataSinkI* sink) {
    switch (lengthMode_) {
        case kLengthBer:
            // Through the virtual size, so a class that fixes its length size
            // gets the long form of that size.
            return WriteBerLength(sink, GetValueSize(), GetLengthSize());
        case kLengthNone:
            return true;
        case kLength16: {
            uint8_t bytes[2];
            PutBE(bytes, static_cast<uint64_t>(GetValueSize()), 2);
            return sink->Write(bytes, 2);
        }
        default:
            return false;
    }
}

}  // namespace MXF
