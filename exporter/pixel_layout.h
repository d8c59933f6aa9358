#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/anc/vitc_decoder.h"

// Pixel-layout converter of the exporter: describes a source picture layout
// and a destination layout and turns one source picture into planar 8-bit
// YUV 4:2:0 (with or without alpha), down-scaling by integer factors with box
// averages and padding the destination where the source window is smaller.
namespace EXPORTER {

// Whether the host pixel-format code is one the exporter can take.
bool IsKnownPixelFormat(std::uint32_t code);

namespace PixelResult {
inline constexpr std::int32_t kNotInitialised = static_cast<std::int32_t>(0xB0080003u);
inline constexpr std::int32_t kNotConfigured = static_cast<std::int32_t>(0xB0080004u);
inline constexpr std::int32_t kBadFormat = static_cast<std::int32_t>(0xB0080007u);
inline constexpr std::int32_t kBadFrameRate = static_cast<std::int32_t>(0xB0080008u);
inline constexpr std::int32_t kBadSize = static_cast<std::int32_t>(0xB0080009u);
inline constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0xB008000Bu);
}  // namespace PixelResult

// The Y'CbCr the RGB kernels write: video range (Y' 16..235, Cb and Cr 16..240) with
// the coefficients of BT.601 or BT.709.
enum class YuvMatrix { kBt601, kBt709 };

// One matrix's integer coefficients, in 16-bit fractions, already scaled to video
// range: Y' = (yr R + yg G + yb B) / 65536 + 16 and Cb, Cr alike around 128. Each
// row of chroma sums to 0, so a grey stays at 128.
struct YuvCoefficients {
    int yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
// Kr, Kb of each matrix; Y' scaled by 219/255, Cb and Cr by 224/255, each row rounded
// so that luma sums to 219/255 of 65536 and chroma to 0.
inline constexpr YuvCoefficients kBt601Coefficients{16829, 33039, 6416,  -9714, -19070,
                                                    28784, 28784, -24103, -4681};
inline constexpr YuvCoefficients kBt709Coefficients{11966, 40254, 4064,  -6596, -22189,
                                                    28785, 28784, -26145, -2639};
const YuvCoefficients& CoefficientsOf(YuvMatrix matrix);

// Video black: what the destination holds beyond the source window.
inline constexpr std::uint8_t kBlackLuma = 16;

// Sample type of the VITC reader that matches the chosen kernels.
enum class VitcSampleType { kNone, kByte, kWord16, kWord10LE };

// A plane handed to the plane kernels: its first sample and its row stride in bytes.
struct PlaneRef {
    const std::uint8_t* data = nullptr;
    std::int32_t stride = 0;
};

class PIXELLAYOUT {
public:
    using Setter = bool (PIXELLAYOUT::*)(std::int32_t, std::int32_t);

    struct Timing {
        std::int32_t sourceFormat, rateCode, width, height, further[3], bufferSize;
        std::int64_t frameDuration;
        bool set;
    };
    struct Destination {
        std::int32_t format, rateCode, width, height, chromaWidth, chromaHeight;
        bool configured;
    };
    struct Window {
        std::int32_t width, height, chromaWidth, chromaHeight;
        bool set;
    };
    // Component offsets: A, then R or Y, G or U, B or V.
    enum Component { kA = 0, kRY = 1, kGU = 2, kBV = 3 };
    struct Source {
        Setter setter;
        std::int32_t layoutClass, width, height, chromaWidth, chromaHeight;
        std::int32_t lumaStep, chromaStep, lumaStride, chromaStride;
        std::int32_t offset[4];
        std::int64_t lumaSize, chromaSize, totalSize;
        bool bottomUp;
    };
    struct PlaneLayout {
        std::int64_t uOffset, chromaSize, alphaOffset;
    };
    struct Scale {
        std::int32_t lumaH, lumaV, chromaH, chromaV;
    };

    PIXELLAYOUT() { Construct(); }
    ~PIXELLAYOUT() { Destroy(); }
    PIXELLAYOUT(const PIXELLAYOUT&) = delete;
    PIXELLAYOUT& operator=(const PIXELLAYOUT&) = delete;

    void Construct();
    void Reset();
    void Clear();
    void Destroy();

    std::int32_t SetTiming(std::int32_t sourceFormat, std::int32_t rateCode, std::int32_t width,
                           std::int32_t height, std::int32_t further1, std::int32_t further2,
                           std::int32_t further3, std::int32_t bufferSize);
    std::int32_t SetDestination(std::int32_t format, std::int32_t rateCode, std::int32_t width,
                                std::int32_t height);
    std::int32_t SetWindow(std::int32_t width, std::int32_t height);
    // The divisors of the third further timing value that give the decimation
    // factors (0: factor 1).
    void SetDecimationDivisors(std::int32_t horizontal, std::int32_t vertical);
    void SetOrigin(std::int32_t column, std::int32_t row);
    void SetBottomUp(bool bottomUp) { source_.bottomUp = bottomUp; }
    // Where the planes lie in the destination buffer; without a call they follow
    // each other (Y, U, V, alpha).
    void SetPlaneLayout(std::int64_t uOffset, std::int64_t chromaSize, std::int64_t alphaOffset);
    void SetOutputBuffer(std::uint8_t* data, std::size_t size);

