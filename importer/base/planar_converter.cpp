#include "importer/base/planar_converter.h"

#include <cstdlib>

#include "platform/codecs/dec_avc/picture_writer.h"

namespace PRIM {

namespace {

using platform::codecs::FourCC;
using platform::codecs::FrameDescriptor;
using platform::codecs::PictureWriter;
using platform::codecs::PlanarPicture;

int32_t Padded(int32_t width) {
    return (width + 15) / 16 * 16;
}

// BGRA rows step bytes apart from rows, the picture's last row first, as the
// decoder node asked for packed pixels: picture row y at rows + (height-1-y) step.
FrameDescriptor BottomUp(int32_t width, int32_t height, uint8_t* rows, int32_t step) {
    FrameDescriptor d{};
    d.width = uint32_t(width);
    d.height = uint32_t(height);
    d.fourcc = FourCC("BGRA");
    d.planes[0] = rows + int64_t(height - 1) * step;
    d.strides[0] = -step;
    return d;
}

}  // namespace

PlanarConverter::PlanarConverter() = default;
PlanarConverter::~PlanarConverter() = default;

uint64_t PlanarConverter::PlanarBytes(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const uint64_t evenHeight = uint64_t(height + 1) / 2 * 2;
    return evenHeight * uint64_t(Padded(width)) * 3 / 2;
}

std::unique_ptr<PlanarConverter::Slot> PlanarConverter::Take() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!free_.empty()) {
            std::unique_ptr<Slot> slot = std::move(free_.back());
            free_.pop_back();
            return slot;
        }
    }
    auto slot = std::make_unique<Slot>();
    slot->writer = std::make_unique<PictureWriter>();
    return slot;
}

void PlanarConverter::Give(std::unique_ptr<Slot> slot) {
    std::lock_guard<std::mutex> guard(lock_);
    free_.push_back(std::move(slot));
}

bool PlanarConverter::Write(const PixelSource& s, bool fullRange, uint8_t matrix,
                            PixelRoutine routine, uint8_t* pixels, int32_t rowBytes, int32_t outW,
                            int32_t outH) {
    const uint64_t bytes = PlanarBytes(s.width, s.height);
    if (pixels == nullptr || s.data == nullptr || bytes == 0 || s.length < bytes) return false;
    const int32_t stride = Padded(s.width);
    const int64_t evenHeight = int64_t(s.height + 1) / 2 * 2;
    const uint8_t* v = s.data + evenHeight * stride;
    const PlanarPicture picture{s.data,  v + stride / 2, v,         {stride, stride, stride},
                                s.width, s.height,       fullRange, matrix};
    std::unique_ptr<Slot> slot = Take();
    bool written = false;
    // Straight into the frame only where the conversion's bytes cannot differ
    // from the copy's: whole rows of a width without padding (no pixels past it
    // are ever written), in rows at least as long as the cache's were.
    const bool straight = routine == &CopyPixels && s.width % 16 == 0 && outW >= s.width &&
                          outH >= s.height && std::abs(int64_t(rowBytes)) >= int64_t(4) * s.width;
    if (straight) {
        // The host's row r holds the picture's row height - 1 - r, as the copy
        // of the decoder's bottom-up rows gave it.
        written = slot->writer->Write(picture, BottomUp(s.width, s.height, pixels, rowBytes));
    } else {
        const int32_t packed = 4 * stride;
        slot->picture.resize(size_t(s.height) * size_t(packed));
        uint8_t* data = slot->picture.data();
        const FrameDescriptor d = BottomUp(s.width, s.height, data, packed);
        written = slot->writer->Write(picture, d);
        if (written) {
            const PixelSource bgra{data, slot->picture.size(), s.width, s.height, packed};
            routine(bgra, pixels, rowBytes, outW, outH);
        }
    }
    Give(std::move(slot));
    return written;
}

}  // namespace PRIM
