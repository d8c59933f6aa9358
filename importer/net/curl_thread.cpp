#include "importer/net/curl_thread.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include <strings.h>

#include "framework/core/file_url_path.h"
#include "importer/net/bearer_scope.h"
#include "importer/net/ext_cache.h"
#include "importer/net/number_settings.h"
#include "importer/net/property_bag.h"
#include "importer/net/url_key.h"
#include "platform/os/tls_trust.h"
#include "protocols/stashd/stream_length.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

// Transfers and redirects stay on the web; local files are read by the worker itself.
constexpr const char* kWebProtocols = "http,https";
constexpr long kMaxRedirects = 30;

int ProgressCallback(void* worker, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CURLThread*>(worker)->TransferToEnd() ? 1 : 0;
}

// libcurl's trace of a transfer: only the body's bytes as they came are taken.
int TraceCallback(CURL*, curl_infotype kind, char* bytes, std::size_t n, void* worker) {
    if (kind == CURLINFO_DATA_IN)
        static_cast<CURLThread*>(worker)->OnBodyBytes(reinterpret_cast<std::uint8_t*>(bytes), n);
    return 0;
}

// The failure of a body libcurl could not decode, by the coding it was sent in.
std::uint32_t BadCoding(std::string_view content_encoding) {
    switch (CodingEnd::Named(content_encoding)) {
        case CodingEnd::Coding::kGzip:
            return kBadCodingGzip;
        case CodingEnd::Coding::kDeflate:
            return kBadCodingDeflate;
        case CodingEnd::Coding::kBrotli:
            return kBadCodingBrotli;
        case CodingEnd::Coding::kZstd:
            return kBadCodingZstd;
        case CodingEnd::Coding::kCompress:
            return kBadCodingCompress;
        default:
            return kBadCodingOther;
    }
}

// The range of a Content-Range header's value ("bytes FIRST-LAST/LENGTH" or
// ".../*", whose length is given as 0); false for anything else.
bool ParseContentRange(std::string_view value, std::uint64_t& first, std::uint64_t& last,
                       std::uint64_t& length) {
    auto blanks = [&] {
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
    };
    auto number = [&](std::uint64_t& out) {
        std::size_t digits = 0;
        out = 0;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9' &&
               digits < 19) {
            out = out * 10 + static_cast<std::uint64_t>(value[digits] - '0');
            ++digits;
        }
        value.remove_prefix(digits);
        return digits > 0;
    };
    blanks();
    if (value.size() < 5 || strncasecmp(value.data(), "bytes", 5) != 0) return false;
    value.remove_prefix(5);
    blanks();
    if (!number(first) || value.empty() || value.front() != '-') return false;
    value.remove_prefix(1);
    if (!number(last) || value.empty() || value.front() != '/' || last < first) return false;
    value.remove_prefix(1);
    length = 0;
    if (!value.empty() && value.front() == '*') return true;
    // A length the range does not fit in is no length.
    return number(length) && length > last;
}

// Whether an item of a header's comma-separated value (blanks around it taken off)
// meets `match`.
template <class Match>
bool AnyItem(std::string_view value, Match match) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && std::strchr(" \t\r\n", item.front()) != nullptr)
            item.remove_prefix(1);
        while (!item.empty() && std::strchr(" \t\r\n", item.back()) != nullptr)
            item.remove_suffix(1);
        if (match(item)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

bool SameToken(std::string_view item, std::string_view token) {
    return item.size() == token.size() && strncasecmp(item.data(), token.data(), token.size()) == 0;
}

// Whether a header's comma-separated value names `token` (letter case aside).
bool HasToken(std::string_view value, std::string_view token) {
    return AnyItem(value, [&](std::string_view item) { return SameToken(item, token); });
}

// Whether a Content-Encoding value names a coding other than identity.
bool NamesCoding(std::string_view value) {
    return AnyItem(
        value, [](std::string_view item) { return !item.empty() && !SameToken(item, "identity"); });
}

// Where the download managers and sessions keep a playlist and a preload archive.
constexpr double kPlaylistTime = -2.0;
constexpr double kArchiveTime = -3.0;

}  // namespace

CURLThread::CURLThread(CURLDownloader::RequestQueue& queue, ICache* disk_cache,
                       TK::StreamBufferPool_Impl* transfer_pool,
                       TK::StreamBufferPool_Impl* consolidation_pool, PropertyBag& bag,
                       CacheServerUse* cache_server, IBearerTokenSource* authority,
                       ConfirmedVersions* confirmed,
                       FlightBudget* flight)
    : queue_(queue),
      bag_(bag),
      transfer_pool_(transfer_pool),
      consolidation_pool_(consolidation_pool),
      cache_server_(cache_server),
      disk_cache_(disk_cache),
      cache_(disk_cache),
      confirmed_(confirmed),
      authority_(authority),
      ca_file_(platform::ExtraTrustedCaFile()) {
    flight_ = flight;
    PropertyBagLock hold(bag);
    if (const char16_t* version = bag.FindString(u"HTTP/TLS/MinVersion"))
        tls_level_ = TlsLevel(version);
}

void CURLThread::ReadLimits() {
    // Read at each load, as a panel script may set them after the workers started.
    PropertyBagLock hold(bag_);
    const char16_t* referrer = bag_.FindString(u"HTTP/Referrer");
    referrer_ = referrer != nullptr ? TK::Utf16ToUtf8(referrer) : std::string();
    limits_.connect_timeout_ms =
        static_cast<std::int32_t>(FindNumberSetting(bag_, kConnectTimeoutMs));
    limits_.low_speed_bytes = static_cast<std::int32_t>(FindNumberSetting(bag_, kLowSpeedLimit));
    limits_.segment_bytes = static_cast<std::uint64_t>(FindNumberSetting(bag_, kMaxSegmentKB))
                            << 10;
    limits_.playlist_bytes = static_cast<std::uint64_t>(FindNumberSetting(bag_, kMaxPlaylistKB))
                             << 10;
    // The downloads in flight hold no more together than one segment may.
    if (flight_ != nullptr) flight_->SetCapacity(limits_.segment_bytes);
}

