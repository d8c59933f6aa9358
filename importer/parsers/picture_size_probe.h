#pragma once
// The size of the pictures an H.264 decoder delivers for a stream: its first
// sequence parameter set's coded size less the set's cropping, read from the
// opening bytes of the stream before anything is decoded.
#include <cstdint>

#include "formats/avc/mpeg4_avc_parser.h"

namespace DPIPEL {

class PictureSizeProbe final : private MPEG::MPEG4AVCParser {
public:
    PictureSizeProbe() { Reset(0, 0); }

    // Bytes of the stream, in order; nothing more is read once a set was found.
    void Feed(const uint8_t* data, uint32_t size);
    bool Found() const { return found_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

private:
    void OnSequenceParameters(int32_t position, const MPEG::AVCSequenceParameters& sps) override;

    bool found_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

}  // namespace DPIPEL
