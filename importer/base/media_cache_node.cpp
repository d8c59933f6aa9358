#include <algorithm>
#include <cstring>
#include <iterator>

#include "importer/base/cache_nodes.h"
#include "importer/base/counted_bytes.h"
#include "importer/base/pipeline_configuration.h"

namespace DPIPEL {

namespace {
using Guard = std::lock_guard<TK::CriticalSection>;

std::u16string JoinPath(const char16_t* folder, const TK::StringWPtr& name) {
    std::u16string path = folder ? folder : u"";
    if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
    return path + TK::StringW::CStr(name);
}
}  // namespace

std::string CacheNodeName(char prefix, const StreamProperties_Env& properties) {
    const StreamProperties_I* p = properties.Get();
    const bool audio = p && p->mediaKind == MEDIA_AUDIO;
    const int8_t n = p && p->Has(PROP_TRACK_NUMBER) ? int8_t(p->trackNumber) : 0;
    std::string name{prefix, audio ? 'A' : 'V', char('0' + n / 10), char('0' + n % 10)};
    return name;
}

MediaCache::MediaCache(std::string name) : PipelineNode(NODE_MEDIA_CACHE), name_(std::move(name)) {
    pool_ = TK::StreamBufferPool_Impl::Create();
}

MediaCache::~MediaCache() {
    TK::MessageQueueThread::Stop();
    if (pool_) pool_->Stop();
}

uint32_t MediaCache::Generation() {
    Guard guard(QueueLock());
    return generation_;
}

void MediaCache::Prepare(uint32_t& result, StreamProperties_Env& properties,
                         PipelineConfiguration* configuration) {
    result = Result::kSuccess;
    if (configuration == nullptr) {
        result = Result::kConfigurationError;
        return;
    }
    const bool persistent =
        configuration->GetApplicationCode() == 2 && configuration->GetCacheKeepFiles() != 0;
    const TK::StringWPtr name = MakeCacheFileName(properties, persistent, 0);
    if (TK::StringW::CStr(name)[0] == 0) {
        result = Result::kConfigurationError;
        return;
    }
    path_ = JoinPath(configuration->GetCacheDiskFolder(), name);
    const uint64_t memory = MemoryLimit();
    const uint64_t headroom = SampleHeadroom();
    cache_.Open(result, configuration, upstream_,
                int32_t(configuration->GetCompressedCachePauseMark()),
                int32_t(configuration->GetCompressedCacheDecelMark()),
                int32_t(configuration->GetCompressedCacheAccelMark()),
                int32_t(configuration->GetCompressedCacheUnpauseMark()), memory, path_.c_str(),
                DiskLimit(), pool_, persistent);
    if (Result::Failed(result)) return;
    cache_.SetMinimumSamples(MinimumSamples());
    // Without a data rate the memory limit counts as one second's worth.
    const uint64_t rate = properties->Has(PROP_DATA_RATE) && properties->dataRate > 0
                              ? properties->dataRate
                              : std::max<uint64_t>(memory, 1);
    const uint32_t n = uint32_t(std::max<uint64_t>(memory / rate * (headroom + 100) / 100, 1));
    pool_->AddBuffers(n, 0, 1, 0);
    pool_->SetGrowth(std::max<uint32_t>(n / 10, 1), n / 10, 0, 1, 0);
}

void MediaCache::OnStop(uint32_t& result) {
    stopped_ = true;
    result = Result::kSuccess;
}

void MediaCache::OnClose(uint32_t& result) {
    const bool keep = configuration_ && configuration_->GetApplicationCode() == 2 &&
                      configuration_->GetCacheKeepFiles() != 0;
    cache_.Close(keep);
    result = Result::kSuccess;
}

void MediaCache::NotifyData() {
    if (noData_) {
        PostDownstream(MSG_DATA_AVAILABLE, 0, 0);
        noData_ = false;
    }
}

void MediaCache::ReadPosition(int64_t& position, SampleMeta_Env& meta) {
    position = readPosition_;
    meta = readMeta_;
}

void MediaCache::SetReadPosition(int64_t position, const SampleMeta_Env& meta) {
    readPosition_ = position;
    readMeta_ = meta;
    readKnown_ = true;
}

void MediaCache::StoreSample(uint32_t& result, PipelineSampleHandle& sample, bool notify) {
    auto* s = sample.Get();
    const uint32_t length = s->TotalLength();
    if (length > 0) {
        // One block per sample, copied once, so the cache holds it whole and
        // the sender's buffers go back to the sender's pool at once: a source
        // with a fixed pool waits for them. When every buffer of our own pool
        // is held by the cache, a buffer of its own (freed with the sample)
        // takes the copy rather than waiting for an eviction that may not come.
        TK::StreamBuffer_Impl::Handle buffer;
        if (pool_->FreeCount() == 0 || !pool_->GetBuffer(buffer)) {
            buffer = TK::StreamBuffer_Impl::Construct();
        }
        if (buffer->Allocate(uint64_t(length) + 16, 16, 0) && buffer->Capacity() >= length) {
            s->Read(buffer->Data(), length);
            s->Reset();
            buffer->ResetPositions();
            buffer->Commit(length);
            s->AddChunk(buffer, 0, length);
        }
    }
    SampleMeta_Env meta = s->Extra();
    if (!meta) meta = SampleMeta_Env();
    s->Extra() = meta;
    // The write and the last written index change together, so that a pull
    // never sees a stored sample as missing past the last written one.
    Guard guard(QueueLock());
    cache_.Write(result, sample);
    lastWritten_ = meta->index;
    written_ = true;
    // A stream that ends before any sync sample (one whose samples the parser
    // cannot cut) starts at its end, so that readers learn of the end instead
    // of waiting for a first sample.
    if (!started_ && (meta->flags & (SAMPLE_SYNC | SAMPLE_END_OF_STREAM))) {
        started_ = true;
        jump_ = true;
        if (!readKnown_) SetReadPosition(meta->index, meta);
    }
    if (started_ && notify) NotifyData();
}

bool MediaCache::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                  uint32_t* result) {
    uint32_t r = Result::kSuccess;
    switch (type) {
        case MSG_FIRST_TIME:
            cache_.SetFirstTime(int64_t(p2));
            return false;
        case MSG_START_TIME:
            cache_.SetStartTime(int64_t(p2));
            cache_.SetFirstTime(int64_t(p2));
            PostDownstream(type, p1, p2);
            break;
        case MSG_RUN_ON:
            if (configuration_ && configuration_->GetDebugDisableHLSRunOn() != 0) {
                cache_.SetRunOn(int32_t(p1));
            }
            return false;
        case MSG_DURATION:
            cache_.SetDuration(int64_t(p2));
            PostDownstream(type, p1, p2);
            break;
        case MSG_SAMPLE: {
            PipelineSampleHandle sample = SampleFromMessage(p1);
            StoreSample(r, sample, true);
            break;
        }
        case MSG_DISCONTINUITY:
            cache_.OnDiscontinuity();
            break;
        case MSG_VIDEO_DECODER_CONFIG:
        case MSG_AUDIO_DECODER_CONFIG:
            // Passed on at once, ahead of the samples that follow it.
            if (!PostDownstream(type, p1, p2))
                CountedBytes::Release(reinterpret_cast<CountedBytes*>(p1));
            break;
        case MSG_PULL_SAMPLE: {
            PipelineSampleHandle sample;
            Pull(r, sample);
            if (!Result::Failed(r) && p1 != 0) {
                *reinterpret_cast<PipelineSampleHandle*>(p1) = std::move(sample);
            }
            break;
        }
        case MSG_SEEK: {
            Guard guard(QueueLock());
            pendingSeeks_.push_back(int64_t(p2));
            NotifyData();
            break;
        }
        default:
            return PipelineNode::InterceptMessage(posted, type, p1, p2, result);
    }
    if (result) *result = r;
    return true;
}

