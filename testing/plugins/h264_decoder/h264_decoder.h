#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "contract/decoder.h"
#include "contract/video_decoder.h"
#include "platform/os/thread.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace testplugins {

constexpr std::uint32_t kH264DecoderId = 86;
// Environment variable of the decoder's misbehaviours for tests: "silent"
// never reports the end of the stream, "formatless" never reports its
// picture format.
constexpr const char* kH264DecoderModeVariable = "KELIX_TEST_H264_DECODER";

// H.264 decoder over libavcodec. Samples go to a thread of the object's own,
// which decodes them and delivers every picture as packed I420 with the
// start and end of the compressed sample that carried it; after Flush it
// delivers what it still holds and reports the end of the stream.
// Uninitialise ends the thread once the picture in hand is out: samples still
// queued are dropped.
class H264DECODER : public KELIXDECODER, public virtual IKelixVideoDecoder {
public:
    H264DECODER();
    ~H264DECODER() override;

    std::int32_t Initialise(IKelixAttributeSet* parameters,
                            ICodecSampleCallback* callback) override;
    std::int32_t Uninitialise() override;
    std::int32_t PutSample(std::int64_t start, std::int64_t end, const void* data,
                           std::uint64_t length) override;
    void Flush() override;
    void SetIndex(std::uint32_t index) override { index_ = index; }
    std::uint32_t GetIndex() override { return index_; }

    std::int32_t Configure(std::int32_t videoType, std::int32_t frameRate,
                           const ICodecVideoConfig* input,
                           const ICodecVideoConfig* output) override;
    std::int32_t GetConfig(std::int32_t* videoType, std::int32_t* frameRate,
                           ICodecVideoConfig* output) override;

private:
    struct Job {
        enum Kind { kSample, kFlush, kStop } kind;
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<std::uint8_t> bytes;
    };
    static void Run(void* self);
    void Loop();
    // Sends one packet (null: drain) and delivers every picture it yields.
    void Decode(const Job* job);
    void Deliver(const AVFrame* frame);
    void Stop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    platform::Thread thread_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<std::uint8_t> picture_;
    // Ends of the compressed samples by their start, for the pictures that
    // come out later (reordered); the decoding thread's alone.
    std::map<std::int64_t, std::int64_t> ends_;
    // Format, under mutex_.
    std::int32_t outputType_ = 0;
    std::int32_t frameRate_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    bool configured_ = false;
    bool silent_ = false;
    bool formatless_ = false;
};

}  // namespace testplugins
