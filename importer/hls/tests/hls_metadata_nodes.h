/*
 * Control messages drive a handshake: a prepared notice brings a request for properties, the
 * properties are stored and answered with ready, a start request is answered with start and a stop
 * with close. Samples take another path, through InterceptMessage, which copies their metadata
 * into the shared record and consumes them before HandleMessage's switch. The node writes that
 * record under its mutex, while a test blocks in WaitForEnd until the end-of-stream sample
 * arrives.
 */
#pragma once
// An end node that stands in for the decode pipeline behind an HLS source: it answers
// the source's announcement at once and keeps what every sample carried. A source's
// stop tears it down, so what it keeps lives in a record the test holds.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "importer/base/counted_bytes.h"
#include "importer/base/pipeline_node.h"
#include "importer/base/sample_meta.h"
#include "importer/base/stream_properties.h"

namespace hlstest {

struct SampleSeen {
    int64_t index;
    int64_t time;
    uint32_t flags;
    // Zero, like rate, when flags lacks SAMPLE_TIMECODE; a real 00:00:00:00 also reads 0, so check
    // flags to tell them apart.
    uint32_t bcd;  // the timecode's time address
    uint32_t rate;
    bool drop;
};

struct SamplesSeen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SampleSeen> samples;
    DPIPEL::StreamProperties_Env properties;
    bool ended = false;

    // Waits (at most a minute) for the end-of-stream sample.
    bool WaitForEnd() {
        std::unique_lock<std::mutex> hold(mutex);
        // The predicate covers an end that came before the wait and spurious wakeups; false means
        // the minute ran out.
        return changed.wait_for(hold, std::chrono::minutes(1), [this] { return ended; });
    }
};

class SampleEnd final : public DPIPEL::PipelineNode {
public:
    explicit SampleEnd(std::shared_ptr<SamplesSeen> seen)
        : PipelineNode(DPIPEL::NODE_EXTRUDER), seen_(std::move(seen)) {
        // Started in the body, once seen_ is set, because the handlers dereference it.
        Start();
    }
    // Runs while seen_ still exists, since members are destroyed after this body.
    ~SampleEnd() override { TK::MessageQueueThread::Stop(); }

    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override {
        using namespace DPIPEL;
        result = Result::kSuccess;
        switch (type) {
            case MSG_NODE_PREPARED:
                PostUpstream(MSG_PROPERTIES_REQUEST, 0, 0);
                return;
            case MSG_PROPERTIES: {
                std::lock_guard<std::mutex> hold(seen_->mutex);
                seen_->properties = StreamProperties_Env::FromMessage(p1);
                PostUpstream(MSG_PIPELINE_READY, 0, 0);
                return;
            }
            case MSG_QUERY_STATUS:
                return;
            case MSG_START_REQUEST:
                PostUpstream(MSG_START, 0, 0);
                return;
            case MSG_STOP:
                PostUpstream(MSG_CLOSE, 0, 0);
                return;
            case MSG_VIDEO_DECODER_CONFIG:
            case MSG_AUDIO_DECODER_CONFIG:
                // The message carries a counted reference in p1; no decoder takes it here, so it
                // is released.
                CountedBytes::Release(reinterpret_cast<CountedBytes*>(p1));
                return;
            default:
                PipelineNode::HandleMessage(result, type, p1, p2);
        }
    }

    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override {
        using namespace DPIPEL;
        if (type != MSG_SAMPLE) return PipelineNode::InterceptMessage(posted, type, p1, p2, result);
        PipelineSampleHandle sample = SampleFromMessage(p1);
        const SampleMeta_I& meta = MetaOf(sample.Get());
        const bool timecode = (meta.flags & SAMPLE_TIMECODE) != 0;
        std::lock_guard<std::mutex> hold(seen_->mutex);
        // Tested before the push, so the first sample's time goes upstream. An end-of-stream
        // sample arriving first reports its time too.
        if (seen_->samples.empty()) PostUpstream(MSG_FIRST_TIME, 0, uint64_t(meta.time));
        if (meta.flags & SAMPLE_END_OF_STREAM) {
            // The end marker is not recorded, so samples holds only media samples.
            seen_->ended = true;
        } else {
            seen_->samples.push_back({meta.index, meta.time, meta.flags,
                                      timecode ? meta.timecode.GetBCD() : 0u,
                                      timecode ? meta.timecode.GetFrameRate() : 0u,
                                      timecode && meta.timecode.IsDropFrame()});
        }
        seen_->changed.notify_all();
        if (result) *result = Result::kSuccess;
        return true;
    }

private:
    std::shared_ptr<SamplesSeen> seen_;
};

}  // namespace hlstest
