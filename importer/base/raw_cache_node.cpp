#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "importer/base/cache_nodes.h"
#include "importer/base/pipeline_configuration.h"
#include "platform/os/cache_file.h"
#include "platform/os/file_io.h"
#include "toolkit/text_format.h"
#include "toolkit/utf.h"

namespace DPIPEL {

namespace {
using Guard = std::lock_guard<TK::CriticalSection>;
}  // namespace

RawCache::RawCache(std::string name) : PipelineNode(NODE_RAW_CACHE), name_(std::move(name)) {
    pool_ = TK::StreamBufferPool_Impl::Create();
}

RawCache::~RawCache() {
    TK::MessageQueueThread::Stop();
    // A decoder still waiting for one of these buffers gives up.
    if (pool_) pool_->Stop();
    if (dump_ >= 0) platform::file::Close(dump_);
}

void RawCache::Prepare(uint32_t& result, StreamProperties_Env& properties,
                       PipelineConfiguration* configuration) {
    result = Result::kSuccess;
    const TK::StringWPtr name = MakeCacheFileName(properties, false, 1);
    if (configuration == nullptr || TK::StringW::CStr(name)[0] == 0 ||
        !properties->Has(PROP_DECODED_SIZE) || properties->decodedSize <= 0) {
        result = Result::kConfigurationError;
        return;
    }
    waitLimit_ = std::chrono::seconds(configuration->GetRawCacheSampleWaitSeconds());
    const uint64_t frameBytes = uint64_t(properties->decodedSize);
    std::u16string folder = configuration->GetCacheDiskFolder();
    if (!folder.empty() && folder.back() != u'/') folder += u'/';
    path_ = folder + TK::StringW::CStr(name);
    // The byte limit is a ceiling that never holds fewer than the minimum count.
    const uint64_t memory = std::max(MemoryLimit(), MinimumSamples() * frameBytes);
    const uint64_t disk = DiskLimit();
    const uint64_t frames = memory / frameBytes;
    // Flow control by pausing only: no accelerate or decelerate marks.
    cache_.Open(result, configuration, upstream_, int32_t(configuration->GetRawCachePauseMark()),
                -1, -1, int32_t(configuration->GetRawCacheUnpauseMark()), memory, path_.c_str(),
                disk, pool_, false);
    if (Result::Failed(result)) return;
    // A cache of few large pictures pauses the decoder on the picture that fills
    // it to the mark, not some pictures later, past the pictures the host awaits.
    if (MinimumSamples() > 0) cache_.SetFillInterval(0);
    const uint32_t count = uint32_t(frames + (disk > 0 ? 33 : 8));
    pool_->AddBuffers(count, frameBytes, 16, 0);
    const uint64_t message =
        reinterpret_cast<uint64_t>(TK::StreamBufferPool_Impl::Handle(pool_).Detach());
    if (!PostUpstream(MSG_SAMPLE_POOL, message, 0)) {
        TK::StreamBufferPool_Impl::Handle::Adopt(
            reinterpret_cast<TK::StreamBufferPool_Impl*>(message));
    }
    if (configuration->GetDebugDumpRawMedia() != 0) {
        char16_t path[1024];
        const int32_t tag = properties->Has(PROP_TAG) ? properties->tag : 0;
        TK::FormatTo(path, 1024, configuration->GetDebugRawDumpPath(), tag);
        // The dump goes to a shared folder: a new owner-only file, and a
        // link in its place is refused rather than followed.
        const std::string native = TK::Utf16ToUtf8(path, TK::TextLength(path));
        int fd = -1;
        if (platform::file::OpenReadWriteTruncated(native, &fd) == 0) {
            dump_ = fd;
            dumping_ = true;
        }
    }
}

void RawCache::OnStop(uint32_t& result) {
    {
        Guard guard(QueueLock());
        stopped_ = true;
        if (waiters_ > 0) arrived_.Set();
    }
    cache_.Close(false);
    if (dump_ >= 0) {
        platform::file::Close(dump_);
        dump_ = -1;
    }
    dumping_ = false;
    result = Result::kSuccess;
}

void RawCache::Store(uint64_t p1) {
    PipelineSampleHandle sample = SampleFromMessage(p1);
    if (MetaOf(sample.Get()).flags & SAMPLE_FILLER) {
        // A picture the stream lost (a failed segment): nothing to keep, and no wait for
        // it from now on (a picture held for the index is still read first).
        Guard guard(QueueLock());
        const int64_t index = MetaOf(sample.Get()).index;
        lost_.insert(index);
        GiveUpRequest(index);
        if (waiters_ > 0) arrived_.Set();
        return;
    }
    if (MetaOf(sample.Get()).flags & SAMPLE_PROVISIONAL) {
        Guard guard(QueueLock());
        provisional_ = sample;
        if (waiters_ > 0) arrived_.Set();
        return;
    }
    if (dumping_ && dump_ >= 0) {
        if (TK::SampleChunk* chunk = sample.Get()->FirstChunk(); chunk && chunk->buffer) {
            const uint64_t length =
                std::min<uint64_t>(chunk->length, chunk->buffer->Capacity() > chunk->offset
                                                      ? chunk->buffer->Capacity() - chunk->offset
                                                      : 0);
            if (platform::file::Write(dump_, chunk->buffer->Data() + chunk->offset, length) !=
                int64_t(length)) {
                dumping_ = false;  // a failed stream writes nothing more
            }
        }
    }
    const int64_t index = MetaOf(sample.Get()).index;
    uint32_t r = 0;
    cache_.Write(r, sample);
    Guard guard(QueueLock());
    lowest_ = passed_ ? std::min(lowest_, index) : index;
    highest_ = passed_ ? std::max(highest_, index) : index;
    passed_ = true;
    lost_.erase(index);
    if (provisional_ && MetaOf(provisional_.Get()).index == index) provisional_.Release();
    if (waiters_ > 0) arrived_.Set();
}

void RawCache::GiveUpRequest(int64_t position) {
    // A request stays first in line until its sample is stored: one for a picture that
    // never comes would hold back every later one (a seek after a seek into a gap).
    uint32_t ignored = 0;
    cache_.CancelRequest(ignored, position);
}

bool RawCache::IsLost(int64_t position) {
    Guard guard(QueueLock());
    return lost_.count(position) != 0;
}

bool RawCache::InterceptMessage(bool posted, int32_t type, uint64_t p1, uint64_t p2,
                                uint32_t* result) {
    switch (type) {
        case MSG_RUN_ON:
            if (configuration_ && configuration_->GetDebugDisableHLSRunOn() != 0) {
                cache_.SetRunOn(int32_t(p1));
            }
            return false;
        case MSG_SAMPLE:
            Store(p1);
            break;
        case MSG_RAW_CACHE_NOTE:
        case MSG_AWAITING_GROWTH:  // the early block it brings is what matters here
            break;
        case MSG_GROWTH_WAIT:
            growthWaitMs_ = int64_t(p1) * 1000;
            break;
        case MSG_GROWTH_RESUMED: {
            Guard guard(QueueLock());
            provisional_.Release();
            break;
        }
        case MSG_DISCONTINUITY: {
            cache_.OnDiscontinuity();
            // Pictures stored before a seek say nothing of what the decoder passed after it.
            Guard guard(QueueLock());
            passed_ = false;
            ++discontinuities_;
            provisional_.Release();
            break;
        }
        default:
            return PipelineNode::InterceptMessage(posted, type, p1, p2, result);
    }
    if (result) *result = Result::kSuccess;
    return true;
}

bool RawCache::AwaitsGrowth() {
    Guard guard(QueueLock());
    return bool(provisional_);
}

bool RawCache::TakeProvisional(int64_t position, PipelineSampleHandle& sample) {
    if (!provisional_ || MetaOf(provisional_.Get()).index != position) return false;
    sample = provisional_;
    return true;
}

void RawCache::GetSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                         bool wait) {
    cache_.Read(result, position, sample, false, wait);
    if (Result::Failed(result)) {
        Guard guard(QueueLock());
        if (TakeProvisional(position, sample)) result = Result::kSuccess;
    }
    if (!Result::Failed(result) && (MetaOf(sample.Get()).flags & SAMPLE_END_OF_STREAM)) {
        result = Result::kReadPastEos;
    }
}

