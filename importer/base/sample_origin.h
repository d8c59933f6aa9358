#pragma once
// Where a sample's bytes came from (a segment of a presentation), as its source names it:
// what a decoder finds wrong in the pictures decoded from them is told against it.

#include <cstdint>
#include <vector>

namespace DPIPEL {

class SampleOrigin {
public:
    virtual ~SampleOrigin() = default;

    // The owner's report (MSG_SEGMENT_ERROR: its p1, with one reference for the receiver,
    // and p2) that the pictures shown on `frames` (ascending) were decoded damaged from this
    // origin's bytes.
    virtual void DamageReport(const std::vector<int64_t>& frames, uint64_t& p1,
                              uint64_t& p2) const = 0;
    // Gives back a report made but not sent.
    virtual void DropReport(uint64_t p1) const = 0;
    // True when both name the same bytes.
    virtual bool Same(const SampleOrigin& other) const = 0;
};

}  // namespace DPIPEL
