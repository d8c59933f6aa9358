/*
 * Runs the download workers and the priority queue they share. Start fills the buffer pools, reads
 * the settings, opens the caches and then starts the workers; Queue adds a segment and wakes one
 * of them. RaisePriority and Cancel find a waiting segment through the queue's index, under the
 * same lock. Stop joins the workers before it frees what they use, then fails the segments still
 * waiting. AcquireSharedDownloader and ReleaseSharedDownloader count the users of one shared
 * instance.
 */
#include "importer/net/curl_downloader.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "importer/net/curl_thread.h"
#include "importer/net/ext_cache.h"
#include "importer/net/http_cache.h"
#include "importer/net/number_settings.h"
#include "importer/net/property_bag.h"
#include "importer/net/segment_container.h"
#include "importer/net/url_key.h"
#include "toolkit/utf.h"

namespace HLS {

namespace {

constexpr std::uint32_t kPoolReserve = 64;
constexpr std::uint32_t kPoolGrowth = 16;
constexpr std::int32_t kDefaultWorkers = 4;
constexpr std::int32_t kDefaultInstanceLimit = 10;

// Guards the shared pointer and its use count. It is held through Start and Stop, so no caller
// gets a downloader that is half started or being taken down.
std::mutex shared_lock;
CURLDownloader* shared_downloader = nullptr;
int shared_uses = 0;
std::atomic<AuthorityManagerFactory> authority_factory{nullptr};

std::u16string StringProperty(PropertyBag& bag, const char16_t* name) {
    const char16_t* text = bag.FindString(name);
    return text != nullptr ? std::u16string(text) : std::u16string();
}

bool FillPool(TK::StreamBufferPool_Impl& pool) {
    if (!pool.AddBuffers(kPoolReserve, kPoolBlockSize, 1, 0)) return false;
    pool.SetGrowth(kPoolReserve, kPoolGrowth, kPoolBlockSize, 1, 0);
    return true;
}

}  // namespace

void SetAuthorityManagerFactory(AuthorityManagerFactory factory) {
    authority_factory.store(factory);
}

// A segment with an owner changes state through the owner's SetState; only one without an owner is
// written directly.
void SetSegmentState(Segment_Impl& segment, std::int32_t state) {
    if (segment.owner != nullptr) {
        segment.owner->SetState(segment, state);
    } else {
        segment.state = state;
    }
}

// A segment already failed keeps its error. So the error has to be recorded before the state is
// set to failed, as Stop and Cancel do.
void RecordSegmentError(Segment_Impl& segment, std::uint32_t error) {
    if (segment.state != kSegmentFailed) segment.error = error;
}

// Keeps the list in falling priority and equal priorities in order of arrival: with 5, 3, 3
// waiting, a new 4 goes after the 5 and a new 3 to the end. The caller holds the queue's lock.
void CURLDownloader::RequestQueue::Insert(std::int32_t priority, CountedRef<Segment_Impl> segment) {
    auto at = std::find_if(requests.begin(), requests.end(),
                           [priority](const Request& r) { return r.priority < priority; });
    // Read before the move below, which empties the holder.
    Segment_Impl* key = segment.Get();
    index[key] = requests.insert(at, Request{priority, std::move(segment)});
}

CountedRef<Segment_Impl> CURLDownloader::RequestQueue::TakeFirst() {
    if (requests.empty()) return {};
    // The reference is moved out first, so removing the entry cannot release the segment. An empty
    // holder means an empty queue, which ends the loop in Stop.
    CountedRef<Segment_Impl> segment = std::move(requests.front().segment);
    index.erase(segment.Get());
    requests.pop_front();
    return segment;
}

CURLDownloader::CURLDownloader()
    : transfer_pool_(TK::StreamBufferPool_Impl::Create()),
      consolidation_pool_(TK::StreamBufferPool_Impl::Create()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

CURLDownloader::~CURLDownloader() {
    Stop();
    // The global pointer is cleared only if it still names this object's pool; another one set
    // meanwhile is left.
    if (ConsolidationPool() == consolidation_pool_.Get()) SetConsolidationPool(nullptr);
    curl_global_cleanup();
}

std::int32_t ReadStallSeconds(PropertyBag& bag) {
    return static_cast<std::int32_t>(ReadNumberSetting(bag, kLowSpeedSeconds));
}

std::int32_t ReadTransferSeconds(PropertyBag& bag) {
    return static_cast<std::int32_t>(ReadNumberSetting(bag, kTransferTimeoutSeconds));
}

std::int32_t CURLDownloader::StallSeconds() {
    return bag_ != nullptr ? ReadStallSeconds(*bag_) : kDefaultStallSeconds;
}

bool CURLDownloader::ActiveUpdate() {
    if (bag_ == nullptr) return false;
    return ReadNumberSetting(*bag_, kActiveUpdate) != 0;
}

std::uint32_t CURLDownloader::FailureOf(const Segment_Impl& segment) {
    // The failures a new version's answer gives a range of the old one.
    const std::uint32_t error = segment.error;
    const bool cut = error == kRangeNotAsked || error == (kCurlFailure | CURLE_PARTIAL_FILE) ||
                     error == (kHttpFailure | 416u);
    // Only a ranged request can mix two versions of a resource, so others keep their error. For a
    // ranged one the error becomes kResourceChanged if confirmed_ has marked its URL as changed.
    if (!cut || segment.range_length == 0 || !segment.uri) return error;
    const auto entry = confirmed_.Find(UrlKey(segment.uri->Text()));
    return entry && entry->changed ? kResourceChanged : error;
}

bool CURLDownloader::ResourceChanged(const Segment_Impl& segment) {
    if (segment.range_length == 0 || !segment.uri) return false;
    const auto entry = confirmed_.Find(UrlKey(segment.uri->Text()));
    return entry && entry->changed;
}

std::uint32_t CURLDownloader::Start(PropertyBag& bag) {
    // Only the address is kept, so the bag must outlive the later setting reads.
    bag_ = &bag;
    if (FillPool(*transfer_pool_)) FillPool(*consolidation_pool_);
    // A transfer buffer grows to its answer's size; one that comes back (a failed load)
    // keeps no segment's storage idle.
    transfer_pool_->SetMostStorage(kPoolBlockSize);

    std::u16string root, app;
    std::int32_t limit = 0, enable_external = 0, workers = kDefaultWorkers;
    {
        // Held over all the reads, so the values belong together; StringProperty copies the text
        // before the lock goes.
        PropertyBagLock hold(bag);
        root = StringProperty(bag, u"Cache/RootFolder");
        app = StringProperty(bag, u"Cache/AppFolder");
        if (const std::int32_t* n = bag.FindInt(u"Cache/InstanceLimit")) limit = *n;
        if (const std::int32_t* n = bag.FindInt(u"Cache/EnableExternal")) enable_external = *n;
        if (const std::int32_t* n = bag.FindInt2(u"HTTP/WorkerCount")) workers = *n;
    }

    // Both folders are needed. Without them, or if Open fails, disk_cache_ stays null and the
    // workers start without a disk cache.
    if (!root.empty() && !app.empty()) {
        auto* cache = new HttpCache();
        if (cache->Open(consolidation_pool_.Get(), root, app,
                        limit != 0 ? limit : kDefaultInstanceLimit) == kCacheSuccess) {
            disk_cache_ = cache;
        } else {
            delete cache;
        }
    }

    // Asked once here (one attempt, a ping answered within its bound); each open asks
    // again, the first taking this answer.
    external_ = enable_external != 0;
    if (external_) {
        std::u16string socket;
        bag.GetString(u"Cache/Socket", socket);
        cache_server_.CheckAtStart(socket);
    }

    SetConsolidationPool(consolidation_pool_.Get());
    if (AuthorityManagerFactory factory = authority_factory.load()) authority_ = factory(bag);

    // A configured count of 0 or less still gives one worker, or queued segments would never be
    // taken.
    workers_ = static_cast<std::size_t>(std::max(workers, 1));
    for (std::size_t i = 0; i < workers_; ++i) {
        auto worker = std::make_unique<CURLThread>(queue_, disk_cache_, transfer_pool_.Get(),
                                                   consolidation_pool_.Get(), bag,
                                                   external_ ? &cache_server_ : nullptr,
                                                   authority_, &confirmed_, &flight_);
        // The list takes over the unique_ptr, but the worker itself does not move, so this pointer
        // stays good for Start.
        CURLThread* started = worker.get();
        workers_list_.push_front(std::move(worker));
        started->Start(nullptr);
    }
    return kDownloadSuccess;
}

void CURLDownloader::Stop() {
    // All workers are marked before any is woken, then one permit each is released so that waiting
    // ones wake and see the mark.
    for (auto& worker : workers_list_) worker->RequestStop();
    queue_.semaphore.Release(static_cast<std::int64_t>(workers_list_.size()));
    while (!workers_list_.empty()) {
        workers_list_.front()->Join();
        workers_list_.pop_front();
    }
    // Freed only after every Join, since the workers were given these raw pointers. Clearing them
    // lets Stop run again from the destructor.
    delete authority_;
    authority_ = nullptr;
    if (disk_cache_ != nullptr) {
        disk_cache_->Close();
        delete disk_cache_;
        disk_cache_ = nullptr;
    }
    // Takes one segment at a time, so the lock is free again while its state change runs in the
    // owner.
    for (;;) {
        CountedRef<Segment_Impl> segment;
        {
            TK::CSGuard hold(queue_.lock);
            segment = queue_.TakeFirst();
        }
        if (!segment) break;
        RecordSegmentError(*segment, kCancelledAtStop);
        SetSegmentState(*segment, kSegmentFailed);
    }
}

void CURLDownloader::Queue(const CountedRef<Segment_Impl>& segment, std::int32_t priority) {
    {
        TK::CSGuard hold(queue_.lock);
        queue_.Insert(priority, segment);
    }
    // Released after the insert, so a worker woken by it can find the request.
    queue_.semaphore.Release(1);
}

// Takes the request out and inserts it anew: priority 3 with a delta of 2 goes behind the waiting
// 5s. The number of requests stays the same, so no permit is released. False means a zero delta,
// an empty holder or a segment no longer waiting.
bool CURLDownloader::RaisePriority(const CountedRef<Segment_Impl>& segment, std::int32_t delta) {
    if (delta == 0 || !segment) return false;
    TK::CSGuard hold(queue_.lock);
    auto found = queue_.index.find(segment.Get());
    if (found == queue_.index.end()) return false;
    Request request = std::move(*found->second);
    queue_.requests.erase(found->second);
    queue_.index.erase(found);
    queue_.Insert(request.priority + delta, std::move(request.segment));
    return true;
}

void CURLDownloader::Cancel(const CountedRef<Segment_Impl>& segment) {
    if (!segment) return;
    // Set before the queue is searched, so a worker that takes the segment in between already
    // finds the mark.
    segment->cancelled.store(true);
    CountedRef<Segment_Impl> dropped;
    {
        TK::CSGuard hold(queue_.lock);
        auto found = queue_.index.find(segment.Get());
        if (found != queue_.index.end()) {
            // Keeps the segment alive past the erase, so that it can be failed after the lock is
            // gone. Its permit stays in the semaphore, so a later TakeFirst may find nothing.
            dropped = std::move(found->second->segment);
            queue_.requests.erase(found->second);
            queue_.index.erase(found);
        }
    }
    // A worker that took it meanwhile sees the mark; one never taken fails here.
    if (dropped) {
        RecordSegmentError(*dropped, kCancelledAtStop);
        SetSegmentState(*dropped, kSegmentFailed);
    }
}

std::size_t CURLDownloader::QueuedCount() {
    TK::CSGuard hold(queue_.lock);
    return queue_.requests.size();
}

// Only the call that finds no users starts a downloader, with its own bag; later callers share it
// and their bags are not read. The use is counted even when the result is null, so each call needs
// one ReleaseSharedDownloader.
CURLDownloader* AcquireSharedDownloader(PropertyBag& bag) {
    std::lock_guard<std::mutex> hold(shared_lock);
    if (shared_uses == 0) {
        auto* downloader = new CURLDownloader();
        if (downloader->Start(bag) == kDownloadSuccess) {
            shared_downloader = downloader;
        } else {
            delete downloader;
        }
    }
    ++shared_uses;
    return shared_downloader;
}

void ReleaseSharedDownloader() {
    std::lock_guard<std::mutex> hold(shared_lock);
    // A release without a matching acquire is ignored, so the count cannot fall below 0.
    if (shared_uses == 0) return;
    if (--shared_uses == 0 && shared_downloader != nullptr) {
        shared_downloader->Stop();
        delete shared_downloader;
        shared_downloader = nullptr;
    }
}

}  // namespace HLS
