/*
 * Collects the settings of a picture conversion and turns them into a choice of kernels. Timing
 * has to be set before the destination and the destination before the window, while a source
 * setter describes how the samples lie in memory. SelectKernels combines destination format,
 * layout class and decimation factors into a picture or plane kernel and a matching VITC sample
 * type. PrepareCopy, where used, goes between the source setter and SelectKernels, because it
 * alters the choice for class 7. RequiredOutput tells how large the output buffer must be before a
 * kernel may write to it.
 */
#include "exporter/pixel_layout.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

namespace EXPORTER {

namespace {

// Must stay in ascending order, because IsKnownPixelFormat searches it by halving. A new code goes
// in its sorted place and the array size grows with it; a size too large would add zeros at the
// end and break the order.
constexpr std::array<std::uint32_t, 37> kKnownPixelFormats = {
    0x37705556, 0x37707576, 0x37785556, 0x37787576, 0x41595556, 0x4C614742, 0x4C675241, 0x4C675250,
    0x4C675258, 0x4C704742, 0x4C784742, 0x61595576, 0x61724742, 0x61726742, 0x61726762, 0x61795556,
    0x61797556, 0x61797576, 0x62675241, 0x62675250, 0x62675258, 0x62677241, 0x62677250, 0x62677258,
    0x62677261, 0x62677270, 0x62677278, 0x70724742, 0x70726742, 0x70726762, 0x70795556, 0x70797576,
    0x78724742, 0x78726742, 0x78726762, 0x78795556, 0x78797576,
};

// Frame durations in 100-ns units of the frame-rate codes 1 to 8.
constexpr std::int64_t kFrameDurations[8] = {400000, 333667, 333333, 417083,
                                             416666, 200000, 166833, 166666};

// Both store 4:2:0 planes; 14 has an alpha plane as well.
bool IsPlanarDestination(std::int32_t format) {
    return format == 13 || format == 14;
}

// Resizes a work buffer, reporting an allocation failure instead of throwing.
bool Allocate(std::vector<std::uint8_t>& buffer, std::int64_t size) {
    // A negative size would become a huge unsigned one in the cast below.
    if (size < 0) return false;
    try {
        // Zeroes the whole buffer, reusing its memory when that is large enough. A failure leaves
        // the buffer empty, so no stale size remains.
        buffer.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        buffer.clear();
        return false;
    } catch (const std::length_error&) {
        buffer.clear();
        return false;
    }
    return true;
}

}  // namespace

bool IsKnownPixelFormat(std::uint32_t code) {
    return std::binary_search(kKnownPixelFormats.begin(), kKnownPixelFormats.end(), code);
}

// Returns every setting to its start value. The output buffer is only forgotten, not freed, as it
// belongs to the caller. The work buffers are emptied but may keep their memory for the next
// picture; Clear asks for that to be released too.
void PIXELLAYOUT::Construct() {
    timing_ = {};
    destination_ = {};
    window_ = {};
    source_ = {};
    originX_ = originY_ = 0;
    planes_ = {};
    planesSet_ = false;
    scale_ = {};
    divisorH_ = divisorV_ = 0;
    picture_ = PictureKernel::kNone;
    plane_ = PlaneKernel::kNone;
    copyPrepared_ = false;
    coefficients_ = &CoefficientsOf(YuvMatrix::kBt601);
    vitc_ = VitcSampleType::kNone;
    output_ = nullptr;
    outputSize_ = 0;
    copy_.clear();
    conversion_.clear();
}

void PIXELLAYOUT::Reset() {
    Construct();
}

void PIXELLAYOUT::Clear() {
    Construct();
    copy_.shrink_to_fit();
    conversion_.shrink_to_fit();
}

void PIXELLAYOUT::Destroy() {
    Clear();
}

// A rejected call leaves the timing unset, so SetDestination then refuses as well. further3
// matters later: SelectKernels divides it by the decimation divisors.
std::int32_t PIXELLAYOUT::SetTiming(std::int32_t sourceFormat, std::int32_t rateCode,
                                    std::int32_t width, std::int32_t height, std::int32_t further1,
                                    std::int32_t further2, std::int32_t further3,
                                    std::int32_t bufferSize) {
    timing_.set = false;
    // Guards the table index below: code 1 reads entry 0, 400000 units or 40 ms, and code 8 reads
    // the last entry.
    if (rateCode < 1 || rateCode > 8) return PixelResult::kBadFrameRate;
    timing_ = {sourceFormat,
               rateCode,
               width,
               height,
               {further1, further2, further3},
               bufferSize,
               kFrameDurations[rateCode - 1],
               true};
    return 0;
}

// Marks destination and window as unset before checking, so no earlier configuration survives a
// failed call. On success the window starts at the full picture size.
std::int32_t PIXELLAYOUT::SetDestination(std::int32_t format, std::int32_t rateCode,
                                         std::int32_t width, std::int32_t height) {
    destination_.configured = false;
    window_.set = false;
    if (!timing_.set) return PixelResult::kNotConfigured;
    if (rateCode != timing_.rateCode) return PixelResult::kBadFrameRate;
    if (width <= 0 || height <= 0) return PixelResult::kBadSize;
    const bool planar = IsPlanarDestination(format);
    if (!planar && format != 22 && format != 24) return PixelResult::kBadFormat;
    // 4:2:0 halves both directions, which odd sizes do not allow.
    if (planar && (width % 2 != 0 || height % 2 != 0)) return PixelResult::kBadFormat;
    destination_ = {
        format, rateCode, width, height, planar ? width / 2 : 0, planar ? height / 2 : 0, true};
    window_ = {width, height, destination_.chromaWidth, destination_.chromaHeight, false};
    return 0;
}

// Can only shrink the window, since it is limited by the current one: after 1280, asking for 1920
// keeps 1280. SetDestination restores the full size. Negative sizes become 0.
std::int32_t PIXELLAYOUT::SetWindow(std::int32_t width, std::int32_t height) {
    if (!destination_.configured) return PixelResult::kNotConfigured;
    window_.width = std::max(0, std::min(width, window_.width));
    window_.height = std::max(0, std::min(height, window_.height));
    if (IsPlanarDestination(destination_.format)) {
        // Evens the size downwards so that chroma covers it exactly: 719 becomes 718, with 359
        // chroma samples.
        window_.width &= ~1;
        window_.height &= ~1;
        window_.chromaWidth = window_.width / 2;
        window_.chromaHeight = window_.height / 2;
    }
    window_.set = true;
    return 0;
}

// Takes effect at the next SelectKernels, which turns the divisors into factors.
void PIXELLAYOUT::SetDecimationDivisors(std::int32_t horizontal, std::int32_t vertical) {
    divisorH_ = horizontal;
    divisorV_ = vertical;
}

// Only negative values are corrected here. An origin beyond the source is met by the kernels,
// which then find nothing to read.
void PIXELLAYOUT::SetOrigin(std::int32_t column, std::int32_t row) {
    originX_ = std::max(0, column);
    originY_ = std::max(0, row);
}

// Offsets count in bytes from the output buffer's start. V has no offset of its own: it lies at
// uOffset + chromaSize. The layout stays in force until the object is reset.
void PIXELLAYOUT::SetPlaneLayout(std::int64_t uOffset, std::int64_t chromaSize,
                                 std::int64_t alphaOffset) {
    planes_ = {uOffset, chromaSize, alphaOffset};
    planesSet_ = true;
}

// Keeps the pointer without taking ownership, so the buffer must outlive the kernel runs.
void PIXELLAYOUT::SetOutputBuffer(std::uint8_t* data, std::size_t size) {
    output_ = data;
    outputSize_ = size;
}

// Must come last in a source setter, since the sizes are derived from the dimensions, steps and
// class already stored.
void PIXELLAYOUT::FinishSource(Setter setter) {
    source_.lumaSize = static_cast<std::int64_t>(source_.width) * source_.height;
    source_.chromaSize = static_cast<std::int64_t>(source_.chromaWidth) * source_.chromaHeight;
    // Class 11 multiplies pixels by their byte step: 1920 x 1080 at 4 bytes is 8294400. Classes 5
    // and 6 have two-byte samples, and 6 counts luma twice to include its alpha plane. The others
    // count one byte per sample.
    if (source_.layoutClass == 11)
        source_.totalSize = source_.lumaSize * source_.lumaStep;
    else if (source_.layoutClass == 5 || source_.layoutClass == 6)
        source_.totalSize =
            (source_.lumaSize * (source_.layoutClass == 6 ? 2 : 1) + 2 * source_.chromaSize) * 2;
    else
        source_.totalSize = source_.lumaSize + 2 * source_.chromaSize;
    // Cleared for every new source, so a bottom-up picture has to be marked after its setter has
    // run.
    source_.bottomUp = false;
    source_.setter = setter;
}

// Luma and chroma share the same rows, hence the equal strides of 2 * w bytes. An odd width
// returns false, but source_ has been filled by then, so the result must be checked.
bool PIXELLAYOUT::SetPacked422(std::int32_t w, std::int32_t h, Setter setter, int y, int u, int v) {
    source_ = {};
    // Only class 9 has kernels of its own; class 10 is converted as planes with steps.
    source_.layoutClass = setter == &PIXELLAYOUT::SetYUYV ? 9 : 10;
    source_.width = w;
    source_.height = h;
    source_.chromaWidth = w / 2;
    source_.chromaHeight = h;
    source_.lumaStep = 2;
    source_.chromaStep = 4;
    source_.lumaStride = source_.chromaStride = 2 * w;
    source_.offset[kRY] = y;
    source_.offset[kGU] = u;
    source_.offset[kBV] = v;
    FinishSource(setter);
    return w % 2 == 0;
}

// For 4:2:0 layouts whose chroma is not two tightly packed planes in U, V order. Luma starts at
// offset 0; the caller works out where U and V begin.
bool PIXELLAYOUT::SetYuv420(std::int32_t w, std::int32_t h, Setter setter, std::int32_t layoutClass,
                            std::int32_t chromaStep, std::int32_t chromaStride,
                            std::int64_t uOffset, std::int64_t vOffset) {
    source_ = {};
    source_.layoutClass = layoutClass;
    source_.width = w;
    source_.height = h;
    source_.chromaWidth = w / 2;
    source_.chromaHeight = h / 2;
    source_.lumaStep = 1;
    source_.chromaStep = chromaStep;
    source_.lumaStride = w;
    source_.chromaStride = chromaStride;
    source_.offset[kGU] = static_cast<std::int32_t>(uOffset);
    source_.offset[kBV] = static_cast<std::int32_t>(vOffset);
    FinishSource(setter);
    return w % 2 == 0 && h % 2 == 0;
}

// Lays the planes one after the other without padding. For 1920 x 1080 with one-byte samples and
// subX = subY = 2, U starts at 2073600 and V at 2592000.
bool PIXELLAYOUT::SetPlanes(std::int32_t w, std::int32_t h, Setter setter, std::int32_t layoutClass,
                            std::int32_t sampleBytes, std::int32_t subX, std::int32_t subY) {
    source_ = {};
    source_.layoutClass = layoutClass;
    source_.width = w;
    source_.height = h;
    source_.chromaWidth = w / subX;
    source_.chromaHeight = h / subY;
    source_.lumaStep = source_.chromaStep = sampleBytes;
    source_.lumaStride = sampleBytes * w;
    source_.chromaStride = sampleBytes * source_.chromaWidth;
    const std::int64_t luma = static_cast<std::int64_t>(sampleBytes) * w * h;
    const std::int64_t chroma =
        static_cast<std::int64_t>(sampleBytes) * source_.chromaWidth * source_.chromaHeight;
    source_.offset[kGU] = static_cast<std::int32_t>(luma);
    source_.offset[kBV] = static_cast<std::int32_t>(luma + chroma);
    FinishSource(setter);
    // Sizes that do not divide by the subsampling are refused, except for class 5, where the
    // chroma size is rounded down.
    return layoutClass == 5 || (w % subX == 0 && h % subY == 0);
}

bool PIXELLAYOUT::SetPacked(std::int32_t w, std::int32_t h, Setter setter, std::int32_t layoutClass,
                            std::int32_t step, int a, int ry, int gu, int bv) {
    source_ = {};
    source_.layoutClass = layoutClass;
    source_.width = w;
    source_.height = h;
    source_.lumaStep = step;
    source_.lumaStride = step * w;
    // Class 1 pixels are converted by ConvertPlanes, which needs chroma dimensions; here every
    // pixel has its own chroma. RGB layouts leave them at zero.
    if (layoutClass == 1) {
        source_.chromaWidth = w;
        source_.chromaHeight = h;
        source_.chromaStep = step;
        source_.chromaStride = step * w;
    }
    source_.offset[kA] = a;
    source_.offset[kRY] = ry;
    source_.offset[kGU] = gu;
    source_.offset[kBV] = bv;
    FinishSource(setter);
    return true;
}

bool PIXELLAYOUT::SetYUYV(std::int32_t w, std::int32_t h) {
    return SetPacked422(w, h, &PIXELLAYOUT::SetYUYV, 0, 1, 3);
}
bool PIXELLAYOUT::SetUYVY(std::int32_t w, std::int32_t h) {
    return SetPacked422(w, h, &PIXELLAYOUT::SetUYVY, 1, 0, 2);
}
// V comes first. Each chroma row holds w / 2 samples in a stride of w, so U begins h / 2 full
// strides later.
bool PIXELLAYOUT::SetPlanarVUWide(std::int32_t w, std::int32_t h) {
    const std::int64_t wh = static_cast<std::int64_t>(w) * h;
    return SetYuv420(w, h, &PIXELLAYOUT::SetPlanarVUWide, 1, 1, w, wh + w * (h / 2), wh);
}
// Every chroma row holds V in its left half and U in its right half, so both share a stride of w
// and lie w / 2 bytes apart.
bool PIXELLAYOUT::SetPlanarVUSideBySide(std::int32_t w, std::int32_t h) {
    const std::int64_t wh = static_cast<std::int64_t>(w) * h;
    return SetYuv420(w, h, &PIXELLAYOUT::SetPlanarVUSideBySide, 1, 1, w, wh + w / 2, wh);
}
bool PIXELLAYOUT::SetPlanarUVWide(std::int32_t w, std::int32_t h) {
    const std::int64_t wh = static_cast<std::int64_t>(w) * h;
    return SetYuv420(w, h, &PIXELLAYOUT::SetPlanarUVWide, 1, 1, w, wh, wh + w * (h / 2));
}
bool PIXELLAYOUT::SetPlanarUVSideBySide(std::int32_t w, std::int32_t h) {
    const std::int64_t wh = static_cast<std::int64_t>(w) * h;
    return SetYuv420(w, h, &PIXELLAYOUT::SetPlanarUVSideBySide, 1, 1, w, wh, wh + w / 2);
}
bool PIXELLAYOUT::SetYV12(std::int32_t w, std::int32_t h) {
    const std::int64_t wh = static_cast<std::int64_t>(w) * h;
    return SetYuv420(w, h, &PIXELLAYOUT::SetYV12, 1, 1, w / 2, wh + (w / 2) * (h / 2), wh);
}
// Chroma is stored in V, U byte pairs: both have a step of 2 and U starts one byte after V.
bool PIXELLAYOUT::SetNV21(std::int32_t w, std::int32_t h) {
    const std::int64_t wh = static_cast<std::int64_t>(w) * h;
    return SetYuv420(w, h, &PIXELLAYOUT::SetNV21, 1, 2, w, wh + 1, wh);
}
bool PIXELLAYOUT::SetI420(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetI420, 1, 1, 2, 2);
}
bool PIXELLAYOUT::SetI422(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetI422, 1, 1, 2, 1);
}
bool PIXELLAYOUT::SetI444(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetI444, 1, 1, 1, 1);
}
bool PIXELLAYOUT::SetYUV24(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetYUV24, 1, 3, 0, 0, 1, 2);
}
bool PIXELLAYOUT::SetVUY24(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetVUY24, 1, 3, 0, 2, 1, 0);
}
bool PIXELLAYOUT::SetRGB24(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetRGB24, 11, 3, 0, 0, 1, 2);
}
bool PIXELLAYOUT::SetRGB48(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetRGB48, 11, 6, 0, 0, 2, 4);
}
bool PIXELLAYOUT::SetBGR24(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetBGR24, 11, 3, 0, 2, 1, 0);
}
bool PIXELLAYOUT::SetARGB32(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetARGB32, 11, 4, 0, 1, 2, 3);
}
bool PIXELLAYOUT::SetARGB64(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetARGB64, 11, 8, 0, 2, 4, 6);
}
bool PIXELLAYOUT::SetBGRA32(std::int32_t w, std::int32_t h) {
    return SetPacked(w, h, &PIXELLAYOUT::SetBGRA32, 11, 4, 3, 2, 1, 0);
}
// The same geometry as SetI420, but class 4 leads to the plane kernel, which takes each plane by
// its own pointer.
bool PIXELLAYOUT::SetPlanar420(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar420, 4, 1, 2, 2);
}
bool PIXELLAYOUT::SetPlanar422x16(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar422x16, 5, 2, 2, 1);
}
// The planes lie in the order alpha, Y, U, V, each 2 * w * h bytes. SetPlanes assumes Y comes
// first, so its offsets have to be replaced after the call.
bool PIXELLAYOUT::SetPlanar4444x16(std::int32_t w, std::int32_t h) {
    SetPlanes(w, h, &PIXELLAYOUT::SetPlanar4444x16, 6, 2, 1, 1);
    const std::int32_t plane = 2 * w * h;
    source_.offset[kA] = 0;
    source_.offset[kRY] = plane;
    source_.offset[kGU] = 2 * plane;
    source_.offset[kBV] = 3 * plane;
    return true;
}
// Chroma has a quarter of the luma's width, so at full size it must be stretched to reach the
// output's half width.
bool PIXELLAYOUT::SetPlanar411(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar411, 4, 1, 4, 1);
}
bool PIXELLAYOUT::SetPlanar422(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar422, 4, 1, 2, 1);
}
bool PIXELLAYOUT::SetPlanar444(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar444, 4, 1, 1, 1);
}
// sampleBytes is 1 although the input holds two-byte words: the sizes describe the narrowed copy,
// and code that reads the words doubles them.
bool PIXELLAYOUT::SetPlanar420x10(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar420x10, 7, 1, 2, 2);
}
bool PIXELLAYOUT::SetPlanar422x10(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar422x10, 7, 1, 2, 1);
}
bool PIXELLAYOUT::SetPlanar444x10(std::int32_t w, std::int32_t h) {
    return SetPlanes(w, h, &PIXELLAYOUT::SetPlanar444x10, 7, 1, 1, 1);
}

