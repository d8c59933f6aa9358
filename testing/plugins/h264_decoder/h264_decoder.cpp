/*
 * Decodes H.264 on a thread of its own and hands pictures to the sample callback as packed planar
 * 4:2:0. PutSample and Flush only queue jobs under mutex_; Loop takes them in order and calls
 * libavcodec and the callback without the lock. The codec context, packet and frame belong to that
 * thread from its start until Stop has joined it. Initialise and then Configure must succeed
 * before PutSample takes data. GetConfig gives callers the format that Deliver found.
 */
#include "testing/plugins/h264_decoder/h264_decoder.h"

#include <cstdlib>
#include <cstring>

#include "contract/media_results.h"
#include "contract/sample_callback.h"
#include "contract/video_config.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace testplugins {

namespace {

constexpr std::int32_t kH264 = 16;
constexpr std::int32_t kYuv420 = 13;

}  // namespace

// The mode is read once, here: a later change of the variable does not reach this object, and an
// unset or other value leaves both flags false.
H264DECODER::H264DECODER() : KELIXDECODER(1) {
    if (const char* mode = std::getenv(kH264DecoderModeVariable)) {
        silent_ = std::strcmp(mode, "silent") == 0;
        formatless_ = std::strcmp(mode, "formatless") == 0;
    }
}

H264DECODER::~H264DECODER() {
    H264DECODER::Uninitialise();
}

std::int32_t H264DECODER::Initialise(IKelixAttributeSet* parameters,
                                     ICodecSampleCallback* callback) {
    std::int32_t result = KELIXDECODER::Initialise(parameters, callback);
    if (result < 0) return result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        Uninitialise();
        return KelixResult::kDecoderOutOfMemory;
    }
    // One thread inside libavcodec: pictures leave in the order they can.
    context_->thread_count = 1;
    // The thread starts last, so Loop finds an opened context. On failure no thread is held, and
    // Uninitialise just frees what was allocated.
    if (avcodec_open2(context_, codec, nullptr) < 0 || !thread_.Begin(&H264DECODER::Run, this)) {
        Uninitialise();
        return KelixResult::kDecoderInternal;
    }
    return 0;
}

void H264DECODER::Stop() {
    if (!thread_.IsHeld()) return;
    {
        // What is still queued is dropped: an end after a Flush finds the queue empty, and
        // a job stopped or failed midway wants none of its pictures (decoding them all
        // first held a stopped job for seconds).
        std::lock_guard<std::mutex> hold(mutex_);
        jobs_.clear();
        // Clearing and queueing under one lock makes the stop the next job taken. A job already in
        // hand still finishes, callbacks included, before Join returns.
        jobs_.push_back(Job{Job::kStop, 0, 0, {}});
    }
    wake_.notify_all();
    thread_.Join();
}

std::int32_t H264DECODER::Uninitialise() {
    // The thread must be joined before the context, packet and frame it uses are freed.
    Stop();
    jobs_.clear();
    if (context_ != nullptr) avcodec_free_context(&context_);
    if (packet_ != nullptr) av_packet_free(&packet_);
    if (frame_ != nullptr) av_frame_free(&frame_);
    return KELIXDECODER::Uninitialise();
}

std::int32_t H264DECODER::Configure(std::int32_t videoType, std::int32_t frameRate,
                                    const ICodecVideoConfig*, const ICodecVideoConfig*) {
    if (videoType != kH264) return KelixResult::kDecoderInternal;
    std::lock_guard<std::mutex> hold(mutex_);
    // The rate does not affect decoding; it is only handed back by GetConfig.
    frameRate_ = frameRate;
    configured_ = true;
    return 0;
}

std::int32_t H264DECODER::GetConfig(std::int32_t* videoType, std::int32_t* frameRate,
                                    ICodecVideoConfig* output) {
    if (videoType == nullptr || frameRate == nullptr) return KelixResult::kDecoderInternal;
    std::lock_guard<std::mutex> hold(mutex_);
    *videoType = formatless_ ? 0 : outputType_;
    *frameRate = frameRate_;
    // Until the first picture is delivered the type is 0 and the caller's dimensions stay
    // untouched.
    if (output != nullptr && outputType_ != 0) output->SetDimensions(width_, height_);
    return 0;
}

