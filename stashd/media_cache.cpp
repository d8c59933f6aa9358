/*
 * Keeps the directory of cached streams and routes each store and fetch to the stream's segment
 * cache. An entry pairs a lasting record with a cache object that may be absent. HeartBeat flushes
 * a quiet cache and at a later poll lets its object go, Purge then deletes the oldest of those
 * entries from disk, and a request in between brings the object back through Activate.
 * directory_lock_ guards the entries and id_lock_ the numbers; where both are needed,
 * directory_lock_ is taken first.
 */
#include "stashd/media_cache.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/pool/pool_alloc.hpp>

#include "platform/os/held_folder.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/file_replacement.h"
#include "stashd/refusal_log.h"
#include "stashd/server_log.h"
#include "stashd/stream_key.h"

namespace fs = boost::filesystem;

namespace KRVD {

// Writes the fixed 32-byte part of a directory entry. The key is not in it, only its length, and
// the idle mark is not saved.
void SIDMapRecord::EncodeBlock(std::uint8_t* out) const {
    PutU32(out, cache_id.load());
    PutU32(out + 4, reserved);
    PutU64(out + 8, byte_size.load());
    PutU64(out + 16, access_time.load());
    PutU64(out + 24, key_length);
}

// Must mirror EncodeBlock field by field. It sets key_length but not the key, and leaves the idle
// mark alone.
void SIDMapRecord::DecodeBlock(const std::uint8_t* in) {
    cache_id = GetU32(in);
    reserved = GetU32(in + 4);
    byte_size = GetU64(in + 8);
    access_time = GetU64(in + 16);
    key_length = GetU64(in + 24);
}

MediaCache::MediaCache() = default;

MediaCache::~MediaCache() {
    ClearDirectory();
}

// Built anew for each cache object, so a cache made or reactivated later gets the settings and
// folder held at that time.
SegmentCacheOptions MediaCache::CacheOptions() const {
    SegmentCacheOptions o;
    o.clock = settings_.clock;
    o.max_fetch = settings_.max_body_bytes;
    o.folder = folder_;
    return o;
}

std::shared_ptr<SIDMapRecord> MediaCache::NewRecord(std::string key) const {
    using Alloc = boost::pool_allocator<SIDMapRecord, boost::default_user_allocator_new_delete,
                                        boost::details::pool::default_mutex, 32>;
    // allocate_shared puts the record and its reference count in a single pool allocation.
    auto record = std::allocate_shared<SIDMapRecord>(Alloc());
    // Read before the key is moved away on the next line. The extra one counts a terminator, so
    // "abc" gives 4, in step with MapBytesOf.
    record->key_length = key.size() + 1;
    record->key = std::move(key);
    return record;
}

// Finds the stream's cache or makes a new entry, all under directory_lock_, so two requests for a
// new key cannot both create it. Null means that no directory room or no number was to be had.
// `created` is only ever set to true, so the caller must start it at false.
std::shared_ptr<SegmentCache> MediaCache::GetCache(std::string_view key, bool* created) {
    std::lock_guard<std::mutex> guard(directory_lock_);
    auto it = directory_.find(std::string(key));
    if (it == directory_.end()) {
        // The entry is saved in the directory file at the end: its room is held first.
        const std::uint64_t map_bytes = map_bytes_ + MapBytesOf(std::string(key));
        // An error converts to true. Failing here, before a number is taken, leaves nothing to
        // undo.
        if (HoldMapRoom(map_bytes)) return nullptr;
        std::optional<CacheID> id;
        {
            // Taken inside directory_lock_ and held for the allocation alone. Taking the two in
            // the opposite order elsewhere could deadlock.
            std::lock_guard<std::mutex> ids(id_lock_);
            id = ids_.Allocate();
        }
        if (!id) {
            KRVD_LOG(error) << "No free cache number for id " << RedactKey(key);
            return nullptr;
        }
        auto record = NewRecord(std::string(key));
        auto cache = MakeSegmentCache(record->key, *id, disk_folder_,
                                      static_cast<std::int32_t>(storage_mode_), CacheOptions());
        record->cache_id = id->value();
        record->idle = 0;
        if (created != nullptr) {
            *created = true;  // the caller tells it once the cache is kept
        } else {
            LogCreated(*cache, key);
        }
        directory_.emplace(record->key, Entry{record, cache});
        // Counted only once the entry is in the directory, so the sum does not include streams
        // that were turned away.
        map_bytes_ = map_bytes;
        return cache;
    }
    return Activate(it->second, key);
}

// Never adds an entry, unlike GetCache, but it does bring back the cache object of a known stream.
std::shared_ptr<SegmentCache> MediaCache::FindCache(std::string_view key) {
    std::lock_guard<std::mutex> guard(directory_lock_);
    const auto it = directory_.find(std::string(key));
    if (it == directory_.end()) return nullptr;
    return Activate(it->second, key);
}

// The caller must hold directory_lock_, since this changes the entry. A cache that was let go is
// made again under its recorded number and so finds the same files.
std::shared_ptr<SegmentCache> MediaCache::Activate(Entry& entry, std::string_view key) {
    if (!entry.cache) {
        const CacheID id(entry.record->cache_id.load());
        entry.cache = MakeSegmentCache(entry.record->key, id, disk_folder_,
                                       static_cast<std::int32_t>(storage_mode_), CacheOptions());
        KRVD_LOG(info) << "Activated existing SegmentCache " << id << " @"
                       << static_cast<const void*>(entry.cache.get()) << " for id "
                       << RedactKey(key);
    }
    // Clearing the mark keeps DropCache from deleting the stream, and starts the idle count over
    // at the next poll.
    entry.record->idle = 0;
    return entry.cache;
}

void MediaCache::LogCreated(const SegmentCache& cache, std::string_view key) {
    KRVD_LOG(info) << "Created new SegmentCache " << cache.number() << "@ "
                   << static_cast<const void*>(&cache) << " for id " << RedactKey(key);
}

boost::system::error_code MediaCache::HandleStore(std::string_view key, std::uint64_t offset,
                                                  std::uint64_t size, ReplyBuffer& buffer,
                                                  std::uint64_t stream_length,
                                                  const StreamRecord& record) {
    // This value stands when GetCache returns null; the other paths replace it.
    boost::system::error_code result = CacheOpenError;
    CacheID number;
    if (key.empty()) {
        // No stream has an empty name, and its id file could never be read back.
        result = MalformedCommand;
    } else if (size == 0 && !FindCache(key)) {
        result = {};  // no bytes of a stream never stored: nothing to keep, as for a miss
    } else {
        bool created = false;
        if (auto cache = GetCache(key, &created)) {
            number = cache->number();
            UseFiles(cache);
            result = cache->HandleStore(key, offset, size, buffer, stream_length, record);
            // A stream whose very first store fails is taken out again, so refused requests do not
            // fill the directory. Its creation is logged only once the store has succeeded.
            if (created && result) {
                ForgetNewCache(key, cache);
            } else if (created) {
                LogCreated(*cache, key);
            }
        }
    }
    // Emptied on success and failure alike, so the incoming bytes are not left behind as if they
    // were reply data.
    buffer.set_length(0);
    std::uint64_t untold = 0;
    // Successes are logged each time; repeated refusals only when the refusal log says one is due.
    if (!result || Refusals().Due("store", result, untold)) {
        KRVD_LOG(info) << "MediaCache returns '" << result.message() << "' to STORE request ("
                       << offset << "," << size << ") on Cache " << number
                       << RefusalLog::Untold(untold);
    }
    return result;
}

// Undoes GetCache for a stream whose first store failed. The cache is passed by reference so that
// the call adds no holder to the count tested below.
void MediaCache::ForgetNewCache(std::string_view key, const std::shared_ptr<SegmentCache>& cache) {
    std::lock_guard<std::mutex> guard(directory_lock_);
    const auto it = directory_.find(std::string(key));
    // The lock was free during the store, so the entry may be gone or belong to a newer cache by
    // now.
    if (it == directory_.end() || it->second.cache != cache) return;
    // Held by the directory and the refused request alone, with nothing stored: no other
    // request has seen it. One taken by another request meanwhile stays theirs.
    if (cache.use_count() != 2 || cache->byte_size() != 0) return;
    // The files go before the number is released. The other way round, a new stream could be given
    // the number and have its own files deleted.
    const CacheID id = cache->number();
    RemoveFilesOf(id);
    {
        std::lock_guard<std::mutex> ids(id_lock_);
        ids_.Release(id);
    }
    // Taken off before the erase, which destroys the key. The minimum keeps the unsigned sum from
    // wrapping below zero.
    map_bytes_ -= std::min(map_bytes_, MapBytesOf(it->first));
    directory_.erase(it);
}

boost::system::error_code MediaCache::HandleFetch(std::string_view key, std::uint64_t offset,
                                                  std::uint64_t length, ReplyBuffer& buffer,
                                                  const StreamRecord* told, StreamRecord* held) {
    boost::system::error_code result = CacheOpenError;
    CacheID number;
    if (key.empty()) {
        result = MalformedCommand;
    } else if (auto cache = FindCache(key); !cache) {
        // A stream never stored is a miss: it makes no cache, no files and no directory
        // entry, which nothing would ever count or purge.
        result = SegmentNotFound;
    } else {
        number = cache->number();
        UseFiles(cache);
        result = cache->HandleFetch(key, offset, length, buffer, told, held);
    }
    std::uint64_t untold = 0;
    if (!result || Refusals().Due("fetch", result, untold)) {
        KRVD_LOG(info) << "MediaCache returns '" << result.message() << "' to LOAD request ("
                       << offset << "," << length << ") on Cache " << number
                       << RefusalLog::Untold(untold);
    }
    return result;
}

// Marks the cache as just used and closes the files of those pushed over the limit. These stay in
// the directory; only their files are released.
void MediaCache::UseFiles(const std::shared_ptr<SegmentCache>& cache) {
    for (const auto& oldest : open_files_.Use(cache)) {
        KRVD_LOG(debug) << "Closing the files of cache " << oldest->number()
                        << ", the least recently used of " << open_files_.limit();
        oldest->ReleaseFiles();
    }
}

// Returns how many caches were told to let go, not how many files were closed.
std::size_t MediaCache::ReleaseOpenFiles() {
    const auto oldest = open_files_.TakeOldestHalf();
    for (const auto& cache : oldest) cache->ReleaseFiles();
    return oldest.size();
}

boost::system::error_code MediaCache::SaveIndex(SegmentCache& cache) {
    const boost::system::error_code ec = cache.Quieten();
    if (ec) {
        KRVD_LOG(error) << "SegmentCache Quieten on " << cache.number() << " failed. ["
                        << ec.message() << "]";
    }
    return ec;
}

// Works in two passes. Under the lock it sums the recorded sizes, lets go of caches flushed
// earlier and copies the active entries; without the lock it polls those and saves what is due.
// Disk writes therefore do not hold up lookups of other streams.
void MediaCache::HeartBeat() {
    KRVD_LOG(debug) << "MediaCache poll interval triggered";
    total_bytes_ = 0;
    // The copies share the records and keep the caches alive after the lock is released.
    std::vector<Entry> active;
    {
        std::lock_guard<std::mutex> guard(directory_lock_);
        for (auto& [key, entry] : directory_) {
            total_bytes_ += entry.record->byte_size.load();
            if (!entry.cache) continue;
            // Activate clears this mark, but a request that took its cache before the mark was set
            // would not show in it, hence the further checks on holders and access time.
            if (entry.record->idle.load() == 1) {
                // A cache flushed at the last poll is let go only when no request has used
                // it since and none holds it now; otherwise it is active again.
                const bool unused = entry.cache.use_count() == 1 &&
                                    static_cast<std::uint64_t>(entry.cache->access_time()) ==
                                        entry.record->access_time.load();
                if (unused) {
                    KRVD_LOG(info) << "Unplugging inactive cache " << entry.cache->number();
                    // The entry stays with its idle mark set and no cache object, which is the
                    // state Purge looks for.
                    entry.cache.reset();
                    continue;
                }
                entry.record->idle = 0;
            }
            active.push_back(entry);
        }
    }
    const std::int64_t now = Now();
    const std::uint64_t previous_total = total_bytes_.load();
    // The sizes polled now count at once: a purge that saw only the sizes of the poll
    // before would let the disk fill for two heartbeat periods more than it should.
    std::uint64_t total = previous_total;
    for (Entry& entry : active) {
        SegmentCache& cache = *entry.cache;
        const std::uint64_t polled = cache.byte_size();
        // Swaps the recorded size for the polled one: a total of 1000 with 200 recorded and 350
        // polled becomes 1150.
        total = total - std::min(total, entry.record->byte_size.load()) + polled;
        entry.record->byte_size = polled;
        const std::int64_t at = cache.access_time();
        entry.record->access_time = static_cast<std::uint64_t>(at);
        KRVD_LOG(debug) << "HeartBeat: Active Cache " << cache.number() << " polled a size of "
                        << cache.byte_size();
        KRVD_LOG(debug) << "Stream idle check: now=" << FormatUtc(now) << ", at=" << FormatUtc(at);
        // Both times are in seconds, and so is the delay.
        if (now - at > static_cast<std::int64_t>(flush_delay_seconds_)) {
            KRVD_LOG(info) << "Cache " << cache.number()
                           << " has gone idle. It will be flushed to disk.";
            SaveIndex(cache);
            // Set after the save; a later poll lets the cache go if it is still unused.
            entry.record->idle = 1;
        } else if (const std::int64_t dirty = cache.dirty_since();
                   dirty != 0 && now - dirty > static_cast<std::int64_t>(flush_delay_seconds_)) {
            // A busy stream is saved as often as an idle one would be: a crash loses at
            // most what came within the flush delay.
            KRVD_LOG(info) << "Cache " << cache.number()
                           << " has unsaved ranges older than the flush delay. Saving its index.";
            SaveIndex(cache);
        }
    }
    KRVD_LOG(info) << "Polled " << active.size() << " active caches. Previous storage total was "
                   << previous_total;
    total_bytes_ = total;
    // Ten seconds from the end of the work, read from the clock again, so slow saves push the next
    // poll back.
    next_heartbeat_ = static_cast<std::uint64_t>(Now() + 10);
}

// Starts only above the high-water mark and then removes streams until the total is at or below
// the low one. With marks of 100 and 80, a total of 90 starts nothing, while 101 is brought down
// to 80 or less if enough idle streams exist.
void MediaCache::Purge() {
    KRVD_LOG(debug) << "MediaCache purge interval triggered";
    if (total_bytes_.load() > high_water_.load()) {
        // Holds copies, so that sorting and dropping run without directory_lock_, which DropCache
        // takes itself.
        struct Candidate {
            std::uint64_t access_time;
            std::string key;
        };
        std::vector<Candidate> candidates;
        {
            std::lock_guard<std::mutex> guard(directory_lock_);
            for (const auto& [key, entry] : directory_) {
                // Both conditions are needed: a cache that is flushed but still loaded may be in
                // use.
                if (entry.record->idle.load() != 0 && !entry.cache) {
                    candidates.push_back({entry.record->access_time.load(), key});
                }
            }
        }
        // Longest unused first; equal times keep the directory's order.
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.access_time < b.access_time; });
        if (candidates.empty()) {
            KRVD_LOG(info) << "No idle caches to purge. Unable to recover space at this time.";
        } else {
            KRVD_LOG(info) << candidates.size() << " idle caches.";
            for (const Candidate& c : candidates) {
                // Tested before each removal, as DropCache lowers the total, so no more streams go
                // than needed.
                if (total_bytes_.load() <= low_water_.load()) break;
                if (DropCache(c.key))
                    KRVD_LOG(warning) << "Failed to remove cache for '" << RedactKey(c.key) << "'";
            }
            KRVD_LOG(info) << "Cache Purge resulted in a total storage of " << total_bytes_.load()
                           << ". Low water is " << low_water_.load();
        }
    } else {
        KRVD_LOG(info) << "Purge task found the cache under the high-water mark ("
                       << total_bytes_.load() << " << " << high_water_.load() << ")";
    }
    next_purge_ = static_cast<std::uint64_t>(Now() + 30);
}

