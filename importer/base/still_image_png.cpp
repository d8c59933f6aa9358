// PNG images through libpng, converted to BGRA whatever their colour type and depth:
// palettes (with tRNS alpha), 16-bit samples and low-depth gray are expanded, and
// interlaced images are combined by the library before the rows are placed. Library
// errors leave through longjmp back into the function that set the jump.
#include <png.h>

#include <cstdlib>
#include <cstring>

#include "importer/base/still_image.h"

namespace IRENDER {

namespace {

// Hands libpng the next bytes of the renderer's range and moves position on. A short read copies
// what is left before failing: asked for 8 bytes with 5 left, it copies 5 and then png_error jumps
// out, so libpng does not go on with a partly filled buffer.
void ReadCallback(png_structp png, png_bytep out, png_size_t count) {
    auto* renderer = static_cast<PNGRenderer*>(png_get_io_ptr(png));
    const auto left = static_cast<png_size_t>(renderer->end - renderer->position);
    const png_size_t n = count < left ? count : left;
    std::memcpy(out, renderer->position, n);
    renderer->position += n;
    if (n < count) png_error(png, "PNG Stream Read failed");
}

// libpng requires an error handler that does not return. The jump lands in the setjmp of
// ReadHeader or Render with the value 1, which their test for non-zero takes as failure; the
// message is dropped.
void ErrorCallback(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void WarningCallback(png_structp, png_const_charp) {}

// Read and info structures, freed on every way out, with the image rows while held.
struct Decoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep image = nullptr;
    png_bytepp rows = nullptr;

    // Can fail with png made and info not, so callers run Destroy after a false return too. The
    // data is not copied: position and end point into it, and it must stay in place until decoding
    // ends.
    bool Create(PNGRenderer* renderer, const std::uint8_t* data, std::size_t length) {
        renderer->position = data;
        renderer->end = data + length;
        png =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
        if (png != nullptr) info = png_create_info_struct(png);
        return png != nullptr && info != nullptr;
    }
    // Has to be called by hand on each way out, as Decoder has no destructor. Setting the pointers
    // to null makes a second call do nothing.
    void Destroy() {
        std::free(rows);
        std::free(image);
        rows = nullptr;
        image = nullptr;
        if (png != nullptr)
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
    }
};

// Needs the caller's setjmp in place, since png_read_info can jump on bad input.
void ReadInfo(Decoder& d, PNGRenderer* renderer) {
    png_set_read_fn(d.png, renderer, ReadCallback);
    png_set_alpha_mode(d.png, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
    png_read_info(d.png, d.info);
}

// Every colour type and depth to 8-bit blue, green, red, alpha.
void ToBgra(Decoder& d) {
    const png_byte colour = png_get_color_type(d.png, d.info);
    const png_byte depth = png_get_bit_depth(d.png, d.info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(d.png);
    if (png_get_valid(d.png, d.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(d.png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(d.png);
    if (depth == 16) png_set_scale_16(d.png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(d.png);
    png_set_bgr(d.png);
    // Adds an opaque alpha byte just to images without alpha; those with an alpha channel or an
    // expanded tRNS keep theirs. Either way a pixel ends as 4 bytes, which the row copy in Render
    // counts on.
    png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(d.png);
    // Comes after the transformations, because png_get_rowbytes reports the converted row size
    // only once the info is updated.
    png_read_update_info(d.png, d.info);
}

}  // namespace

std::uint32_t PNGRenderer::ReadHeader(const std::uint8_t* data, std::size_t length,
                                       std::int32_t& width, std::int32_t& height) {
    Decoder d;
    if (!d.Create(this, data, length)) {
        d.Destroy();
        return PRIM::kUndecipherableImage;
    }
    if (setjmp(png_jmpbuf(d.png)) != 0) {
        d.Destroy();
        width = height = 0;
        return PRIM::kUndecipherableImage;
    }
    ReadInfo(d, this);
    width = static_cast<std::int32_t>(png_get_image_width(d.png, d.info));
    height = static_cast<std::int32_t>(png_get_image_height(d.png, d.info));
    d.Destroy();
    return PRIM::kImageSuccess;
}

std::uint32_t PNGRenderer::Render(const std::uint8_t* data, std::size_t length,
                                   std::uint8_t* destination, std::size_t destination_size,
                                   std::int32_t width, std::int32_t height, std::int32_t row_bytes,
                                   std::int32_t) {
    Decoder d;
    if (!d.Create(this, data, length)) {
        d.Destroy();
        return PRIM::kUndecipherableImage;
    }
    if (setjmp(png_jmpbuf(d.png)) != 0) {
        d.Destroy();
        return PRIM::kUndecipherableImage;
    }
    ReadInfo(d, this);
    ToBgra(d);
    const png_uint_32 image_width = png_get_image_width(d.png, d.info);
    const png_uint_32 image_height = png_get_image_height(d.png, d.info);
    const png_size_t stride = png_get_rowbytes(d.png, d.info);
    d.image = static_cast<png_bytep>(std::malloc(stride * image_height));
    d.rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * image_height));
    // png_error serves as the shared way out: it jumps to the handler above, where Destroy frees
    // whichever block was obtained.
    if (d.image == nullptr || d.rows == nullptr) png_error(d.png, "out of memory");
    for (png_uint_32 y = 0; y < image_height; ++y) d.rows[y] = d.image + stride * y;
    png_read_image(d.png, d.rows);
    // Reads on to the end of the image before any row is copied, so an error in the tail fails the
    // call with destination untouched.
    png_read_end(d.png, nullptr);
    const DestinationClip clip =
        DestinationClip::For(image_width, image_height, destination_size, width, height, row_bytes);
    for (std::int32_t y = 0; y < clip.rows; ++y)
        std::memcpy(DestinationClip::Row(destination, height, row_bytes, y), d.rows[y],
                    static_cast<std::size_t>(clip.pixels) * 4);
    d.Destroy();
    return PRIM::kImageSuccess;
}

}  // namespace IRENDER
