// The H.264 encoder library: pictures in, Annex B access units out through
// the host's output stream, in decode order, each closed by the
// end-of-access-unit information with its picture's times.
#include <map>
#include <new>
#include <vector>

#include "platform/codecs/enc_avc/avc_settings.h"
#include "platform/os/export.h"

namespace {

namespace avc = platform::codecs::avc;
using platform::codecs::bufstream;
using platform::codecs::CallbackRecord;
using platform::codecs::FrameTimes;

// New has no status to return and reports failure as a null pointer instead.
enum Status : std::int32_t {
    kOk = 0,
    kBadArgument = 1,
    kBadSettings = 2,
    kCoderRefused = 3,
    kStreamFull = 4,
    kEnded = 5,
};

// One encoder, created by New and released by Free. The coder stays null until Init succeeds,
// which is how the other entries tell whether they may run. The parameters are kept because Init
// opens the coder with them and PutFrame compares picture sizes against them. The callbacks and
// the output stream belong to the host and must outlive their use here.
struct Instance {
    CallbackRecord* callbacks = nullptr;
    x264_param_t param{};
    x264_t* coder = nullptr;
    bufstream* out = nullptr;
    std::int64_t nextPts = 0;
    // Pictures can come out later than they went in and in another order, so their times wait
    // here. PutFrame adds an entry and Deliver removes it.
    std::map<std::int64_t, FrameTimes> times;  // by x264 time stamp
    std::vector<std::uint8_t> neutral;         // chroma of a grey picture
    bool ended = false;
};

// Uses the first message entry, the one for errors. The fixed format keeps a per cent sign in the
// text from being read as a directive.
void Say(CallbackRecord* callbacks, const char* text) {
    if (callbacks != nullptr && callbacks->message[0] != nullptr)
        callbacks->message[0](callbacks->context, "%s", text);
}

// The coded bytes of one access unit, never more at a time than the
// stream's free space, then its end with the picture's times.
std::int32_t Deliver(Instance* self, const x264_nal_t* nals, int count, int size,
                     std::int64_t pts) {
    // x264 returns no bytes while it holds pictures back; then no end mark is sent and the times
    // stay in the map.
    if (count <= 0 || size <= 0) return kOk;
    const std::uint8_t* data = nals[0].p_payload;  // x264 keeps the units contiguous
    auto left = static_cast<std::uint32_t>(size);
    while (left > 0) {
        // Asked again for each piece, as confirming bytes may change it. With 4096 bytes free each
        // time, 10000 bytes go out as 4096, 4096 and 1808.
        const std::uint32_t space = self->out->freeSpace(self->out);
        // Stopping here leaves earlier pieces in the stream without an end mark.
        if (space == 0) return kStreamFull;
        const std::uint32_t n = left < space ? left : space;
        std::uint8_t* at = self->out->request(self->out, n);
        if (at == nullptr) return kStreamFull;
        std::memcpy(at, data, n);
        if (self->out->confirm(self->out, n) != n) return kStreamFull;
        data += n;
        left -= n;
    }
    // Stays all zero when no entry matches the time stamp.
    FrameTimes times;
    auto found = self->times.find(pts);
    if (found != self->times.end()) {
        times = found->second;
        self->times.erase(found);
    }
    // The times are a local variable, so the stream has to copy what it wants to keep.
    self->out->information(self->out, 0, platform::codecs::kEndOfAccessUnit, &times);
    return kOk;
}

// A null picture asks x264 for one it has held back. The time stamp passed on is that of the
// picture coming out, not the one going in: putting picture 5 may deliver picture 2. The coded
// bytes belong to x264 and last until its next encode call, so Deliver copies them at once.
std::int32_t Encode(Instance* self, x264_picture_t* in) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t pictureOut;
    const int size = x264_encoder_encode(self->coder, &nals, &count, in, &pictureOut);
    if (size < 0) return kCoderRefused;
    return Deliver(self, nals, count, size, pictureOut.i_pts);
}

// Each turn hands over no new picture, so the count of delayed ones runs down to zero. The first
// failure ends the loop with pictures possibly still held.
std::int32_t Drain(Instance* self) {
    while (x264_encoder_delayed_frames(self->coder) > 0) {
        std::int32_t status = Encode(self, nullptr);
        if (status != kOk) return status;
    }
    return kOk;
}

}  // namespace

KELIX_EXPORT std::int32_t h264OutVideoDefaultSettings(std::int32_t, std::int32_t width,
                                                      std::int32_t height, double frameRate,
                                                      std::int32_t, CallbackRecord* callbacks,
                                                      void* settings, std::int32_t* detail) {
    if (detail != nullptr) *detail = 0;
    if (settings == nullptr || !avcstandin::FillDefaults(settings, width, height, frameRate)) {
        Say(callbacks, "h264: no defaults for this size or frame rate");
        return kBadArgument;
    }
    return kOk;
}

