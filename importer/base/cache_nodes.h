#pragma once
// The cache nodes of a decode pipeline: the compressed-sample cache that
// feeds the decoder in decoding order from the right sync sample after a
// seek, the decoded-sample cache that serves frames and audio blocks by
// index, and the alpha-mix node that writes a matte's luma into the alpha of
// the main video's frames.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "importer/base/pipeline_node.h"
#include "importer/base/sample_meta.h"
#include "importer/base/stream_cache.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_event.h"

namespace DPIPEL {

// The read side of a decoded-sample source.
class RawSampleInterface {
public:
    // The sample at the index (shared with the cache).
    virtual void GetSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                           bool wait) = 0;
    // The same, waiting until it arrives, the node stops (0xB249000E) or the wait's
    // limit passes (0xB2490010).
    virtual void WaitSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) = 0;
    // The same with the caller's own deadline (0xB2490010 once it passes). A source
    // that keeps no deadline of its own waits as WaitSample does.
    virtual void WaitSampleUntil(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                                 std::chrono::steady_clock::time_point deadline) {
        (void)deadline;
        WaitSample(result, position, sample);
    }
    // As WaitSample, passing over a block given out before it was full (SAMPLE_PROVISIONAL).
    virtual void WaitWholeSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) {
        WaitSample(result, position, sample);
    }
    // Withdraws the request for that position.
    virtual void Request(uint32_t& result, int64_t position) = 0;
    // True while the stream waits for its presentation to grow, having given out what it
    // has (a provisional block is held): nothing past that comes until it grows.
    virtual bool AwaitsGrowth() { return false; }

protected:
    ~RawSampleInterface() = default;
};

// The four-character name of a cache node: 'C' or 'R', 'A' or 'V', and the
// track number's two digits (as a signed 8-bit value; 0 without one).
std::string CacheNodeName(char prefix, const StreamProperties_Env& properties);

class MediaCache : public PipelineNode {
public:
    explicit MediaCache(std::string name);
    ~MediaCache() override;

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    void OnStop(uint32_t& result) override;
    void OnClose(uint32_t& result) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    // Slots 14 to 18.
    virtual void Advance(uint32_t& result, int64_t& position, SampleMeta_Env& meta) = 0;
    virtual void StoreSample(uint32_t& result, PipelineSampleHandle& sample, bool notify);
    virtual uint64_t MemoryLimit() = 0;
    virtual uint64_t DiskLimit() = 0;
    virtual uint32_t SampleHeadroom() = 0;
    // The samples the memory cache holds whatever their size: the byte limit grows to
    // hold this many of the largest one stored (0: the byte limit alone).
    virtual uint32_t MinimumSamples() { return 0; }

    const std::string& Name() const { return name_; }
    uint32_t Generation();
    // The index of the stored sample whose span holds `time` when that sample is timed
    // (not counted or in blocks) and does not begin there; else `time`.
    int64_t HolderOf(int64_t time);
    // Where a seek to the stored sample at `position` starts decoding: the sample before
    // it when the decoder needs that one's output to make this one's (sound's overlap),
    // its metadata into `primerMeta` when given; else `position`.
    virtual int64_t PrimerOf(int64_t position, SampleMeta_Env* primerMeta = nullptr) {
        (void)primerMeta;
        return position;
    }
    StreamCache& Cache() { return cache_; }

protected:
    // MSG_PULL_SAMPLE: the next sample for the decoder.
    void Pull(uint32_t& result, PipelineSampleHandle& out);
    void ReadPosition(int64_t& position, SampleMeta_Env& meta);
    void SetReadPosition(int64_t position, const SampleMeta_Env& meta);
    void NotifyData();  // under the queue lock
    // The pending seek at `position` reads `target` instead, the request for `position`
    // withdrawn (under the queue lock).
    void RetargetSeek(int64_t& position, int64_t target);

