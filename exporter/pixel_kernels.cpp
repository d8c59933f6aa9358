// The conversion kernels of the pixel-layout converter: packed RGB and packed
// 4:2:2 pictures to planar 4:2:0, the plane scalers and the planar copies.
#include <algorithm>
#include <cstring>

#include "exporter/pixel_layout.h"

namespace EXPORTER {

namespace {

using Clamp = std::uint8_t (*)(int);

int Read8(const std::uint8_t* p) {
    return p[0];
}
// Takes the word in the machine's byte order; memcpy keeps the read valid at odd addresses. 1023
// becomes 255, and larger words give more than 255, which ScalePlane's clamp brings back.
int Read16(const std::uint8_t* p) {
    std::uint16_t word;
    std::memcpy(&word, p, sizeof word);
    return word >> 2;
}
// Builds the word from its bytes, low byte first, so the result does not depend on the machine.
// Bytes 0xAC 0x03 are 940 and give 235.
int Read10LE(const std::uint8_t* p) {
    return (p[0] | (p[1] << 8)) >> 2;
}

// One plane, scaled down by whole factors with truncated box means. A
// horizontal factor of 0 stretches the plane to twice its width (4:1:1 chroma
// at full size). Columns and rows beyond the window get the fill value.
template <int (*Read)(const std::uint8_t*)>
void ScalePlane(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step, int stride,
                int winW, int winH, int dstW, int dstH, int hf, int vf, std::uint8_t fill,
                Clamp clamp) {
    // A factor of 0 still reads one sample per output column; only the choice of that column
    // differs.
    const int blockW = std::max(1, hf);
    const int count = blockW * vf;
    for (int y = 0; y < dstH; ++y) {
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstRow;
        // These rows have no source behind them, so src must not be touched for them.
        if (y >= winH) {
            std::memset(out, fill, static_cast<std::size_t>(dstW));
            continue;
        }
        // Output row y starts at source row y * vf: with vf 2, row 3 averages source rows 6 and 7.
        const std::uint8_t* rows = src + static_cast<std::ptrdiff_t>(y) * vf * stride;
        for (int x = 0; x < winW; ++x) {
            // With factor 0, output columns 0, 1, 2, 3 read source columns 0, 0, 1, 1; with factor
            // 2 they start at 0, 2, 4, 6.
            const int sx = hf == 0 ? x / 2 : x * hf;
            int sum = 0;
            for (int j = 0; j < vf; ++j) {
                const std::uint8_t* p = rows + static_cast<std::ptrdiff_t>(j) * stride +
                                        static_cast<std::ptrdiff_t>(sx) * step;
                for (int i = 0; i < blockW; ++i) sum += Read(p + i * step);
            }
            // Integer division drops the remainder: a 2 x 2 box of 10, 11, 11, 11 sums to 43 and
            // gives 10. vf must be at least 1, or count would be zero.
            out[x] = clamp(sum / count);
        }
        // The max keeps a window wider than the plane from turning into a huge unsigned length.
        std::memset(out + winW, fill, static_cast<std::size_t>(std::max(0, dstW - winW)));
    }
}

// Fills the part of a plane outside its top-left winW x winH rectangle.
void FillOutside(std::uint8_t* plane, int row, int winW, int winH, int w, int h,
                 std::uint8_t value) {
    for (int y = 0; y < h; ++y) {
        // Rows beside the window are filled from its right edge, rows below it from column 0. A 0
        // x 0 window therefore fills the whole plane, which OpaqueAlpha uses.
        const int from = y < winH ? winW : 0;
        if (from < w)
            std::memset(plane + static_cast<std::ptrdiff_t>(y) * row + from, value,
                        static_cast<std::size_t>(w - from));
    }
}

// Chroma factor of a plane subsampled by sub, for a 4:2:0 destination.
int ChromaFactor(int lumaFactor, int sub) {
    // The output's chroma has half the luma's resolution, hence the 2. At luma factor 1, sub 1
    // gives 2, sub 2 gives 1, and sub 4 gives 0, the factor ScalePlane takes as stretching.
    return 2 * lumaFactor / sub;
}

}  // namespace

// The three variants differ only in how a sample is read. They share one signature so that
// ConvertPlanesAlpha can choose among them through a function pointer.
void PIXELLAYOUT::ScalePlane8(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step,
                              int stride, int winW, int winH, int dstW, int dstH, int hf, int vf,
                              std::uint8_t fill, Clamp clamp) {
    ScalePlane<Read8>(dst, dstRow, src, step, stride, winW, winH, dstW, dstH, hf, vf, fill, clamp);
}
void PIXELLAYOUT::ScalePlane16(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step,
                               int stride, int winW, int winH, int dstW, int dstH, int hf, int vf,
                               std::uint8_t fill, Clamp clamp) {
    ScalePlane<Read16>(dst, dstRow, src, step, stride, winW, winH, dstW, dstH, hf, vf, fill, clamp);
}
void PIXELLAYOUT::ScalePlane10(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step,
                               int stride, int winW, int winH, int dstW, int dstH, int hf, int vf,
                               std::uint8_t fill, Clamp clamp) {
    ScalePlane<Read10LE>(dst, dstRow, src, step, stride, winW, winH, dstW, dstH, hf, vf, fill,
                         clamp);
}

namespace {

// Luma window actually read: the window, cut to what the source holds past
// its origin at the given factors, even for 4:2:0.
void ReadWindow(const PIXELLAYOUT& layout, int originX, int originY, int hf, int vf, int* w,
                int* h) {
    // With source width 1920, origin 100 and factor 4, 1820 / 4 = 455 columns are available; a 480
    // wide window is then cut to 455 and evened to 454. An origin beyond the source leaves 0, so
    // the output becomes all fill.
    const int availableW = std::max(0, layout.source().width - originX) / std::max(1, hf);
    const int availableH = std::max(0, layout.source().height - originY) / std::max(1, vf);
    *w = std::min(layout.window().width, availableW) & ~1;
    *h = std::min(layout.window().height, availableH) & ~1;
}

}  // namespace

// Without SetPlaneLayout the planes follow each other tightly. For 1920 x 1080, U starts at
// 2073600, V at 2592000 and alpha at 3110400. RequiredOutput repeats these formulas, so the two
// must change together. V directly follows U in either case.
PIXELLAYOUT::OutputPlanes PIXELLAYOUT::Planes() const {
    const std::int64_t luma = static_cast<std::int64_t>(destination_.width) * destination_.height;
    const std::int64_t u = planesSet_ ? planes_.uOffset : luma;
    const std::int64_t c = planesSet_ ? planes_.chromaSize : luma / 4;
    return {output_,
            output_ + u,
            output_ + u + c,
            output_ + (planesSet_ ? planes_.alphaOffset : u + 2 * c),
            destination_.width,
            destination_.width / 2};
}

// Alpha of a source without one: opaque inside what was read, 0 outside.
void PIXELLAYOUT::OpaqueAlpha(int readW, int readH) {
    // Clears the whole plane first and then raises the read part to 255. Call it only for format
    // 14: RequiredOutput does not reserve an alpha plane for other formats.
    const OutputPlanes out = Planes();
    FillOutside(out.a, out.row, 0, 0, destination_.width, destination_.height, 0);
    for (int r = 0; r < readH; ++r)
        std::memset(out.a + static_cast<std::ptrdiff_t>(r) * out.row, 255,
                    static_cast<std::size_t>(readW));
}

// For the kernels that write only inside the window; ConvertPlanesAlpha does not need it because
// ScalePlane fills its own borders. The read size must be even, so that its halves meet the chroma
// written.
void PIXELLAYOUT::FillOutsideWindow(int readW, int readH, bool alpha) {
    const OutputPlanes out = Planes();
    const int w = destination_.width, h = destination_.height;
    FillOutside(out.y, out.row, readW, readH, w, h, kBlackLuma);
    FillOutside(out.u, out.chromaRow, readW / 2, readH / 2, w / 2, h / 2, 128);
    FillOutside(out.v, out.chromaRow, readW / 2, readH / 2, w / 2, h / 2, 128);
    if (alpha) FillOutside(out.a, out.row, readW, readH, w, h, 0);
}

void PIXELLAYOUT::ConvertRGBTo420(const std::uint8_t* src) {
    // Format 14 is the planar destination with an alpha plane, so only then is alpha written.
    ConvertRGB(src, 1, 1, destination_.format == 14);
}
void PIXELLAYOUT::ConvertRGBTo420Half(const std::uint8_t* src) {
    ConvertRGB(src, 2, 2, false);
}
void PIXELLAYOUT::ConvertRGBTo420Box(const std::uint8_t* src) {
    ConvertRGB(src, scale_.lumaH, scale_.lumaV, false);
}

// Averages the components first and converts once per box, so a box costs one matrix step whatever
// its size. The chroma terms are returned unfinished: the caller adds up those of four boxes
// before ChromaOfFour makes a sample of them. stride may be negative, which walks a bottom-up
// source in picture order.
void PIXELLAYOUT::AverageRGBToYUV(const YuvCoefficients& k, const std::uint8_t* block, int step,
                                  int stride, const int offsets[4], int hf, int vf, int* y,
                                  int* uTerm, int* vTerm) {
    int r = 0, g = 0, b = 0;
    for (int j = 0; j < vf; ++j) {
        const std::uint8_t* p = block + static_cast<std::ptrdiff_t>(j) * stride;
        for (int i = 0; i < hf; ++i, p += step) {
            r += p[offsets[kRY]];
            g += p[offsets[kGU]];
            b += p[offsets[kBV]];
        }
    }
    // Each component is truncated separately before the conversion.
    const int n = hf * vf;
    r /= n;
    g /= n;
    b /= n;
    *y = LumaOf(k, r, g, b);
    *uTerm = UTerm(k, r, g, b);
    *vTerm = VTerm(k, r, g, b);
}

// Chooses the matrix once per picture, making it a template argument the inner loop can treat as
// constant. The test compares addresses, so a copy of the 709 table would be taken for 601.
void PIXELLAYOUT::ConvertRGB4(const std::uint8_t* src, bool withAlpha) {
    if (coefficients_ == &kBt709Coefficients)
        ConvertRGB4With<kBt709Coefficients>(src, withAlpha);
    else
        ConvertRGB4With<kBt601Coefficients>(src, withAlpha);
}

// Factor 1 from 8-bit four-byte pixels, the export's own case: the same
// arithmetic as the general loop below, one pixel pair at a time.
template <const YuvCoefficients& k>
void PIXELLAYOUT::ConvertRGB4With(const std::uint8_t* src, bool withAlpha) {
    const OutputPlanes out = Planes();
    int readW, readH;
    ReadWindow(*this, originX_, originY_, 1, 1, &readW, &readH);
    const std::ptrdiff_t stride = source_.lumaStride;
    const int oa = source_.offset[kA], orr = source_.offset[kRY], og = source_.offset[kGU],
              ob = source_.offset[kBV];
    const auto row = [&](int r) {
        const int line = originY_ + r;
        return src + (source_.bottomUp ? source_.height - 1 - line : line) * stride +
               static_cast<std::ptrdiff_t>(originX_) * 4;
    };
    for (int y = 0; y < readH; y += 2) {
        // ReadWindow returns an even height, so row y + 1 exists.
        const std::uint8_t* rows[2] = {row(y), row(y + 1)};
        std::uint8_t* ys[2] = {out.y + static_cast<std::ptrdiff_t>(y) * out.row,
                               out.y + static_cast<std::ptrdiff_t>(y + 1) * out.row};
        // The pointers stay null without alpha, since the buffer then need not contain that plane.
        std::uint8_t* as[2] = {
            withAlpha ? out.a + static_cast<std::ptrdiff_t>(y) * out.row : nullptr,
            withAlpha ? out.a + static_cast<std::ptrdiff_t>(y + 1) * out.row : nullptr};
        std::uint8_t* us = out.u + static_cast<std::ptrdiff_t>(y / 2) * out.chromaRow;
        std::uint8_t* vs = out.v + static_cast<std::ptrdiff_t>(y / 2) * out.chromaRow;
        for (int x = 0; x < readW; x += 2) {
            // Each chroma sample collects the terms of a 2 x 2 pixel block and is rounded just
            // once, at the end.
            int uSum = 0, vSum = 0;
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const std::uint8_t* p = rows[j] + (x + i) * 4;
                    const int r = p[orr], g = p[og], b = p[ob];
                    // The cast does not clamp, so LumaOf has to stay within 0 to 255 for byte
                    // components.
                    ys[j][x + i] = static_cast<std::uint8_t>(LumaOf(k, r, g, b));
                    if (withAlpha) as[j][x + i] = p[oa];
                    uSum += UTerm(k, r, g, b);
                    vSum += VTerm(k, r, g, b);
                }
            }
            us[x / 2] = static_cast<std::uint8_t>(ChromaOfFour(uSum));
            vs[x / 2] = static_cast<std::uint8_t>(ChromaOfFour(vSum));
        }
    }
    FillOutsideWindow(readW, readH, withAlpha);
}

