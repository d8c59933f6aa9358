// H.264 decoder library: each feed is one access unit, decoded on the
// decoder's own thread; pictures come out in presentation order and are
// written into the planes a frame descriptor names, in the layout its FourCC
// asks for.

#include <cerrno>
#include <new>

#include "platform/codecs/dec_avc/decode_worker.h"
#include "platform/codecs/dec_avc/mc_decoder.h"
#include "platform/codecs/dec_avc/picture_writer.h"

namespace {

using namespace platform::codecs;

struct AvcDecoder : DecoderInstance {
    CallbackRecord* record = nullptr;
    DecodeWorker worker;
    PictureWriter writer;
};

uint32_t Feed(DecoderInstance* instance, const uint8_t* bytes, uint32_t count) {
    auto* d = static_cast<AvcDecoder*>(instance);
    // Drain: everything still held comes out; non-zero while pictures wait.
    if (bytes == nullptr || count == 0) return static_cast<uint32_t>(d->worker.Drain());
    // A unit the decoder refuses as invalid is consumed all the same.
    return d->worker.Send(bytes, count) ? count : 0;
}

// Writes the oldest ready picture into the descriptor's planes.
uint32_t TakePicture(AvcDecoder* d, FrameDescriptor* out) {
    if (out == nullptr) return 1;
    AVFrame* f = d->worker.TakeReady();
    if (f == nullptr) return 1;
    const bool written = d->writer.Write(*f, *out);
    // Every picture decoded comes out, each after its own input: the caller names pictures
    // by their order. What is not whole is said, not withheld.
    if (f->flags & AV_FRAME_FLAG_CORRUPT) out->reserved[kReservedUnrecovered] = 1;
    if (f->decode_error_flags != 0) out->reserved[kReservedDamaged] = 1;
    // Planes kept as decoded keep their range and matrix only through these marks: a
    // later conversion must read them as the decoder gave them.
    if (written && out->fourcc == FourCC("YV12") && PictureWriter::KeepsPlanes(f->format) &&
        f->width == int(out->width) && f->height == int(out->height)) {
        out->reserved[kReservedFullRange] = PictureWriter::FullRange(*f) ? 1 : 0;
        out->reserved[kReservedMatrix] = PictureWriter::StatedMatrix(*f);
    }
    av_frame_free(&f);
    return written ? 0 : 1;
}

uint32_t Control(DecoderInstance* instance, uint32_t, uint32_t id, void* data, uint32_t size) {
    auto* d = static_cast<AvcDecoder*>(instance);
    switch (id) {
        case DEC_RESET:
            d->worker.Reset();
            return 0;
        case DEC_STATUS:
            return d->worker.ReadyCount() == 0 ? 0 : kStatusPictureReady;
        case DEC_PICTURE_NOT_420: {
            // Asked before the picture is taken, so that the caller can give
            // such a picture a BGRA frame instead of planes that would reduce it.
            const int format = d->worker.ReadyFormat();
            return format != AV_PIX_FMT_NONE && !PictureWriter::KeepsPlanes(format) ? 1 : 0;
        }
        case DEC_GET_PICTURE:
            if (size < sizeof(FrameDescriptor)) return 1;
            return TakePicture(d, static_cast<FrameDescriptor*>(data));
        default:
            return 0;  // set-ups this decoder needs no action for
    }
}

uint32_t Finish(DecoderInstance* instance, uint32_t) {
    static_cast<AvcDecoder*>(instance)->worker.Reset();
    return 0;
}

void Release(DecoderInstance* instance) {
    DeleteDecoder(static_cast<AvcDecoder*>(instance));
}

using Table = DecoderTable<&Feed, &Control, &Finish, &Release>;

}  // namespace

extern "C" __attribute__((visibility("default"))) DecoderInstance* createDecoderAVC(
    CallbackRecord* record, int32_t, int32_t) {
    auto* d = NewDecoder<AvcDecoder>(record, Table::entries);
    if (d == nullptr) return nullptr;
    if (!d->worker.Open()) {
        const bool memory = d->worker.LackedMemory();
        Release(d);
        // The caller tells a decoder that could not be made for lack of memory by errno.
        if (memory) errno = ENOMEM;
        return nullptr;
    }
    return d;
}