KELIX_EXPORT std::int32_t h264OutVideoChkSettings(CallbackRecord* callbacks, void* settings,
                                                  std::int32_t, std::int32_t) {
    if (settings == nullptr || !avcstandin::SettingsValid(settings)) {
        Say(callbacks, "h264: settings out of range");
        return kBadSettings;
    }
    return kOk;
}

// Checks the settings itself, so it does not rely on the host having called
// h264OutVideoChkSettings. The x264 encoder is opened later, by Init.
KELIX_EXPORT void* h264OutVideoNew(CallbackRecord* callbacks, void* settings, std::int32_t,
                                   std::int32_t, std::int32_t, std::int32_t) {
    if (settings == nullptr || !avcstandin::SettingsValid(settings)) return nullptr;
    auto* self = new (std::nothrow) Instance();
    if (self == nullptr) return nullptr;
    self->callbacks = callbacks;
    if (!avcstandin::MapSettings(settings, &self->param)) {
        Say(callbacks, "h264: settings refused by the coder");
        delete self;
        return nullptr;
    }
    return self;
}

KELIX_EXPORT std::int32_t h264OutVideoInit(void* instance, bufstream* stream, std::int32_t) {
    auto* self = static_cast<Instance*>(instance);
    // A second Init on an open coder is refused, as it would lose the first one. After a failed
    // open the coder is still null, so Init can be called again.
    if (self == nullptr || stream == nullptr || self->coder != nullptr) return kBadArgument;
    self->coder = x264_encoder_open(&self->param);
    if (self->coder == nullptr) return kCoderRefused;
    self->out = stream;
    return kOk;
}

KELIX_EXPORT std::int32_t h264OutVideoPutFrame(void* instance, const std::uint8_t* picture,
                                               std::int32_t lineSize, std::int32_t width,
                                               std::int32_t height, std::uint32_t fourcc,
                                               platform::codecs::FrameInformation* information) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || self->coder == nullptr || picture == nullptr) return kBadArgument;
    if (self->ended) return kEnded;
    // The picture must have the size the coder was opened with; the line size may be larger for
    // padded rows.
    if (width != self->param.i_width || height != self->param.i_height || lineSize < width ||
        (fourcc != avc::kIYUV && fourcc != avc::kGRAY))
        return kBadArgument;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    // x264's plane pointer is not const, but x264 copies the input during the encode call, so the
    // caller's buffer is needed only until this entry returns.
    in.img.plane[0] = const_cast<std::uint8_t*>(picture);
    in.img.i_stride[0] = lineSize;
    const int chromaStride = lineSize / 2;
    if (fourcc == avc::kGRAY) {
        // A matte: its luma with neutral chroma.
        const std::size_t chroma = static_cast<std::size_t>(width / 2) * (height / 2);
        // Filled once and reused while the size stays the same. 128 is the midpoint of 8-bit
        // chroma, meaning no colour, so both planes can share the buffer.
        if (self->neutral.size() != chroma) self->neutral.assign(chroma, 128);
        in.img.plane[1] = in.img.plane[2] = self->neutral.data();
        in.img.i_stride[1] = in.img.i_stride[2] = width / 2;
    } else {
        // The planes follow each other, chroma rows at half the line size. For 320 x 180 with line
        // size 320, U starts at 57600 and V at 72000.
        in.img.plane[1] = in.img.plane[0] + static_cast<std::size_t>(lineSize) * height;
        in.img.plane[2] = in.img.plane[1] + static_cast<std::size_t>(chromaStride) * (height / 2);
        in.img.i_stride[1] = in.img.i_stride[2] = chromaStride;
    }
    in.i_pts = self->nextPts++;
    FrameTimes times;
    if (information != nullptr && information->times != nullptr) times = *information->times;
    // Stored before encoding, because x264 may return this very picture in the same call and
    // Deliver then looks its times up.
    self->times[in.i_pts] = times;
    return Encode(self, &in);
}

// Does not mark the instance as ended, unlike Done.
KELIX_EXPORT std::int32_t h264OutVideoFlush(void* instance, std::int32_t) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || self->coder == nullptr) return kBadArgument;
    return Drain(self);
}

KELIX_EXPORT std::int32_t h264OutVideoDone(void* instance, std::int32_t) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || self->coder == nullptr) return kBadArgument;
    // A repeated Done drains nothing and reports success. The end is marked even when draining
    // fails, so PutFrame then answers kEnded.
    std::int32_t status = self->ended ? kOk : Drain(self);
    self->ended = true;
    return status;
}

// Pictures still held by x264 are dropped, so Done has to come first if they are wanted. Null is
// accepted, and so is an instance that was never initialised.
KELIX_EXPORT void h264OutVideoFree(void* instance) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr) return;
    if (self->coder != nullptr) x264_encoder_close(self->coder);
    delete self;
}