// The general RGB path: each output pixel is the mean of an hf x vf source box, and each 2 x 2
// group of output pixels shares one chroma pair. It covers three, four, six and eight byte pixels.
void PIXELLAYOUT::ConvertRGB(const std::uint8_t* src, int hf, int vf, bool withAlpha) {
    const int step = source_.lumaStep;
    // Four-byte pixels at full size need no averaging and take the shorter loop.
    if (hf == 1 && vf == 1 && step == 4) return ConvertRGB4(src, withAlpha);
    const OutputPlanes out = Planes();
    int readW, readH;
    ReadWindow(*this, originX_, originY_, hf, vf, &readW, &readH);
    const std::ptrdiff_t stride = source_.lumaStride;
    // 16-bit components keep their high byte (the second of the pair).
    const int high = step >= 6 ? 1 : 0;
    // For the eight-byte layout with offsets 0, 2, 4, 6 this gives 1, 3, 5, 7, so the averaging
    // handles bytes in every layout.
    const int offsets[4] = {source_.offset[kA] + high, source_.offset[kRY] + high,
                            source_.offset[kGU] + high, source_.offset[kBV] + high};
    // Three and six byte pixels have no alpha, and their kA offset of 0 points at a colour; they
    // are written as opaque instead.
    const bool sourceAlpha = step == 4 || step == 8;
    const auto row = [&](int r) {
        const int line = originY_ + r;
        return src + (source_.bottomUp ? source_.height - 1 - line : line) * stride +
               static_cast<std::ptrdiff_t>(originX_) * step;
    };
    // In a bottom-up source the next picture row lies earlier in memory, so a box has to step
    // backwards from its top row.
    const std::ptrdiff_t blockStride = source_.bottomUp ? -stride : stride;
    for (int y = 0; y < readH; y += 2) {
        for (int x = 0; x < readW; x += 2) {
            int uSum = 0, vSum = 0;
            for (int k = 0; k < 4; ++k) {
                // k walks the four output pixels of the group: bit 0 moves right and bit 1 moves
                // down, so k = 3 is the lower right one.
                const int ox = x + (k & 1), oy = y + (k >> 1);
                // The vertical factor is applied before row() turns the line over, so the scaling
                // works in picture order for both storage orders.
                const std::uint8_t* p = row(oy * vf) + static_cast<std::ptrdiff_t>(ox) * hf * step;
                int luma, u, v;
                AverageRGBToYUV(*coefficients_, p, step, static_cast<int>(blockStride), offsets, hf,
                                vf, &luma, &u, &v);
                out.y[static_cast<std::ptrdiff_t>(oy) * out.row + ox] = ClampLuma(luma);
                // withAlpha is true only when coming from the full-size entry, where the box is a
                // single pixel, so its alpha needs no averaging.
                if (withAlpha)
                    out.a[static_cast<std::ptrdiff_t>(oy) * out.row + ox] =
                        sourceAlpha ? p[offsets[kA]] : 255;
                uSum += u;
                vSum += v;
            }
            const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y / 2) * out.chromaRow + x / 2;
            out.u[c] = ClampChroma(ChromaOfFour(uSum));
            out.v[c] = ClampChroma(ChromaOfFour(vSum));
        }
    }
    FillOutsideWindow(readW, readH, withAlpha);
}

