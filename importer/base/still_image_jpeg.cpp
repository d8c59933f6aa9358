// JFIF images through libjpeg. Library errors leave through longjmp back into the
// function that set the jump, never by unwinding C frames; nothing with a destructor
// lives between the jump and its target.
#include <csetjmp>
#include <cstdio>

#include "importer/base/still_image.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace IRENDER {

namespace {

// manager must stay the first member: ErrorExit casts the library's pointer to it back to the
// whole struct.
struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf target;
};

// libjpeg requires that error_exit never returns. The function that called setjmp must still be
// running when this jumps.
void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JumpingErrors*>(info->err)->target, 1);
}

// Replaces the library's default, which prints messages to stderr.
void Quiet(j_common_ptr) {}

// Must run before jpeg_create_decompress, which already reports its own failures through info.err.
void Prepare(jpeg_decompress_struct& info, JumpingErrors& errors) {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = ErrorExit;
    errors.manager.output_message = Quiet;
}

// Data null or empty is the library's own empty-input error.
void OpenSource(jpeg_decompress_struct& info, const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) ERREXIT(&info, JERR_INPUT_EMPTY);
    // The library reads straight from data without copying it, so the bytes must outlive the
    // decompressor.
    jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
    jpeg_read_header(&info, TRUE);
}

}  // namespace

std::uint32_t JPEGRenderer::ReadHeader(const std::uint8_t* data, std::size_t length,
                                        std::int32_t& width, std::int32_t& height) {
    jpeg_decompress_struct info;
    JumpingErrors errors;
    Prepare(info, errors);
    // A library error comes back here with 1; destroying the decompressor then frees whatever it
    // had allocated.
    if (setjmp(errors.target) != 0) {
        jpeg_destroy_decompress(&info);
        width = height = 0;
        return PRIM::kUndecipherableImage;
    }
    jpeg_create_decompress(&info);
    OpenSource(info, data, length);
    width = static_cast<std::int32_t>(info.image_width);
    height = static_cast<std::int32_t>(info.image_height);
    jpeg_destroy_decompress(&info);
    return PRIM::kImageSuccess;
}

// Decodes from the start with its own decompressor, so nothing carries over from ReadHeader. An
// error partway through leaves the rows already drawn in the destination.
std::uint32_t JPEGRenderer::Render(const std::uint8_t* data, std::size_t length,
                                    std::uint8_t* destination, std::size_t destination_size,
                                    std::int32_t width, std::int32_t height, std::int32_t row_bytes,
                                    std::int32_t) {
    jpeg_decompress_struct info;
    JumpingErrors errors;
    Prepare(info, errors);
    if (setjmp(errors.target) != 0) {
        jpeg_destroy_decompress(&info);
        return PRIM::kUndecipherableImage;
    }
    jpeg_create_decompress(&info);
    OpenSource(info, data, length);
    jpeg_start_decompress(&info);
    const int components = info.output_components;
    // The line belongs to the decompressor's image pool, so it is released with it, after an error
    // as well.
    JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                info.output_width * components, 1);
    const DestinationClip clip = DestinationClip::For(info.output_width, info.output_height,
                                                      destination_size, width, height, row_bytes);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, which advances output_scanline.
        const auto y = static_cast<std::int32_t>(info.output_scanline);
        jpeg_read_scanlines(&info, line, 1);
        // Rows outside the clip are still decoded: jpeg_finish_decompress raises an error if
        // scanlines remain unread.
        if (y >= clip.rows) continue;
        // With height 10 and row_bytes 256, image row 0 starts at byte 2304 and row 9 at byte 0.
        std::uint8_t* out = DestinationClip::Row(destination, height, row_bytes, y);
        const JSAMPLE* in = line[0];
        for (std::int32_t x = 0; x < clip.pixels; ++x, in += components, out += 4) {
            // Greyscale has one sample per pixel, repeated into blue, green and red.
            if (components == 1) {
                out[0] = out[1] = out[2] = in[0];
            } else {
                // The library gives red first and the destination wants blue first: 10, 20, 30
                // becomes 30, 20, 10, then alpha 255.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            out[3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return PRIM::kImageSuccess;
}

}  // namespace IRENDER
