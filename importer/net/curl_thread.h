#pragma once
// One HTTP worker of the downloader: takes the most urgent request, asks the cache,
// and otherwise loads the segment over HTTP(S) or from a local file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importer/net/curl_downloader.h"
#include "importer/net/ext_cache.h"
#include "importer/net/coding_end.h"
#include "importer/net/curl_sink.h"
#include "importer/net/flight_budget.h"
#include "importer/net/resource_version.h"
#include "toolkit/tk_thread.h"

class PropertyBag;
typedef void CURL;
struct curl_slist;

namespace HLS {

// Transfer limits, so that a stalled server cannot hold a worker, its waiters and the
// shutdown: read from the property bag at each load (number_settings.h).
struct TransferLimits {
    std::int32_t connect_timeout_ms = 30000;  // "HTTP/ConnectTimeoutMS"
    std::int32_t low_speed_bytes = 1;         // "HTTP/LowSpeedLimit" (bytes per second)
    std::int32_t low_speed_seconds = 60;      // "HTTP/LowSpeedSeconds", read per transfer
    // "HTTP/TransferTimeoutSeconds", read per transfer: the whole of one download, which
    // a server that sends a few bytes a second (above the low-speed limit) reaches too.
    std::int32_t transfer_seconds = 300;
    // Bytes one download may bring, so that a server that never stops sending cannot
    // fill the memory: playlists and preload archives have the smaller limit.
    std::uint64_t segment_bytes = std::uint64_t{256} << 20;  // "HTTP/MaxSegmentKB"
    std::uint64_t playlist_bytes = std::uint64_t{32} << 20;  // "HTTP/MaxPlaylistKB"
};

class CURLThread final : public TK::THREADBASE, public CurlSink {
public:
    CURLThread(CURLDownloader::RequestQueue& queue, ICache* disk_cache,
               TK::StreamBufferPool_Impl* transfer_pool,
               TK::StreamBufferPool_Impl* consolidation_pool, PropertyBag& bag,
               CacheServerUse* cache_server,
               IBearerTokenSource* authority, ConfirmedVersions* confirmed = nullptr,
               FlightBudget* flight = nullptr);
    ~CURLThread() override;

    std::int32_t Run(void* argument) override;
    std::size_t OnHeader(const char* text, std::size_t n) override;
    std::size_t OnData(const std::uint8_t* bytes, std::size_t n) override;
    // The body's bytes as they came (libcurl's CURLINFO_DATA_IN), before its decoding.
    void OnBodyBytes(const std::uint8_t* bytes, std::size_t n);

    void RequestStop() { stop_.store(true); }
    bool StopRequested() const { return stop_.load(); }
    // Whether the transfer is to end: the worker is stopped, its segment's load was
    // cancelled, or the transfer has taken longer than its limit (recorded).
    bool TransferToEnd();

