/*
 * Passes stream bytes to the AVC parser until a sequence parameter set yields a nonzero cropped
 * size.
 */
#include "importer/parsers/picture_size_probe.h"

namespace DPIPEL {

void PictureSizeProbe::Feed(const uint8_t* data, uint32_t size) {
    if (found_ || data == nullptr || size == 0) return;
    MPEG::MPEG4AVCParser::Feed(data, static_cast<int32_t>(size));
}

void PictureSizeProbe::OnSequenceParameters(int32_t, const MPEG::AVCSequenceParameters& sps) {
    if (found_) return;
    uint32_t w = 0;
    uint32_t h = 0;
    MPEG::CroppedSize(sps, w, h);
    // A zero dimension leaves found_ false, so a later set can still supply the size.
    if (w == 0 || h == 0) return;
    width_ = w;
    height_ = h;
    found_ = true;
}

}  // namespace DPIPEL
