#pragma once
// The front through which a cache node uses the sample caches of one stream:
// stores and reads samples, turns missing samples into seeks to the source,
// and steers the source by the fill level with pause, resume, accelerate and
// decelerate messages.

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "importer/base/file_cache.h"
#include "importer/base/memory_cache.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/base/stream_properties.h"
#include "toolkit/message_queue.h"
#include "toolkit/tk_lock.h"
#include "toolkit/tk_string.h"

namespace DPIPEL {

class StreamCache {
public:
    // Flow states.
    enum Flow : int32_t { FLOW_PAUSED = 0, FLOW_NORMAL = 1, FLOW_ACCELERATED = 2 };
    enum Side { WRITING, READING };

    StreamCache();
    ~StreamCache();
    StreamCache(const StreamCache&) = delete;
    StreamCache& operator=(const StreamCache&) = delete;

    // Marks are fill percentages; -1 turns decelerate or accelerate off. A
    // disk cache is attached when a path, a disk limit above 0 and a pool are
    // given.
    void Open(uint32_t& result, PipelineConfiguration* configuration, TK::IBaseMessageQueue* target,
              int32_t pauseMark, int32_t decelMark, int32_t accelMark, int32_t unpauseMark,
              uint64_t memoryLimit, const char16_t* path, uint64_t diskLimit,
              const TK::StreamBufferPool_Impl::Handle& pool, bool load);
    void Write(uint32_t& result, const CACHE::SampleHandle& sample);
    void Read(uint32_t& result, int64_t index, CACHE::SampleHandle& sample, bool keepPosition,
              bool wait);
    void CancelRequest(uint32_t& result, int64_t index);
    // Disables the caches; with keep every sample in memory goes to the disk
    // cache, which then persists its index, else its files are deleted.
    void Close(bool keep);

    // What the owning node learns from the pipeline's messages.
    void SetStartTime(int64_t time);
    void SetDuration(int64_t duration);
    void SetFirstTime(int64_t time);
    void SetRunOn(int32_t word);
    // The fill is weighed every this many writes (0: every write), in place of the
    // setting's interval.
    void SetFillInterval(int32_t writes);
    // The samples the memory cache holds whatever their size (0: the byte limit alone):
    // the limit grows to this many of the largest sample written, and the fill is weighed
    // at every write. Samples larger than the byte limit's share would otherwise be
    // evicted before they are read, each eviction a seek that writes them, and evicts
    // them, again.
    void SetMinimumSamples(uint32_t count);
    // A discontinuity marker came back for a posted seek.
    void OnDiscontinuity();

    // Inspection.
    CACHE::MediaCache_Impl& Memory() { return *memory_; }
    int32_t FlowState();
    int32_t SeekCount();
    int32_t FillLevel(int64_t index);
    bool RequestOutstanding();
    std::vector<int64_t> Requests();

private:
    struct Message {
        int32_t type;
        uint64_t p2;
    };

    bool Near(const SampleMeta_I* meta, int64_t f, int64_t d) const;
    void PostSeek(int64_t target, std::vector<Message>& out);
    void RemoveRequest(int64_t index);
    // Request processing of a read; the index it stopped at while missing,
    // or false.
    bool ProcessRequests(std::vector<Message>& out, int64_t& missing);
    void ReRequestCheck(std::vector<Message>& out);
    void UpdateFill(int64_t index, Side side);
    int32_t ComputeFill(int64_t index);
    void Send(const std::vector<Message>& messages);

    CACHE::MediaCache_Env memory_;
    TK::CriticalSection lock_;
    std::mutex flowOrder_;  // held over a fill update and its messages
    int32_t flow_ = 0;
    PipelineConfiguration* configuration_ = nullptr;
    TK::IBaseMessageQueue* target_ = nullptr;
    int32_t interval_ = 0;
    int32_t countdown_ = 0;
    int64_t readPosition_ = 0;
    CACHE::MetaHandle readMeta_;
    uint8_t readKnown_ = 0;
    int64_t lastWritten_ = 0;
    CACHE::MetaHandle lastWrittenMeta_;
    uint8_t written_ = 0;
    int64_t startTime_ = 0;
    uint8_t durationKnown_ = 0;
    int64_t duration_ = 0;
    uint8_t firstTimeKnown_ = 0;
    int64_t firstTime_ = 0;
    uint8_t activeUpdate_ = 0;
    uint8_t hasDisk_ = 0;
    std::list<int64_t> requestList_;
    std::map<int64_t, std::list<int64_t>::iterator> requestMap_;
    uint8_t requestOutstanding_ = 0;
    uint8_t reRequest_ = 0;
    int32_t seekCount_ = 0;
    uint8_t markersArrived_ = 0;
    int64_t seekTarget_ = 0;
    int32_t runOn_ = 0;
    int32_t accelMark_ = 0;
    int32_t decelMark_ = 0;
    int32_t pauseMark_ = 0;
    int32_t unpauseMark_ = 0;
    uint64_t memoryLimit_ = 0;
    uint64_t diskLimit_ = 0;
    uint32_t minimumSamples_ = 0;
};

// The cache file name of a stream: its identifier in 32 digits, "_" and the
// tag unless persistent, "_C_" (kind 0), "_R_" (1) or "_X_", the track number
// in upper-case hexadecimal, ".dat". Empty without identifier, track number
// or tag.
TK::StringWPtr MakeCacheFileName(StreamProperties_Env properties, bool persistent, int kind);

}  // namespace DPIPEL