CURLThread::~CURLThread() {
    RequestStop();
    Join();
    if (external_cache_) external_cache_->Close();
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    transfer_buffer_ = nullptr;
    current_.Reset();
}

long CURLThread::TlsLevel(const std::u16string& version) {
    const auto numbers = ParseDottedVersion(version);
    if (!numbers || numbers->size() != 2 || (*numbers)[0] != 1) return 0;
    switch ((*numbers)[1]) {
        case 0:
            return CURL_SSLVERSION_TLSv1_0;
        case 1:
            return CURL_SSLVERSION_TLSv1_1;
        case 2:
            return CURL_SSLVERSION_TLSv1_2;
        case 3:
            return CURL_SSLVERSION_TLSv1_3;
        default:
            return 0;
    }
}

ICache* CURLThread::CacheForLoad() {
    const std::uint64_t epoch = cache_server_ != nullptr ? cache_server_->InUse() : 0;
    if (epoch == 0) return disk_cache_;
    if (!external_cache_) {
        external_cache_ = std::make_unique<ExtCache>(consolidation_pool_.Get());
        external_cache_->ReportSilenceTo(cache_server_);
    }
    // One attempt after each open that found the server answering: a connection that
    // failed is not made again until the next such open.
    if (!external_cache_->IsConnected() && epoch != external_epoch_) {
        external_epoch_ = epoch;
        ExtCache::ApplySocketProperty(bag_, *external_cache_);
    }
    return external_cache_->IsConnected() ? external_cache_.get() : disk_cache_;
}

std::uint32_t CURLThread::GetFromCache(Segment_Impl& s) {
    const bool server = external_cache_ && cache_ == external_cache_.get();
    if (server) s.awaiting_cache_server.store(true);
    const std::uint32_t result = cache_->Get(s);
    if (server) s.awaiting_cache_server.store(false);
    return result;
}

std::int32_t CURLThread::Run(void*) {
    while (!StopRequested()) {
        queue_.semaphore.Wait();
        if (StopRequested()) break;
        CountedRef<Segment_Impl> segment;
        {
            TK::CSGuard hold(queue_.lock);
            segment = queue_.TakeFirst();
        }
        if (segment) Serve(std::move(segment));
    }
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
    return 0;
}

namespace {

std::string ConfirmationKey(const Segment_Impl& segment) {
    return segment.uri ? UrlKey(segment.uri->Text()) : std::string();
}

// The fingerprint of a segment's bytes, in their order.
std::uint64_t DigestOf(Segment_Impl& segment) {
    BytesDigest digest;
    if (auto* sample = segment.sample.Peek()) {
        for (auto* chunk = sample->FirstChunk(); chunk != nullptr;
             chunk = sample->NextChunk(chunk)) {
            if (chunk->buffer && chunk->length != 0)
                digest.Add(chunk->buffer->Data() + chunk->offset, chunk->length);
        }
    }
    return digest.value();
}

// The validator If-Range may name for `version`: its strong ETag, else its Last-Modified
// date (a server that cannot trust the date answers the whole, which is checked too).
std::string IfRangeValidator(const ResourceVersion& version) {
    if (version.StrongEtag()) return version.etag;
    return version.etag.empty() ? version.last_modified : std::string();
}

}  // namespace

void CURLThread::Serve(CountedRef<Segment_Impl> segment) {
    cache_ = CacheForLoad();
    current_ = std::move(segment);
    Segment_Impl& s = *current_;
    s.Clear();
    s.error = 0;
    s.resource_length = 0;
    s.version = {};
    s.held_others.clear();
    s.fresh_until = 0;
    s.no_store = false;
    s.confirmed.reset();
    s.freshen = false;
    s.final_url.clear();
    s.refused_bytes = 0;
    s.refused_whole = false;
    revalidating_ = false;
    unanswered_ = failure_ = 0;
    held_digest_known_ = unverified_ = false;
    verify_step_ = 0;
    ResetAnswer();
    ReadLimits();
    // A wait for room in the flight budget ends with the load's time limit.
    transfer_deadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(ReadTransferSeconds(bag_));
    size_limit_ = (s.start_time == kPlaylistTime || s.start_time == kArchiveTime)
                      ? limits_.playlist_bytes
                      : limits_.segment_bytes;
    if (s.cancelled.load()) {
        // Nobody reads it any more: the close ended it before it began.
        Fail(s, kCancelledAtStop);
    } else if (cache_ != nullptr && s.cacheable && ServeFromCache(s)) {
        NoteTaken(s);
        Complete(s, false);
    } else if (unanswered_ != 0) {
        Fail(s, unanswered_);
    } else if (s.range_length > size_limit_) {
        NoteRefusedSize(s, s.range_length, true);
        Fail(s, kDownloadTooLarge);
    } else if (s.uri && QXLibrary::HasFileScheme(s.uri->Text())) {
        LocalTransfer(s);
    } else if (RangeOfChangedResource(s)) {
        Fail(s, kResourceChanged);
    } else {
        HttpTransfer(s);
        AskAgainUnverified(s);
        if (ask_unconditionally_) {
            // The server answered the conditions with neither 304 nor the resource (412
            // Precondition Failed, say): what is held is not asked about again; the
            // resource is asked for as if nothing were held, once, and its answer
            // replaces it.
            revalidating_ = false;
            ResetAnswer();
            HttpTransfer(s);
            AskAgainUnverified(s);
        } else if (not_modified_ && !ServeRevalidated(s)) {
            // The bytes the server confirmed left the cache meanwhile: asked for whole.
            revalidating_ = false;
            ResetAnswer();
            HttpTransfer(s);
            AskAgainUnverified(s);
            if (not_modified_) Fail(s, kHttpFailure | 304u);
        }
    }
    if (claimed_revalidation_) {
        // A load that got no answer in its time ends the waits on it with its failure:
        // ranges read side by side then wait one time-out in all, not one each in turn.
        const bool timed_out = failure_ == kRevalidationUnanswered ||
                               failure_ == kTransferTimedOut ||
                               failure_ == (kCurlFailure | CURLE_OPERATION_TIMEDOUT);
        confirmed_->ReleaseRevalidation(ConfirmationKey(s), timed_out ? failure_ : 0);
        claimed_revalidation_ = false;
    }
    if (flight_ != nullptr) flight_->Release(flight_share_);
    current_.Reset();
}

