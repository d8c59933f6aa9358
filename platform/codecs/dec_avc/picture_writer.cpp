#include "platform/codecs/dec_avc/picture_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

namespace platform::codecs {

namespace {

// A frame over planes it does not own (a conversion's destination, or planes
// kept since the decode as its source): its buffer reference owns nothing;
// swscale only needs one to be there.
struct TargetFrame {
    AVFrame* frame = av_frame_alloc();
    ~TargetFrame() { av_frame_free(&frame); }
    bool Wrap(uint8_t* const planes[4], const int strides[4], int width, int height,
              AVPixelFormat format) {
        if (frame == nullptr) return false;
        frame->buf[0] = av_buffer_create(
            planes[0], 0, [](void*, uint8_t*) {}, nullptr, 0);
        if (frame->buf[0] == nullptr) return false;
        for (int i = 0; i < 4; ++i) {
            frame->data[i] = planes[i];
            frame->linesize[i] = strides[i];
        }
        frame->width = width;
        frame->height = height;
        frame->format = format;
        return true;
    }
};

// Rows of a plane copied as they are.
void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int bytes, int rows) {
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + ptrdiff_t(y) * dstStride, src + ptrdiff_t(y) * srcStride, bytes);
    }
}

}  // namespace

PictureWriter::PictureWriter(int threads) : threads_(threads) {
    // A picture is converted while the decoder's frame threads, as many as the
    // machine has cores, work on the next ones: slice threads on top of them only
    // oversubscribe the cores (more processor time for no shorter import), so one
    // thread converts, as the ffmpeg command line does.
    if (threads_ <= 0) threads_ = 1;
}

PictureWriter::~PictureWriter() {
    sws_freeContext(scaler_);
}

SwsContext* PictureWriter::Scaler(const AVFrame& f, int width, int height, AVPixelFormat format) {
    if (scaler_ != nullptr && f.width == srcWidth_ && f.height == srcHeight_ &&
        f.format == srcFormat_ && width == dstWidth_ && height == dstHeight_ &&
        format == dstFormat_) {
        return scaler_;
    }
    sws_freeContext(scaler_);
    scaler_ = sws_alloc_context();
    if (scaler_ == nullptr) return nullptr;
    av_opt_set_int(scaler_, "srcw", f.width, 0);
    av_opt_set_int(scaler_, "srch", f.height, 0);
    av_opt_set_int(scaler_, "src_format", f.format, 0);
    av_opt_set_int(scaler_, "dstw", width, 0);
    av_opt_set_int(scaler_, "dsth", height, 0);
    av_opt_set_int(scaler_, "dst_format", format, 0);
    av_opt_set_int(scaler_, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(scaler_, "threads", threads_, 0);
    if (sws_init_context(scaler_, nullptr, nullptr) < 0) {
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        return nullptr;
    }
    srcWidth_ = f.width;
    srcHeight_ = f.height;
    srcFormat_ = f.format;
    dstWidth_ = width;
    dstHeight_ = height;
    dstFormat_ = format;
    matrix_ = fullRange_ = -1;
    return scaler_;
}

uint8_t PictureWriter::StatedMatrix(const AVFrame& f) {
    switch (f.colorspace) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return uint8_t(f.colorspace);
        default:
            return 0;
    }
}

bool PictureWriter::FullRange(const AVFrame& f) {
    if (f.color_range == AVCOL_RANGE_JPEG) return true;
    if (f.color_range == AVCOL_RANGE_MPEG) return false;
    return f.format == AV_PIX_FMT_YUVJ420P || f.format == AV_PIX_FMT_YUVJ422P ||
           f.format == AV_PIX_FMT_YUVJ444P || f.format == AV_PIX_FMT_YUVJ440P ||
           f.format == AV_PIX_FMT_YUVJ411P;
}

bool PictureWriter::UseColour(uint8_t matrix, bool fullRange) {
    if (matrix_ == int(matrix) && fullRange_ == int(fullRange)) return true;
    int *from = nullptr, *to = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler_, &from, &srcRange, &to, &dstRange, &brightness,
                                 &contrast, &saturation) < 0) {
        return false;
    }
    const int* coefficients = sws_getCoefficients(matrix != 0 ? matrix : SWS_CS_DEFAULT);
    if (sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, dstRange,
                                 brightness, contrast, saturation) < 0) {
        return false;
    }
    matrix_ = matrix;
    fullRange_ = fullRange;
    return true;
}

bool PictureWriter::Write(const AVFrame& f, const FrameDescriptor& out) {
    const int w = static_cast<int>(out.width), h = static_cast<int>(out.height);
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
    if (out.fourcc == FourCC("YV12")) {
        dstFormat = AV_PIX_FMT_YUV420P;
        // Planes 1 and 2 are V and U.
        dst[0] = out.planes[0];
        dst[1] = out.planes[2];
        dst[2] = out.planes[1];
        dstStride[0] = out.strides[0];
        dstStride[1] = out.strides[2];
        dstStride[2] = out.strides[1];
    } else if (out.fourcc == FourCC("BGRA")) {
        dstFormat = AV_PIX_FMT_BGRA;
        dst[0] = out.planes[0];
        dstStride[0] = out.strides[0];
    } else if (out.fourcc == FourCC("GRAY")) {
        dstFormat = AV_PIX_FMT_GRAY8;
        dst[0] = out.planes[0];
        dstStride[0] = out.strides[0];
    }
    if (dstFormat == AV_PIX_FMT_NONE || dst[0] == nullptr || w <= 0 || h <= 0) return false;
    if (dstFormat == AV_PIX_FMT_YUV420P && KeepsPlanes(f.format) && f.width == w && f.height == h) {
        if (dst[1] == nullptr || dst[2] == nullptr) return false;
        // Same layout: the decoded planes as they are.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        CopyRows(dst[0], dstStride[0], f.data[0], f.linesize[0], w, h);
        for (int p = 1; p < 3; ++p)
            CopyRows(dst[p], dstStride[p], f.data[p], f.linesize[p], cw, ch);
        return true;
    }
    SwsContext* scaler = Scaler(f, w, h, dstFormat);
    TargetFrame target;
    if (scaler == nullptr || !target.Wrap(dst, dstStride, w, h, dstFormat)) return false;
    // RGB from the matrix and range the picture states, read again for each picture
    // (a stream may change them); grey and YUV layouts keep the values' coding.
    if (dstFormat == AV_PIX_FMT_BGRA && !UseColour(StatedMatrix(f), FullRange(f))) return false;
    return sws_scale_frame(scaler, target.frame, &f) >= 0;
}

bool PictureWriter::Write(const PlanarPicture& p, const FrameDescriptor& out) {
    if (p.y == nullptr || p.u == nullptr || p.v == nullptr || p.width <= 0 || p.height <= 0)
        return false;
    // The picture as the decoder gave it: its range in its format, as the
    // decoder's own frame has it, and its matrix.
    uint8_t* planes[4] = {const_cast<uint8_t*>(p.y), const_cast<uint8_t*>(p.u),
                          const_cast<uint8_t*>(p.v), nullptr};
    const int strides[4] = {p.strides[0], p.strides[1], p.strides[2], 0};
    TargetFrame source;
    if (!source.Wrap(planes, strides, p.width, p.height,
                     p.fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P)) {
        return false;
    }
    source.frame->colorspace = p.matrix != 0 ? AVColorSpace(p.matrix) : AVCOL_SPC_UNSPECIFIED;
    return Write(*source.frame, out);
}

}  // namespace platform::codecs
