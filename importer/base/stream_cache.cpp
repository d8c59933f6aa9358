/*
 * Stores the samples a source delivers, answers reads from them, and turns misses into seek
 * messages and fill changes into flow messages. A miss in Read joins a request list whose front is
 * worked on first; ProcessRequests decides between seeking and waiting for the writer, and
 * ReRequestCheck revisits that choice after later writes. Read and Write go on to UpdateFill,
 * where writes can only slow the source and reads can only speed it up. The shared state is
 * guarded by lock_; messages are gathered under it and posted after it is released.
 */
#include "importer/base/stream_cache.h"

#include <mutex>

#include <cstdio>

#include "importer/base/pipeline_messages.h"

namespace DPIPEL {

using CACHE::Code::Failed;
namespace Code = CACHE::Code;

StreamCache::StreamCache() : memory_(new CACHE::MediaCache_Impl()) {}

StreamCache::~StreamCache() = default;

void StreamCache::Open(uint32_t& result, PipelineConfiguration* configuration,
                       TK::IBaseMessageQueue* target, int32_t pauseMark, int32_t decelMark,
                       int32_t accelMark, int32_t unpauseMark, uint64_t memoryLimit,
                       const char16_t* path, uint64_t diskLimit,
                       const TK::StreamBufferPool_Impl::Handle& pool, bool load) {
    {
        TK::CSGuard guard(lock_);
        pauseMark_ = pauseMark;
        decelMark_ = decelMark;
        accelMark_ = accelMark;
        unpauseMark_ = unpauseMark;
        target_ = target;
        configuration_ = configuration;
        interval_ = configuration ? static_cast<int32_t>(configuration->GetCacheStatInterval()) : 0;
        // Starting full makes the first counted write weigh the fill at once. With an interval of
        // 5 the count goes from 5 to 6 and triggers, then restarts at 0 and triggers on every
        // fifth write.
        countdown_ = interval_;
        flow_ = FLOW_NORMAL;
        hasDisk_ = diskLimit > 0;
        activeUpdate_ = configuration && configuration->GetPipelineActiveUpdate() != 0;
        memoryLimit_ = memoryLimit;
    }
    if (memory_->IsEnabled()) {
        result = Code::kAlreadyOpen;
        return;
    }
    result = Code::kSuccess;
    if (path != nullptr && path[0] != 0 && diskLimit > 0 && pool) {
        TK::Ptr<CACHE::FileCache_Impl> disk(new CACHE::FileCache_Impl());
        memory_->AttachDiskCache(disk);
        disk->Open(result, path, diskLimit, pool, memory_.Get(), load);
        if (!Failed(result) && load) memory_->AdoptDiskIndex();
        TK::CSGuard guard(lock_);
        diskLimit_ = diskLimit;
    }
    // A failed disk open leaves the memory cache disabled, so a later Open is not turned away as
    // already open.
    if (Failed(result)) return;
    memory_->SetLimit(memoryLimit);
    memory_->SetEnabled(true);
}

void StreamCache::Close(bool keep) {
    memory_->SetEnabled(false);
    CACHE::FileCache_Impl* disk = memory_->DiskCache();
    if (disk == nullptr) return;
    if (keep) {
        TK::ScopedLock<CACHE::MediaCache_Impl> guard(*memory_);
        memory_->MakeRoom(0, true);
    }
    uint32_t ignored = 0;
    disk->Close(ignored, !keep);
}

// Tells whether d lies close enough ahead of f to run on to it instead of seeking there. The flags
// pick the limit: counted samples allow a distance up to 9 or 29, block samples up to 2, others up
// to 4999999. In that last case f equal to d is near, while f past d wraps to a huge unsigned
// number and is not.
bool StreamCache::Near(const SampleMeta_I* meta, int64_t f, int64_t d) const {
    const uint32_t flags = meta ? meta->flags : 0;
    if (flags & SAMPLE_COUNTED) return f < d && d - f < ((runOn_ & 0xF) == 1 ? 10 : 30);
    if (flags & SAMPLE_BLOCKS) return f < d && d - f < 3;
    return static_cast<uint64_t>(d) - static_cast<uint64_t>(f) <= 4999999u;
}

void StreamCache::PostSeek(int64_t target, std::vector<Message>& out) {
    out.push_back({MSG_SEEK, static_cast<uint64_t>(target)});
    seekTarget_ = target;
    ++seekCount_;
}

void StreamCache::Write(uint32_t& result, const CACHE::SampleHandle& sample) {
    const SampleMeta_I& meta = MetaOf(sample.Peek());
    if (meta.flags & SAMPLE_TRANSIENT) {
        TK::CSGuard guard(lock_);
        // Transient samples that arrive while a seek is pending are dropped, yet reported as
        // success. Once the last marker is back, those before seekTarget_ are dropped too, until
        // an accepted sample clears markersArrived_.
        if (seekCount_ > 0 || (markersArrived_ && meta.index < seekTarget_)) {
            result = Code::kSuccess;
            return;
        }
    }
    {
        // Raised before the sample goes in, so that its room is not made from unread ones.
        TK::CSGuard guard(lock_);
        // For example, a minimum of 4 samples of 10 MB under a 32 MB limit raises it to 40 MB.
        // Smaller samples do not lower it again.
        const uint64_t needed = uint64_t(minimumSamples_) * sample.Peek()->TotalLength();
        if (minimumSamples_ > 0 && needed > memoryLimit_) {
            memoryLimit_ = needed;
            memory_->SetLimit(needed);
        }
    }
    memory_->Write(result, sample);
    std::vector<Message> messages;
    bool update = false;
    {
        TK::CSGuard guard(lock_);
        markersArrived_ = 0;
        // Until a read supplies a position, the first sync sample stands in for it; without one,
        // writes do not weigh the fill. Setting countdown_ makes this very write do so.
        if (!readKnown_ && (meta.flags & SAMPLE_SYNC)) {
            readPosition_ = meta.index;
            readMeta_ = sample.Peek()->Extra();
            countdown_ = interval_;
            readKnown_ = 1;
        }
        lastWritten_ = meta.index;
        lastWrittenMeta_ = sample.Peek()->Extra();
        written_ = 1;
        if (requestOutstanding_ && !requestList_.empty()) {
            uint32_t ignored = 0;
            memory_->Touch(ignored, requestList_.front(), false);
            if (reRequest_) ReRequestCheck(messages);
        }
        if (readKnown_) {
            if (interval_ == 0 || ++countdown_ >= interval_) {
                countdown_ = 0;
                update = true;
            }
        }
    }
    Send(messages);
    // Where the reader is is taken in the flow's order, not here: a reader that asked for
    // a missing sample since would otherwise be paused on its way by a fill measured from
    // where it was, and its own resume would already have gone.
    if (update) UpdateFill(0, WRITING);
}

// Runs after a write while the front request was left to arrive by itself, with lock_ held. It
// stops watching when that sample has come, keeps waiting while the last write is still near, and
// otherwise seeks, as the source has moved past the request or away from it.
void StreamCache::ReRequestCheck(std::vector<Message>& out) {
    const int64_t r = requestList_.front();
    if (r == lastWritten_) {
        reRequest_ = 0;
        return;
    }
    uint32_t found = 0;
    int64_t preceding = 0;
    CACHE::MetaHandle precedingMeta;
    memory_->FindPreceding(found, r, preceding, precedingMeta);
    if (Near(lastWrittenMeta_.Get(), lastWritten_, r)) return;
    if (Failed(found)) {
        out.push_back({MSG_SEEK, static_cast<uint64_t>(r)});
        reRequest_ = 0;
        return;
    }
    const bool usePreceding = Near(precedingMeta.Get(), preceding, r) && preceding >= startTime_;
    out.push_back({MSG_SEEK, static_cast<uint64_t>(usePreceding ? preceding : r)});
    seekTarget_ = preceding;
    ++seekCount_;
    reRequest_ = 0;
    markersArrived_ = 0;
}

// The map holds list iterators, which stay valid while other elements are erased. Both flags
// describe the front request, so they are cleared only when the front goes, and that test has to
// precede the erase.
void StreamCache::RemoveRequest(int64_t index) {
    auto found = requestMap_.find(index);
    if (found == requestMap_.end()) return;
    const bool first = found->second == requestList_.begin();
    requestList_.erase(found->second);
    requestMap_.erase(found);
    if (first) {
        requestOutstanding_ = 0;
        reRequest_ = 0;
    }
}

// Works from the oldest request on, with lock_ held. Only the front can be outstanding; those
// behind it wait until it is cached or dropped. True means that missing holds the index the source
// now has to deliver.
bool StreamCache::ProcessRequests(std::vector<Message>& out, int64_t& missing) {
    while (!requestList_.empty()) {
        const int64_t r = requestList_.front();
        CACHE::SampleHandle probe;
        uint32_t cached = 0;
        memory_->Read(cached, r, probe, false);
        if (requestOutstanding_) {
            if (cached != Code::kSuccess) {
                missing = r;
                return true;
            }
            RemoveRequest(r);
            requestOutstanding_ = 0;
            reRequest_ = 0;
            continue;
        }
        if (cached == Code::kSuccess) return false;
        uint32_t found = 0;
        int64_t preceding = 0;
        CACHE::MetaHandle precedingMeta;
        memory_->FindPreceding(found, r, preceding, precedingMeta);
        if (!Failed(found) && (precedingMeta->flags & SAMPLE_END_OF_STREAM)) {
            RemoveRequest(r);
            continue;
        }
        // The last write is near r, so no seek is posted; reRequest_ makes later writes check that
        // the source does get there.
        if (written_ && Near(lastWrittenMeta_.Get(), lastWritten_, r)) {
            requestOutstanding_ = 1;
            reRequest_ = 1;
        } else {
            const bool usePreceding = !Failed(found) && Near(precedingMeta.Get(), preceding, r) &&
                                      preceding >= startTime_;
            PostSeek(usePreceding ? preceding : r, out);
            requestOutstanding_ = 1;
            reRequest_ = 0;
        }
        missing = r;
        return true;
    }
    return false;
}

void StreamCache::Read(uint32_t& result, int64_t index, CACHE::SampleHandle& sample,
                       bool keepPosition, bool wait) {
    {
        TK::CSGuard guard(lock_);
        // Before the first write a miss is reported without being recorded, so the reader has to
        // ask again.
        if (!written_) {
            result = Result::kSeekPending;
            return;
        }
    }
    uint32_t read = 0;
    memory_->Read(read, index, sample, wait);
    if (read == Code::kLoadQueued) {
        result = Result::kSamplePending;
    } else if (read == Code::kSuccess) {
        result = Code::kSuccess;
        {
            TK::CSGuard guard(lock_);
            RemoveRequest(index);
        }
        if (MetaOf(sample.Peek()).flags & SAMPLE_TRANSIENT) {
            uint32_t ignored = 0;
            memory_->Remove(ignored, index);
        }
    } else if (read == Code::kNoEntry) {
        uint32_t found = 0;
        int64_t preceding = 0;
        CACHE::MetaHandle precedingMeta;
        memory_->FindPreceding(found, index, preceding, precedingMeta);
        if (!Failed(found) && (precedingMeta->flags & SAMPLE_END_OF_STREAM)) {
            result = Result::kSamplePastEos;
        } else {
            TK::CSGuard guard(lock_);
            // Repeated reads of one missing index make a single request, which keeps its place in
            // the list.
            if (requestMap_.count(index) == 0) {
                requestMap_.emplace(index, requestList_.insert(requestList_.end(), index));
            }
            result = Result::kSeekPending;
        }
    } else {
        result = read;
        return;
    }

    std::vector<Message> messages;
    int64_t around = index;
    {
        TK::CSGuard guard(lock_);
        int64_t missing = 0;
        // While a sample is missing, the fill is measured from there. ComputeFill gives 0 for an
        // index that is not cached, which is below any unpauseMark_ above 0, so a paused source is
        // set going to deliver it.
        if (ProcessRequests(messages, missing)) around = missing;
        if (result == Code::kSuccess && !keepPosition) {
            readPosition_ = index;
            readMeta_ = sample.Peek()->Extra();
            readKnown_ = 1;
        }
    }
    Send(messages);
    UpdateFill(around, READING);
}

void StreamCache::CancelRequest(uint32_t& result, int64_t index) {
    TK::CSGuard guard(lock_);
    RemoveRequest(index);
    result = Code::kSuccess;
}

// Measures what is cached from index on, in one of two ways. With a disk and known times it is the
// share of the remaining duration: from 20, cached to 50, ending at 80, gives 30 * 100 / 60 = 50.
// Otherwise it is bytes against the limits: 30 MB of 40 MB gives 75.
int32_t StreamCache::ComputeFill(int64_t index) {
    CACHE::RunStats stats;
    bool cached;
    {
        // The cache's lock is released before lock_ is taken, since other methods call into
        // memory_ while holding lock_ and the reverse order could deadlock.
        TK::ScopedLock<CACHE::MediaCache_Impl> guard(*memory_);
        cached = memory_->GetRunStats(index, stats);
    }
    if (!cached) return 0;
    TK::CSGuard guard(lock_);
    if (hasDisk_ && firstTimeKnown_ && durationKnown_) {
        const int64_t t0 = stats.self ? stats.self->time : 0;
        const int64_t t1 = stats.countAfter > 0 && stats.latest ? stats.latest->time : t0;
        int64_t end = firstTime_ + duration_;
        // A sample beyond the known end shows the duration to be too short; the longer one is kept
        // for later calls.
        if (t1 > end) {
            end = t1 + 1;
            duration_ = end - firstTime_;
        }
        if (end - t0 <= 0) return 100;
        const int64_t fill = (t1 - t0) * 100 / (end - t0);
        return fill > 100 ? 100 : static_cast<int32_t>(fill);
    }
    const uint64_t capacity = memoryLimit_ + (hasDisk_ ? diskLimit_ : 0);
    if (capacity == 0) return 0;
    const uint64_t fill = stats.bytesAfter * 100 / capacity;
    return fill > 100 ? 100 : static_cast<int32_t>(fill);
}

// flowOrder_ is not recursive and is held while Send posts, so Post must not lead back here on the
// same thread.
void StreamCache::UpdateFill(int64_t index, Side side) {
    // The flow changes and their messages go out in one order: a writer's pause
    // posted after a reader's resume would leave the source paused for good.
    std::lock_guard<std::mutex> order(flowOrder_);
    if (side == WRITING) {
        TK::CSGuard guard(lock_);
        index = requestOutstanding_ && !requestList_.empty() ? requestList_.front() : readPosition_;
    }
    const int32_t fill = ComputeFill(index);
    std::vector<Message> messages;
    {
        TK::CSGuard guard(lock_);
        if (side == WRITING) {
            // Both steps can fire in one call, in this order, because pausing starts from normal
            // only. With marks 60 and 90, an accelerated source at fill 95 is first decelerated,
            // then paused.
            if (decelMark_ != -1 && fill > decelMark_ && flow_ == FLOW_ACCELERATED) {
                flow_ = FLOW_NORMAL;
                messages.push_back({MSG_DECELERATE, 0});
            }
            if (fill > pauseMark_ && flow_ == FLOW_NORMAL) {
                flow_ = FLOW_PAUSED;
                messages.push_back({MSG_PAUSE, 0});
            }
        } else {
            // The same upwards: with marks 40 and 20, a paused source at fill 10 resumes and then
            // accelerates. A fill between unpauseMark_ and pauseMark_ neither pauses nor resumes,
            // which keeps the flow from flipping around one threshold.
            if (fill < unpauseMark_ && flow_ == FLOW_PAUSED) {
                uint32_t ignored = 0;
                memory_->Touch(ignored, readPosition_, true);
                flow_ = FLOW_NORMAL;
                messages.push_back({MSG_RESUME, 0});
            }
            if (accelMark_ != -1 && fill < accelMark_ && flow_ == FLOW_NORMAL) {
                flow_ = FLOW_ACCELERATED;
                messages.push_back({MSG_ACCELERATE, 0});
            }
        }
    }
    Send(messages);
}

void StreamCache::Send(const std::vector<Message>& messages) {
    // Copied under lock_ so that Post runs without it. With no target the messages are dropped,
    // though the flow and seek state have already changed.
    TK::IBaseMessageQueue* target;
    {
        TK::CSGuard guard(lock_);
        target = target_;
    }
    if (target == nullptr) return;
    for (const Message& m : messages) target->Post(m.type, 0, m.p2);
}

// Sets firstTime_ as well, so a different first time has to be given after this call.
void StreamCache::SetStartTime(int64_t time) {
    TK::CSGuard guard(lock_);
    startTime_ = time;
    firstTime_ = time;
    firstTimeKnown_ = 1;
}
void StreamCache::SetDuration(int64_t duration) {
    TK::CSGuard guard(lock_);
    if (duration <= 0) return;
    duration_ = duration;
    durationKnown_ = 1;
}
void StreamCache::SetFirstTime(int64_t time) {
    TK::CSGuard guard(lock_);
    firstTime_ = time;
    firstTimeKnown_ = 1;
}
void StreamCache::SetRunOn(int32_t word) {
    TK::CSGuard guard(lock_);
    runOn_ = word;
}
void StreamCache::SetFillInterval(int32_t writes) {
    TK::CSGuard guard(lock_);
    interval_ = writes < 0 ? 0 : writes;
    countdown_ = interval_;
}
// A count above 0 overrides the fill interval, and going back to 0 does not restore it. Open and
// SetFillInterval set the interval again, so this has to be called after them.
void StreamCache::SetMinimumSamples(uint32_t count) {
    TK::CSGuard guard(lock_);
    minimumSamples_ = count;
    if (count > 0) {
        interval_ = 0;
        countdown_ = 0;
    }
}
// Only the last marker ends the wait: with 2 seeks posted, the first marker takes the count to 1
// and the second to 0. A marker with no seek pending is ignored.
void StreamCache::OnDiscontinuity() {
    TK::CSGuard guard(lock_);
    if (seekCount_ > 0 && --seekCount_ == 0) markersArrived_ = 1;
}

int32_t StreamCache::FlowState() {
    TK::CSGuard guard(lock_);
    return flow_;
}
int32_t StreamCache::SeekCount() {
    TK::CSGuard guard(lock_);
    return seekCount_;
}
int32_t StreamCache::FillLevel(int64_t index) {
    return ComputeFill(index);
}
bool StreamCache::RequestOutstanding() {
    TK::CSGuard guard(lock_);
    return requestOutstanding_ != 0;
}
std::vector<int64_t> StreamCache::Requests() {
    TK::CSGuard guard(lock_);
    return {requestList_.begin(), requestList_.end()};
}

// With tag 7, track number 10 and kind 1, the name of a stream that is not persistent is its
// identifier followed by _7_R_A.dat.
TK::StringWPtr MakeCacheFileName(StreamProperties_Env properties, bool persistent, int kind) {
    if (!properties || !properties->Has(PROP_STREAM_ID) || !properties->Has(PROP_TRACK_NUMBER) ||
        !properties->Has(PROP_TAG)) {
        return TK::StringW::Create(u"");
    }
    std::string name =
        properties->streamId ? properties->streamId->FormatNarrow(1) : std::string(32, '0');
    if (!persistent) name += "_" + std::to_string(properties->tag);
    name += kind == 0 ? "_C_" : kind == 1 ? "_R_" : "_X_";
    char track[16];
    std::snprintf(track, sizeof track, "%X", static_cast<uint32_t>(properties->trackNumber));
    name += track;
    name += ".dat";
    properties.Destroy();
    return TK::StringW::Create(std::u16string(name.begin(), name.end()).c_str());
}

}  // namespace DPIPEL
