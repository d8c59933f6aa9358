#pragma once
// The report of a picture a decoder found damaged, made as the picture comes out so that it
// travels ahead of it: the host hears of the damage before it can have the picture, at the
// stream's end too (a report held for the pictures after it came after the host's last
// frame and its close). The owner joins the reports of a segment that wait together into
// one.

#include <cstdint>
#include <memory>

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

    // A picture shown on `frame` came out of the decoder, from `origin`, damaged or not.
    // True, with the report, when it is damaged. A damaged picture whose bytes have no
    // origin (samples kept from an earlier import) is not told: nothing names where it
    // came from.
    static bool Picture(const std::shared_ptr<const SampleOrigin>& origin, int64_t frame,
                        bool damaged, Report& out);
};

}  // namespace DPIPEL