    bool SetYUYV(std::int32_t w, std::int32_t h);
    bool SetUYVY(std::int32_t w, std::int32_t h);
    bool SetPlanarVUWide(std::int32_t w, std::int32_t h);
    bool SetPlanarVUSideBySide(std::int32_t w, std::int32_t h);
    bool SetPlanarUVWide(std::int32_t w, std::int32_t h);
    bool SetPlanarUVSideBySide(std::int32_t w, std::int32_t h);
    bool SetYV12(std::int32_t w, std::int32_t h);
    bool SetYV12Planes(std::int32_t w, std::int32_t h) { return SetYV12(w, h); }
    bool SetNV21(std::int32_t w, std::int32_t h);
    bool SetI420(std::int32_t w, std::int32_t h);
    bool SetI422(std::int32_t w, std::int32_t h);
    bool SetI444(std::int32_t w, std::int32_t h);
    bool SetYUV24(std::int32_t w, std::int32_t h);
    bool SetVUY24(std::int32_t w, std::int32_t h);
    bool SetRGB24(std::int32_t w, std::int32_t h);
    bool SetRGB48(std::int32_t w, std::int32_t h);
    bool SetBGR24(std::int32_t w, std::int32_t h);
    bool SetARGB32(std::int32_t w, std::int32_t h);
    bool SetARGB64(std::int32_t w, std::int32_t h);
    bool SetBGRA32(std::int32_t w, std::int32_t h);
    bool SetPlanar420(std::int32_t w, std::int32_t h);
    bool SetPlanar422x16(std::int32_t w, std::int32_t h);
    bool SetPlanar4444x16(std::int32_t w, std::int32_t h);
    bool SetPlanar411(std::int32_t w, std::int32_t h);
    bool SetPlanar422(std::int32_t w, std::int32_t h);
    bool SetPlanar444(std::int32_t w, std::int32_t h);
    bool SetPlanar420x10(std::int32_t w, std::int32_t h);
    bool SetPlanar422x10(std::int32_t w, std::int32_t h);
    bool SetPlanar444x10(std::int32_t w, std::int32_t h);

    std::int32_t PrepareCopy();
    std::int32_t SelectKernels();
    // Runs the picture kernel on a whole source picture of srcSize bytes.
    std::int32_t RunPictureKernel(const std::uint8_t* src, std::size_t srcSize);
    // Runs the plane kernel on separately given planes (alpha optional).
    std::int32_t RunPlaneKernel(PlaneRef y, PlaneRef u, PlaneRef v, PlaneRef a);
    // Copies (or narrows) a planar source into the copy buffer and converts from there.
    std::int32_t RunCopyKernel(const std::uint8_t* src, std::size_t srcSize);

    // The matrix the RGB kernels convert with (BT.601 until set).
    void SetMatrix(YuvMatrix matrix) { coefficients_ = &CoefficientsOf(matrix); }
    const YuvCoefficients& coefficients() const { return *coefficients_; }

    static constexpr int kFraction = 16;
    // One pixel: Y' and Cb, Cr, rounded.
    static void RGBToYUV(const YuvCoefficients& k, int r, int g, int b, int* y, int* u, int* v);
    // The chroma terms before the 128 offset, unrounded (kFraction bits of fraction).
    static int UTerm(const YuvCoefficients& k, int r, int g, int b) {
        return k.ur * r + k.ug * g + k.ub * b;
    }
    static int VTerm(const YuvCoefficients& k, int r, int g, int b) {
        return k.vr * r + k.vg * g + k.vb * b;
    }
    static int LumaOf(const YuvCoefficients& k, int r, int g, int b) {
        return (k.yr * r + k.yg * g + k.yb * b + (16 << kFraction) + (1 << (kFraction - 1))) >>
               kFraction;
    }
    // The chroma sample of four terms (the 2x2 block of 4:2:0), offset and rounded.
    static int ChromaOfFour(int termSum) {
        return (termSum + (128 << (kFraction + 2)) + (1 << (kFraction + 1))) >> (kFraction + 2);
    }
    // The mean of an hf x vf block of packed RGB pixels, converted; chroma
    // terms as UTerm and VTerm give them.
    static void AverageRGBToYUV(const YuvCoefficients& k, const std::uint8_t* block, int step,
                                int stride, const int offsets[4], int hf, int vf, int* y,
                                int* uTerm, int* vTerm);
    static std::uint8_t ClampLuma(int value);
    using Clamp = std::uint8_t (*)(int);
    // One plane scaled down by hf x vf with truncated box means; columns and
    // rows beyond the window up to the destination size get the fill value.
    // A horizontal factor of 0 doubles the plane's width.
    static void ScalePlane8(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step,
                            int stride, int winW, int winH, int dstW, int dstH, int hf, int vf,
                            std::uint8_t fill, Clamp clamp);
    // The same on 16-bit samples (each divided by 4) ...
    static void ScalePlane16(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step,
                             int stride, int winW, int winH, int dstW, int dstH, int hf, int vf,
                             std::uint8_t fill, Clamp clamp);
    // ... and on little-endian 16-bit words holding 10-bit samples.
    static void ScalePlane10(std::uint8_t* dst, int dstRow, const std::uint8_t* src, int step,
                             int stride, int winW, int winH, int dstW, int dstH, int hf, int vf,
                             std::uint8_t fill, Clamp clamp);
    // Copies every rowStep-th row of a plane into consecutive rows.
    static void CopyPlane8(std::uint8_t* dst, int dstStride, const std::uint8_t* src, int srcStride,
                           int width, int rows, int rowStep);
    // The same narrowing little-endian 16-bit samples by 2 bits.
    static void CopyPlane16To8(std::uint8_t* dst, int dstStride, const std::uint8_t* src,
                               int srcStride, int width, int rows, int rowStep);
    static std::uint8_t ClampChroma(int value);
    static std::uint8_t ClampAlpha(int value);