    // The libcurl SSL version chosen by a dotted minimum TLS version ("1.2" gives 6);
    // 0 for anything else.
    static long TlsLevel(const std::u16string& version);
    // The local path of a "file:" URL, read as the file sockets read one
    // (framework/core/file_url_path.h), up to its query or fragment; false
    // for a URL that names no local path.
    static bool LocalPath(const std::string& url, std::string* path);

private:
    void Serve(CountedRef<Segment_Impl> segment);
    // The transfer and size limits and the referrer as the bag holds them now.
    void ReadLimits();
    // Asks the cache for the segment; true when its bytes may be used as they are (of the
    // version this import confirmed, or fresh). Held bytes that may not are to be
    // revalidated: `revalidating_` is set with their version (or `unanswered_`, when
    // another worker's revalidation of them timed out while this one waited).
    bool ServeFromCache(Segment_Impl& segment);
    // After a 304: the held bytes are the server's current version; they are taken from
    // the cache again (told as confirmed) and their freshness renewed. False when they
    // are gone meanwhile.
    bool ServeRevalidated(Segment_Impl& segment);
    // Whether this worker is to ask the server about held bytes of `key` (kClaimed or
    // kGaveUp), or another worker asked meanwhile: its answer decides (kAnswered), or its
    // failure to get one in time, recorded in `unanswered_` (kUnanswered); after such a
    // failure the resource is asked for as if nothing were held (kWithoutConditions). A
    // claim made is released at the end of the load.
    ConfirmedVersions::Claim ClaimRevalidation(const std::string& key);
    // The version of a complete answer is the one this import uses from now on.
    void ConfirmAnswer(Segment_Impl& segment);
    // kResourceChanged (the change marked) for a failed range's answer of another version,
    // else `error`.
    std::uint32_t ChangedOr(Segment_Impl& segment, std::uint32_t error);
    // The bytes of a range served (from a cache, or after a 304) are taken by the import.
    void NoteTaken(Segment_Impl& segment);
    // Sets, at an answer's first byte, the ranges taken before (and the held bytes a
    // revalidation asks about) that the answer is held against: those its bytes hold,
    // when its validators are not the confirmed version's.
    void SetChecks(Segment_Impl& segment);
    // The answer's bytes from position `at` of the resource, fed to the checks.
    void Observe(std::uint64_t at, const std::uint8_t* bytes, std::size_t n);
    // How the checks came out: those the answer held whole, and those it did not
    // (`with_held`: the held bytes' check counts too, when it showed them equal).
    ConfirmedVersions::Comparison Compared(bool with_held) const;
    bool HeldBytesMatched() const;
    // A range answered with validators no bytes could yet hold against those taken is
    // asked again: once with If-Range naming the confirmed version (its own server then
    // answers the range; another answers the whole, whose bytes show whether it is the
    // same), then whole.
    void AskAgainUnverified(Segment_Impl& segment);
    // A range of a resource that changed on its server during the import.
    bool RangeOfChangedResource(const Segment_Impl& segment) const;
    // Clears what the last answer left (status, terms, range bookkeeping).
    void ResetAnswer();
    void HttpTransfer(Segment_Impl& segment);
    // The conditional request headers of the current transfer added to `headers_`.
    void AddConditions(const Segment_Impl& segment);
    void LocalTransfer(Segment_Impl& segment);
    // The transfer buffer is full with `coming` bytes still to take: grown in place, or
    // (without memory) flushed to the segment and a fresh one taken (none: the pool stopped).
    void GrowTransferBuffer(Segment_Impl& segment, std::size_t coming);
    // Appends the partly filled transfer buffer to the segment and lets it go.
    void FlushTransferBuffer(Segment_Impl& segment);
    // Consolidates, offers to the cache when asked, and ends the load.
    void Complete(Segment_Impl& segment, bool offer_to_cache);
    void Fail(Segment_Impl& segment, std::uint32_t error);
    void ChooseBearer(const std::string& token);
    // The token of the moment, or "" when the URL would carry it in clear.
    std::string TokenFor(const std::string& url);
    // Whether n more bytes stay within the current download's limit; records the
    // overrun when they do not.
    bool WithinLimits(Segment_Impl& segment, std::size_t n);
    // A range asked for and answered with the whole resource (200): the range's bytes
    // are taken out of it. Returns what libcurl is to be told was taken (0 ends the
    // transfer once the range is complete, or when it lies past the segment limit).
    std::size_t OnWholeAnswer(Segment_Impl& segment, const std::uint8_t* bytes, std::size_t n);
    std::size_t Take(Segment_Impl& segment, const std::uint8_t* bytes, std::size_t n);
    // The whole resource's length as the final answer tells it; 0 when it does not.
    std::uint64_t ResourceLength(Segment_Impl& segment);
    // Whether the final answer's body ended where its framing says (a Content-Length,
    // the last chunk, an HTTP/2 or later stream), not merely with its connection.
    bool EndConfirmed();
    // The bytes of the current download so far, in the segment and the transfer buffer.
    std::uint64_t HeldBytes(Segment_Impl& segment) const;
    // The most bytes the current answer may bring: its byte range, its announced length
    // (a body not compressed), or else its size limit.
    std::uint64_t MostBytes(const Segment_Impl& segment);
    // Room among the downloads in flight for the whole answer, taken at its first byte:
    // waited for while downloads admitted before end; false when the wait ended (the
    // stop, the load cancelled, or no room given back within the transfer time limit).
    bool AdmitToFlight(Segment_Impl& segment);
    // Records on the segment the size a size limit refused.
    void NoteRefusedSize(Segment_Impl& segment, std::uint64_t bytes, bool whole);