void PIXELLAYOUT::ConvertYUYVTo420(const std::uint8_t* src) {
    ConvertYUYV(src, 1);
}
void PIXELLAYOUT::ConvertYUYVTo420Half(const std::uint8_t* src) {
    ConvertYUYV(src, 2);
}
void PIXELLAYOUT::ConvertYUYVTo420Quarter(const std::uint8_t* src) {
    ConvertYUYV(src, 4);
}

// Handles luma and chroma in separate passes because their boxes differ: f x f luma samples
// against f pairs by 2f rows. f must be 1 or more.
void PIXELLAYOUT::ConvertYUYV(const std::uint8_t* src, int f) {
    const OutputPlanes out = Planes();
    // Two pixels share one U and one V in four bytes. Starting at an odd column would shift the
    // reads by two bytes and exchange U and V, so column 5 becomes 4.
    const int originX = originX_ & ~1;
    int readW, readH;
    ReadWindow(*this, originX, originY_, f, f, &readW, &readH);
    const std::ptrdiff_t stride = source_.lumaStride;
    const std::uint8_t* base = src + originY_ * stride + static_cast<std::ptrdiff_t>(originX) * 2;
    const int* off = source_.offset;
    for (int y = 0; y < readH; ++y) {
        for (int x = 0; x < readW; ++x) {
            // Luma sits at every second byte, so source column x * f + i is found at twice that
            // distance, plus the Y offset.
            int sum = 0;
            for (int j = 0; j < f; ++j)
                for (int i = 0; i < f; ++i)
                    sum += base[(y * f + j) * stride + (x * f + i) * 2 + off[kRY]];
            out.y[static_cast<std::ptrdiff_t>(y) * out.row + x] = ClampLuma(sum / (f * f));
        }
    }
    // A chroma sample of the output covers f pairs across and 2f rows down.
    for (int y = 0; y < readH / 2; ++y) {
        for (int x = 0; x < readW / 2; ++x) {
            int u = 0, v = 0;
            for (int j = 0; j < 2 * f; ++j) {
                // Chroma column x begins x * f pairs in, four bytes each. With f = 2, column 3
                // starts at byte 24.
                const std::uint8_t* p = base + (y * 2 * f + j) * stride + x * f * 4;
                for (int i = 0; i < f; ++i) {
                    u += p[i * 4 + off[kGU]];
                    v += p[i * 4 + off[kBV]];
                }
            }
            const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * out.chromaRow + x;
            // 2f rows of f pairs make 2 * f * f samples, so f = 2 divides by 8.
            out.u[c] = ClampChroma(u / (2 * f * f));
            out.v[c] = ClampChroma(v / (2 * f * f));
        }
    }
    FillOutsideWindow(readW, readH, false);
    // The source has no alpha, so the border fill above leaves it out and the plane is written
    // whole here.
    if (destination_.format == 14) OpaqueAlpha(readW, readH);
}