// Reserves the work copy for RunCopyKernel. It thins all planes by the same vertical factor, so
// chroma must be as high as luma. Run it before SelectKernels, which picks a different kernel for
// class 7 once the copy is ready.
std::int32_t PIXELLAYOUT::PrepareCopy() {
    copyPrepared_ = false;
    const int cls = source_.layoutClass;
    if (!destination_.configured || destination_.format != 13 || (cls != 4 && cls != 7) ||
        source_.chromaHeight != source_.height)
        return PixelResult::kBadFormat;
    if (!Allocate(copy_, source_.totalSize)) return PixelResult::kOutOfMemory;
    copyPrepared_ = true;
    return 0;
}

// Clears the earlier choice first, so a call refused for lack of a destination leaves no kernel
// that could run with outdated settings.
std::int32_t PIXELLAYOUT::SelectKernels() {
    picture_ = PictureKernel::kNone;
    plane_ = PlaneKernel::kNone;
    vitc_ = VitcSampleType::kNone;
    if (!destination_.configured) return PixelResult::kNotConfigured;
    const std::int32_t dividend = timing_.further[2];
    // Whole factors only, never below 1: 1080 / 540 gives 2, while 1080 / 720 and 480 / 1080 both
    // give 1. A missing dividend or divisor also means no scaling.
    const auto factor = [dividend](std::int32_t divisor) {
        return divisor > 0 && dividend > 0 ? std::max(1, dividend / divisor) : 1;
    };
    scale_ = {factor(divisorH_), factor(divisorV_), factor(divisorH_), factor(divisorV_)};
    const int hf = scale_.lumaH, vf = scale_.lumaV;
    const bool equal = hf == vf;
    const int cls = source_.layoutClass;
    if (!IsPlanarDestination(destination_.format)) {
        // Packed destinations are plain row copies, so nothing but RGB at full size fits.
        if (cls != 11 || hf != 1 || !equal) return PixelResult::kBadFormat;
        const std::int64_t row = static_cast<std::int64_t>(source_.lumaStep) * destination_.width;
        // RunPictureKernel later takes this buffer's size as the least input it accepts.
        if (!Allocate(conversion_, row * destination_.height)) return PixelResult::kOutOfMemory;
        picture_ = PictureKernel::kCopyRows;
        vitc_ = VitcSampleType::kByte;
        return 0;
    }
    VitcSampleType sample = VitcSampleType::kByte;
    switch (cls) {
        case 11:
            // Equal factors of 1 and 2 have their own entries; factors such as 3 x 3 or 2 x 1 use
            // the box.
            picture_ = !equal || hf > 2 ? PictureKernel::kRGBBox
                       : hf == 1        ? PictureKernel::kRGB
                                        : PictureKernel::kRGBHalf;
            break;
        case 9:
            // The packed 4:2:2 kernels exist for equal factors of 1, 2 and 4. Others, such as 3,
            // go through the plane scaler.
            picture_ = !equal    ? PictureKernel::kPlanes
                       : hf == 1 ? PictureKernel::kYUYV
                       : hf == 2 ? PictureKernel::kYUYVHalf
                       : hf == 4 ? PictureKernel::kYUYVQuarter
                                 : PictureKernel::kPlanes;
            break;
        case 1:
        case 10:
            picture_ = PictureKernel::kPlanes;
            break;
        case 4:
            plane_ = PlaneKernel::kPlanes8;
            break;
        case 5:
        case 6:
            plane_ = PlaneKernel::kPlanes16;
            sample = VitcSampleType::kWord16;
            break;
        case 7:
            // The prepared copy has already been narrowed to bytes, so the kernel and the VITC
            // sample type must both match bytes, not 10-bit words.
            plane_ = copyPrepared_ ? PlaneKernel::kPlanes8 : PlaneKernel::kPlanes10;
            sample = copyPrepared_ ? VitcSampleType::kByte : VitcSampleType::kWord10LE;
            break;
        default:
            return PixelResult::kBadFormat;
    }
    // Stored last, so an unsupported layout leaves the sample type at kNone and vitcFactory
    // returns null.
    vitc_ = sample;
    return 0;
}