    std::string name_;
    TK::StreamBufferPool_Impl::Handle pool_;
    StreamCache cache_;
    std::u16string path_;
    bool started_ = false;
    bool jump_ = false;
    bool noData_ = false;
    std::atomic<bool> stopped_{false};
    uint32_t generation_ = 1;
    // Where decoding started in the generation `startGeneration_` (the lowest index
    // given out in it).
    uint32_t startGeneration_ = 0;
    int64_t start_ = 0;
    std::deque<int64_t> pendingSeeks_;
    bool markerSent_ = false;
    bool selfInitiated_ = false;
    bool retry_ = false;
    int64_t retryPosition_ = 0;
    // Where reading stands, as the stream cache last delivered it.
    int64_t readPosition_ = 0;
    SampleMeta_Env readMeta_ = SampleMeta_Env::Empty();
    bool readKnown_ = false;
    int64_t lastWritten_ = 0;
    bool written_ = false;
};

class VideoMediaCache : public MediaCache {
public:
    // Coded pictures sent ahead must stay until the decoder reads them: the cache holds
    // the read-ahead the flow control lets through (half the cache before the source
    // pauses, plus the pictures it sends before the pause reaches it) and those just
    // read, whose key picture later ones read again, whatever their size. A 2160p
    // picture coded at megabytes fills the byte limit alone: evicted unread, it was
    // asked for by a seek, sent again and evicted again, and the decoder never had it.
    static constexpr uint32_t kMinimumPictures = 16;

    explicit VideoMediaCache(std::string name) : MediaCache(std::move(name)) {}
    void Advance(uint32_t& result, int64_t& position, SampleMeta_Env& meta) override;
    uint64_t MemoryLimit() override;
    uint64_t DiskLimit() override;
    uint32_t SampleHeadroom() override;
    uint32_t MinimumSamples() override { return kMinimumPictures; }
};

class AudioMediaCache : public MediaCache {
public:
    explicit AudioMediaCache(std::string name) : MediaCache(std::move(name)) {}
    void Advance(uint32_t& result, int64_t& position, SampleMeta_Env& meta) override;
    void StoreSample(uint32_t& result, PipelineSampleHandle& sample, bool notify) override;
    // An AAC frame decoded without the one before it lacks that one's overlap: a seek
    // starts a frame early, and the normaliser drops the sound before the block asked for.
    int64_t PrimerOf(int64_t position, SampleMeta_Env* primerMeta = nullptr) override;
    uint64_t MemoryLimit() override;
    uint64_t DiskLimit() override;
    uint32_t SampleHeadroom() override;
};

class RawCache : public PipelineNode, public RawSampleInterface {
public:
    explicit RawCache(std::string name);
    ~RawCache() override;

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    void OnStop(uint32_t& result) override;
    bool InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                          uint32_t* result) override;

    void GetSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                   bool wait) override;
    void WaitSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) override;
    void WaitSampleUntil(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                         std::chrono::steady_clock::time_point deadline) override;
    void WaitWholeSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) override;
    void Request(uint32_t& result, int64_t position) override;
    bool AwaitsGrowth() override;

    // Slots 14 to 16.
    virtual uint64_t MemoryLimit() = 0;
    virtual uint64_t DiskLimit() = 0;
    virtual int32_t MediaKind() = 0;
    // The pictures the memory cache holds whatever their size: the byte limit
    // never holds fewer (0: the byte limit alone).
    virtual uint64_t MinimumSamples() { return 0; }

    const std::string& Name() const { return name_; }
    StreamCache& Cache() { return cache_; }
    TK::StreamBufferPool_Impl* Pool() { return pool_.Get(); }
    // How long WaitSample waits before it answers 0xB2490010 (RawCache/SampleWaitSeconds,
    // read at Prepare). A growing presentation's source adds its stall time-out
    // (MSG_GROWTH_WAIT): a live presentation's next samples come only as it grows.
    void SetSampleWaitLimit(std::chrono::milliseconds limit) { waitLimit_ = limit; }
    // A picture is lost when a wait for it ran out after a later one arrived
    // since the last discontinuity: the decoder went past it. Waits for a lost
    // sample answer 0xB2490010 at once, until it arrives after all.
    bool IsLost(int64_t position);