// Treats interleaved pictures as planes too: each component becomes a start address with a step
// between samples. For packed 4:2:2 that is a luma step of 2 and a chroma step of 4 within the
// same rows. Samples are read as single bytes.
void PIXELLAYOUT::ConvertPlanes(const std::uint8_t* src) {
    const PlaneRef y{src + source_.offset[kRY], source_.lumaStride};
    const PlaneRef u{src + source_.offset[kGU], source_.chromaStride};
    const PlaneRef v{src + source_.offset[kBV], source_.chromaStride};
    ConvertPlanesAlpha(
        y, u, v, PlaneRef{},
        {source_.lumaStep, source_.chromaStep, 8, source_.height, scale_.lumaV, originY_});
}

// The common end of the plane paths. The height, vertical factor and first row come from the
// PlaneSource, not from the members, because RunCopyKernel passes a picture whose rows are already
// reduced. A null alpha plane means an opaque picture.
void PIXELLAYOUT::ConvertPlanesAlpha(PlaneRef y, PlaneRef u, PlaneRef v, PlaneRef a,
                                     const PlaneSource& in) {
    const OutputPlanes out = Planes();
    const int hf = scale_.lumaH, vf = in.verticalFactor;
    const int availableW = std::max(0, source_.width - originX_) / hf;
    const int availableH = std::max(0, in.height - in.originY) / vf;
    const int readW = std::min(window_.width, availableW) & ~1;
    const int readH = std::min(window_.height, availableH) & ~1;
    // The subsampling is derived from the plane sizes: 1920 over 960 gives 2. The inner max avoids
    // dividing by zero when the source has no chroma size.
    const int subX = std::max(1, source_.width / std::max(1, source_.chromaWidth));
    const int subY = std::max(1, source_.height / std::max(1, source_.chromaHeight));
    const int chf = ChromaFactor(hf, subX);
    // Unlike the horizontal factor, 0 has no special meaning vertically and would make ScalePlane
    // divide by zero, so it is raised to 1.
    const int cvf = std::max(1, ChromaFactor(vf, subY));
    const auto scale = in.bits == 16 ? ScalePlane16 : in.bits == 10 ? ScalePlane10 : ScalePlane8;
    const int w = destination_.width, h = destination_.height;
    const auto at = [](PlaneRef p, int step, int x, int row) {
        return p.data + static_cast<std::ptrdiff_t>(row) * p.stride +
               static_cast<std::ptrdiff_t>(x) * step;
    };
    const int ls = in.lumaStep, cs = in.chromaStep;
    scale(out.y, out.row, at(y, ls, originX_, in.originY), ls, y.stride, readW, readH, w, h, hf, vf,
          kBlackLuma, ClampLuma);
    // The origin is given in luma samples and must be brought to the chroma grid: column 5 with
    // subX 2 starts at chroma column 2.
    const int cx = originX_ / subX, cy = in.originY / subY;
    scale(out.u, out.chromaRow, at(u, cs, cx, cy), cs, u.stride, readW / 2, readH / 2, w / 2, h / 2,
          chf, cvf, 128, ClampChroma);
    scale(out.v, out.chromaRow, at(v, cs, cx, cy), cs, v.stride, readW / 2, readH / 2, w / 2, h / 2,
          chf, cvf, 128, ClampChroma);
    // Other destinations have no alpha plane, so writing one could run past the output buffer.
    if (destination_.format != 14) return;
    if (a.data == nullptr)
        OpaqueAlpha(readW, readH);
    else
        scale(out.a, out.row, at(a, ls, originX_, in.originY), ls, a.stride, readW, readH, w, h, hf,
              vf, 0, ClampAlpha);
}

