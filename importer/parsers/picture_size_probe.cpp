#include "importer/parsers/picture_size_probe.h"

namespace DPIPEL {

void PictureSizeProbe::Feed(const uint8_t* data, uint32_t size) {
    if (found_ || data == nullptr || size == 0) return;
    MPEG::MPEG4AVCParser::Feed(data, static_cast<int32_t>(size));
}

void PictureSizeProbe::CroppedSize(const MPEG::AVCSequenceParameters& sps, uint32_t& width,
                                   uint32_t& height) {
    const uint32_t frameMbsOnly = sps.frame_mbs_only_flag ? 1 : 0;
    width = static_cast<uint32_t>(sps.PicWidthInMbs) * 16u;
    height = static_cast<uint32_t>(sps.PicHeightInMapUnits) * (frameMbsOnly ? 16u : 32u);
    if (!sps.frame_cropping_flag) return;
    uint32_t cropX = 1;
    uint32_t cropY = 2 - frameMbsOnly;
    if (sps.ChromaArrayType != 0) {
        cropX = sps.SubWidthC;
        cropY = sps.SubHeightC * (2 - frameMbsOnly);
    }
    const uint64_t horizontal = uint64_t(cropX) * (uint64_t(uint32_t(sps.frame_crop_left_offset)) +
                                                   uint32_t(sps.frame_crop_right_offset));
    const uint64_t vertical = uint64_t(cropY) * (uint64_t(uint32_t(sps.frame_crop_top_offset)) +
                                                 uint32_t(sps.frame_crop_bottom_offset));
    // A crop larger than the picture leaves nothing to show, not a wrapped size.
    width = horizontal < width ? width - static_cast<uint32_t>(horizontal) : 0;
    height = vertical < height ? height - static_cast<uint32_t>(vertical) : 0;
}

void PictureSizeProbe::OnSequenceParameters(int32_t, const MPEG::AVCSequenceParameters& sps) {
    if (found_) return;
    uint32_t w = 0;
    uint32_t h = 0;
    CroppedSize(sps, w, h);
    if (w == 0 || h == 0) return;
    width_ = w;
    height_ = h;
    found_ = true;
}

}  // namespace DPIPEL
