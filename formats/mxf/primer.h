#pragma once

#include <cstdint>

#include "formats/mxf/container.h"

namespace MXF {

struct LocalTagEntry {
    uint16_t tag;
    UL label;
};

// The primer pack: the local tag of every label coded in the partition, in
// the order the labels were first coded.
class Primer_Impl : public ContainerItem {
public:
    static constexpr uint16_t kFirstDynamicTag = 0x8000;

    Primer_Impl();
    MXF_POOLED(Primer_Impl, 2)

    // The tag of a label: an entry already made, else the static tag, else
    // the next dynamic tag; a new pair is appended.
    uint16_t LocalTagFor(const UL& label);
    // Appends a pair as it stands (rebuilding a primer that was read).
    void AddEntry(uint16_t tag, const UL& label);

    bool SetCoding(Primer_Impl* primer, int32_t keySize, int32_t lengthMode) override;
    int64_t GetValueSize() override { return 8 + 18 * static_cast<int64_t>(count_); }
    bool WriteKey(MXFDataSinkI* sink) override;
    bool WriteValue(MXFDataSinkI* sink) override;

    uint32_t EntryCount() const { return count_; }
    uint16_t NextDynamicTag() const { return nextDynamic_; }
    const TK::FSBList<LocalTagEntry>& Entries() const { return entries_; }

private:
    TK::FSBList<LocalTagEntry> entries_;
    uint32_t count_ = 0;
    uint16_t nextDynamic_ = kFirstDynamicTag;
};

}  // namespace MXF