// Both sides use rows of exactly lumaStep * destination width bytes, with no padding, so the
// source must be as wide as the destination. A bottom-up source is turned over: with 1080 rows,
// output row 0 comes from row 1079.
void PIXELLAYOUT::CopyRows(std::uint8_t* dst, const std::uint8_t* src) {
    const std::size_t row = static_cast<std::size_t>(source_.lumaStep) * destination_.width;
    const int rows = destination_.height;
    for (int r = 0; r < rows; ++r) {
        const int from = source_.bottomUp ? rows - 1 - r : r;
        std::memcpy(dst + r * row, src + from * row, row);
    }
}

// rowStep thins the rows without averaging: 2 takes source rows 0, 2, 4 and so on. Strides are in
// bytes, and only width bytes of each row are written.
void PIXELLAYOUT::CopyPlane8(std::uint8_t* dst, int dstStride, const std::uint8_t* src,
                             int srcStride, int width, int rows, int rowStep) {
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + static_cast<std::ptrdiff_t>(r) * dstStride,
                    src + static_cast<std::ptrdiff_t>(r) * rowStep * srcStride,
                    static_cast<std::size_t>(width));
}

// As CopyPlane8, but narrows 10-bit words to bytes. There is no clamp here: the cast keeps the
// whole value only for words up to 1023.
void PIXELLAYOUT::CopyPlane16To8(std::uint8_t* dst, int dstStride, const std::uint8_t* src,
                                 int srcStride, int width, int rows, int rowStep) {
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* in = src + static_cast<std::ptrdiff_t>(r) * rowStep * srcStride;
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(r) * dstStride;
        for (int x = 0; x < width; ++x) out[x] = static_cast<std::uint8_t>(Read10LE(in + 2 * x));
    }
}

