// The AAC encoder library: interleaved 16-bit PCM in, AAC-LC frames of 1,024
// samples per channel out, each an ADTS frame (7-byte header) written
// through the host's output stream as one request and one confirm.
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/frame.h>
}

#include "platform/codecs/mc_callbacks.h"
#include "platform/os/export.h"

namespace {

namespace aac = platform::codecs::aac;
using platform::codecs::bufstream;
using platform::codecs::CallbackRecord;

constexpr int kFrameSamples = 1024;
// The order is fixed by ADTS: a rate's position here is the 4-bit index written into the header,
// for example 3 for 48000 and 4 for 44100.
constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};

enum Status : std::int32_t { kOk = 0, kBadArgument = 1, kCoderRefused = 3, kStreamFull = 4 };

// Settings are read by byte offset; copying avoids any demand on the alignment of the host's
// memory.
std::int32_t Int(const void* settings, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(settings) + offset, sizeof v);
    return v;
}
// Copies only the low `size` bytes of v, so the same helper fills 4-byte and 8-byte fields.
void SetInt(void* settings, std::size_t offset, std::int64_t v, std::size_t size) {
    std::memcpy(static_cast<std::uint8_t*>(settings) + offset, &v, size);  // little-endian
}

int RateIndex(int rate) {
    for (int i = 0; i < 13; ++i)
        if (kRates[i] == rate) return i;
    return -1;
}

// Guards the later uses of these values: the bit rate index counts from 1 and is used less one as
// a table index, and the channel count goes unchanged into the ADTS header.
bool Valid(const void* settings, int rate) {
    const std::int32_t channels = Int(settings, aac::kChannels);
    const std::int32_t index = Int(settings, aac::kBitRateIndex);
    return channels >= 1 && channels <= 6 && index >= 1 && index <= 31 && RateIndex(rate) >= 0;
}

// Owns the three libavcodec objects, whose free functions accept null, so an instance that was
// only partly set up can be deleted. The output stream belongs to the host.
struct Instance {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bufstream* out = nullptr;
    int channels = 0;
    int rateIndex = 0;
    std::vector<std::uint8_t> pending;  // bytes short of a whole frame
    bool ended = false;

    ~Instance() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// One ADTS frame: header, then the raw frame, in one request and confirm.
std::int32_t WriteFrame(Instance* self, const AVPacket* packet) {
    const auto length = static_cast<std::uint32_t>(packet->size) + 7;
    // The ADTS length field has 13 bits and counts the header too, so a frame can be at most 8191
    // bytes, 8184 of them payload.
    if (length > 0x1FFF) return kCoderRefused;
    if (self->out->freeSpace(self->out) < length) return kStreamFull;
    std::uint8_t* at = self->out->request(self->out, length);
    if (at == nullptr) return kStreamFull;
    at[0] = 0xFF;
    at[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    // The profile field holds the object type less one, so 1 means AAC-LC. The channel count is
    // split over two bytes: stereo at 44100 gives 0x50 here and 0x80 in the top bits of the next.
    at[2] = static_cast<std::uint8_t>((1 << 6) | (self->rateIndex << 2) | (self->channels >> 2));
    at[3] = static_cast<std::uint8_t>(((self->channels & 3) << 6) | (length >> 11));
    // The length is spread over three bytes as 2, 8 and 3 bits. A total of 378 gives 0 here, then
    // 0x2F, then 2 in the top bits of at[5], making it 0x5F.
    at[4] = static_cast<std::uint8_t>((length >> 3) & 0xFF);
    at[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F);
    // The low five bits of at[5] and the top six here are all ones, the buffer fullness value for
    // variable rate; the last two bits, zero, mean one raw data block.
    at[6] = 0xFC;
    std::memcpy(at + 7, packet->data, static_cast<std::size_t>(packet->size));
    return self->out->confirm(self->out, length) == length ? kOk : kStreamFull;
}

// Passes one frame to the encoder and writes out each packet that is ready. A null frame starts
// the final drain.
std::int32_t Send(Instance* self, const AVFrame* frame) {
    if (avcodec_send_frame(self->context, frame) < 0) return kCoderRefused;
    for (;;) {
        int got = avcodec_receive_packet(self->context, self->packet);
        // Both are normal ends: the encoder wants more input, or it has been drained. A frame may
        // therefore yield no packet at once.
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return kOk;
        if (got < 0) return kCoderRefused;
        std::int32_t status = WriteFrame(self, self->packet);
        av_packet_unref(self->packet);
        if (status != kOk) return status;
    }
}

// Codes samples (interleaved 16-bit) of one frame or, at the end, fewer.
std::int32_t CodeFrame(Instance* self, const std::uint8_t* data, int samples) {
    self->frame->nb_samples = samples;
    // The encoder may still hold a reference to the buffer of the previous frame; this gives the
    // frame its own buffer in that case, so queued samples are not overwritten.
    if (av_frame_make_writable(self->frame) < 0) return kCoderRefused;
    for (int c = 0; c < self->channels; ++c) {
        auto* plane = reinterpret_cast<float*>(self->frame->data[c]);
        for (int s = 0; s < samples; ++s) {
            std::int16_t v;
            // Sample s of channel c lies at (s * channels + c) * 2: in stereo, s = 3 and c = 1
            // gives byte 14. The division maps -32768 to -1.0 and 32767 to just under 1.0.
            std::memcpy(&v, data + (static_cast<std::size_t>(s) * self->channels + c) * 2, 2);
            plane[s] = static_cast<float>(v) / 32768.0f;
        }
    }
    self->frame->pts = AV_NOPTS_VALUE;
    return Send(self, self->frame);
}

}  // namespace

KELIX_EXPORT void aacOutAudioDefaults(void* settings, std::int32_t) {
    if (settings == nullptr) return;
    SetInt(settings, aac::kChannels, 2, 4);
    SetInt(settings, aac::kOutputKind, 6, 4);
    SetInt(settings, aac::kBitRateIndex, 19, 4);
    SetInt(settings, 16, 1, 8);
    SetInt(settings, 24, 0, 8);
    SetInt(settings, 32, 16, 8);
}

KELIX_EXPORT std::int32_t aacOutAudioChkSettings(CallbackRecord* callbacks, void* settings,
                                                 std::int32_t, std::int32_t sampleRate,
                                                 std::int32_t, void*) {
    if (settings != nullptr && Valid(settings, sampleRate)) return kOk;
    if (callbacks != nullptr && callbacks->message[0] != nullptr)
        callbacks->message[0](callbacks->context, "aac: settings out of range");
    return kBadArgument;
}

KELIX_EXPORT void* aacOutAudioNew(CallbackRecord*, void* settings, std::int32_t, std::int32_t,
                                  std::int32_t sampleRate) {
    if (settings == nullptr || !Valid(settings, sampleRate)) return nullptr;
    // The library reports through its instance's results; its own log would write to the
    // host's error stream in pieces, breaking the host's lines where both go to one pipe.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) return nullptr;
    auto* self = new (std::nothrow) Instance();
    if (self == nullptr) return nullptr;
    self->channels = Int(settings, aac::kChannels);
    self->rateIndex = RateIndex(sampleRate);
    self->context = avcodec_alloc_context3(codec);
    self->frame = av_frame_alloc();
    self->packet = av_packet_alloc();
    if (self->context == nullptr || self->frame == nullptr || self->packet == nullptr) {
        delete self;
        return nullptr;
    }
    AVCodecContext* c = self->context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, self->channels);
    // The table is in kilobits per second and its first entry belongs to index 1.
    c->bit_rate =
        static_cast<std::int64_t>(aac::kBitRates[Int(settings, aac::kBitRateIndex) - 1]) * 1000;
    c->profile = FF_PROFILE_AAC_LOW;
    c->thread_count = 1;
    // The buffering in aacOutAudioPutBytes assumes 1,024 samples, so an encoder with another frame
    // size is refused.
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size != kFrameSamples) {
        delete self;
        return nullptr;
    }
    // The delay is known only once the encoder is open; it is handed back through the caller's
    // settings.
    SetInt(settings, aac::kEncoderDelay, c->initial_padding, 4);
    self->frame->format = AV_SAMPLE_FMT_FLTP;
    self->frame->sample_rate = sampleRate;
    av_channel_layout_copy(&self->frame->ch_layout, &c->ch_layout);
    // The buffer is allocated for a full frame, and a shorter last one reuses it.
    self->frame->nb_samples = kFrameSamples;
    if (av_frame_get_buffer(self->frame, 0) < 0) {
        delete self;
        return nullptr;
    }
    return self;
}

