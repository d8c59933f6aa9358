#include "importer/net/ext_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <boost/asio/error.hpp>

#include "importer/net/segment.h"
#include "importer/net/url_key.h"
#include "protocols/stashd/stream_record.h"

namespace HLS {

ExtCache::ExtCache(TK::StreamBufferPool_Impl* pool) : pool_(pool) {
    request_.code = KRVD::kRError;
    request_.version = KRVD::ProtocolVersion;
}

ExtCache::~ExtCache() {
    Disconnect();
}

void ExtCache::BuildKey(const Segment_Impl& segment, std::vector<std::uint8_t>& key) {
    key.clear();
    if (segment.uri) {
        const std::string text = UrlKey(segment.uri->Text());
        key.assign(text.begin(), text.end());
    }
    key.push_back(0);
}

namespace {

KRVD::StreamRecord RecordOf(const ResourceVersion& version, std::uint64_t length,
                            std::uint64_t fresh_until, std::uint16_t flags) {
    KRVD::StreamRecord record;
    record.etag = version.etag;
    record.last_modified = version.last_modified;
    record.length = length;
    record.fresh_until = fresh_until;
    record.flags = flags;
    return record;
}

}  // namespace

std::uint32_t ExtCache::Get(Segment_Impl& segment) {
    if (!segment.uri) return kCacheMiss;
    BuildKey(segment, key_);
    // After the key: the version this import confirmed, if any (the server then answers
    // only with bytes of it); the reply tells the version of the bytes it holds.
    // It tells how many other validator sets it reads: all a record keeps.
    KRVD::StreamRecord asked;
    if (segment.confirmed)
        asked = RecordOf(segment.confirmed->version, segment.confirmed->length, 0,
                         KRVD::RecordConfirmed);
    asked.others_read = KRVD::MaxOtherValidators;
    KRVD::AppendStreamRecord(asked, key_);
    request_.code = KRVD::kRFetch;
    request_.error = 0;
    request_.size1 = key_.size();
    request_.size2 = 0;
    // Length 0 asks for the whole resource, which the server gives only when it holds
    // all of it.
    request_.offset = segment.range_length != 0 ? segment.range_offset : 0;
    request_.length = segment.range_length;
    const auto head = request_.Encode();
    if (Exchange({{head.data(), head.size()}, {key_.data(), key_.size()}}) != kCacheSuccess)
        return kCacheMiss;
    const KRVD::MessageHeader& answer = reply();
    const std::uint64_t size = answer.size2;
    const bool hit = answer.code == KRVD::kROk &&
                     (segment.range_length != 0 ? size == segment.range_length : size != 0);
    // A sample counts its bytes in 32 bits.
    if (!hit || size > 0xFFFFFFFFu || !pool_) return kCacheMiss;
    // A server that tells no record holds bytes of no known version: they are asked about.
    const auto held = KRVD::ReadStreamRecord(reply_body1(), static_cast<std::size_t>(answer.size1));
    segment.version = held ? ResourceVersion{held->etag, held->last_modified} : ResourceVersion{};
    segment.held_others.clear();
    if (held) {
        for (const KRVD::Validators& set : held->others)
            segment.held_others.push_back({set.etag, set.last_modified});
    }
    segment.fresh_until = held ? held->fresh_until : 0;
    segment.resource_length = held ? held->length : 0;
    const std::uint8_t* from = reply_body().data();
    std::uint64_t left = size;
    while (left != 0) {
        TK::StreamBuffer_Impl::Handle buffer;
        if (!pool_->GetBuffer(buffer) || buffer->Capacity() == 0) {
            segment.Clear();
            return kCacheMiss;
        }
        buffer->ResetPositions();
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(left, buffer->Capacity()));
        std::memcpy(buffer->Data(), from, n);
        buffer->Commit(n);
        segment.AddChunk(buffer, n);
        from += n;
        left -= n;
    }
    if (segment.range_length == 0) segment.resource_length = size;
    return kCacheSuccess;
}

