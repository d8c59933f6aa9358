// The fragmented-MP4 writer's payload forms: access units to 4-byte lengths,
// ADTS headers, parameter-set look-ups. The stored form must always walk as
// whole length-prefixed units.
// fuzz-links: plugins_fmp4
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugins/fmp4/nal_unit_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const auto length = static_cast<std::uint32_t>(size);
    NALUNITSUPPORT nal;
    std::vector<std::uint8_t> payload;
    bool key = false;
    // Twice, so the second access unit meets the parameter sets of the first.
    for (int pass = 0; pass < 2; ++pass) {
        payload.clear();
        if (nal.ConvertAccessUnit(data, length, &payload, &key) < 0) std::abort();
        std::size_t at = 0;
        while (at < payload.size()) {
            if (payload.size() - at < 4) std::abort();
            const std::size_t unit = static_cast<std::size_t>(payload[at]) << 24 |
                                     static_cast<std::size_t>(payload[at + 1]) << 16 |
                                     static_cast<std::size_t>(payload[at + 2]) << 8 |
                                     payload[at + 3];
            if (unit == 0 || unit > payload.size() - at - 4) std::abort();
            at += 4 + unit;
        }
    }
    fuzzing::Touch(nal.Sps().data(), static_cast<std::int32_t>(nal.Sps().size()));
    fuzzing::Touch(nal.Pps().data(), static_cast<std::int32_t>(nal.Pps().size()));
    NALUNITSUPPORT::Unit unit;
    for (int type : {7, 8, 6})
        if (NALUNITSUPPORT::FindNalUnit(data, length, type, &unit))
            fuzzing::Touch(unit.data, static_cast<std::int32_t>(unit.length));
    NALUNITSUPPORT::AdtsResult adts;
    if (NALUNITSUPPORT::CheckAdts(data, size, &adts) >= 0)
        fuzzing::Touch(adts.payload, static_cast<std::int32_t>(adts.length));
    return 0;
}