void MediaCache::Pull(uint32_t& result, PipelineSampleHandle& out) {
    Guard guard(QueueLock());
    if (stopped_ || !started_) {
        result = Result::kSamplePending;
        noData_ = true;
        return;
    }
    int64_t p = 0;
    result = Result::kSuccess;
    if (!pendingSeeks_.empty()) {
        while (pendingSeeks_.size() > 1) {
            // A seek overtaken by a later one: nothing is to be read or asked for there.
            PostDownstream(MSG_DISCONTINUITY, 0, 0);
            uint32_t ignored = 0;
            cache_.CancelRequest(ignored, pendingSeeks_.front());
            pendingSeeks_.pop_front();
        }
        p = pendingSeeks_.front();
        // A time within a stored sample that spans time (sound) is read from that sample:
        // no sample has that time as its index, and no later one holds it, so a seek
        // to it would otherwise wait for good once the source has passed it.
        RetargetSeek(p, HolderOf(p));
        if (!markerSent_) {
            RetargetSeek(p, PrimerOf(p));
            PostDownstream(MSG_DISCONTINUITY, 0, 0);
            ++generation_;
            markerSent_ = true;
        }
    } else {
        SampleMeta_Env meta = SampleMeta_Env::Empty();
        ReadPosition(p, meta);
        // A jump stays set until a read succeeds: after a failed one the next
        // pull must try this sample again, not the one after it.
        if (!jump_) {
            uint32_t advanced = Result::kSuccess;
            int64_t next = p;
            SampleMeta_Env nextMeta = meta;
            Advance(advanced, next, nextMeta);
            if (!Result::Failed(advanced)) {
                p = next;
            } else if (written_ && lastWritten_ == p) {
                result = advanced;
                noData_ = true;
                return;
            } else {
                const bool spans =
                    meta && (meta->flags & SAMPLE_DURATION) && !(meta->flags & SAMPLE_COUNTED);
                p += spans ? meta->duration : 1;
                pendingSeeks_.push_back(p);
                markerSent_ = true;
                selfInitiated_ = true;
            }
        }
    }

    const int64_t origin = p;
    bool followed = false;
    PipelineSampleHandle sample;
    while (!Result::Failed(result)) {
        uint32_t ignored = 0;
        if (retry_ && p != retryPosition_) {
            cache_.CancelRequest(ignored, retryPosition_);
            retry_ = false;
        }
        sample.Release();
        cache_.Read(result, p, sample, false, true);
        if (Result::Failed(result)) {
            if (result != Result::kSamplePastEos) {
                retry_ = true;
                retryPosition_ = p;
            } else if (selfInitiated_) {
                if (!pendingSeeks_.empty()) pendingSeeks_.pop_front();
                markerSent_ = selfInitiated_ = false;
            }
            noData_ = true;
            break;
        }
        SampleMeta_Env meta = sample.Get()->Extra();
        if (!meta) meta = SampleMeta_Env();
        SetReadPosition(p, meta);
        if (markerSent_ && !pendingSeeks_.empty() && pendingSeeks_.front() == p) {
            pendingSeeks_.pop_front();
            markerSent_ = selfInitiated_ = false;
        }
        if (meta->generation == generation_ && followed) {
            p = origin;
            followed = false;
            continue;
        }
        // A key picture reached as another's dependency is where decoding starts, whatever
        // its own frame needs. A picture read on from a later start whose dependency lies
        // before that start (a leading picture of an open group, after its key picture) is
        // decoded as it is: its own frame is found from the earlier start when asked for.
        const bool start_here = followed && (meta->flags & SAMPLE_SYNC);
        const bool before_start = startGeneration_ == generation_ && !followed &&
                                  meta->firstDependency < start_ && start_ <= p;
        if ((meta->flags & SAMPLE_FIRST_DEP) && !start_here && !before_start) {
            PipelineSampleHandle dep;
            cache_.Read(result, meta->firstDependency, dep, true, true);
            if (Result::Failed(result)) {
                jump_ = true;
                break;
            }
            if (MetaOf(dep.Get()).generation != generation_) {
                p = meta->firstDependency;
                followed = true;
                continue;
            }
        }
        if (!(meta->flags & SAMPLE_SECOND_DEP)) {
            meta->generation = generation_;
            break;
        }
        PipelineSampleHandle dep;
        cache_.Read(result, meta->secondDependency, dep, true, true);
        if (Result::Failed(result)) break;
        if (MetaOf(dep.Get()).generation == generation_) {
            meta->generation = generation_;
            break;
        }
        p = meta->secondDependency;
        jump_ = true;
        followed = true;
    }
    if (result == Result::kSamplePending || result == Result::kSeekPending) {
        result = Result::kSamplePending;
        noData_ = true;
    }
    if (!Result::Failed(result)) {
        jump_ = false;
        // A lost picture (a filler: nothing to decode) is no place decoding starts: the
        // picture after it still needs its key picture, not a decoder fed from nothing.
        const bool decodes = !(MetaOf(sample.Get()).flags & SAMPLE_FILLER);
        if (decodes && (startGeneration_ != generation_ || p < start_)) {
            startGeneration_ = generation_;
            start_ = p;
        }
        out = std::move(sample);
    }
}