    CURLDownloader::RequestQueue& queue_;
    PropertyBag& bag_;
    TK::StreamBufferPool_Impl::Handle transfer_pool_;
    TK::StreamBufferPool_Impl::Handle consolidation_pool_;
    std::atomic<bool> stop_{false};
    CountedRef<Segment_Impl> current_;
    TK::StreamBuffer_Impl::Handle transfer_buffer_;
    std::int32_t status_ = -1;
    // The cache of the load being served: the cache server's while the workers use it,
    // else the disk cache (or none).
    ICache* CacheForLoad();
    // cache_->Get, marking the segment while the cache server is asked.
    std::uint32_t GetFromCache(Segment_Impl& s);
    CacheServerUse* cache_server_;  // null: none configured
    ICache* disk_cache_;
    std::unique_ptr<ExtCache> external_cache_;
    // The open (CacheServerUse::InUse) whose word this worker last connected on.
    std::uint64_t external_epoch_ = 0;
    ICache* cache_;
    ConfirmedVersions* confirmed_;
    // The answer's validators and freshness; a revalidation's held version and length,
    // and whether its server answered 304.
    AnswerTerms answer_terms_;
    bool revalidating_ = false;
    ResourceVersion held_version_;
    std::vector<ResourceVersion> held_others_;  // other validators of the held bytes
    std::uint64_t held_length_ = 0;
    bool not_modified_ = false;
    // Conditions answered with another status than 304, 200 or 206: asked again without.
    bool ask_unconditionally_ = false;
    // This worker holds the import's revalidation of the current resource.
    bool claimed_revalidation_ = false;
    // A range's answer held against the ranges taken before (or the held bytes).
    struct Check {
        ConfirmedVersions::TakenRange taken;
        bool held = false;  // the held bytes a revalidation asks about
        BytesDigest seen;
        std::uint64_t bytes = 0;  // of the range seen so far
    };
    std::vector<Check> checks_;
    bool checks_set_ = false;
    std::uint64_t checks_end_ = 0;  // where the last check ends
    // The fingerprint of the held bytes a revalidation asks about (known: their range whole).
    bool held_digest_known_ = false;
    std::uint64_t held_digest_ = 0;
    // A range answered with validators not yet held against the bytes taken: asked again
    // (`verify_step_` 1 with If-Range `verify_validator_`, 2 whole).
    bool unverified_ = false;
    int verify_step_ = 0;
    std::string verify_validator_;
    // The failure of another worker's revalidation of the resource, which timed out
    // while this one waited: the segment ends with it (0: none).
    std::uint32_t unanswered_ = 0;
    // How the current load failed (0: it did not).
    std::uint32_t failure_ = 0;
    CURL* easy_ = nullptr;
    long tls_level_ = 0;
    // "HTTP/Referrer" as UTF-8, read at each load (a panel script may set it); empty: none.
    std::string referrer_;
    curl_slist* headers_ = nullptr;
    IBearerTokenSource* authority_;
    int bearer_mode_ = 0;
    std::string token_;
    TransferLimits limits_;
    std::uint64_t size_limit_ = 0;  // of the current download
    // The bytes of all the downloads in flight, bounded together (none: this one's alone),
    // and this worker's share, given back when a load ends or is asked again.
    FlightBudget* flight_ = nullptr;
    FlightBudget::Holder flight_share_;
    bool no_room_ = false;  // the wait for room in flight ended without it
    // The length of a local file being read (its answer's announced length).
    std::uint64_t local_length_ = 0;
    bool local_ = false;
    bool too_large_ = false;        // the current download passed it
    std::chrono::steady_clock::time_point transfer_deadline_{};
    bool timed_out_ = false;  // the current download passed its time limit
    // A range answered whole: the bytes of the answer seen so far, and how it ended.
    std::uint64_t answer_at_ = 0;
    bool range_taken_ = false;     // the range is complete: the rest was not read
    bool ranges_ignored_ = false;  // the range lies past what may be read through
    // The final response's Content-Range, when it had a readable one.
    bool answered_range_ = false;
    std::uint64_t answered_first_ = 0;
    std::uint64_t answered_last_ = 0;
    std::uint64_t answered_total_ = 0;  // 0: "*"
    bool answered_chunked_ = false;     // its body came in chunks
    bool answered_coding_ = false;      // its Content-Encoding names a coding (gzip, ...)
    std::uint64_t answered_length_ = 0;  // its Content-Length (0: none)
    std::string answered_coding_value_;  // that Content-Encoding value
    // Follows the coded body to the end of its stream: libcurl takes one cut inside it.
    std::unique_ptr<CodingEnd> coding_end_;
    std::string ca_file_;
};

}  // namespace HLS
