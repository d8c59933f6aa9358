#include "importer/hls/stream_timing.h"

#include "formats/avc/mpeg4_avc_parser.h"
#include "importer/hls/ts_stream_inspector.h"

namespace HLS {
namespace {

// The first VUI the bytes hold.
class TimingProbe final : private MPEG::MPEG4AVCParser {
public:
    explicit TimingProbe(const std::vector<std::uint8_t>& bytes) {
        Reset(0, 0);
        Feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        // The start code that ends the last unit.
        const std::uint8_t end[4] = {0, 0, 0, 1};
        Feed(end, 4);
    }
    bool Found() const { return found_; }
    const MPEG::AVCVuiParameters& Vui() const { return vui_; }

private:
    void OnVuiParameters(const MPEG::AVCVuiParameters& vui) override {
        if (found_) return;
        vui_ = vui;
        found_ = true;
    }

    MPEG::AVCVuiParameters vui_{};
    bool found_ = false;
};

}  // namespace

bool FrameOfStreamTiming(const std::vector<std::uint8_t>& parameter_sets, std::uint64_t timescale,
                         std::uint64_t& frame) {
    frame = 0;
    if (parameter_sets.empty() || timescale == 0) return false;
    const TimingProbe probe(parameter_sets);
    std::uint64_t numerator = 0, denominator = 0;
    if (!probe.Found() ||
        !TS_VideoStreamInspector_Impl::RateOfTiming(probe.Vui(), numerator, denominator))
        return false;
    const unsigned __int128 units = static_cast<unsigned __int128>(timescale) * denominator;
    if (units % numerator != 0) return false;
    frame = static_cast<std::uint64_t>(units / numerator);
    return frame != 0;
}

}  // namespace HLS
