#pragma once
// The pictures a decoder found damaged, gathered by where their bytes came from: one report
// for the damaged pictures of a segment in a row, given out once a picture from elsewhere
// comes out (before that picture goes on, so the report travels ahead of it), or when what
// the decoder holds is given out (the stream's end, a drain, a seek, the close).

#include <cstdint>
#include <memory>
#include <vector>

#include "importer/base/sample_origin.h"

namespace DPIPEL {

class DamagedPictures {
public:
    // MSG_SEGMENT_ERROR's values, and the origin that made them (which gives them back
    // when they cannot be sent).
    struct Report {
        uint64_t p1 = 0;
        uint64_t p2 = 0;
        std::shared_ptr<const SampleOrigin> origin;
    };

    DamagedPictures() = default;
    DamagedPictures(const DamagedPictures&) = delete;
    DamagedPictures& operator=(const DamagedPictures&) = delete;

    // A picture shown on `frame` came out of the decoder, from `origin`, damaged or not.
    // True, with the report, when the pictures gathered before it came from elsewhere. A
    // damaged picture whose bytes have no origin (samples kept from an earlier import) is
    // not told: nothing names where it came from.
    bool Picture(const std::shared_ptr<const SampleOrigin>& origin, int64_t frame, bool damaged,
                 Report& out);
    // True, with the report, when damaged pictures are gathered; gathering starts afresh.
    bool Take(Report& out);

private:
    std::shared_ptr<const SampleOrigin> origin_;
    std::vector<int64_t> frames_;  // ascending
};

}  // namespace DPIPEL
