/*
 * Assigns local tags while other items are being coded and writes the resulting table. Entries are
 * added as a side effect of LocalTagFor, so the primer's size is final only after every set that
 * uses it has been coded; it must not be measured or written earlier.
 */
#include "formats/mxf/primer.h"

#include "formats/mxf/labels.h"

namespace MXF {

uint16_t LocalTagOf(Primer_Impl* primer, const UL& label) {
    return primer->LocalTagFor(label);
}

Primer_Impl::Primer_Impl() : ContainerItem(kTypePrimer), entries_(200) {}

void Primer_Impl::AddEntry(uint16_t tag, const UL& label) {
    entries_.PushBack(LocalTagEntry{tag, label});
    ++count_;
}

uint16_t Primer_Impl::LocalTagFor(const UL& label) {
    for (const LocalTagEntry& entry : entries_)
        if (entry.label == label) return entry.tag;
    // A static tag of 0 means the label has none; the first such label gets 0x8000, the next
    // 0x8001.
    uint16_t tag = StaticTagFor(label);
    if (tag == 0) tag = nextDynamic_++;
    AddEntry(tag, label);
    return tag;
}

bool Primer_Impl::SetCoding(Primer_Impl*, int32_t keySize, int32_t lengthMode) {
    RecordCoding(keySize, lengthMode);
    return true;
}

bool Primer_Impl::WriteKey(MXFDataSinkI* sink) {
    return KeySize() != 16 || sink->Write(Labels::kPrimer.bytes, 16);
}

bool Primer_Impl::WriteValue(MXFDataSinkI* sink) {
    uint8_t header[8];
    PutBE(header, count_, 4);
    // Each entry takes 18 bytes, a 2-byte tag and a 16-byte label. Two entries make a value of 8 +
    // 36 = 44 bytes, which GetValueSize must match.
    PutBE(header + 4, 18, 4);
    if (!sink->Write(header, 8)) return false;
    for (const LocalTagEntry& entry : entries_) {
        uint8_t bytes[18];
        PutBE(bytes, entry.tag, 2);
        std::memcpy(bytes + 2, entry.label.bytes, 16);
        if (!sink->Write(bytes, 18)) return false;
    }
    return true;
}

}  // namespace MXF