void PIXELLAYOUT::CopyPlanes(const std::uint8_t* src, bool narrow) {
    const int vf = scale_.lumaV;
    // source_ counts offsets and strides in samples of one byte each. When the input holds
    // two-byte words, its side of the copy has to double them, while copy_ keeps them as they are.
    const int bytes = narrow ? 2 : 1;
    const auto copy = narrow ? CopyPlane16To8 : CopyPlane8;
    const struct {
        int offset, stride, width, rows;
    } planes[3] = {
        {source_.offset[kRY], source_.lumaStride, source_.width, source_.height},
        {source_.offset[kGU], source_.chromaStride, source_.chromaWidth, source_.chromaHeight},
        {source_.offset[kBV], source_.chromaStride, source_.chromaWidth, source_.chromaHeight},
    };
    for (const auto& p : planes)
        copy(copy_.data() + p.offset, p.stride, src + static_cast<std::ptrdiff_t>(p.offset) * bytes,
             p.stride * bytes, p.width, p.rows / vf, vf);
}

// Runs the picture kernel chosen by SelectKernels. kCopyRows writes to conversion_ and needs no
// output buffer; the others write to the buffer given to SetOutputBuffer.
std::int32_t PIXELLAYOUT::RunPictureKernel(const std::uint8_t* src, std::size_t srcSize) {
    if (picture_ == PictureKernel::kNone || src == nullptr) return PixelResult::kNotInitialised;
    if (picture_ == PictureKernel::kCopyRows) {
        if (srcSize < conversion_.size()) return PixelResult::kNotInitialised;
        CopyRows(conversion_.data(), src);
        return 0;
    }
    // The kernels do not compare with the buffer sizes themselves, so both sizes are settled
    // before one starts.
    if (output_ == nullptr || static_cast<std::int64_t>(outputSize_) < RequiredOutput() ||
        static_cast<std::int64_t>(srcSize) < source_.totalSize)
        return PixelResult::kNotInitialised;
    switch (picture_) {
        case PictureKernel::kRGB:
            ConvertRGBTo420(src);
            break;
        case PictureKernel::kRGBHalf:
            ConvertRGBTo420Half(src);
            break;
        case PictureKernel::kRGBBox:
            ConvertRGBTo420Box(src);
            break;
        case PictureKernel::kYUYV:
            ConvertYUYVTo420(src);
            break;
        case PictureKernel::kYUYVHalf:
            ConvertYUYVTo420Half(src);
            break;
        case PictureKernel::kYUYVQuarter:
            ConvertYUYVTo420Quarter(src);
            break;
        // kNone and kCopyRows have been dealt with above, leaving kPlanes.
        default:
            ConvertPlanes(src);
            break;
    }
    return 0;
}