void MediaCache::RetargetSeek(int64_t& position, int64_t target) {
    if (target == position) return;
    uint32_t ignored = 0;
    cache_.CancelRequest(ignored, position);
    pendingSeeks_.front() = target;
    position = target;
}

int64_t MediaCache::HolderOf(int64_t time) {
    CACHE::MediaCache_Impl& memory = cache_.Memory();
    TK::ScopedLock<CACHE::MediaCache_Impl> guard(memory);
    const auto& entries = memory.Entries();
    const auto next = entries.upper_bound(time);
    if (next == entries.begin()) return time;
    const auto held = std::prev(next);
    const SampleMeta_I* meta = held->second ? held->second->meta.Get() : nullptr;
    if (meta == nullptr || (meta->flags & (SAMPLE_COUNTED | SAMPLE_BLOCKS)) ||
        !(meta->flags & SAMPLE_DURATION))
        return time;
    return held->first < time && time - held->first < meta->duration ? held->first : time;
}

// --- video and audio ---------------------------------------------------------

void VideoMediaCache::Advance(uint32_t& result, int64_t& position, SampleMeta_Env&) {
    ++position;
    result = Result::kSuccess;
}
uint64_t VideoMediaCache::MemoryLimit() {
    return configuration_ ? configuration_->GetCompressedCacheVideoMemoryLimit() : 0;
}
uint64_t VideoMediaCache::DiskLimit() {
    return configuration_ ? configuration_->GetCompressedCacheVideoDiskLimit() : 0;
}
uint32_t VideoMediaCache::SampleHeadroom() {
    return configuration_ ? configuration_->GetCompressedCacheVideoSampleHeadroom() : 0;
}

