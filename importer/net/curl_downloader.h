#pragma once
// The one place through which the importer loads bytes from the web: a priority queue
// of segment requests served by worker threads that try the cache first and otherwise
// load over HTTP(S) with libcurl, or from a local file for "file://" URLs. One per
// process, shared by every web source and the still-image import.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "importer/net/cache_interface.h"
#include "importer/net/cache_server_use.h"
#include "importer/net/flight_budget.h"
#include "importer/net/resource_version.h"
#include "importer/net/segment.h"
#include "importer/net/segment_source.h"
#include "toolkit/stream_buffer.h"
#include "toolkit/tk_event.h"
#include "toolkit/tk_lock.h"

class PropertyBag;

namespace HLS {

class CURLThread;
class DownloadManager_Impl;
class HttpCache;

// Result codes of the downloader.
constexpr std::uint32_t kDownloadSuccess = 0x20000000u;
constexpr std::uint32_t kCurlFailure = 0xB2E80000u;     // | libcurl's result
constexpr std::uint32_t kHttpFailure = 0xB2E90000u;     // | the HTTP status
constexpr std::uint32_t kSegmentOverrun = 0xB2E7000Fu;  // "Segment Overrun"
constexpr std::uint32_t kMalformedPath = 0xB2E80003u;   // "Curl malformed URI"
constexpr std::uint32_t kCouldNotConnect = 0xB2E80007u;
constexpr std::uint32_t kFileReadFailed = 0xB2E80025u;   // "Curl couldn't read file"
constexpr std::uint32_t kCancelledAtStop = 0xB2E80038u;  // "Curl receive error"
constexpr std::uint32_t kBufferTrouble = 0xB2490008u;    // "Internal buffer management problem"
// A download passed its size limit ("Curl file size exceeded").
constexpr std::uint32_t kDownloadTooLarge = 0xB2E8003Fu;
// A download waited for room among the downloads in flight (HTTP/MaxSegmentKB together)
// and none of those admitted before it ended within its transfer time limit.
constexpr std::uint32_t kNoRoomInFlight = 0xB2E700A0u;
// A range answered with the whole resource, the range past the segment limit.
constexpr std::uint32_t kRangesIgnored = 0xB2E7003Cu;
// A range answered (206) with other bytes than the range asked for.
constexpr std::uint32_t kRangeNotAsked = 0xB2E7003Du;
// A download that did not end within "HTTP/TransferTimeoutSeconds" (a server that sends
// too slowly for the low-speed limit to see, a few bytes a second, never ends it).
constexpr std::uint32_t kTransferTimedOut = 0xB2E70069u;
// A range answered with another version (validators or length) of its resource than
// the ranges read before in the same import: the resource changed on its server.
constexpr std::uint32_t kResourceChanged = 0xB2E7007Cu;
// A range answered (206) with bytes of a compressed form of its resource (Content-Encoding),
// though it was asked for unencoded: they are not the resource's bytes the range names.
constexpr std::uint32_t kRangeEncoded = 0xB2E7007Du;
// Held bytes asked about (If-None-Match, If-Modified-Since) and the server did not answer
// within the download time-outs: the resource is not read.
constexpr std::uint32_t kRevalidationUnanswered = 0xB2E70090u;
// libcurl could not decode the body in the coding its Content-Encoding names ("Curl bad
// content encoding"), one code a coding: gzip, deflate, br, zstd, compress, any other.
constexpr std::uint32_t kBadCodingGzip = 0xB2E70091u;
constexpr std::uint32_t kBadCodingDeflate = 0xB2E70092u;
constexpr std::uint32_t kBadCodingBrotli = 0xB2E70093u;
constexpr std::uint32_t kBadCodingZstd = 0xB2E70094u;
constexpr std::uint32_t kBadCodingCompress = 0xB2E70095u;
constexpr std::uint32_t kBadCodingOther = 0xB2E70096u;
// The answer ended inside its coded body (the gzip, deflate, br or zstd stream did not
// end): a body cut short, which libcurl would take as a shorter whole.
constexpr std::uint32_t kCodedBodyCut = 0xB2E70097u;
// Bytes followed the end of the body's coded stream, which libcurl refuses ("Curl Write
// error"): a second gzip member (RFC 1952 lets members follow one another, libcurl decodes
// one), or other bytes after a gzip, deflate or br stream.
constexpr std::uint32_t kGzipMembers = 0xB2E70098u;
constexpr std::uint32_t kBytesAfterCoding = 0xB2E70099u;
constexpr std::int32_t kDefaultTransferSeconds = 300;

// The sign-in manager as the workers see it: the bearer token of the moment. Until a
// factory is installed, the downloader has none and requests go without a token.
class IBearerTokenSource {
public:
    virtual ~IBearerTokenSource() = default;
    // A copy of the current access token, taken under the manager's own lock; the
    // manager writes it to its auth log when that is active.
    virtual std::string FetchBearerToken() = 0;
    // A plain-http request to `host` (not this machine) went without the token, which
    // would travel in clear; the owner is told once.
    virtual void TokenWithheld(const std::string& host) { (void)host; }
};
using AuthorityManagerFactory = IBearerTokenSource* (*)(PropertyBag& bag);
void SetAuthorityManagerFactory(AuthorityManagerFactory factory);

class ICURLDownloader {
public:
    // The caller has stored the segment in a container and marked it loading.
    virtual void Queue(const CountedRef<Segment_Impl>& segment, std::int32_t priority) = 0;
    // Re-queues a queued segment with its priority raised by delta, after the requests
    // of that priority; false (nothing changed) for delta 0 or a segment not queued.
    virtual bool RaisePriority(const CountedRef<Segment_Impl>& segment, std::int32_t delta) = 0;
    // How long a download, or a growing playlist, may go without bringing anything new
    // before it is given up ("HTTP/LowSpeedSeconds", read when asked).
    virtual std::int32_t StallSeconds() { return kDefaultStallSeconds; }
    static constexpr std::int32_t kDefaultStallSeconds = 60;
    // Whether a playlist without EXT-X-ENDLIST that does not say it grows (no
    // PLAYLIST-TYPE EVENT) is read again for new segments ("Pipeline/ActiveUpdate",
    // read when asked); off, it is read as it stands.
    virtual bool ActiveUpdate() { return false; }
    // The cause a failed segment is told by: the change of its resource when the import
    // has found that meanwhile (a range that a new, shorter version cut or ended before
    // any other range told of the change), else the failure recorded.
    virtual std::uint32_t FailureOf(const Segment_Impl& segment) { return segment.error; }
    // Whether the import found the resource of a byte range changed on its server: bytes
    // it brought may be of another version than the ranges read beside them.
    virtual bool ResourceChanged(const Segment_Impl& segment) { return false; }
    // Nobody will read the segment's load any more: a queued request is dropped and the
    // segment failed at once; a running one ends within a second (kCancelledAtStop).
    virtual void Cancel(const CountedRef<Segment_Impl>& segment) { (void)segment; }

protected:
    ~ICURLDownloader() = default;
};

class CURLDownloader final : public ICURLDownloader, public IRelease {
public:
    struct Request {
        std::int32_t priority;
        CountedRef<Segment_Impl> segment;
    };
    // Shared with the workers.
    struct RequestQueue {
        TK::CriticalSection lock;
        TK::Semaphore semaphore;
        std::list<Request> requests;  // highest priority first, then in queueing order
        std::unordered_map<Segment_Impl*, std::list<Request>::iterator> index;