void CURLThread::ResetAnswer() {
    // What an earlier answer brought is gone (cleared, or never kept).
    if (flight_ != nullptr) flight_->Release(flight_share_);
    status_ = 0;
    not_modified_ = ask_unconditionally_ = false;
    too_large_ = range_taken_ = ranges_ignored_ = no_room_ = false;
    answered_range_ = answered_chunked_ = answered_coding_ = false;
    answered_length_ = 0;
    answered_coding_value_.clear();
    coding_end_.reset();
    answer_at_ = 0;
    local_ = false;
    local_length_ = 0;
    answer_terms_.Reset();
    checks_.clear();
    checks_set_ = false;
    checks_end_ = 0;
}

void CURLThread::AskAgainUnverified(Segment_Impl& s) {
    while (unverified_ && verify_step_ < 2) {
        unverified_ = false;
        ++verify_step_;
        verify_validator_.clear();
        if (verify_step_ == 1) {
            const auto entry = confirmed_->Find(ConfirmationKey(s));
            if (entry) verify_validator_ = IfRangeValidator(entry->version);
            if (verify_validator_.empty()) verify_step_ = 2;
        }
        revalidating_ = false;
        ResetAnswer();
        HttpTransfer(s);
    }
}

void CURLThread::NoteTaken(Segment_Impl& s) {
    if (confirmed_ == nullptr || s.range_length == 0) return;
    // Bytes of the confirmed version (the cache serves no other): judged the same.
    confirmed_->TakeRange(ConfirmationKey(s), s.version, s.resource_length,
                          {s.range_offset, s.range_length, DigestOf(s)}, {});
}

void CURLThread::SetChecks(Segment_Impl& s) {
    checks_set_ = true;
    checks_.clear();
    checks_end_ = 0;
    if (confirmed_ == nullptr || (status_ != 200 && status_ != 206)) return;
    auto check = [this](const ConfirmedVersions::TakenRange& taken, bool held) {
        Check made;
        made.taken = taken;
        made.held = held;
        checks_.push_back(made);
    };
    if (revalidating_ && held_digest_known_)
        check({s.range_offset, s.range_length, held_digest_}, true);
    const std::string key = ConfirmationKey(s);
    if (!confirmed_->Accepts(key, answer_terms_.version(), 0)) {
        for (const auto& taken : confirmed_->TakenOf(key)) check(taken, false);
    }
    for (const Check& check : checks_)
        checks_end_ = std::max(checks_end_, check.taken.offset + check.taken.length);
}

void CURLThread::Observe(std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
    const std::uint64_t end = at + n;
    for (Check& check : checks_) {
        const std::uint64_t lo = std::max(at, check.taken.offset + check.bytes);
        const std::uint64_t hi = std::min(end, check.taken.offset + check.taken.length);
        // Only the check's next bytes: a range is seen in its order or not at all.
        if (lo != check.taken.offset + check.bytes || lo >= hi) continue;
        check.seen.Add(bytes + (lo - at), static_cast<std::size_t>(hi - lo));
        check.bytes += hi - lo;
    }
}

ConfirmedVersions::Comparison CURLThread::Compared(bool with_held) const {
    ConfirmedVersions::Comparison compared;
    for (const Check& check : checks_) {
        if (check.bytes != check.taken.length) {
            // Past what a download may read, no answer holds it.
            if (!check.held && check.taken.offset + check.taken.length <= size_limit_)
                ++compared.unseen;
            continue;
        }
        const bool same = check.seen.value() == check.taken.digest;
        // Held bytes that differ are a cache's earlier version, not bytes this import took.
        if (check.held && (!with_held || !same)) continue;
        ++(same ? compared.same : compared.differ);
    }
    return compared;
}

bool CURLThread::HeldBytesMatched() const {
    return std::any_of(checks_.begin(), checks_.end(), [](const Check& check) {
        return check.held && check.bytes == check.taken.length &&
               check.seen.value() == check.taken.digest;
    });
}

bool CURLThread::RangeOfChangedResource(const Segment_Impl& s) const {
    if (s.range_length == 0 || confirmed_ == nullptr) return false;
    const auto entry = confirmed_->Find(ConfirmationKey(s));
    return entry && entry->changed;
}

std::uint32_t CURLThread::ChangedOr(Segment_Impl& s, std::uint32_t error) {
    // A range cut short or moved by a new, shorter version of the resource: the change
    // is the cause, not the bytes the answer holds.
    s.version = answer_terms_.version();
    s.resource_length = ResourceLength(s);
    // The first answer this import has of the resource: its version is the one the ranges
    // still coming are held against, so a range of the old version ending after it tells
    // of the change (and this failure is then told as the change, `FailureOf`).
    if (confirmed_ != nullptr && s.version.HasValidators() && !confirmed_->Find(ConfirmationKey(s)))
        ConfirmAnswer(s);
    // Other validators alone are no change (a pool of servers gives the same bytes its
    // own): another length is, or bytes that differ from those taken.
    if (s.range_length == 0 || confirmed_ == nullptr ||
        !confirmed_->ShowsChange(ConfirmationKey(s), s.version, s.resource_length, Compared(false)))
        return error;
    confirmed_->MarkChanged(ConfirmationKey(s));
    return kResourceChanged;
}

