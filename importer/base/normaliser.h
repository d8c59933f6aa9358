#pragma once
// The nodes between a decoder and the decoded-sample cache: the video
// normaliser renumbers frames from the first displayed one, the audio
// normaliser re-blocks 16-bit PCM onto a fixed grid from the stream's start.
// Neither has a thread: every message runs in the sender's thread.

#include <atomic>
#include <cstdint>

#include "importer/base/pipeline_node.h"
#include "importer/base/sample_meta.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_event.h"

namespace DPIPEL {

class Normaliser : public PipelineNode {
public:
    Normaliser();
    ~Normaliser() override;

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    // Slots 14 to 16.
    virtual void ProcessSample(uint32_t& result, PipelineSampleHandle& sample) = 0;
    virtual void Flush(uint32_t& result) = 0;
    virtual int64_t ToStreamPosition(int64_t position) = 0;

    // A seek to `position` goes upstream: the samples after the discontinuity it brings
    // are those asked for from there.
    virtual void OnSeek(int64_t) {}
    // Everything the source has is decoded and more may come later (MSG_AWAITING_GROWTH).
    virtual void OnAwaitingGrowth() {}

    bool StartKnown() const { return startKnown_.load(); }
    int64_t StartTime() const { return startTime_.load(); }

protected:
    // Blocks until MSG_START_TIME has arrived.
    void WaitForStart();

    TK::StreamBufferPool_Impl::Handle pool_;
    std::atomic<bool> startKnown_{false};
    std::atomic<int64_t> startTime_{0};
    bool waiter_ = false;  // under the queue lock
    TK::AutoResetEvent startEvent_;
};

class VideoNormaliser : public Normaliser {
public:
    void ProcessSample(uint32_t& result, PipelineSampleHandle& sample) override;
    void Flush(uint32_t& result) override { result = Result::kSuccess; }
    int64_t ToStreamPosition(int64_t position) override;

private:
    std::atomic<bool> started_{false};
    std::atomic<int64_t> baseIndex_{0};
};

class AudioNormaliser : public Normaliser {
public:
    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    void OnStop(uint32_t& result) override;
    void ProcessSample(uint32_t& result, PipelineSampleHandle& sample) override;
    void Flush(uint32_t& result) override;
    int64_t ToStreamPosition(int64_t position) override;
    void OnSeek(int64_t position) override;
    void OnAwaitingGrowth() override;

    uint32_t BlockValues() const { return blockValues_; }

private:
    // Takes a block from the pool when none is open; false when the pool is
    // stopped or the stream's format is unknown.
    bool OpenBlock();
    void EmitBlock(bool withGap);
    void EmitSample(PipelineSampleHandle& sample, bool withGap);
    // Index, time, flags and the duration of `values` values at the current position.
    void Stamp(PipelineSampleHandle& sample, int64_t values, uint32_t flags);
    void LayOnGrid(int64_t time, int64_t& gap);

    uint32_t blockValues_ = 65536;
    TK::StreamBuffer_Impl::Handle block_;
    bool positioned_ = false;
    int32_t channels_ = 0;
    int32_t frameBytes_ = 0;
    int64_t sampleRate_ = 0;
    // Values (not frames) laid so far: a block holds a fixed count of values, which a
    // frame of six channels need not divide.
    int64_t position_ = 0;
    int64_t halfPeriod_ = 0;
    bool gap_ = false;
    // Bytes of sound still to drop before the first block's start (sound decoded from
    // before the block asked for).
    int64_t skip_ = 0;
    // The block the sound was last asked from (0 at the start, else the last seek's):
    // a stream whose first sample comes later is preceded by silence from there, so
    // the blocks before its sound exist. Unknown after a discontinuity no seek brought.
    std::atomic<int64_t> floorBlock_{0};
    std::atomic<bool> floorKnown_{true};
    std::atomic<int> seeksPending_{0};
};

}  // namespace DPIPEL
