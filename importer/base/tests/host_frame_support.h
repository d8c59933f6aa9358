#pragma once
// What the decode-path tests use to receive pictures as the host does: a host
// frame with its pixel suite, and the PSNR of two equally long BGRA images.

#include <cmath>
#include <cstdint>
#include <string>

#include "importer/base/host_adapters.h"

namespace hostframe {

// A host frame: a top-down image whose pixel address is its last row, rows
// running upwards, as the decoder's bottom-up frames are copied.
struct HostFrame {
    int32_t width, height;
    std::string pixels;
};

inline const PRIM::PixelSuite kSuite = {
    [](void* frame, int32_t, uint8_t** pixels) {
        auto* f = static_cast<HostFrame*>(frame);
        *pixels =
            reinterpret_cast<uint8_t*>(f->pixels.data()) + size_t(f->height - 1) * f->width * 4;
    },
    [](void* frame, int32_t* rowBytes) { *rowBytes = -static_cast<HostFrame*>(frame)->width * 4; },
};

inline double Psnr(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

}  // namespace hostframe
