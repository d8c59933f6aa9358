#pragma once
// What the web layer fetches, one object per resource or byte range: where the bytes
// come from, where they sit on the time line, whether they may be cached, the load
// state and, once loaded, the bytes as chunks over stream buffers.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "importer/net/counted.h"
#include "importer/net/resource_version.h"
#include "importer/net/uri.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/stream_sample.h"

namespace HLS {

class SegmentContainer;
struct WaitRecord;

// The per-sample record of the web layer's samples: they carry nothing beyond their
// chunks; the type keeps their pool apart from the pipeline's samples.
template <class Ch>
struct SampleMetadata {};

using SegmentSample = TK::LockedFacStreamSample<SampleMetadata<char16_t>>;

// Load states.
enum SegmentState : std::int32_t {
    kSegmentNotRequested = 0,
    kSegmentFailed = 1,
    kSegmentLoading = 2,
    kSegmentLoaded = 3,
};

class Segment_Impl : public Counted<int> {
public:
    Segment_Impl() = default;
    ~Segment_Impl() override;

    // Appends a chunk referencing the buffer (one more reference) at offset 0 with
    // length n to the sample, which is made on first use; adds n to its byte counts.
    static void AddChunk(SegmentSample& sample, const TK::StreamBuffer_Impl::Handle& buffer,
                         std::uint32_t n);
    void AddChunk(const TK::StreamBuffer_Impl::Handle& buffer, std::uint32_t n) {
        AddChunk(sample, buffer, n);
    }
    // Gathers the sample into one buffer of exactly its size taken from the
    // consolidation pool, which then holds every byte in order (a sample that is one
    // buffer holding them all, with little room past them, is that buffer, uncopied);
    // returns the state to
    // set: 3 (loaded), or 1 (failed) when no buffer could be had.
    std::int32_t Consolidate();
    // The bytes Consolidate has copied, in all segments of the process: what gathering
    // costs.
    static std::uint64_t GatheredBytes();
    // Lets go of the bytes (under the owner's lock when the segment has one).
    void Clear();
    // Replaces the URI by one made of the text as it is.
    void SetURI(std::string_view text);

    // The total byte count of the sample (0 without one).
    std::uint32_t ByteCount() const;

    double start_time = 0.0;
    double duration = 0.0;
    std::uint64_t range_offset = 0;
    std::uint64_t range_length = 0;  // 0: the whole resource
    // The whole resource's length as its answer gave it (the whole answer's bytes, a
    // Content-Range's total, a Content-Length, a local file's size); 0 when not known.
    std::uint64_t resource_length = 0;
    bool cacheable = true;
    // The version of the bytes: their answer's validators, or those a cache held them
    // under; and until when (seconds since 1970) they may be used without asking their
    // server (0: they are revalidated before use).
    ResourceVersion version;
    // Set by a cache's Get: other validators it holds the same bytes under (a copy of the
    // file on its server, servers of a pool), which a revalidation names too.
    std::vector<ResourceVersion> held_others;
    std::uint64_t fresh_until = 0;
    // The answer said Cache-Control: no-store: its bytes are offered to no cache.
    bool no_store = false;
    // Set by the worker before it asks a cache: the version this import confirmed with
    // the server (and its length, 0 when not known). A cache then serves only bytes of it.
    std::optional<ConfirmedVersions::Entry> confirmed;
    // For Put: the server confirmed the bytes the cache gave (304); only their freshness
    // is to be kept.
    bool freshen = false;
    // Listed as EXT-X-GAP: the server has no such media, so it is never asked for and
    // reads as a segment that did not come, without a report.
    bool gap = false;
    CountedRef<URI_Impl> uri;
    // Where the bytes came from after redirects, when that is not the URI asked for:
    // the base of the references in a playlist.
    std::string final_url;
    std::uint32_t error = 0;
    // A load refused by a size limit: the size it met, announced (`refused_whole`) or
    // the bytes that came before it was stopped.
    std::uint64_t refused_bytes = 0;
    bool refused_whole = false;
    // Set when nobody will read the load any more (its session closes): a worker ends it
    // at once, as a failure, instead of bringing bytes no one waits for.
    std::atomic<bool> cancelled{false};
    // Set while its worker waits for the cache server's answer about it (a late segment is
    // then told as the cache server's, not its own server's).
    std::atomic<bool> awaiting_cache_server{false};
    SegmentContainer* owner = nullptr;
    std::atomic<std::int32_t> user_count{0};
    SegmentSample sample;
    TK::StreamBuffer_Impl::Handle data_buffer;
    // Written under the container lock by download workers, read by session threads
    // that hold other locks.
    std::atomic<std::int32_t> state{kSegmentNotRequested};
    WaitRecord* wait_record = nullptr;
};

// The pool Consolidate takes its buffers from: the shared downloader's second pool,
// set when it starts and cleared when it ends.
void SetConsolidationPool(TK::StreamBufferPool_Impl* pool);
// The size the downloader's pools make their buffers; a consolidated buffer goes back
// to its pool cut to it.
constexpr std::uint32_t kPoolBlockSize = 4096;
TK::StreamBufferPool_Impl* ConsolidationPool();

}  // namespace HLS