        // Under the lock: after every request of the same or a higher priority.
        void Insert(std::int32_t priority, CountedRef<Segment_Impl> segment);
        // Under the lock: the first request's segment, or nothing.
        CountedRef<Segment_Impl> TakeFirst();
    };

    CURLDownloader();
    ~CURLDownloader();
    CURLDownloader(const CURLDownloader&) = delete;
    CURLDownloader& operator=(const CURLDownloader&) = delete;

    std::uint32_t Start(PropertyBag& bag);
    void Stop();

    void Queue(const CountedRef<Segment_Impl>& segment, std::int32_t priority) override;
    bool RaisePriority(const CountedRef<Segment_Impl>& segment, std::int32_t delta) override;
    std::int32_t StallSeconds() override;
    bool ActiveUpdate() override;
    std::uint32_t FailureOf(const Segment_Impl& segment) override;
    bool ResourceChanged(const Segment_Impl& segment) override;
    void Cancel(const CountedRef<Segment_Impl>& segment) override;

    std::size_t WorkerCount() const { return workers_; }
    bool HasDiskCache() const { return disk_cache_ != nullptr; }
    // Whether the workers use the cache server now (configured, and the last open found it
    // answering).
    bool ExternalCacheEnabled() const { return external_ && cache_server_.InUse() != 0; }
    // Whether the cache server is used, asked at each open.
    CacheServerUse& CacheServer() { return cache_server_; }
    std::size_t QueuedCount();
    // The most bytes the workers' downloads held at once.
    std::uint64_t PeakBytesInFlight() { return flight_.Peak(); }
    // Downloads waiting for room among those in flight now.
    std::size_t WaitingForRoom() { return flight_.Waiting(); }