std::uint32_t ExtCache::Put(Segment_Impl& segment) {
    if (!segment.cacheable) return kCacheSuccess;
    if (!segment.uri) return kCacheWriteFailed;
    BuildKey(segment, key_);
    // After the key: the answer's validators and freshness. A 304's store carries no
    // bytes: it renews the freshness of the version held.
    KRVD::AppendStreamRecord(RecordOf(segment.version, segment.resource_length, segment.fresh_until,
                                      segment.freshen ? KRVD::RecordFreshen : 0),
                             key_);
    SegmentSample sample;  // one reference while the bytes are written
    if (!segment.freshen) sample = segment.sample;
    request_.code = KRVD::kRStore;
    request_.error = 0;
    request_.size1 = key_.size();
    request_.size2 = sample.Peek() != nullptr ? sample.Peek()->TotalLength() : 0;
    // The bytes lie where the answer put them: a whole answer's at 0. The length carries
    // the whole resource's (0: not known), so the server knows when it holds all of it.
    request_.offset = segment.range_length != 0 ? segment.range_offset : 0;
    request_.length = segment.resource_length;
    const auto head = request_.Encode();
    std::vector<Bytes> pieces{{head.data(), head.size()}, {key_.data(), key_.size()}};
    std::vector<std::uint8_t> zeros;  // a chunk without a buffer stands for zero bytes
    if (auto* s = sample.Peek()) {
        for (auto* chunk = s->FirstChunk(); chunk != nullptr; chunk = s->NextChunk(chunk)) {
            if (!chunk->buffer && zeros.size() < chunk->length) zeros.resize(chunk->length);
        }
        for (auto* chunk = s->FirstChunk(); chunk != nullptr; chunk = s->NextChunk(chunk)) {
            const std::uint8_t* bytes =
                chunk->buffer ? chunk->buffer->Data() + chunk->offset : zeros.data();
            pieces.push_back({bytes, chunk->length});
        }
    }
    const std::uint32_t result = Exchange(pieces);
    sample.Release();
    return result;
}

// The server closes a connection that stays idle: one it has closed is made again before
// the request goes out. The server may also close it just as the request goes out; a
// request whose connection closed before any byte of its reply came is sent once more on
// a new connection, as HTTP clients do with idempotent requests (a fetch, or a store of
// the same bytes under the same key). Any other failure drops the connection for good.
// A server that leaves a read or write unanswered past the bound is given up by every
// worker until an open finds it answering.
std::uint32_t ExtCache::Exchange(const std::vector<Bytes>& pieces) {
    constexpr std::chrono::milliseconds kOnce{0};
    if (ClosedByServer() && ConnectWithin(kOnce)) return kCacheWriteFailed;
    for (bool retried = false;; retried = true) {
        const boost::system::error_code sent = Send(pieces);
        const boost::system::error_code received = sent ? sent : ReceiveReply();
        if (!received) return kCacheSuccess;
        if (received == boost::asio::error::timed_out && use_ != nullptr) use_->WentSilent();
        if (retried || !ClosedBeforeReply(received) || ConnectWithin(kOnce))
            return sent ? kCacheWriteFailed : kCacheReadFailed;
    }
}

void ExtCache::ReportSilenceTo(CacheServerUse* use) {
    use_ = use;
    if (use_ != nullptr)
        SetTimeLimit(std::chrono::duration_cast<std::chrono::milliseconds>(
            CacheServerUse::kAnswerLimit));
}

std::uint32_t ExtCache::Close() {
    Disconnect();
    return kCacheSuccess;
}

std::uint32_t ExtCache::ApplySocketPath(const std::u16string& socket, KRVD::stashdClient& client,
                                        std::chrono::milliseconds retries) {
    if (socket.empty()) return kBadCacheConfiguration;
    if (client.SetPaths(socket, u"")) return kCachePathsFailed;
    if (client.ConnectWithin(retries)) return kCacheConnectFailed;
    return kCacheSuccess;
}

}  // namespace HLS
