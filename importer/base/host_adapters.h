#pragma once
// What the host reads a stream through: the video adapter converts decoded
// frames into the host's frames, the audio adapter 16-bit PCM blocks into the
// host's planar float buffers.

#include <cstdint>
#include <memory>

#include "framework/core/logx.h"
#include "importer/base/cache_nodes.h"

namespace PRIM {

using DPIPEL::PipelineConfiguration;
using DPIPEL::PipelineSampleHandle;
using DPIPEL::RawSampleInterface;
using DPIPEL::StreamProperties_Env;

// The two calls of the host's pixel suite the adapter relies on.
struct PixelSuite {
    // The address of the frame's pixels for the access mode.
    void (*GetPixels)(void* frame, int32_t accessMode, uint8_t** pixels);
    // The distance from one row of the frame to the next, which may be
    // negative.
    void (*GetRowBytes)(void* frame, int32_t* rowBytes);
};

using FrameCallback = void (*)(void* context, void* frame);

// Moves a frame of four-byte pixels. The source frame's rows are stride
// bytes apart (the decoder's packed layout, rows in memory order); the
// destination's rows are rowBytes apart. Nothing outside either buffer is
// read or written.
struct PixelSource {
    const uint8_t* data;
    uint64_t length;
    int32_t width, height, stride;
};
using PixelRoutine = void (*)(const PixelSource& source, uint8_t* pixels, int32_t rowBytes,
                              int32_t outWidth, int32_t outHeight);
void CopyPixels(const PixelSource&, uint8_t*, int32_t, int32_t, int32_t);
void RotatePixels1(const PixelSource&, uint8_t*, int32_t, int32_t, int32_t);
void FlipPixels(const PixelSource&, uint8_t*, int32_t, int32_t, int32_t);
void RotatePixels3(const PixelSource&, uint8_t*, int32_t, int32_t, int32_t);

class PlanarConverter;

class VideoAdapter : public QXLibrary::QXLOGX {
public:
    VideoAdapter();
    ~VideoAdapter() override;

    void Configure(uint32_t& result, PipelineConfiguration* configuration,
                   RawSampleInterface* source, int32_t valueA, int32_t valueB,
                   int64_t frameDuration, const StreamProperties_Env& properties,
                   FrameCallback callback, void* context, const PixelSuite* suite);
    // 0 with the frame converted, kReadPastEos when the stream ended before it, 3 when none
    // arrived within the time-out.
    void FetchFrame(uint32_t& result, int64_t index, void* hostFrame, uint32_t timeoutMs);
    // Writes a cached picture as outWidth x outHeight BGRA pixels, rows rowBytes
    // apart, through the pixel routine: packed pictures as they are, planar ones
    // converted. False when the sample holds no picture.
    bool Deliver(PipelineSampleHandle& sample, uint8_t* pixels, int32_t rowBytes, int32_t outWidth,
                 int32_t outHeight);

    int32_t OutputWidth() const { return outWidth_; }
    int32_t OutputHeight() const { return outHeight_; }
    PixelRoutine Routine() const { return routine_; }

private:
    RawSampleInterface* source_ = nullptr;
    int32_t valueA_ = 0, valueB_ = 0;
    int64_t frameDuration_ = 0;
    FrameCallback callback_ = nullptr;
    void* context_ = nullptr;
    const PixelSuite* suite_ = nullptr;
    StreamProperties_Env properties_;
    int32_t orientation_ = 0;
    PixelRoutine routine_ = &CopyPixels;
    int32_t width_ = 0, height_ = 0, stride_ = 0;
    int32_t outWidth_ = 0, outHeight_ = 0;
    // The decoder's 4:2:0 planes in the cache, converted as the host takes them.
    bool planar_ = false;
    std::unique_ptr<PlanarConverter> converter_;
};

class AudioAdapter : public QXLibrary::QXLOGX {
public:
    AudioAdapter(RawSampleInterface* source, const StreamProperties_Env& properties);
    ~AudioAdapter() override;

    // n values from each of C consecutive blocks (C the channel count) into
    // the planar buffers; a negative position continues after the last
    // request. Past the end of the stream: silence and success. While the stream waits
    // to grow, a block that starts at or past `known` frames (the sound's length as now
    // known; -1 unknown) is taken if it is there and not waited for: silence stands for
    // it. `pastEnd`, when given, is set when silence stood for sound past the end.
    void GetAudio(uint32_t& result, int64_t position, uint32_t count, float** buffers,
                  int64_t known = -1, bool* pastEnd = nullptr);

    int64_t NextIndex() const { return next_; }

private:
    // Whether `block`, at `index` of blocks of n values, holds the sound up to `known`
    // frames (a block given out before it was full may not, once the stream grew).
    bool Holds(PipelineSampleHandle& block, int64_t index, uint32_t n, int64_t known);

    RawSampleInterface* source_;
    StreamProperties_Env properties_;
    int64_t next_ = 0;
};

// One of the front's per-clip stream slots.
struct StreamSlot {
    StreamSlot();
    ~StreamSlot();
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

    int32_t state = 0;
    int64_t position = -1;
    int64_t count = 0;
    uint64_t words[4] = {};  // the third holds the stream's interface
    StreamProperties_Env properties;
    VideoAdapter* videoAdapter = nullptr;
    uint64_t extra = 0;
    int32_t flag = 1;

    RawSampleInterface* Interface() const {
        return reinterpret_cast<RawSampleInterface*>(words[2]);
    }
};

}  // namespace PRIM