void AudioMediaCache::Advance(uint32_t& result, int64_t& position, SampleMeta_Env& meta) {
    result = Result::kSamplePending;
    CACHE::MediaCache_Impl& memory = cache_.Memory();
    TK::ScopedLock<CACHE::MediaCache_Impl> guard(memory);
    const auto& entries = memory.Entries();
    auto next = entries.upper_bound(position);
    if (next == entries.end()) return;
    const int64_t f = next->first;
    const bool counted = meta && (meta->flags & SAMPLE_COUNTED);
    const int64_t duration = meta ? meta->duration : 0;
    const bool follows = counted ? f == position + 1 : position < f && f < position + duration + 20;
    if (!follows) return;
    position = f;
    if (next->second && next->second->meta) meta = next->second->meta;
    result = Result::kSuccess;
}
void AudioMediaCache::StoreSample(uint32_t& result, PipelineSampleHandle& sample, bool) {
    MediaCache::StoreSample(result, sample, false);
    SampleMeta_Env meta = sample.Get()->Extra();
    Guard guard(QueueLock());
    if (markerSent_ && !pendingSeeks_.empty()) {
        const int64_t a = pendingSeeks_.front();
        const bool contains = (meta->flags & (SAMPLE_COUNTED | SAMPLE_BLOCKS))
                                  ? a == meta->index
                                  : meta->index <= a && a < meta->index + meta->duration;
        if (!contains) {
            // An end of stream ends the seek only when the target lies in the
            // last sample or past it (its index may differ from the target by
            // rounding). One that ends later was sent from the old position
            // before the seek reached the source: the target's samples are
            // still to come.
            const int64_t lastStart = meta->index - std::max<int64_t>(meta->duration, 0);
            if ((meta->flags & SAMPLE_END_OF_STREAM) && noData_ && lastStart <= a) {
                pendingSeeks_.pop_front();
                markerSent_ = false;
                SetReadPosition(meta->index, meta);
                jump_ = true;
                // Its request goes with it: one left behind would ask the source for the
                // stream's end again after any later seek, in place of what that seek wants.
                uint32_t ignored = 0;
                cache_.CancelRequest(ignored, a);
                NotifyData();
            }
            return;
        }
        pendingSeeks_.pop_front();
        markerSent_ = false;
        if (selfInitiated_) {
            selfInitiated_ = false;
        } else {
            // Sent again by the source: the frame before it came just before it.
            SampleMeta_Env primerMeta = meta;
            const int64_t primer = PrimerOf(meta->index, &primerMeta);
            SetReadPosition(primer, primerMeta);
            jump_ = true;
        }
        uint32_t ignored = 0;
        cache_.CancelRequest(ignored, a);
    }
    if (started_) NotifyData();
}
int64_t AudioMediaCache::PrimerOf(int64_t position, SampleMeta_Env* primerMeta) {
    CACHE::MediaCache_Impl& memory = cache_.Memory();
    TK::ScopedLock<CACHE::MediaCache_Impl> guard(memory);
    const auto& entries = memory.Entries();
    const auto at = entries.find(position);
    if (at == entries.end() || at == entries.begin()) return position;
    const auto before = std::prev(at);
    const SampleMeta_I* meta = before->second ? before->second->meta.Get() : nullptr;
    if (meta == nullptr || (meta->flags & (SAMPLE_COUNTED | SAMPLE_BLOCKS)) ||
        !(meta->flags & SAMPLE_DURATION) || (meta->flags & SAMPLE_END_OF_STREAM))
        return position;
    // The sample that ends where this one starts (as Advance follows them).
    const bool follows = before->first + meta->duration <= position + 20 &&
                         position < before->first + meta->duration + 20;
    if (!follows) return position;
    if (primerMeta != nullptr) *primerMeta = before->second->meta;
    return before->first;
}
uint64_t AudioMediaCache::MemoryLimit() {
    return configuration_ ? configuration_->GetCompressedCacheAudioMemoryLimit() : 0;
}
uint64_t AudioMediaCache::DiskLimit() {
    return configuration_ ? configuration_->GetCompressedCacheAudioDiskLimit() : 0;
}
uint32_t AudioMediaCache::SampleHeadroom() {
    return configuration_ ? configuration_->GetCompressedCacheAudioSampleHeadroom() : 0;
}

}  // namespace DPIPEL