bool CURLThread::ServeFromCache(Segment_Impl& s) {
    const std::string key = ConfirmationKey(s);
    for (;;) {
        if (confirmed_ != nullptr) s.confirmed = confirmed_->Find(key);
        const std::uint32_t result = GetFromCache(s);
        if ((result & 0x80000000u) != 0 || result == kCacheMiss) return false;
        if (s.confirmed) {
            // The cache served only bytes of the confirmed version (held under its
            // validators, or under others beside them); checked here as well.
            const bool known =
                s.version == s.confirmed->version ||
                std::find(s.held_others.begin(), s.held_others.end(), s.confirmed->version) !=
                    s.held_others.end();
            if (known && (s.confirmed->length == 0 || s.resource_length == s.confirmed->length)) {
                s.version = s.confirmed->version;
                return true;
            }
        } else if (s.fresh_until > static_cast<std::uint64_t>(std::time(nullptr))) {
            // Fresh by its server's own word: this import goes on with that version.
            if (confirmed_ != nullptr) confirmed_->Confirm(key, {s.version, s.resource_length});
            return true;
        } else if (const auto claim = ClaimRevalidation(key);
                   claim == ConfirmedVersions::Claim::kAnswered) {
            // Another worker asked the server about this resource meanwhile (its ranges
            // are read at once): its answer decides, without a request of this one's.
            s.Clear();
            s.resource_length = 0;
            s.version = {};
            s.held_others.clear();
            s.fresh_until = 0;
            continue;
        } else if (claim == ConfirmedVersions::Claim::kClaimed ||
                   claim == ConfirmedVersions::Claim::kGaveUp) {
            // Stale, or never given a lifetime: the server is asked whether it is current.
            revalidating_ = true;
            held_version_ = s.version;
            held_others_ = s.held_others;
            held_length_ = s.resource_length;
            // An answer of other validators is held against these bytes: the same bytes
            // from another server of a pool confirm them as a 304 would.
            held_digest_known_ = s.range_length != 0 && s.ByteCount() == s.range_length;
            if (held_digest_known_) held_digest_ = DigestOf(s);
        }
        s.Clear();
        s.resource_length = 0;
        s.version = {};
        s.held_others.clear();
        s.fresh_until = 0;
        return false;
    }
}

ConfirmedVersions::Claim CURLThread::ClaimRevalidation(const std::string& key) {
    if (confirmed_ == nullptr) return ConfirmedVersions::Claim::kClaimed;
    // Another worker's revalidation takes at most two transfers (one asked again without
    // conditions) and its connection.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds(2 * std::int64_t{ReadTransferSeconds(bag_)}) +
                          std::chrono::milliseconds(2 * limits_.connect_timeout_ms);
    const auto claim = confirmed_->ClaimRevalidation(
        key, [&] { return StopRequested() || std::chrono::steady_clock::now() >= deadline; },
        &unanswered_);
    claimed_revalidation_ = claim == ConfirmedVersions::Claim::kClaimed;
    return claim;
}

bool CURLThread::ServeRevalidated(Segment_Impl& s) {
    const ConfirmedVersions::Entry entry{held_version_, held_length_};
    if (confirmed_ != nullptr) confirmed_->Confirm(ConfirmationKey(s), entry);
    s.confirmed = entry;
    const std::uint32_t result = cache_ != nullptr ? GetFromCache(s) : kCacheMiss;
    if ((result & 0x80000000u) != 0 || result == kCacheMiss) {
        s.Clear();
        return false;
    }
    // A 304 may renew the freshness; one that gives none leaves the bytes to be asked
    // about again in the next import. The validators it gives (one server of a pool
    // answers for the set it holds) are the ones the caches ask with first from now on.
    s.fresh_until = answer_terms_.FreshUntil(std::time(nullptr));
    s.freshen = true;
    const ResourceVersion served = s.version;
    s.version = held_version_;
    const ResourceVersion& said = answer_terms_.version();
    if (!said.etag.empty()) s.version.etag = said.etag;
    if (!said.last_modified.empty()) s.version.last_modified = said.last_modified;
    cache_->Put(s);
    s.version = served;
    s.freshen = false;
    NoteTaken(s);
    Complete(s, false);
    return true;
}

void CURLThread::ConfirmAnswer(Segment_Impl& segment) {
    if (confirmed_ != nullptr)
        confirmed_->Confirm(ConfirmationKey(segment), {segment.version, segment.resource_length});
}

void CURLThread::AddConditions(const Segment_Impl& segment) {
    if (revalidating_) {
        // Held bytes asked about: 304 when they are current, else the new version. Every
        // ETag they were stored under is named, so that each server of a pool (or the one
        // server after a copy of the same file) answers 304 for its own. A date is sent
        // only without an ETag (a server may require both to match, as nginx does, and one
        // server's date is not another's): the latest they were stored under, which a
        // server that takes it as "not modified since" answers 304 for each earlier one.
        std::string tags;
        auto name = [&tags](const ResourceVersion& version) {
            if (version.etag.empty() || AnyItem(tags, [&](std::string_view item) {
                    return item == version.etag;
                }))
                return;
            tags += (tags.empty() ? "" : ", ") + version.etag;
        };
        name(held_version_);
        for (const ResourceVersion& other : held_others_) name(other);
        std::string date = held_version_.last_modified;
        time_t latest = date.empty() ? -1 : curl_getdate(date.c_str(), nullptr);
        for (const ResourceVersion& other : held_others_) {
            const time_t at =
                other.last_modified.empty() ? -1 : curl_getdate(other.last_modified.c_str(), nullptr);
            if (at > latest) {
                latest = at;
                date = other.last_modified;
            }
        }
        if (!tags.empty()) {
            headers_ = curl_slist_append(headers_, ("If-None-Match: " + tags).c_str());
        } else if (!date.empty()) {
            headers_ = curl_slist_append(headers_, ("If-Modified-Since: " + date).c_str());
        }
    } else if (segment.range_length != 0 && verify_step_ == 1) {
        // A range asked again after an answer of validators not yet held against the
        // bytes taken: the confirmed version's range, or the whole to hold them against.
        headers_ = curl_slist_append(headers_, ("If-Range: " + verify_validator_).c_str());
    } else if (segment.range_length != 0 && verify_step_ == 0 && segment.confirmed &&
               !segment.confirmed->pooled && segment.confirmed->version.StrongEtag()) {
        // A range to join those of the confirmed version: the range while that version
        // is current, else the whole new one (of which the range is cut). Once a pool's
        // servers showed their own validators for the same bytes, a range is asked for
        // plainly: either's answer is taken, and another's is held against the bytes.
        headers_ =
            curl_slist_append(headers_, ("If-Range: " + segment.confirmed->version.etag).c_str());
    }
}

