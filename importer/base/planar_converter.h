#pragma once
// Converts a cached picture kept in the decoder's 4:2:0 planes into a host
// frame's BGRA pixels. The host sees the bytes it got when the cache held the
// decoder's BGRA conversion and a pixel routine copied that: the same
// conversion, written straight into the frame when the routine is a plain copy
// of whole rows, else into a picture of the cache's old layout that the routine
// then moves.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "importer/base/host_adapters.h"

namespace platform::codecs {
class PictureWriter;
}

namespace PRIM {

class PlanarConverter {
public:
    PlanarConverter();
    ~PlanarConverter();
    PlanarConverter(const PlanarConverter&) = delete;
    PlanarConverter& operator=(const PlanarConverter&) = delete;

    // The planar picture in source (its width, height and bytes; the stride is
    // not used: planes are laid out as the decoder node lays out "YV12") into
    // outWidth x outHeight pixels rowBytes apart, as routine would move its BGRA
    // conversion, from the range and colour matrix the picture was decoded in
    // (matrix: H.264's matrix_coefficients, 0 for none stated). False, with nothing
    // written, when the sample is too short or the conversion failed. Safe to call
    // from several threads at once.
    bool Write(const PixelSource& source, bool fullRange, uint8_t matrix, PixelRoutine routine,
               uint8_t* pixels, int32_t rowBytes, int32_t outWidth, int32_t outHeight);

    // Bytes of a planar picture of that size in the decoder node's layout.
    static uint64_t PlanarBytes(int32_t width, int32_t height);

private:
    // A converter with the picture the routines read from; each call takes one.
    struct Slot {
        std::unique_ptr<platform::codecs::PictureWriter> writer;
        std::vector<uint8_t> picture;
    };
    std::unique_ptr<Slot> Take();
    void Give(std::unique_ptr<Slot> slot);

    std::mutex lock_;
    std::vector<std::unique_ptr<Slot>> free_;
};

}  // namespace PRIM