// For pictures whose planes come as separate pointers. Their sizes are not passed, so the caller
// must ensure that each plane covers the source's rows at its stride. Alpha alone may be null.
std::int32_t PIXELLAYOUT::RunPlaneKernel(PlaneRef y, PlaneRef u, PlaneRef v, PlaneRef a) {
    if (plane_ == PlaneKernel::kNone || output_ == nullptr || y.data == nullptr ||
        u.data == nullptr || v.data == nullptr ||
        static_cast<std::int64_t>(outputSize_) < RequiredOutput())
        return PixelResult::kNotInitialised;
    const int bits = plane_ == PlaneKernel::kPlanes16   ? 16
                     : plane_ == PlaneKernel::kPlanes10 ? 10
                                                        : 8;
    // Both 10 and 16 bit samples occupy two bytes.
    const int step = bits == 8 ? 1 : 2;
    ConvertPlanesAlpha(y, u, v, a, {step, step, bits, source_.height, scale_.lumaV, originY_});
    return 0;
}

std::int32_t PIXELLAYOUT::RunCopyKernel(const std::uint8_t* src, std::size_t srcSize) {
    // For class 7 totalSize counts samples, so the input must be twice that many bytes.
    const bool narrow = source_.layoutClass == 7;
    if (!copyPrepared_ || src == nullptr || output_ == nullptr ||
        static_cast<std::int64_t>(srcSize) < source_.totalSize * (narrow ? 2 : 1) ||
        static_cast<std::int64_t>(outputSize_) < RequiredOutput())
        return PixelResult::kNotInitialised;
    CopyPlanes(src, narrow);
    // The copy holds every factor-th row already, one after the other.
    const PlaneRef y{copy_.data() + source_.offset[kRY], source_.lumaStride};
    const PlaneRef u{copy_.data() + source_.offset[kGU], source_.chromaStride};
    const PlaneRef v{copy_.data() + source_.offset[kBV], source_.chromaStride};
    // With 1080 rows and factor 2, the copy passes on 540 rows and a vertical factor of 1;
    // repeating the factor would thin them twice. The horizontal factor is still applied here,
    // from scale_.
    ConvertPlanesAlpha(y, u, v, PlaneRef{}, {1, 1, 8, source_.height / scale_.lumaV, 1, 0});
    return 0;
}

}  // namespace EXPORTER