std::chrono::steady_clock::time_point RawCache::WaitDeadline() const {
    // A sample that never comes (a stalled source) must not hold the host's call for
    // ever: after this the caller hears that it is still pending.
    return std::chrono::steady_clock::now() + waitLimit_ +
           std::chrono::milliseconds(growthWaitMs_.load());
}

void RawCache::WaitSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) {
    WaitFor(result, position, sample, WaitDeadline(), true);
}

void RawCache::WaitWholeSample(uint32_t& result, int64_t position, PipelineSampleHandle& sample) {
    WaitFor(result, position, sample, WaitDeadline(), false);
}

void RawCache::WaitSampleUntil(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                               std::chrono::steady_clock::time_point deadline) {
    WaitFor(result, position, sample, deadline, true);
}

void RawCache::WaitFor(uint32_t& result, int64_t position, PipelineSampleHandle& sample,
                       std::chrono::steady_clock::time_point deadline, bool provisional) {
    std::unique_lock<TK::CriticalSection> lock(QueueLock());
    const uint64_t seeks = discontinuities_;
    for (;;) {
        if (stopped_) {
            result = Result::kReadPastEos;
            return;
        }
        cache_.Read(result, position, sample, false, true);
        if (!Result::Failed(result)) {
            if (MetaOf(sample.Get()).flags & SAMPLE_END_OF_STREAM) result = Result::kReadPastEos;
            return;
        }
        if (result == Result::kSamplePastEos) {
            result = Result::kReadPastEos;
            return;
        }
        if (provisional && TakeProvisional(position, sample)) {
            result = Result::kSuccess;
            return;
        }
        // A picture the decoder went past will not come: no wait for it again.
        if (lost_.count(position) != 0) {
            GiveUpRequest(position);
            result = Result::kSamplePending;
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Went past it: decoded before and after it since the last seek, or after it
            // from a seek made while it was waited for. Pictures that all lie after it from
            // an earlier seek say nothing of it (its own seek back may not have begun: its
            // segment still coming behind those read ahead).
            const bool reached = lowest_ < position || discontinuities_ != seeks;
            if (passed_ && reached && highest_ > position) {
                lost_.insert(position);
                GiveUpRequest(position);
            }
            result = Result::kSamplePending;
            return;
        }
        ++waiters_;
        lock.unlock();
        const bool woken = arrived_.WaitFor(left);
        lock.lock();
        --waiters_;
        // Each arrival wakes every waiter in turn.
        if (woken && waiters_ > 0) arrived_.Set();
    }
}