// Deletes one idle stream: its files, its number and its directory entry. The state is checked
// again under the lock, because a request may have revived the stream since Purge listed it.
boost::system::error_code MediaCache::DropCache(const std::string& key) {
    std::lock_guard<std::mutex> guard(directory_lock_);
    auto it = directory_.find(key);
    if (it == directory_.end()) {
        KRVD_LOG(error) << "DropCache() failed to locate cache '" << RedactKey(key) << "'";
        return CacheDoesNotExist;
    }
    SIDMapRecord& record = *it->second.record;
    if (record.idle.load() == 0 || it->second.cache) {
        KRVD_LOG(error) << "DropCache() Cache '" << RedactKey(key) << "' is no longer idle.";
        return CacheIsNotIdle;
    }
    boost::system::error_code result;
    // Limited to the current total, since an unsigned value would wrap to a huge one and set off
    // needless purging.
    total_bytes_ -= std::min(total_bytes_.load(), record.byte_size.load());
    const CacheID id(record.cache_id.load());
    KRVD_LOG(info) << "Dropping cache " << id << ", access_time:" << record.access_time.load()
                   << ", byte_size:" << record.byte_size.load();
    const CacheFileNames names(disk_folder_, id);
    int error = folder_ ? 0 : ENOENT;
    const auto own = folder_ ? folder_->OpenOwnFolder(names.folder_name, &error) : nullptr;
    if (own) {
        const std::string held = FileReplacement::NewName(names.index_name);  // next save's room
        // The index goes first, so a removal that stops partway leaves no index describing data
        // that is already gone.
        for (const std::string* file :
             {&names.index_name, &names.id_name, &names.data_name, &held}) {
            error = own->Remove(*file);
            // A file that is already missing counts as removed, and the loop goes on to the rest.
            if (error == ENOENT) error = 0;
            if (error != 0) break;
        }
    }
    // A missing folder means there was nothing to delete and is no failure; other errors are
    // reported.
    if (error != 0 && !(error == ENOENT && !own)) {
        KRVD_LOG(error)
            << "Error: Cache Purge failed. ["
            << boost::system::error_code(error, boost::system::system_category()).message() << "]";
        result = CachePurgeFailed;
    }
    {
        // Released only after the file removal, so that no new stream works in this folder while
        // it is being emptied.
        std::lock_guard<std::mutex> ids(id_lock_);
        ids_.Release(id);
    }
    map_bytes_ -= std::min(map_bytes_, MapBytesOf(key));
    directory_.erase(it);
    return result;
}