    const Timing& timing() const { return timing_; }
    const Destination& destination() const { return destination_; }
    const Window& window() const { return window_; }
    const Source& source() const { return source_; }
    const Scale& scale() const { return scale_; }
    VitcSampleType vitcSampleType() const { return vitc_; }
    // The factory of the VITC decoder reading this source's samples (null
    // before the kernels are chosen).
    using VitcFactory = ICodecVITCDecoder* (*)();
    VitcFactory vitcFactory() const;
    const std::vector<std::uint8_t>& conversionBuffer() const { return conversion_; }
    const std::vector<std::uint8_t>& copyBuffer() const { return copy_; }

private:
    enum class PictureKernel {
        kNone,
        kRGB,
        kRGBHalf,
        kRGBBox,
        kYUYV,
        kYUYVHalf,
        kYUYVQuarter,
        kPlanes,
        kCopyRows
    };
    enum class PlaneKernel { kNone, kPlanes8, kPlanes16, kPlanes10 };

    bool SetPacked422(std::int32_t w, std::int32_t h, Setter setter, int y, int u, int v);
    bool SetYuv420(std::int32_t w, std::int32_t h, Setter setter, std::int32_t layoutClass,
                   std::int32_t chromaStep, std::int32_t chromaStride, std::int64_t uOffset,
                   std::int64_t vOffset);
    bool SetPlanes(std::int32_t w, std::int32_t h, Setter setter, std::int32_t layoutClass,
                   std::int32_t sampleBytes, std::int32_t subX, std::int32_t subY);
    bool SetPacked(std::int32_t w, std::int32_t h, Setter setter, std::int32_t layoutClass,
                   std::int32_t step, int a, int ry, int gu, int bv);
    void FinishSource(Setter setter);
    std::int64_t RequiredOutput() const;

    void ConvertRGBTo420(const std::uint8_t* src);
    void ConvertRGBTo420Half(const std::uint8_t* src);
    void ConvertRGBTo420Box(const std::uint8_t* src);
    void ConvertRGB(const std::uint8_t* src, int hf, int vf, bool withAlpha);
    void ConvertRGB4(const std::uint8_t* src, bool withAlpha);
    // The same with the coefficients known to the compiler.
    template <const YuvCoefficients& k>
    void ConvertRGB4With(const std::uint8_t* src, bool withAlpha);
    void ConvertYUYVTo420(const std::uint8_t* src);
    void ConvertYUYVTo420Half(const std::uint8_t* src);
    void ConvertYUYVTo420Quarter(const std::uint8_t* src);
    void ConvertYUYV(const std::uint8_t* src, int factor);
    void ConvertPlanes(const std::uint8_t* src);
    // How the given planes are read: steps in bytes, sample bits (8, 16 or
    // 10 little-endian), rows held, vertical factor and first row.
    struct PlaneSource {
        int lumaStep, chromaStep, bits, height, verticalFactor, originY;
    };
    struct OutputPlanes {
        std::uint8_t *y, *u, *v, *a;
        int row, chromaRow;
    };
    OutputPlanes Planes() const;
    void OpaqueAlpha(int readW, int readH);
    void ConvertPlanesAlpha(PlaneRef y, PlaneRef u, PlaneRef v, PlaneRef a, const PlaneSource& in);
    void CopyRows(std::uint8_t* dst, const std::uint8_t* src);
    void CopyPlanes(const std::uint8_t* src, bool narrow);
    void FillOutsideWindow(int readW, int readH, bool alpha);

    Timing timing_;
    Destination destination_;
    Window window_;
    Source source_;
    std::int32_t originX_, originY_;
    PlaneLayout planes_;
    bool planesSet_;
    Scale scale_;
    std::int32_t divisorH_, divisorV_;
    PictureKernel picture_;
    PlaneKernel plane_;
    bool copyPrepared_;
    VitcSampleType vitc_;
    std::uint8_t* output_;
    std::size_t outputSize_;
    const YuvCoefficients* coefficients_ = &CoefficientsOf(YuvMatrix::kBt601);
    std::vector<std::uint8_t> copy_;
    std::vector<std::uint8_t> conversion_;
};

}  // namespace EXPORTER