void RawCache::Request(uint32_t& result, int64_t position) {
    cache_.CancelRequest(result, position);
}

uint64_t RawVideoCache::MemoryLimit() {
    return configuration_ ? configuration_->GetRawCacheVideoMemoryLimit() : 0;
}
uint64_t RawVideoCache::DiskLimit() {
    return configuration_ ? configuration_->GetRawCacheVideoDiskLimit() : 0;
}
uint64_t RawAudioCache::MemoryLimit() {
    return configuration_ ? configuration_->GetRawCacheAudioMemoryLimit() : 0;
}
uint64_t RawAudioCache::DiskLimit() {
    return configuration_ ? configuration_->GetRawCacheAudioDiskLimit() : 0;
}

// --- factories -----------------------------------------------------------------

PipelineNode* CreateMediaCacheNode(const StreamProperties_Env& properties) {
    PipelineNode* node = nullptr;
    const int32_t kind = properties ? properties->mediaKind : MEDIA_NONE;
    if (kind == MEDIA_VIDEO) node = new VideoMediaCache(CacheNodeName('C', properties));
    if (kind == MEDIA_AUDIO) node = new AudioMediaCache(CacheNodeName('C', properties));
    if (node) node->Start();
    return node;
}

PipelineNode* CreateRawCacheNode(const StreamProperties_Env& properties) {
    PipelineNode* node = nullptr;
    const int32_t kind = properties ? properties->mediaKind : MEDIA_NONE;
    if (kind == MEDIA_VIDEO) node = new RawVideoCache(CacheNodeName('R', properties));
    if (kind == MEDIA_AUDIO) node = new RawAudioCache(CacheNodeName('R', properties));
    if (node) node->Start();
    return node;
}

RawSampleInterface* RawInterfaceOf(PipelineNode* node) {
    return dynamic_cast<RawSampleInterface*>(node);
}

}  // namespace DPIPEL
