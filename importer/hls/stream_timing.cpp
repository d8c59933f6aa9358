/*
 * Reads a frame rate from H.264 parameter sets: a probe runs the bytes through the AVC parser and
 * keeps the first VUI reported, whose tick values then become a fraction and, where one fits, a
 * supported rate.
 */
#include "importer/hls/stream_timing.h"

#include "formats/avc/mpeg4_avc_parser.h"
#include "importer/hls/ts_stream_inspector.h"

namespace HLS {
namespace {

// The first VUI the bytes hold.
class TimingProbe final : private MPEG::MPEG4AVCParser {
public:
    // The fields are initialised before this body runs, so callbacks made during Feed can already
    // store into them.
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

StreamTiming TimingOfStream(const std::vector<std::uint8_t>& parameter_sets) {
    StreamTiming timing;
    if (parameter_sets.empty()) return timing;
    const TimingProbe probe(parameter_sets);
    if (!probe.Found()) return timing;
    const MPEG::AVCVuiParameters& vui = probe.Vui();
    // A zero in either field gives no usable rate, so it counts as no timing.
    if (!vui.timing_info_present_flag || vui.num_units_in_tick == 0 || vui.time_scale == 0)
        return timing;
    timing.present = true;
    // Two ticks a frame.
    timing.numerator = vui.time_scale;
    // For example, time_scale 60000 with 1001 units gives 60000/2002, about 29.97; 2ull keeps the
    // product in 64 bits.
    timing.denominator = 2ull * vui.num_units_in_tick;
    timing.supported = TS_VideoStreamInspector_Impl::RateOfTiming(vui, timing.rate.numerator,
                                                                  timing.rate.denominator);
    return timing;
}

}  // namespace HLS
