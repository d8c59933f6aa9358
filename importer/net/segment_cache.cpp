#include "importer/net/segment_cache.h"

#include <algorithm>
#include <cstring>

#include "importer/net/segment.h"
#include "platform/os/cache_file.h"
#include "platform/os/durable_file.h"
#include "platform/os/file_io.h"
#include "protocols/stashd/stream_length.h"
#include "protocols/stashd/stream_record.h"

namespace HLS {

namespace {

constexpr std::uint64_t kFreshBufferSize = 4096;
// Other validator sets kept for the same bytes: as many as the cache server keeps.
constexpr std::size_t kMaxOthers = KRVD::MaxOtherValidators;

}  // namespace

SegmentCache::~SegmentCache() {
    if (fd_ >= 0) platform::file::Close(fd_);
}

std::uint32_t SegmentCache::Open(const std::string& folder, std::int32_t n,
                                 TK::StreamBufferPool_Impl* pool) {
    pool_ = TK::StreamBufferPool_Impl::Handle(pool);
    path_ = folder + "/Cache_" + std::to_string(n);
    if (platform::file::OpenReadWriteTruncated(path_, &fd_) != 0) {
        fd_ = -1;
        return kInvalidCacheFolder;
    }
    return kCacheSuccess;
}

const SegmentCache::Entry* SegmentCache::Before(std::int64_t start) const {
    auto it = index_.lower_bound(start);
    if (it == index_.begin()) return nullptr;
    return &std::prev(it)->second;
}

std::uint64_t SegmentCache::KeptEnd() const {
    std::int64_t end = 0;
    for (const auto& [start, entry] : index_) end = std::max(end, entry.start + entry.length);
    return static_cast<std::uint64_t>(end);
}

void SegmentCache::Drop() {
    index_.clear();
    end_ = 0;
    total_ = 0;
    version_ = {};
    others_.clear();
    fresh_until_ = 0;
    if (platform::file::SetLength(fd_, 0) != 0) {
        platform::file::Close(fd_);
        fd_ = -1;
    }
}

bool SegmentCache::Knows(const ResourceVersion& version) const {
    return version == version_ || std::find(others_.begin(), others_.end(), version) != others_.end();
}

void SegmentCache::Learn(const ResourceVersion& version) {
    if (version == version_) return;
    std::vector<ResourceVersion> others{version_};
    others.insert(others.end(), others_.begin(), others_.end());
    others_.clear();
    for (const ResourceVersion& set : others) {
        if (others_.size() == kMaxOthers || !set.HasValidators() || set == version ||
            std::find(others_.begin(), others_.end(), set) != others_.end())
            continue;
        others_.push_back(set);
    }
    version_ = version;
}

bool SegmentCache::HoldsTheseBytes(std::int64_t start, Segment_Impl& segment) {
    const std::int64_t bytes = segment.ByteCount();
    const Entry* hit = nullptr;
    auto exact = index_.find(start);
    if (exact != index_.end()) {
        if (exact->second.length >= bytes) hit = &exact->second;
    } else if (const Entry* before = Before(start)) {
        if (before->start + before->length >= start + bytes) hit = before;
    }
    const auto* sample = segment.sample.Peek();
    if (hit == nullptr || bytes == 0 || sample == nullptr) return false;
    const std::int64_t place = hit->place + (start - hit->start);
    if (platform::file::SeekTo(fd_, place) != place) return false;
    std::vector<std::uint8_t> kept;
    for (auto* chunk = sample->FirstChunk(); chunk != nullptr; chunk = sample->NextChunk(chunk)) {
        if (chunk->length == 0) continue;
        // A chunk without a buffer stands for zero bytes.
        kept.resize(chunk->length);
        if (platform::file::Read(fd_, kept.data(), chunk->length) !=
            static_cast<std::int64_t>(chunk->length))
            return false;
        if (chunk->buffer ? std::memcmp(kept.data(), chunk->buffer->Data() + chunk->offset,
                                        chunk->length) != 0
                          : std::any_of(kept.begin(), kept.end(), [](auto b) { return b != 0; }))
            return false;
    }
    return true;
}

std::map<std::int64_t, SegmentCache::Entry> SegmentCache::Index() {
    TK::CSGuard hold(lock_);
    return index_;
}

std::uint32_t SegmentCache::Put(Segment_Impl& segment) {
    TK::CSGuard hold(lock_);
    if (fd_ < 0) return kCacheWriteFailed;
    // A whole answer's bytes lie at 0, a range's where its answer was checked to put them.
    const auto start =
        static_cast<std::int64_t>(segment.range_length != 0 ? segment.range_offset : 0);
    const bool holds = !index_.empty() || total_ != 0;
    if (segment.freshen) {
        // The server confirmed the version kept (304) under validators the bytes were kept
        // under: only its freshness changes, and those validators are the kept ones.
        if (holds && Knows(segment.version)) {
            Learn(segment.version);
            fresh_until_ = segment.fresh_until;
        }
        return kCacheSuccess;
    }
    const std::int64_t bytes = segment.ByteCount();
    if (bytes == 0) return kCacheSuccess;
    const std::uint64_t total = segment.resource_length;
    const auto end = static_cast<std::uint64_t>(start + bytes);
    if (total > KRVD::MaxStreamLength || (total != 0 && end > total)) return kCacheWriteFailed;
    // The resource changed on its server: what is kept goes, these bytes start anew. The
    // kept bytes under validators of their server's own now stay, under those validators.
    if (holds && !(version_ == segment.version)) {
        if (Knows(segment.version) || HoldsTheseBytes(start, segment)) {
            Learn(segment.version);
            fresh_until_ = segment.fresh_until;
        } else {
            Drop();
        }
    }
    if (fd_ < 0) return kCacheWriteFailed;
    // Another length, entries kept past the one told, or bytes past the one known: the URL
    // names another resource now. Neither is taken as the whole: what is kept goes, and
    // these bytes are not kept either, so the next answer starts the file anew.
    if (total != 0 ? (total_ != 0 ? total != total_ : KeptEnd() > total)
                   : total_ != 0 && end > total_) {
        Drop();
        return kCacheWriteFailed;
    }
    // Nothing ties bytes without a length to the length kept.
    if (total == 0 && total_ != 0) return kCacheWriteFailed;
    const std::uint64_t known = total != 0 ? total : total_;
    auto exact = index_.find(start);
    // A longer range from the same start (the whole after a prefix) replaces the entry.
    if (exact != index_.end() && exact->second.length >= bytes) return kCacheSuccess;
    Entry* before = exact != index_.end() ? nullptr : const_cast<Entry*>(Before(start));
    // A range before every stored one is not stored.
    if (!index_.empty() && before == nullptr && exact == index_.end()) return kCacheSuccess;
    if (before != nullptr && before->start + before->length >= start + bytes) return kCacheSuccess;

    if (platform::file::SeekTo(fd_, end_) != end_) return kCacheWriteFailed;
    const auto* sample = segment.sample.Peek();
    for (auto* chunk = sample->FirstChunk(); chunk != nullptr; chunk = sample->NextChunk(chunk)) {
        if (!chunk->buffer || chunk->length == 0) continue;
        const std::uint8_t* from = chunk->buffer->Data() + chunk->offset;
        std::uint64_t left = chunk->length;
        while (left != 0) {
            const std::int64_t wrote = platform::file::Write(fd_, from, left);
            if (wrote <= 0) return kCacheWriteFailed;
            from += wrote;
            left -= static_cast<std::uint64_t>(wrote);
        }
    }
    if (before != nullptr && before->start + before->length == start &&
        before->place + before->length == end_) {
        before->length += bytes;
    } else {
        index_[start] = Entry{start, end_, bytes};
    }
    end_ += bytes;
    total_ = known;
    version_ = segment.version;
    fresh_until_ = segment.fresh_until;
    return kCacheSuccess;
}

std::uint32_t SegmentCache::Get(Segment_Impl& segment) {
    TK::CSGuard hold(lock_);
    // The whole is a hit only when the resource's length is known and all of it is held.
    const bool whole = segment.range_length == 0;
    const auto start = static_cast<std::int64_t>(whole ? 0 : segment.range_offset);
    const auto length = static_cast<std::int64_t>(whole ? total_ : segment.range_length);
    if (length == 0 || fd_ < 0 || !pool_) return kCacheMiss;
    // Only bytes of the version the import confirmed (and of its length, when known).
    if (segment.confirmed && (!Knows(segment.confirmed->version) ||
         (segment.confirmed->length != 0 && segment.confirmed->length != total_)))
        return kCacheMiss;
    const Entry* hit = nullptr;
    auto exact = index_.find(start);
    if (exact != index_.end()) {
        if (exact->second.length >= length) hit = &exact->second;
    } else if (const Entry* before = Before(start)) {
        if (before->start + before->length >= start + length) hit = before;
    }
    if (hit == nullptr) return kCacheMiss;
    const std::int64_t place = hit->place + (start - hit->start);
    if (platform::file::SeekTo(fd_, place) != place) return kCacheMiss;
    std::int64_t left = length;
    while (left != 0) {
        TK::StreamBuffer_Impl::Handle buffer;
        if (!pool_->GetBuffer(buffer) ||
            (buffer->Capacity() == 0 && !buffer->Allocate(kFreshBufferSize, 1, 0))) {
            segment.Clear();
            return kCacheMiss;
        }
        buffer->ResetPositions();
        const auto ask = static_cast<std::uint64_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer->Capacity())));
        const std::int64_t got = platform::file::Read(fd_, buffer->Data(), ask);
        if (got != static_cast<std::int64_t>(ask)) {
            buffer = nullptr;
            segment.Clear();
            return kCacheMiss;
        }
        buffer->Commit(ask);
        segment.AddChunk(buffer, static_cast<std::uint32_t>(ask));
        left -= got;
    }
    segment.resource_length = total_;
    segment.version = version_;
    segment.held_others = others_;
    segment.fresh_until = fresh_until_;
    return kCacheSuccess;
}

std::uint32_t SegmentCache::Close() {
    TK::CSGuard hold(lock_);
    if (fd_ >= 0) platform::file::Close(fd_);
    fd_ = -1;
    index_.clear();
    if (!path_.empty()) platform::file::RemoveFile(path_);
    return kCacheSuccess;
}

}  // namespace HLS
