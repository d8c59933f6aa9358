#pragma once

// Pictures, statistics and JPEG reading for the thumbnail tests.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "contract/sample_config.h"
#include "jobengine/shotchange/shot_change_support.h"

namespace thumbtest {

// A planar 4:2:0 picture of one luma value and neutral chroma.
inline std::vector<std::uint8_t> FlatPicture(int width, int height, std::uint8_t luma) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3 / 2, 128);
    std::memset(bytes.data(), luma, static_cast<std::size_t>(width) * height);
    return bytes;
}

// A sample configuration carrying nine statistics (plane-major: similarity,
// mean, deviation of Y, then U, then V).
inline SAMPLECONFIG::SAMPLECONFIG WithStatistics(const std::uint32_t (&values)[9]) {
    SAMPLECONFIG::SAMPLECONFIG config;
    config.SetSampleStatistics(values, sizeof values);
    return config;
}

// Statistics of a neutral grey picture with the given similarity and luma mean.
inline SAMPLECONFIG::SAMPLECONFIG Grey(std::uint32_t similarity, std::uint32_t luma) {
    const std::uint32_t values[9] = {similarity, luma, 10, similarity, 50, 1, similarity, 50, 1};
    return WithStatistics(values);
}

// Statistics measured on the picture itself, as the job engine measures them.
class Measure {
public:
    bool Configure(int width, int height) {
        width_ = width;
        height_ = height;
        return support_.Configure(width, height, width / 2, height / 2) == 0;
    }
    SAMPLECONFIG::SAMPLECONFIG Of(const std::uint8_t* picture) {
        const std::size_t luma = static_cast<std::size_t>(width_) * height_;
        PlaneStatistics stats[3];
        support_.Process(picture, picture + luma, picture + luma + luma / 4, stats);
        std::uint32_t values[9];
        for (int plane = 0; plane < 3; ++plane) {
            values[plane * 3] = stats[plane].similarity;
            values[plane * 3 + 1] = stats[plane].mean;
            values[plane * 3 + 2] = stats[plane].deviation;
        }
        return WithStatistics(values);
    }

private:
    SHOTCHANGESUPPORT support_;
    int width_ = 0, height_ = 0;
};

// A JPEG decoded to Y, Cb, Cr bytes per pixel; ok false when it does not decode.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    int Luma(int x, int y) const { return pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

struct DecodeErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

inline void JumpOnError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(info->err)->jump, 1);
}

inline bool DecodeInto(const std::string& bytes, jpeg_decompress_struct* info, Decoded* out) {
    DecodeErrors errors{};
    info->err = jpeg_std_error(&errors.base);
    errors.base.error_exit = &JumpOnError;
    if (setjmp(errors.jump) != 0) return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(info, TRUE);
    info->out_color_space = JCS_YCbCr;
    jpeg_start_decompress(info);
    out->width = static_cast<int>(info->output_width);
    out->height = static_cast<int>(info->output_height);
    out->pixels.resize(static_cast<std::size_t>(out->width) * out->height * 3);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row =
            out->pixels.data() + static_cast<std::size_t>(info->output_scanline) * out->width * 3;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

inline Decoded DecodeJpeg(const std::string& bytes) {
    Decoded out;
    if (bytes.empty()) return out;
    jpeg_decompress_struct info{};
    out.ok = DecodeInto(bytes, &info, &out);
    jpeg_destroy_decompress(&info);
    return out;
}

}  // namespace thumbtest