private:
    void Store(uint64_t p1);
    std::chrono::steady_clock::time_point WaitDeadline() const;
    void WaitFor(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                 std::chrono::steady_clock::time_point deadline, bool provisional);
    // The read's request for a sample that is lost is dropped (under the queue lock).
    void GiveUpRequest(int64_t position);
    // The provisional sample at `position`, when one is held (under the queue lock).
    bool TakeProvisional(int64_t position, PipelineSampleHandle& sample);

    std::string name_;
    std::chrono::milliseconds waitLimit_{30000};
    std::atomic<int64_t> growthWaitMs_{0};
    int32_t waiters_ = 0;  // under the queue lock
    // Under the queue lock: the lowest and highest index stored since the last
    // discontinuity (none when passed_ is false), and the samples found lost.
    int64_t lowest_ = 0;
    int64_t highest_ = 0;
    uint64_t discontinuities_ = 0;  // under the queue lock: seeks told so far
    bool passed_ = false;
    std::set<int64_t> lost_;
    // Under the queue lock: the block the decoder gave out before it was full, read
    // until the whole one (the same index) is stored, the presentation grows
    // (MSG_GROWTH_RESUMED) or a discontinuity comes.
    PipelineSampleHandle provisional_;
    std::atomic<bool> stopped_{false};
    TK::StreamBufferPool_Impl::Handle pool_;
    std::u16string path_;
    StreamCache cache_;
    int dump_ = -1;  // the raw dump's descriptor
    bool dumping_ = false;
    TK::AutoResetEvent arrived_;
};

class RawVideoCache : public RawCache {
public:
    // Pictures decoded ahead must stay until the host takes them: the cache holds
    // the read-ahead the flow control lets through (half the cache before the
    // decoder pauses, plus the few pictures still inside it) and those just taken,
    // whatever their size. Fewer pictures (8 at 2160p) get evicted unread and
    // decoded again from the key picture; more only cost memory.
    static constexpr uint64_t kMinimumPictures = 16;

    explicit RawVideoCache(std::string name) : RawCache(std::move(name)) {}
    uint64_t MemoryLimit() override;
    uint64_t MinimumSamples() override { return kMinimumPictures; }
    uint64_t DiskLimit() override;
    int32_t MediaKind() override { return MEDIA_VIDEO; }
};

class RawAudioCache : public RawCache {
public:
    explicit RawAudioCache(std::string name) : RawCache(std::move(name)) {}
    uint64_t MemoryLimit() override;
    uint64_t DiskLimit() override;
    int32_t MediaKind() override { return MEDIA_AUDIO; }
};

class AlphaMixCache : public PipelineNode, public RawSampleInterface {
public:
    AlphaMixCache();
    ~AlphaMixCache() override;

    void Prepare(uint32_t& result, StreamProperties_Env& properties,
                 PipelineConfiguration* configuration) override;
    void HandleMessage(uint32_t& result, int32_t type, uint64_t p1, uint64_t p2) override;

    void GetSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                   bool wait) override;
    void WaitSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) override;
    void WaitSampleUntil(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                         std::chrono::steady_clock::time_point deadline) override;
    void Request(uint32_t& result, int64_t position) override;

    // Writes the matte's luma into the frame's alpha, within both buffers.
    void Mix(PipelineSampleHandle& main, PipelineSampleHandle& matte);

private:
    void Combine(uint32_t& result, PipelineSampleHandle& sample, PipelineSampleHandle& matte,
                 uint32_t mainResult, uint32_t matteResult);
    template <typename Read>
    void ReadBoth(uint32_t& result, PipelineSampleHandle& sample, Read read);

    RawSampleInterface* main_ = nullptr;
    RawSampleInterface* matte_ = nullptr;
    StreamProperties_Env mainProperties_;
    StreamProperties_Env matteProperties_;
    int32_t width_ = 0, height_ = 0, rowBytes_ = 0, layout_ = 0;
    int32_t matteWidth_ = 0, matteHeight_ = 0, matteRowBytes_ = 0;
    int64_t mattePlaneBytes_ = 0;
};

// The factories of the cache nodes; null for a media kind other than video
// or audio. The nodes' threads are started.
PipelineNode* CreateMediaCacheNode(const StreamProperties_Env& properties);
PipelineNode* CreateRawCacheNode(const StreamProperties_Env& properties);

// The interface behind a node's queue (MSG_GET_NODE); null for other nodes.
RawSampleInterface* RawInterfaceOf(PipelineNode* node);

}  // namespace DPIPEL