bool CURLThread::TransferToEnd() {
    if (StopRequested() || (current_ && current_->cancelled.load())) return true;
    if (std::chrono::steady_clock::now() < transfer_deadline_) return false;
    timed_out_ = true;
    return true;
}

void CURLThread::ChooseBearer(const std::string& token) {
    auto fresh_handle = [this] {
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
        easy_ = nullptr;
    };
    if (!token.empty()) {
        if (bearer_mode_ == 0 || token != token_) fresh_handle();
        bearer_mode_ = 1;
        token_ = token;
    } else {
        if (bearer_mode_ == 1) fresh_handle();
        bearer_mode_ = 0;
        token_.clear();
    }
}

std::string CURLThread::TokenFor(const std::string& url) {
    // Without a sign-in manager (none installed: no sign-in is set up) requests go without
    // a token. That is the ordinary state of a program without sign-in, not news for its
    // console; the manager's own logs record sign-in when there is one.
    if (authority_ == nullptr) return {};
    std::string token = authority_->FetchBearerToken();
    if (token.empty()) return token;
    std::string host;
    // Plain http to another machine would show the token to every hop: it goes without.
    // Redirects keep it too: libcurl sends credentials to the first host only.
    if (CheckBearerScope(url, &host) != BearerScope::kAllowed) {
        authority_->TokenWithheld(host.empty() ? url.substr(0, url.find(':')) : host);
        token.clear();
    }
    return token;
}