KELIX_EXPORT std::int32_t aacOutAudioInit(void* instance, bufstream* stream) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || stream == nullptr) return kBadArgument;
    // The pointer is kept, so the stream must stay valid while bytes are put or the end is
    // written; both calls are refused before this one.
    self->out = stream;
    return kOk;
}

KELIX_EXPORT std::int32_t aacOutAudioPutBytes(void* instance, const std::uint8_t* data,
                                              std::uint32_t length) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || self->out == nullptr || self->ended || (data == nullptr && length > 0))
        return kBadArgument;
    // For stereo this is 4096 bytes: a first call with 5000 codes one frame and keeps 904 for the
    // next.
    const std::size_t frameBytes = static_cast<std::size_t>(kFrameSamples) * self->channels * 2;
    self->pending.insert(self->pending.end(), data, data + length);
    std::size_t used = 0;
    std::int32_t status = kOk;
    while (status == kOk && self->pending.size() - used >= frameBytes) {
        status = CodeFrame(self, self->pending.data() + used, kFrameSamples);
        // A frame counts as used whatever its status, so the next call does not code it again.
        used += frameBytes;
    }
    // Removed once after the loop, so the remaining bytes are moved a single time.
    self->pending.erase(self->pending.begin(), self->pending.begin() + static_cast<long>(used));
    return status;
}

KELIX_EXPORT std::int32_t aacOutAudioDone(void* instance, std::int32_t) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || self->out == nullptr) return kBadArgument;
    if (self->ended) return kOk;
    // Set before any work, so a second call returns at once and codes nothing twice, even if the
    // first one failed.
    self->ended = true;
    std::int32_t status = kOk;
    // Counts whole samples per channel; bytes short of one are dropped. In stereo, 903 bytes give
    // 225 samples and leave out 3 bytes.
    const int left =
        static_cast<int>(self->pending.size() / (static_cast<std::size_t>(self->channels) * 2));
    if (left > 0) status = CodeFrame(self, self->pending.data(), left);
    self->pending.clear();
    // The encoder holds back frames because of its delay; without this drain the end of the sound
    // would be missing.
    if (status == kOk) status = Send(self, nullptr);
    return status;
}

// Does not finish the stream: samples still pending or held by the encoder are discarded unless
// aacOutAudioDone ran first. A null instance is allowed.
KELIX_EXPORT void aacOutAudioFree(void* instance) {
    delete static_cast<Instance*>(instance);
}