PIXELLAYOUT::VitcFactory PIXELLAYOUT::vitcFactory() const {
    switch (vitc_) {
        case VitcSampleType::kByte:
            return &VITCDECODER<unsigned char>::Create;
        case VitcSampleType::kWord16:
            return &VITCDECODER<unsigned short>::Create;
        case VitcSampleType::kWord10LE:
            return &VITCDECODER<CODEC::PIXELxLE>::Create;
        default:
            return nullptr;
    }
}

// The end of the furthest plane, by the same rules as Planes. A tight 1920 x 1080 picture needs
// 3110400 bytes as format 13 and 5184000 as format 14. The max covers chroma placed ahead of the
// luma's end by SetPlaneLayout.
std::int64_t PIXELLAYOUT::RequiredOutput() const {
    const PlaneLayout p = planesSet_ ? planes_ : PlaneLayout{};
    const std::int64_t luma = static_cast<std::int64_t>(destination_.width) * destination_.height;
    const std::int64_t chroma = planesSet_ ? p.chromaSize : luma / 4;
    const std::int64_t u = planesSet_ ? p.uOffset : luma;
    std::int64_t need = std::max(luma, u + 2 * chroma);
    if (destination_.format == 14)
        need = std::max(need, (planesSet_ ? p.alphaOffset : u + 2 * chroma) + luma);
    return need;
}

// Returns one of the two shared tables, never a copy, because ConvertRGB4 recognises the matrix by
// its address.
const YuvCoefficients& CoefficientsOf(YuvMatrix matrix) {
    return matrix == YuvMatrix::kBt709 ? kBt709Coefficients : kBt601Coefficients;
}

// ChromaOfFour expects the sum of four pixels, so a single pixel's term is multiplied by 4. The
// result equals that of a 2 x 2 block of this colour.
void PIXELLAYOUT::RGBToYUV(const YuvCoefficients& k, int r, int g, int b, int* y, int* u,
                           int* v) {
    *y = LumaOf(k, r, g, b);
    *u = ChromaOfFour(4 * UTerm(k, r, g, b));
    *v = ChromaOfFour(4 * VTerm(k, r, g, b));
}

// Limits to the full byte range, not to a narrower video range. The three clamps share one
// signature so that each can be handed to the plane scalers.
std::uint8_t PIXELLAYOUT::ClampLuma(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}
std::uint8_t PIXELLAYOUT::ClampChroma(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}
std::uint8_t PIXELLAYOUT::ClampAlpha(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

}  // namespace EXPORTER