    // The download manager of a playlist URL, made and opened on first use; shared by
    // every caller that names the same URL (compared as `UrlKey` gives it).
    std::uint32_t GetDownloadManager(const URI_Impl& uri, CountedRef<DownloadManager_Impl>& out);
    // A manager's remaining count: at 1 only the registry holds it, which lets go.
    void OnRelease(const void* manager, int count) override;
    std::size_t RegistryCount();

private:
    TK::CriticalSection registry_lock_;
    std::map<std::string, DownloadManager_Impl*> registry_;
    RequestQueue queue_;
    std::list<std::unique_ptr<CURLThread>> workers_list_;  // newest first
    HttpCache* disk_cache_ = nullptr;
    // The resource versions this downloader's import confirmed with their servers; the
    // workers' caches serve only bytes of those (or fresh ones).
    ConfirmedVersions confirmed_;
    // The bytes the workers' downloads hold together, within HTTP/MaxSegmentKB.
    FlightBudget flight_;
    IBearerTokenSource* authority_ = nullptr;
    std::size_t workers_ = 4;
    TK::StreamBufferPool_Impl::Handle transfer_pool_;
    TK::StreamBufferPool_Impl::Handle consolidation_pool_;
    // The cache server is configured ("Cache/EnableExternal"); whether it is used is
    // `cache_server_`'s, asked at each open.
    bool external_ = false;
    CacheServerUse cache_server_;
    PropertyBag* bag_ = nullptr;  // the process's, which outlives the downloader
};

// The process's downloader: the first acquire creates and starts it, the release that
// brings the use count to 0 stops and deletes it. Null when its start failed.
CURLDownloader* AcquireSharedDownloader(PropertyBag& bag);
void ReleaseSharedDownloader();

// "HTTP/LowSpeedSeconds" as a number or as text (the panel script sets text), read
// when asked so that a change holds for the next download.
std::int32_t ReadStallSeconds(PropertyBag& bag);
// "HTTP/TransferTimeoutSeconds" (default kDefaultTransferSeconds) the same way: how long
// one download (a segment, a playlist) may take from its start to its end.
std::int32_t ReadTransferSeconds(PropertyBag& bag);

// Ends a segment's load with a state, through its container when it has one.
void SetSegmentState(Segment_Impl& segment, std::int32_t state);
// Records a failure in the segment unless it has failed already.
void RecordSegmentError(Segment_Impl& segment, std::uint32_t error);

}  // namespace HLS