// Forgets all streams in memory and frees their numbers; files on disk are not touched. The byte
// count falls back to the bare header. directory_lock_ is not taken here.
void MediaCache::ClearDirectory() {
    directory_.clear();
    map_bytes_ = MapHeaderSize;
    std::lock_guard<std::mutex> ids(id_lock_);
    ids_.Clear();
}

// The size of one saved entry: the fixed block, the key and one terminator, so "abc" takes
// BlockSize + 4.
std::uint64_t MediaCache::MapBytesOf(const std::string& key) {
    return SIDMapRecord::BlockSize + key.size() + 1;
}

// Recounts from the directory itself, where GetCache, ForgetNewCache and DropCache adjust the sum
// by one entry at a time.
void MediaCache::CountMapBytes() {
    map_bytes_ = MapHeaderSize;
    for (const auto& [key, entry] : directory_) map_bytes_ += MapBytesOf(key);
}

// Makes sure the next save of the directory file will fit on disk before a stream is accepted.
// Success means that the room is held or that the file system cannot hold any.
boost::system::error_code MediaCache::HoldMapRoom(std::uint64_t bytes) {
    if (map_room_unsupported_ || bytes <= map_room_) return {};
    // Held in large steps with room for more streams, so that few new streams need to.
    constexpr std::uint64_t kStep = 64 * 1024;
    // Half as much again, rounded up to a whole step: 100000 bytes become 150000 and then 196608,
    // which is three steps.
    const std::uint64_t room = (bytes + bytes / 2 + kStep - 1) / kStep * kStep;
    const boost::system::error_code ec =
        folder_ ? FileReplacement::HoldRoom(*folder_, "Cache.map", room)
                : boost::system::error_code(ENOENT, boost::system::system_category());
    if (ec == boost::system::errc::operation_not_supported) {
        // Remembered, so later calls return at once and streams are accepted without held room.
        map_room_unsupported_ = true;
        return {};
    }
    if (ec) {
        std::uint64_t untold = 0;
        if (Refusals().Due("directory room", ec, untold))
            KRVD_LOG(error) << "No room for the cache directory file: " << ec.message()
                            << ". No new stream is taken." << RefusalLog::Untold(untold);
        return ec;
    }
    // Set only on success, so after a failure the next new stream tries again.
    map_room_ = room;
    return {};
}

// Does its best and reports nothing: if the stream's folder does not open, there is nothing to
// remove.
void MediaCache::RemoveFilesOf(CacheID id) const {
    const CacheFileNames names(disk_folder_, id);
    int error = 0;
    if (const auto own = folder_ ? folder_->OpenOwnFolder(names.folder_name, &error) : nullptr)
        RemoveCacheFiles(*own, names.index_name);
}

// The map is copied but the entries still share their records and caches. While a snapshot lives,
// the caches in it have an extra holder, and HeartBeat will not let them go.
MediaCache::Directory MediaCache::Snapshot() const {
    std::lock_guard<std::mutex> guard(directory_lock_);
    return directory_;
}

// Takes id_lock_ alone, so it does not wait for work done under directory_lock_.
bool MediaCache::IdInUse(CacheID id) const {
    std::lock_guard<std::mutex> ids(id_lock_);
    return ids_.Contains(id);
}

}  // namespace KRVD