std::int32_t H264DECODER::PutSample(std::int64_t start, std::int64_t end, const void* data,
                                    std::uint64_t length) {
    if (!IsInitialised() || !thread_.IsHeld()) return KelixResult::kDecoderNotInitialised;
    if (!configured_) return KelixResult::kDecoderInternal;
    // An empty sample succeeds without queueing anything; it does not act as a Flush.
    if (data == nullptr || length == 0) return 0;
    Job job{Job::kSample, start, end, {}};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The job owns a copy, as decoding happens after this call has returned.
    job.bytes.assign(bytes, bytes + length);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    return 0;
}

// Returns at once; the drain runs on the decoding thread after the samples queued before it.
void H264DECODER::Flush() {
    if (!thread_.IsHeld()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        jobs_.push_back(Job{Job::kFlush, 0, 0, {}});
    }
    wake_.notify_all();
}

void H264DECODER::Run(void* self) {
    static_cast<H264DECODER*>(self)->Loop();
}

void H264DECODER::Loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (job.kind == Job::kStop) break;
        if (job.kind == Job::kSample) {
            // Noted before decoding, since the picture may come out within this very call. A
            // repeated start replaces the earlier end.
            ends_[job.start] = job.end;
            Decode(&job);
            continue;
        }
        Decode(nullptr);
        // A drained context refuses further packets until its buffers are flushed; this lets
        // samples follow a Flush.
        avcodec_flush_buffers(context_);
        ends_.clear();
        if (!silent_ && SampleCallback() != nullptr)
            SampleCallback()->OnEndOfStream(KelixTrackKind::kVideo, index_);
    }
    ends_.clear();
}

void H264DECODER::Decode(const Job* job) {
    int sent = 0;
    if (job != nullptr) {
        packet_->data = const_cast<std::uint8_t*>(job->bytes.data());
        packet_->size = static_cast<int>(job->bytes.size());
        packet_->pts = job->start;
        packet_->dts = AV_NOPTS_VALUE;
        sent = avcodec_send_packet(context_, packet_);
        // The packet only borrowed the job's bytes, which go away with the job.
        packet_->data = nullptr;
        packet_->size = 0;
    } else {
        sent = avcodec_send_packet(context_, nullptr);
    }
    if (sent < 0 && sent != AVERROR_EOF && SampleCallback() != nullptr)
        SampleCallback()->OnError(KelixResult::kDecoderInternal);
    // Taking every picture ready now leaves the context room for the next packet. One packet may
    // yield none or several.
    while (avcodec_receive_frame(context_, frame_) == 0) {
        Deliver(frame_);
        av_frame_unref(frame_);
    }
}

void H264DECODER::Deliver(const AVFrame* frame) {
    ICodecSampleCallback* callback = SampleCallback();
    if (callback == nullptr) return;
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
        callback->OnError(KelixResult::kDecoderInternal);
        return;
    }
    const int width = frame->width, height = frame->height;
    const int chromaWidth = width / 2, chromaHeight = height / 2;
    // For 1920x1080 this is 2073600 + 2 * 960 * 540 = 3110400 bytes. The buffer is reused, so the
    // next picture overwrites it.
    picture_.resize(static_cast<std::size_t>(width) * height +
                    2 * static_cast<std::size_t>(chromaWidth) * chromaHeight);
    std::uint8_t* out = picture_.data();
    const int widths[3] = {width, chromaWidth, chromaWidth};
    const int heights[3] = {height, chromaHeight, chromaHeight};
    for (int plane = 0; plane < 3; ++plane) {
        for (int row = 0; row < heights[plane]; ++row) {
            // Copied row by row because linesize may exceed the visible width.
            std::memcpy(out, frame->data[plane] + row * frame->linesize[plane], widths[plane]);
            out += widths[plane];
        }
    }
    {
        // The format is set before OnSample, and the lock released, so the callback can call
        // GetConfig without deadlock.
        std::lock_guard<std::mutex> hold(mutex_);
        outputType_ = kYuv420;
        width_ = width;
        height_ = height;
    }
    const std::int64_t start =
        frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    const auto found = ends_.find(start);
    // Without a recorded end the picture gets its start as its end, as does a second picture with
    // the same start.
    const std::int64_t end = found != ends_.end() ? found->second : start;
    if (found != ends_.end()) ends_.erase(found);
    callback->OnSample(KelixTrackKind::kVideo, index_, start, end, picture_.data(),
                       picture_.size());
}

}  // namespace testplugins
