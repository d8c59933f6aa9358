/*
 * Derives the timecode base and the drop-frame flag from a frame rate by table, with SetFrameRate
 * as the one place that defines the three values, so they are set together or left undefined
 * together.
 */
#include "contract/smpte_config.h"

namespace SMPTECONFIG {

void SMPTECONFIG::Reset() {
    frameRate_.Reset();
    timecodeBase_.Reset();
    dropFrame_.Reset();
}

bool SMPTECONFIG::CopyFrom(const ICodecSmpteConfig* source) {
    CODEC::VIDEOFRAMERATE rate = CODEC::VIDEOFRAMERATE_UNKNOWN;
    // Read before Reset, because the source may be this object, whose rate Reset would wipe.
    const bool defined = source != nullptr && source->GetFrameRate(rate);
    Reset();
    if (defined) SetFrameRate(rate);
    return true;
}

void SMPTECONFIG::SetFrameRate(CODEC::VIDEOFRAMERATE rate) {
    struct Timecode {
        std::int32_t base;
        bool drop;
    };
    // Indexed by rate 1 to 8: 25, 29.97, 30, 23.976, 24, 50, 59.94, 60 fps.
    static constexpr Timecode kTimecodes[] = {{25, false}, {30, true},  {30, false}, {24, false},
                                              {24, false}, {50, false}, {60, true},  {60, false}};
    Reset();
    if (rate < 1 || rate > 8) return;
    frameRate_.Set(rate);
    // Rate 2 (29.97 fps) reads entry 1: base 30 with dropped labels.
    timecodeBase_.Set(kTimecodes[rate - 1].base);
    dropFrame_.Set(kTimecodes[rate - 1].drop);
}

bool SMPTECONFIG::GetTimecode(CODEC::VIDEOFRAMERATE& rate, std::int32_t& base,
                              bool& dropFrame) const {
    if (!frameRate_.Get(rate)) return false;
    if (!timecodeBase_.Get(base)) return false;
    return dropFrame_.Get(dropFrame);
}

}  // namespace SMPTECONFIG
