// AAC decoder library: ADTS frames in, 16-bit interleaved PCM written into
// the output buffer the host describes. Status bit 0 reports a full buffer
// (at the end of the input, a partly filled one, its rest silent).

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/codecs/dec_aac/aac_controls.h"
#include "platform/codecs/dec_avc/mc_decoder.h"

namespace {

using namespace platform::codecs;

struct AacDecoder : DecoderInstance {
    CallbackRecord* record = nullptr;
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    int resamplerRate = 0;
    int resamplerChannels = 0;
    int resamplerFormat = -1;
    // After a reset the first feed only configures; the output buffer
    // descriptor starts decoding.
    bool configured = false;
    bool running = false;
    bool draining = false;
    int64_t primeFrames = 0;       // leading frames still to drop
    std::vector<uint8_t> pending;  // PCM not yet written
    size_t pendingStart = 0;
    AudioOutputBuffer out{};
    uint32_t written = 0;
};

size_t PendingBytes(const AacDecoder* d) {
    return d->pending.size() - d->pendingStart;
}

// Moves pending PCM into the described buffer.
void Fill(AacDecoder* d) {
    if (d->out.data == nullptr) return;
    const size_t n = std::min<size_t>(PendingBytes(d), d->out.size - d->written);
    std::memcpy(d->out.data + d->written, d->pending.data() + d->pendingStart, n);
    d->written += static_cast<uint32_t>(n);
    d->pendingStart += n;
    if (d->pendingStart == d->pending.size()) {
        d->pending.clear();
        d->pendingStart = 0;
    }
}

bool Convert(AacDecoder* d, const AVFrame* f) {
    const int channels = f->ch_layout.nb_channels;
    if (channels < 1) return false;
    if (d->resampler == nullptr || d->resamplerRate != f->sample_rate ||
        d->resamplerChannels != channels || d->resamplerFormat != f->format) {
        swr_free(&d->resampler);
        AVChannelLayout layout = f->ch_layout;
        if (swr_alloc_set_opts2(&d->resampler, &layout, AV_SAMPLE_FMT_S16, f->sample_rate, &layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(d->resampler) < 0) {
            swr_free(&d->resampler);
            return false;
        }
        d->resamplerRate = f->sample_rate;
        d->resamplerChannels = channels;
        d->resamplerFormat = f->format;
    }
    const size_t frameBytes = size_t(channels) * 2;
    const size_t at = d->pending.size();
    d->pending.resize(at + size_t(f->nb_samples) * frameBytes);
    uint8_t* dst = d->pending.data() + at;
    const int got = swr_convert(d->resampler, &dst, f->nb_samples,
                                const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got < 0) {
        d->pending.resize(at);
        return false;
    }
    d->pending.resize(at + size_t(got) * frameBytes);
    // Leading frames the host asked to drop (the encoder's priming).
    const int64_t drop = std::min<int64_t>(d->primeFrames, got);
    if (drop > 0) {
        d->pending.erase(d->pending.begin() + at, d->pending.begin() + at + drop * frameBytes);
        d->primeFrames -= drop;
    }
    return true;
}

void Collect(AacDecoder* d) {
    while (avcodec_receive_frame(d->context, d->frame) >= 0) {
        Convert(d, d->frame);
        av_frame_unref(d->frame);
    }
    Fill(d);
}

uint32_t Feed(DecoderInstance* instance, const uint8_t* bytes, uint32_t count) {
    auto* d = static_cast<AacDecoder*>(instance);
    if (bytes == nullptr || count == 0) {
        if (!d->draining) {
            d->draining = true;
            avcodec_send_packet(d->context, nullptr);
            Collect(d);
        }
        Fill(d);
        return (d->written > 0 || PendingBytes(d) > 0) ? 1 : 0;
    }
    if (!d->running) {
        d->configured = true;  // the stream's format is taken from the frame later
        return count;
    }
    if (d->draining) return count;
    av_packet_unref(d->packet);
    if (av_new_packet(d->packet, static_cast<int>(count)) < 0) return 0;
    std::memcpy(d->packet->data, bytes, count);
    int rc = avcodec_send_packet(d->context, d->packet);
    if (rc == AVERROR(EAGAIN)) {
        Collect(d);
        rc = avcodec_send_packet(d->context, d->packet);
    }
    Collect(d);
    return rc == AVERROR(EAGAIN) ? 0 : count;
}

uint32_t Status(AacDecoder* d) {
    if (d->out.data == nullptr) return 0;
    if (d->written == d->out.size && d->out.size > 0) return kStatusAudioReady;
    if (d->draining && d->written > 0 && PendingBytes(d) == 0) {
        // The last, partial buffer: the rest is silence.
        std::memset(d->out.data + d->written, 0, d->out.size - d->written);
        d->written = d->out.size;
        return kStatusAudioReady;
    }
    return 0;
}

// A fresh decoder in place of the context; where none can be made, the old one flushed.
void Reopen(AacDecoder* d) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* fresh = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (fresh == nullptr || avcodec_open2(fresh, codec, nullptr) < 0) {
        avcodec_free_context(&fresh);
        avcodec_flush_buffers(d->context);
        return;
    }
    avcodec_free_context(&d->context);
    d->context = fresh;
}

uint32_t Control(DecoderInstance* instance, uint32_t, uint32_t id, void* data, uint32_t size) {
    auto* d = static_cast<AacDecoder*>(instance);
    switch (id) {
        case DEC_RESET:
            // A reset decoder keeps nothing of the frames before it. libavcodec's flush
            // clears the overlap only: the last frame's window sequence stays and changes
            // how the next frames are laid, so a frame decoded again after a seek (behind
            // the frame before it) came out other than in its first decode.
            Reopen(d);
            d->configured = d->running = d->draining = false;
            d->pending.clear();
            d->pendingStart = 0;
            d->out = {};
            d->written = 0;
            return 0;
        case DEC_OUTPUT_FORMAT:
            if (data == nullptr || size < kFormatBlockBytes) return 1;
            {
                int32_t delay = -1;
                std::memcpy(&delay, static_cast<uint8_t*>(data) + kFormatPrimeDelay, 4);
                d->primeFrames = delay > 0 ? delay : 0;
            }
            return 0;
        case DEC_OUTPUT_BUFFER:
            if (data == nullptr || size < sizeof(AudioOutputBuffer)) return 1;
            std::memcpy(&d->out, data, sizeof d->out);
            d->written = 0;
            d->running = true;
            Fill(d);
            return 0;
        case DEC_STATUS:
            return Status(d);
        case DEC_AUDIO_SILENCE: {
            std::int64_t frames = 0;
            if (data == nullptr || size < sizeof frames || d->resamplerChannels < 1) return 1;
            std::memcpy(&frames, data, sizeof frames);
            // At most a minute at a time: a damaged time stamp must not claim the memory.
            if (frames <= 0 || frames > std::int64_t(d->resamplerRate) * 60) return 1;
            d->pending.resize(d->pending.size() + size_t(frames) * size_t(d->resamplerChannels) * 2,
                              0);
            Fill(d);
            return 0;
        }
        case DEC_AUDIO_WRITTEN:
            return d->out.data != nullptr ? d->written : 0;
        case DEC_AUDIO_INFO:
            if (data != nullptr && size >= 64) {
                std::memset(data, 0, 64);
                auto* info = static_cast<int32_t*>(data);
                info[0] = d->resamplerRate;
                info[1] = d->resamplerChannels;
                info[2] = 16;
            }
            return 0;
        default:
            return 0;
    }
}

uint32_t Finish(DecoderInstance* instance, uint32_t) {
    auto* d = static_cast<AacDecoder*>(instance);
    d->pending.clear();
    d->out = {};
    return 0;
}

void Release(DecoderInstance* instance) {
    auto* d = static_cast<AacDecoder*>(instance);
    swr_free(&d->resampler);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    avcodec_free_context(&d->context);
    DeleteDecoder(d);
}

using Table = DecoderTable<&Feed, &Control, &Finish, &Release>;

}  // namespace

extern "C" __attribute__((visibility("default"))) DecoderInstance* createDecoderAAC(
    CallbackRecord* record, int32_t, int32_t) {
    // The library reports through its instance's results; its own log would write to the
    // host's error stream in pieces, breaking the host's lines where both go to one pipe.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    auto* d = codec ? NewDecoder<AacDecoder>(record, Table::entries) : nullptr;
    if (d == nullptr) return nullptr;
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    const bool made = d->context != nullptr && d->packet != nullptr && d->frame != nullptr;
    const int opened = made ? avcodec_open2(d->context, codec, nullptr) : AVERROR(ENOMEM);
    if (opened < 0) {
        Release(d);
        // The caller tells a decoder that could not be made for lack of memory by errno.
        if (opened == AVERROR(ENOMEM)) errno = ENOMEM;
        return nullptr;
    }
    return d;
}
