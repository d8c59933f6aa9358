#include "platform/codecs/dec_avc/decode_worker.h"

#include <cerrno>
#include <cstring>
#include <system_error>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/os/thread.h"

namespace platform::codecs {

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (AVPacket* p : queue_) av_packet_free(&p);
    DropReady();
    avcodec_free_context(&context_);
}

bool DecodeWorker::Open() {
    lackedMemory_ = false;
    // The library reports through its instance's results; its own log would write to the
    // host's error stream in pieces, breaking the host's lines where both go to one pipe.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return false;
    context_ = avcodec_alloc_context3(codec);
    if (context_ == nullptr) {
        lackedMemory_ = true;
        return false;
    }
    concealment_ = std::make_unique<ConcealmentLog>(context_);
    context_->thread_count = 0;  // as many as the machine has
    // Pictures decoding that starts at a recovery point or an open group's key picture
    // cannot show whole come out too, marked (AV_FRAME_FLAG_CORRUPT): withheld, they would
    // leave the pictures after them named after another's input.
    context_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    const int opened = avcodec_open2(context_, codec, nullptr);
    if (opened < 0) {
        // Its threads are refused with EAGAIN when their stacks find no room.
        lackedMemory_ = opened == AVERROR(ENOMEM) ||
                        (opened == AVERROR(EAGAIN) && platform::ThreadStackLacksMemory());
        return false;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        lackedMemory_ = e.code() == std::errc::resource_unavailable_try_again &&
                        platform::ThreadStackLacksMemory();
        return false;
    }
    return true;
}

bool DecodeWorker::Send(const uint8_t* bytes, uint32_t count) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr || av_new_packet(packet, static_cast<int>(count)) < 0) {
        av_packet_free(&packet);
        return false;
    }
    std::memcpy(packet->data, bytes, count);
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return ended_ || queue_.size() < kQueueLimit; });
    if (ended_) {
        lock.unlock();
        av_packet_free(&packet);
        return true;
    }
    queue_.push_back(packet);
    changed_.notify_all();
    return true;
}

size_t DecodeWorker::Drain() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!ended_) {
        ended_ = true;
        queue_.push_back(nullptr);
        changed_.notify_all();
    }
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return ready_.size();
}

void DecodeWorker::Reset() {
    std::unique_lock<std::mutex> lock(lock_);
    for (AVPacket* p : queue_) av_packet_free(&p);
    queue_.clear();
    changed_.wait(lock, [this] { return !busy_; });
    // The thread is idle and cannot take a unit while the lock is held.
    avcodec_flush_buffers(context_);
    concealment_->Clear();
    DropReady();
    ended_ = false;
    changed_.notify_all();
}

size_t DecodeWorker::ReadyCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return ready_.size();
}

int DecodeWorker::ReadyFormat() {
    std::lock_guard<std::mutex> guard(lock_);
    return ready_.empty() ? AV_PIX_FMT_NONE : ready_.front()->format;
}

AVFrame* DecodeWorker::TakeReady() {
    std::lock_guard<std::mutex> guard(lock_);
    if (ready_.empty()) return nullptr;
    AVFrame* frame = ready_.front();
    ready_.pop_front();
    return frame;
}

void DecodeWorker::Run() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        AVPacket* packet = queue_.front();
        queue_.pop_front();
        busy_ = true;
        changed_.notify_all();  // room for the next unit
        lock.unlock();
        Decode(packet);
        av_packet_free(&packet);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void DecodeWorker::Decode(AVPacket* packet) {
    // Each unit's mark goes with it into the thread that decodes it and into its picture.
    if (packet != nullptr) context_->reordered_opaque = ++mark_;
    int rc = avcodec_send_packet(context_, packet);
    // Full: the decoder gives out pictures first. A unit it refuses as
    // invalid is dropped.
    while (rc == AVERROR(EAGAIN) && Receive() > 0) rc = avcodec_send_packet(context_, packet);
    Receive();
}

size_t DecodeWorker::Receive() {
    size_t received = 0;
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (frame == nullptr || avcodec_receive_frame(context_, frame) < 0) {
            av_frame_free(&frame);
            return received;
        }
        ++received;
        if (concealment_->TakeDamaged(frame->reordered_opaque))
            frame->decode_error_flags |= FF_DECODE_ERROR_CONCEALMENT_ACTIVE;
        std::lock_guard<std::mutex> guard(lock_);
        ready_.push_back(frame);
    }
}

void DecodeWorker::DropReady() {
    for (AVFrame* f : ready_) av_frame_free(&f);
    ready_.clear();
}

}  // namespace platform::codecs
