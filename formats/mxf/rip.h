#pragma once

#include <cstdint>
#include <vector>

#include "formats/mxf/mxf_obj.h"

namespace MXF {

// The random index pack: the BodySID and byte offset of every partition, in
// file order, then the pack's own overall length.
class RandomIndexPack_Impl : public KLVItem {
public:
    struct Entry {
        uint32_t bodySID;
        uint64_t offset;
    };

    RandomIndexPack_Impl() : KLVItem(kTypeRandomIndexPack) { entries_.reserve(10); }
    MXF_POOLED(RandomIndexPack_Impl, 2)

    void AddEntry(uint32_t bodySID, uint64_t offset) { entries_.push_back({bodySID, offset}); }
    const std::vector<Entry>& Entries() const { return entries_; }

    int64_t GetValueSize() override { return 12 * static_cast<int64_t>(entries_.size()) + 4; }
    bool WriteKey(MXFDataSinkI* sink) override;
    bool WriteValue(MXFDataSinkI* sink) override;

private:
    std::vector<Entry> entries_;
};

}  // namespace MXF