void CURLThread::HttpTransfer(Segment_Impl& segment) {
    const std::string url = segment.uri ? segment.uri->Text() : std::string();
    ChooseBearer(TokenFor(url));
    if (easy_ != nullptr) {
        curl_easy_reset(easy_);
    } else {
        easy_ = curl_easy_init();
    }
    if (easy_ == nullptr) {
        Fail(segment, kCurlFailure | CURLE_FAILED_INIT);
        return;
    }
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlDataCallback);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, static_cast<CurlSink*>(this));
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlHeaderCallback);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, static_cast<CurlSink*>(this));
    curl_easy_setopt(easy_, CURLOPT_HEADER, 0L);
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    if (!referrer_.empty()) curl_easy_setopt(easy_, CURLOPT_REFERER, referrer_.c_str());
    if (tls_level_ != 0) curl_easy_setopt(easy_, CURLOPT_SSLVERSION, tls_level_);
    if (bearer_mode_ == 1) {
        curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
        curl_easy_setopt(easy_, CURLOPT_XOAUTH2_BEARER, token_.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The trace hands over the body's bytes before their decoding (TraceCallback), so
    // that a coded body's end is seen; nothing is printed.
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &TraceCallback);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, kWebProtocols);
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(limits_.connect_timeout_ms));
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits_.low_speed_bytes));
    limits_.low_speed_seconds = ReadStallSeconds(bag_);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_seconds));
    // libcurl calls the progress callback about once a second even while nothing comes,
    // so the deadline is seen however slowly the bytes arrive.
    limits_.transfer_seconds = ReadTransferSeconds(bag_);
    timed_out_ = false;
    transfer_deadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(limits_.transfer_seconds);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    if (!ca_file_.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file_.c_str());
    // A length announced beyond the limit ends the transfer before its body; a body
    // sent without one is counted as it comes (OnData). A range's answer may be the
    // whole resource, of which only the range is kept (OnWholeAnswer).
    if (segment.range_length == 0)
        curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(size_limit_));

    char range[64];
    if (segment.range_length != 0 && verify_step_ != 2) {
        const unsigned long long first = segment.range_offset;
        const unsigned long long last = segment.range_offset + segment.range_length - 1;
        std::snprintf(range, sizeof range, "%llu-%llu", first, last);
        curl_easy_setopt(easy_, CURLOPT_RANGE, range);
        const std::string header = std::string("ZEL-Range: ") + range;
        headers_ = curl_slist_append(nullptr, header.c_str());
    }
    // A body in a coding libcurl decodes (gzip, deflate, brotli, zstd) is taken decoded:
    // storage may keep playlists and segments compressed and send them so whatever the
    // request names. Only a playlist (text, never asked for by range) asks for them. A
    // segment is media that compresses little, and a range names bytes of the resource as
    // stored: both are asked for unencoded, so every request for one URL gets the same
    // representation (one version, one set of validators). A range answered from a
    // compressed form is refused (kRangeEncoded); a compressed whole is decoded and the
    // range cut out of it.
    curl_easy_setopt(
        easy_, CURLOPT_ACCEPT_ENCODING,
        segment.range_length == 0 && segment.start_time == kPlaylistTime ? "" : "identity");
    AddConditions(segment);
    if (headers_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    const CURLcode result = curl_easy_perform(easy_);
    if (headers_ != nullptr) {
        curl_slist_free_all(headers_);
        headers_ = nullptr;
    }
    const bool asked_about_held = revalidating_ && held_version_.HasValidators();
    if (asked_about_held && (timed_out_ || result == CURLE_OPERATION_TIMEDOUT) && status_ <= 0) {
        // No answer to whether the held bytes are current: told as that, not as a download.
        Fail(segment, kRevalidationUnanswered);
    } else if (segment.cancelled.load()) {
        Fail(segment, kCancelledAtStop);
    } else if (no_room_) {
        Fail(segment, kNoRoomInFlight);
    } else if (timed_out_) {
        Fail(segment, kTransferTimedOut);
    } else if (ranges_ignored_) {
        Fail(segment, kRangesIgnored);
    } else if (segment.range_length != 0 && status_ == 206 && answered_coding_) {
        Fail(segment, kRangeEncoded);
    } else if (too_large_ || result == CURLE_FILESIZE_EXCEEDED) {
        if (result == CURLE_FILESIZE_EXCEEDED && answered_length_ != 0)
            NoteRefusedSize(segment, answered_length_, true);
        Fail(segment, kDownloadTooLarge);
    } else if (result == CURLE_BAD_CONTENT_ENCODING) {
        Fail(segment, BadCoding(answered_coding_value_));
    } else if (result == CURLE_OK && status_ >= 200 && status_ < 300 && coding_end_ &&
               !coding_end_->Ended()) {
        // Its Content-Length (or last chunk) came, but the coded stream did not end: the
        // decoded bytes are a prefix, never a whole to take or keep.
        Fail(segment, kCodedBodyCut);
    } else if (result == CURLE_WRITE_ERROR && !range_taken_ && coding_end_ &&
               coding_end_->AfterEnd() != CodingEnd::After::kNothing) {
        // libcurl decodes one coded stream and refuses what follows it.
        Fail(segment, coding_end_->AfterEnd() == CodingEnd::After::kMember ? kGzipMembers
                                                                           : kBytesAfterCoding);
    } else if (result != CURLE_OK && !(range_taken_ && result == CURLE_WRITE_ERROR)) {
        Fail(segment, kCurlFailure | (static_cast<std::uint32_t>(result) & 0xFFFFu));
    } else if (status_ == 304 && revalidating_ && held_version_.HasValidators()) {
        // The held bytes are current: the caller serves them.
        transfer_buffer_ = nullptr;
        segment.Clear();
        not_modified_ = true;
    } else if (revalidating_ && held_version_.HasValidators() && status_ != 200 && status_ != 206) {
        // Conditions answered with neither 304 nor the resource: the caller asks again
        // without them.
        transfer_buffer_ = nullptr;
        segment.Clear();
        ask_unconditionally_ = true;
    } else if (status_ >= 300) {
        Fail(segment, kHttpFailure | static_cast<std::uint32_t>(status_));
    } else if (segment.range_length != 0 && status_ != 200 && status_ != 206) {
        // Neither the range nor the whole it can be cut from.
        Fail(segment, kRangeNotAsked);
    } else if (segment.range_length != 0 && status_ == 200 && !range_taken_) {
        // The whole resource ended before the range did.
        Fail(segment, ChangedOr(segment, kCurlFailure | CURLE_PARTIAL_FILE));
    } else if (segment.range_length != 0 && status_ == 206 &&
               !(answered_range_ && answered_first_ == segment.range_offset &&
                 answered_last_ == segment.range_offset + segment.range_length - 1)) {
        // Other bytes than those asked for (a range cut at the end of a shorter file,
        // or another range altogether): never taken for the segment.
        Fail(segment, ChangedOr(segment, kRangeNotAsked));
    } else if (segment.range_length != 0 && HeldBytes(segment) != segment.range_length) {
        // An answer that ends before the range does is a failed segment, not a short one.
        Fail(segment, ChangedOr(segment, kCurlFailure | CURLE_PARTIAL_FILE));
    } else if (segment.range_length == 0 && status_ == 206) {
        // Part of the resource where the whole was asked for.
        Fail(segment, kRangeNotAsked);
    } else {
        segment.resource_length = ResourceLength(segment);
        segment.version = answer_terms_.version();
        segment.fresh_until = answer_terms_.FreshUntil(std::time(nullptr));
        segment.no_store = answer_terms_.no_store();
        if (segment.range_length != 0 && confirmed_ != nullptr) {
            FlushTransferBuffer(segment);
            const std::string key = ConfirmationKey(segment);
            bool held_confirmed = false;
            if (revalidating_ && HeldBytesMatched() &&
                (held_length_ == 0 || segment.resource_length == 0 ||
                 held_length_ == segment.resource_length)) {
                // The held bytes under other validators (another server of a pool): the
                // version held stays, as after a 304, and the caches keep what they hold.
                if (!confirmed_->Find(key)) confirmed_->Confirm(key, {held_version_, held_length_});
                held_confirmed = confirmed_->Accepts(key, held_version_, held_length_);
            }
            ConfirmedVersions::Entry kept;
            const auto verdict = confirmed_->TakeRange(
                key, segment.version, segment.resource_length,
                {segment.range_offset, segment.range_length, DigestOf(segment)},
                Compared(held_confirmed), &kept);
            if (verdict == ConfirmedVersions::Verdict::kUnverified && verify_step_ < 2) {
                // Asked again (AskAgainUnverified) before its bytes are taken.
                transfer_buffer_ = nullptr;
                segment.Clear();
                unverified_ = true;
                return;
            }
            if (verdict != ConfirmedVersions::Verdict::kSame) {
                // A range of another version than the ranges read before (the resource
                // was replaced on its server during the import): its bytes would join
                // pictures of two versions. This import reads no later range of it; the
                // cache still learns the server's current version (and drops what
                // contradicts it).
                confirmed_->MarkChanged(key);
                if (!segment.no_store && cache_ != nullptr &&
                    segment.Consolidate() != kSegmentFailed)
                    cache_->Put(segment);
                Fail(segment, kResourceChanged);
                return;
            }
            // The caches keep the bytes under the version the import keeps, except the held
            // bytes a revalidation got again under other validators (a copy of the same
            // file, another server of a pool): the caches learn those, and keep the
            // earlier ones beside them.
            if (!held_confirmed) segment.version = kept.version;
        } else {
            ConfirmAnswer(segment);
        }
        char* effective = nullptr;
        if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
            effective != nullptr && url != effective) {
            segment.final_url = effective;
        }
        FlushTransferBuffer(segment);
        // A cached playlist would come back without the URL its references need; an answer
        // its server said not to store is kept nowhere.
        Complete(segment, !segment.no_store &&
                              (segment.final_url.empty() || segment.start_time != kPlaylistTime));
    }
}

