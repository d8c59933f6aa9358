// H.264 decoder library: each feed is one access unit; pictures come out in
// presentation order and are written into the planes a frame descriptor
// names, in the layout its FourCC asks for.

#include <cstring>
#include <deque>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/codecs/dec_avc/mc_decoder.h"

namespace {

using namespace platform::codecs;

struct AvcDecoder : DecoderInstance {
    CallbackRecord* record = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    std::deque<AVFrame*> ready;  // decoded, in presentation order
    bool draining = false;
    SwsContext* scaler = nullptr;
};

void DropReady(AvcDecoder* d) {
    for (AVFrame* f : d->ready) av_frame_free(&f);
    d->ready.clear();
}

void Collect(AvcDecoder* d) {
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (frame == nullptr || avcodec_receive_frame(d->context, frame) < 0) {
            av_frame_free(&frame);
            return;
        }
        d->ready.push_back(frame);
    }
}

uint32_t Feed(DecoderInstance* instance, const uint8_t* bytes, uint32_t count) {
    auto* d = static_cast<AvcDecoder*>(instance);
    if (bytes == nullptr || count == 0) {
        // Drain: everything still held comes out; non-zero while pictures wait.
        if (!d->draining) {
            d->draining = true;
            avcodec_send_packet(d->context, nullptr);
        }
        Collect(d);
        return static_cast<uint32_t>(d->ready.size());
    }
    if (d->draining) return count;  // nothing more until a reset
    av_packet_unref(d->packet);
    if (av_new_packet(d->packet, static_cast<int>(count)) < 0) return 0;
    std::memcpy(d->packet->data, bytes, count);
    int rc = avcodec_send_packet(d->context, d->packet);
    if (rc == AVERROR(EAGAIN)) {
        Collect(d);
        rc = avcodec_send_packet(d->context, d->packet);
    }
    Collect(d);
    // A packet the decoder refused as invalid is consumed all the same.
    return (rc == AVERROR(EAGAIN)) ? 0 : count;
}

// Writes the oldest ready picture into the descriptor's planes.
uint32_t TakePicture(AvcDecoder* d, FrameDescriptor* out) {
    if (d->ready.empty() || out == nullptr) return 1;
    AVFrame* f = d->ready.front();
    d->ready.pop_front();
    const int w = static_cast<int>(out->width), h = static_cast<int>(out->height);
    const bool yuv420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
    if (out->fourcc == FourCC("YV12")) {
        dstFormat = AV_PIX_FMT_YUV420P;
        // Planes 1 and 2 are V and U.
        dst[0] = out->planes[0];
        dst[1] = out->planes[2];
        dst[2] = out->planes[1];
        dstStride[0] = out->strides[0];
        dstStride[1] = out->strides[2];
        dstStride[2] = out->strides[1];
    } else if (out->fourcc == FourCC("BGRA")) {
        dstFormat = AV_PIX_FMT_BGRA;
        dst[0] = out->planes[0];
        dstStride[0] = out->strides[0];
    } else if (out->fourcc == FourCC("GRAY")) {
        dstFormat = AV_PIX_FMT_GRAY8;
        dst[0] = out->planes[0];
        dstStride[0] = out->strides[0];
    }
    uint32_t rc = 1;
    if (dstFormat == AV_PIX_FMT_YUV420P && yuv420 && f->width == w && f->height == h) {
        // Same layout: the decoded planes as they are.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (int y = 0; y < h; ++y)
            std::memcpy(dst[0] + y * dstStride[0], f->data[0] + y * f->linesize[0], w);
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < ch; ++y)
                std::memcpy(dst[p] + y * dstStride[p], f->data[p] + y * f->linesize[p], cw);
        rc = 0;
    } else if (dstFormat != AV_PIX_FMT_NONE && dst[0] != nullptr && w > 0 && h > 0) {
        d->scaler = sws_getCachedContext(d->scaler, f->width, f->height,
                                         static_cast<AVPixelFormat>(f->format), w, h, dstFormat,
                                         SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (d->scaler != nullptr &&
            sws_scale(d->scaler, f->data, f->linesize, 0, f->height, dst, dstStride) > 0) {
            rc = 0;
        }
    }
    av_frame_free(&f);
    return rc;
}

uint32_t Control(DecoderInstance* instance, uint32_t, uint32_t id, void* data, uint32_t size) {
    auto* d = static_cast<AvcDecoder*>(instance);
    switch (id) {
        case DEC_RESET:
            DropReady(d);
            avcodec_flush_buffers(d->context);
            d->draining = false;
            return 0;
        case DEC_STATUS:
            return d->ready.empty() ? 0 : kStatusPictureReady;
        case DEC_GET_PICTURE:
            if (size < sizeof(FrameDescriptor)) return 1;
            return TakePicture(d, static_cast<FrameDescriptor*>(data));
        default:
            return 0;  // set-ups this decoder needs no action for
    }
}

uint32_t Finish(DecoderInstance* instance, uint32_t) {
    DropReady(static_cast<AvcDecoder*>(instance));
    return 0;
}

void Release(DecoderInstance* instance) {
    auto* d = static_cast<AvcDecoder*>(instance);
    DropReady(d);
    sws_freeContext(d->scaler);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
    DeleteDecoder(d);
}

using Table = DecoderTable<&Feed, &Control, &Finish, &Release>;

}  // namespace

extern "C" __attribute__((visibility("default"))) DecoderInstance* createDecoderAVC(
    CallbackRecord* record, int32_t, int32_t) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    auto* d = codec ? NewDecoder<AvcDecoder>(record, Table::entries) : nullptr;
    if (d == nullptr) return nullptr;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    if (d->context != nullptr) d->context->thread_count = 0;  // as many as the machine has
    if (d->context == nullptr || d->packet == nullptr ||
        avcodec_open2(d->context, codec, nullptr) < 0) {
        Release(d);
        return nullptr;
    }
    return d;
}
