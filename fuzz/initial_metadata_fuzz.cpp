// The initial-metadata reader: the sidecar XML beside a presentation read into an
// audio stream's properties (timecode rate, start timecode, start tick), the rate
// names and the sidecar's URL. The text is read from a buffer of its exact size, and
// reading it twice must give the same properties.
// fuzz-links: importer_hls toolkit platform_os
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "importer/hls/initial_metadata.h"

namespace {

struct Read {
    std::uint64_t presence = 0;
    std::int32_t rate = 0;
    std::int64_t drop = 0;
    std::int64_t tick = 0;
    std::uint32_t timecode = 0;
    bool operator==(const Read& o) const {
        return presence == o.presence && rate == o.rate && drop == o.drop && tick == o.tick &&
               timecode == o.timecode;
    }
};

Read Apply(std::string_view text) {
    DPIPEL::StreamProperties_Env properties;
    HLS::ApplyInitialMetadata(text, properties);
    Read r;
    if (properties.Get() != nullptr) {
        const DPIPEL::StreamProperties_I& p = *properties.Get();
        r.presence = p.presence;
        r.rate = p.timecodeRate;
        r.drop = p.timecodeDropFrame;
        r.tick = p.startTick;
        r.timecode = p.audioStartTimecode.GetBCD();
        // Only the rates of the table are taken.
        if (p.Has(DPIPEL::PROP_TIMECODE_RATE) && (p.timecodeRate < 1 || p.timecodeRate > 120))
            fuzzing::Fail();
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    // A copy of the exact size: a read past the text's end is caught.
    std::unique_ptr<char[]> exact(new char[size]);
    for (std::size_t i = 0; i < size; ++i) exact[i] = static_cast<char>(data[i]);
    const std::string_view text(exact.get(), size);
    if (!(Apply(text) == Apply(text))) fuzzing::Fail();

    const HLS::TimecodeRateRow& row = HLS::TimecodeRateOf(text);
    if (row.name == nullptr) fuzzing::Fail();
    fuzzing::TouchText(row.name);
    if (row.code != 0 && row.denominator == 0) fuzzing::Fail();

    const std::string url = HLS::SidecarUrl(std::string(text));
    const std::string tail = "_metadata_initial.xml";
    if (!url.empty() &&
        (url.size() < tail.size() || url.compare(url.size() - tail.size(), tail.size(), tail) != 0))
        fuzzing::Fail();
    return 0;
}