std::size_t CURLThread::OnHeader(const char* text, std::size_t n) {
    answer_terms_.OnHeaderLine(std::string_view(text, n));
    constexpr std::size_t kName = sizeof("Content-Range:") - 1;
    if (n > kName && strncasecmp(text, "Content-Range:", kName) == 0) {
        answered_range_ = ParseContentRange(std::string_view(text + kName, n - kName),
                                            answered_first_, answered_last_, answered_total_);
        return n;
    }
    constexpr std::size_t kContentCoding = sizeof("Content-Encoding:") - 1;
    if (n > kContentCoding && strncasecmp(text, "Content-Encoding:", kContentCoding) == 0) {
        const std::string_view value(text + kContentCoding, n - kContentCoding);
        answered_coding_ = NamesCoding(value);
        answered_coding_value_.assign(value);
        return n;
    }
    constexpr std::size_t kLength = sizeof("Content-Length:") - 1;
    if (n > kLength && strncasecmp(text, "Content-Length:", kLength) == 0) {
        // Kept for the size-limit text: libcurl refuses a length past the limit before
        // it tells it.
        const std::string_view value(text + kLength, n - kLength);
        std::uint64_t length = 0;
        std::size_t digits = 0;
        for (char c : value) {
            if (c == ' ' || c == '\t') {
                if (digits != 0) break;
                continue;
            }
            if (c < '0' || c > '9' || digits == 19) break;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
            ++digits;
        }
        answered_length_ = digits != 0 ? length : 0;
        return n;
    }
    constexpr std::size_t kCoding = sizeof("Transfer-Encoding:") - 1;
    if (n > kCoding && strncasecmp(text, "Transfer-Encoding:", kCoding) == 0) {
        answered_chunked_ = HasToken(std::string_view(text + kCoding, n - kCoding), "chunked");
        return n;
    }
    // Every status line starts a new response, so after redirects the final one counts.
    if (n < 5 || std::memcmp(text, "HTTP", 4) != 0) return n;
    answered_range_ = false;
    answer_terms_.Reset();
    std::size_t at = 5;
    while (at < n && text[at] != ' ') ++at;
    while (at < n && text[at] == ' ') ++at;
    std::int32_t status = 0;
    while (at < n && text[at] >= '0' && text[at] <= '9' && status < 100000)
        status = status * 10 + (text[at++] - '0');
    status_ = status;
    answered_chunked_ = answered_coding_ = false;
    answered_length_ = 0;
    answered_coding_value_.clear();
    coding_end_.reset();
    return n;
}

void CURLThread::OnBodyBytes(const std::uint8_t* bytes, std::size_t n) {
    // The final answer's headers came before its body: its coding is known.
    if (!answered_coding_) return;
    if (!coding_end_)
        coding_end_ = std::make_unique<CodingEnd>(CodingEnd::Named(answered_coding_value_),
                                                  answered_chunked_);
    coding_end_->Feed(bytes, n);
}

bool CURLThread::EndConfirmed() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        return true;
    if (answered_chunked_) return true;
    long version = 0;
    return curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
           version >= CURL_HTTP_VERSION_2_0;
}

std::uint64_t CURLThread::ResourceLength(Segment_Impl& segment) {
    // A body that simply ends with its connection may have been cut anywhere: its bytes
    // are the resource's first ones, not known to be all of it.
    if (segment.range_length == 0) return EndConfirmed() ? HeldBytes(segment) : 0;
    // A total no real resource has tells nothing.
    if (status_ == 206)
        return answered_range_ && answered_total_ <= KRVD::MaxStreamLength ? answered_total_ : 0;
    // The whole answer of which only the range was read; a compressed one's length is
    // not the resource's.
    if (answered_coding_) return 0;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
        length < 0 || static_cast<std::uint64_t>(length) < answer_at_)
        return 0;
    return static_cast<std::uint64_t>(length);
}

std::uint64_t CURLThread::HeldBytes(Segment_Impl& segment) const {
    return segment.ByteCount() + (transfer_buffer_ ? transfer_buffer_->Length() : 0);
}

bool CURLThread::WithinLimits(Segment_Impl& segment, std::size_t n) {
    const std::uint64_t held = HeldBytes(segment);
    if (segment.range_length != 0 && held + n > segment.range_length) {
        RecordSegmentError(segment, kSegmentOverrun);
        return false;
    }
    if (held + n > size_limit_) {
        too_large_ = true;
        NoteRefusedSize(segment, held + n, false);
        return false;
    }
    return true;
}

void CURLThread::NoteRefusedSize(Segment_Impl& segment, std::uint64_t bytes, bool whole) {
    segment.refused_bytes = bytes;
    segment.refused_whole = whole;
}

std::uint64_t CURLThread::MostBytes(const Segment_Impl& segment) {
    if (segment.range_length != 0) return segment.range_length;
    if (local_) return local_length_;
    // A compressed body's decoded length is not announced anywhere.
    curl_off_t length = -1;
    if (!answered_coding_ && easy_ != nullptr &&
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
        return std::min(static_cast<std::uint64_t>(length), size_limit_);
    return size_limit_;
}

bool CURLThread::AdmitToFlight(Segment_Impl& segment) {
    if (flight_ == nullptr || flight_share_.admitted) return true;
    const auto began = std::chrono::steady_clock::now();
    const auto admitted = flight_->Admit(
        flight_share_, MostBytes(segment),
        [this] { return StopRequested() || (current_ && current_->cancelled.load()); },
        std::chrono::seconds(ReadTransferSeconds(bag_)));
    // The wait is not the transfer's: its own time limit starts again after it.
    transfer_deadline_ += std::chrono::steady_clock::now() - began;
    if (admitted == FlightBudget::Admission::kNoRoom) no_room_ = true;
    return admitted == FlightBudget::Admission::kAdmitted;
}

std::size_t CURLThread::OnData(const std::uint8_t* bytes, std::size_t n) {
    Segment_Impl& segment = *current_;
    if (segment.range_length != 0 && !checks_set_) SetChecks(segment);
    // A server that does not serve ranges (Python's http.server) answers 200 and the
    // whole resource.
    if (segment.range_length != 0 && status_ == 200) return OnWholeAnswer(segment, bytes, n);
    if (segment.range_length != 0 && status_ == 206 && answered_coding_) return 0;
    if (segment.range_length != 0 && !checks_.empty())
        Observe((answered_range_ ? answered_first_ : segment.range_offset) + HeldBytes(segment),
                bytes, n);
    return Take(segment, bytes, n);
}

std::size_t CURLThread::OnWholeAnswer(Segment_Impl& segment, const std::uint8_t* bytes,
                                      std::size_t n) {
    const std::uint64_t first = segment.range_offset;
    const std::uint64_t end = first + segment.range_length;
    // Reading through to the range is bounded as a download of that many bytes is.
    if (end > size_limit_) {
        ranges_ignored_ = true;
        return 0;
    }
    const std::uint64_t from = answer_at_;
    answer_at_ += n;
    if (!checks_.empty()) Observe(from, bytes, n);
    const std::uint64_t lo = std::max(from, first);
    const std::uint64_t hi = std::min(answer_at_, end);
    if (lo < hi) {
        const auto count = static_cast<std::size_t>(hi - lo);
        if (Take(segment, bytes + (lo - from), count) != count) return 0;
    }
    if (answer_at_ >= end) range_taken_ = true;
    // The rest of the resource is not wanted, beyond the ranges taken before that an
    // answer of other validators is held against (read as far as a download may go).
    if (answer_at_ >= std::max(end, std::min(checks_end_, size_limit_))) return 0;
    return n;
}

std::size_t CURLThread::Take(Segment_Impl& segment, const std::uint8_t* bytes, std::size_t n) {
    if (!WithinLimits(segment, n)) return 0;
    // Room among the downloads in flight for all the answer may bring (a decoded body that
    // grows without end, in several downloads at once, stays within the bound).
    if (!AdmitToFlight(segment)) return 0;
    if (flight_ != nullptr && HeldBytes(segment) + n > flight_share_.bytes) {
        // More than the answer announced: libcurl stops a body at its Content-Length, so
        // only a server at fault gets here; the bytes past the room are not taken.
        too_large_ = true;
        NoteRefusedSize(segment, HeldBytes(segment) + n, false);
        return 0;
    }
    std::size_t done = 0;
    while (done < n) {
        if (!transfer_buffer_) {
            if (!transfer_pool_->GetBuffer(transfer_buffer_)) return done;
            transfer_buffer_->ResetPositions();
        }
        if (transfer_buffer_->Space() == 0) {
            GrowTransferBuffer(segment, n - done);
            if (!transfer_buffer_) return done;
        }
        const std::size_t room = static_cast<std::size_t>(transfer_buffer_->Space());
        const std::size_t step = std::min(room, n - done);
        std::memcpy(transfer_buffer_->WritePosition(), bytes + done, step);
        transfer_buffer_->Commit(step);
        done += step;
    }
    return n;
}

void CURLThread::GrowTransferBuffer(Segment_Impl& segment, std::size_t coming) {
    // The answer's bytes go on in the one buffer: to all the answer announced (they come
    // in one allocation, and Consolidate has nothing to gather), or else to twice its size,
    // so what growth moves stays under twice the body's bytes. Without memory for that, it
    // goes to the segment as a chunk and the bytes go on in a fresh block.
    const std::uint64_t held = transfer_buffer_->Length();
    const std::uint64_t need = held + coming;
    const std::uint64_t most = MostBytes(segment);
    const std::uint64_t flushed = HeldBytes(segment) - held;
    const std::uint64_t announced = most < size_limit_ ? most - std::min(most, flushed) : 0;
    const std::uint64_t grown = std::max<std::uint64_t>(
        need, announced >= need ? announced : 2 * transfer_buffer_->Capacity());
    TK::StreamBuffer_Impl::Handle kept = transfer_buffer_;
    if (TK::StreamBuffer_Impl::Reserve(transfer_buffer_, grown)) return;
    transfer_buffer_ = kept;
    FlushTransferBuffer(segment);
    if (transfer_pool_->GetBuffer(transfer_buffer_)) transfer_buffer_->ResetPositions();
}

void CURLThread::FlushTransferBuffer(Segment_Impl& segment) {
    if (!transfer_buffer_) return;
    const auto filled = static_cast<std::uint32_t>(transfer_buffer_->Length());
    if (filled != 0) segment.AddChunk(transfer_buffer_, filled);
    transfer_buffer_ = nullptr;
}

void CURLThread::Complete(Segment_Impl& segment, bool offer_to_cache) {
    const std::int32_t state = segment.Consolidate();
    if (state == kSegmentFailed) {
        RecordSegmentError(segment, kBufferTrouble);
    } else if (offer_to_cache && cache_ != nullptr) {
        cache_->Put(segment);
    }
    SetSegmentState(segment, state);
}

void CURLThread::Fail(Segment_Impl& segment, std::uint32_t error) {
    failure_ = error;
    RecordSegmentError(segment, error);
    transfer_buffer_ = nullptr;
    // A failed load is never read: what it brought goes now, not at the next load.
    segment.Clear();
    SetSegmentState(segment, kSegmentFailed);
}

}  // namespace HLS
