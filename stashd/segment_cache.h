#pragma once
// The cache of one stream: its id, index and data files, the storage strategy that
// places and indexes its bytes, and the size and last-use time the directory polls.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "protocols/stashd/stream_record.h"
#include "stashd/cache_file_names.h"
#include "stashd/cache_storage.h"
#include "stashd/random_access_file.h"
#include "stashd/server_clock.h"

namespace platform {
class HeldFolder;
}

namespace KRVD {

// Bytes of an index file after its header and before its records: size and last use.
constexpr std::size_t IndexTailSize = 16;

// Longest id file accepted when a cache's key is read back (the key, then a zero byte).
constexpr std::uint64_t MaxIdFileSize = 32767;

struct SegmentCacheOptions {
    SecondsClock clock = SystemClock();
    // Longest answer to a fetch that asks for "the rest of the cached range".
    std::uint64_t max_fetch = DefaultMaxBody2;
    // The cache folder, held open; none: opened by the disk folder's path.
    std::shared_ptr<const platform::HeldFolder> folder;
};

class SegmentCache : public std::enable_shared_from_this<SegmentCache> {
public:
    SegmentCache(std::string key, CacheID id, const boost::filesystem::path& disk_folder,
                 std::int32_t storage_mode, SegmentCacheOptions options = {});
    ~SegmentCache();
    SegmentCache(const SegmentCache&) = delete;
    SegmentCache& operator=(const SegmentCache&) = delete;

    // Opens the files (or, in probe mode, only reads the id and index files). Fails only
    // when the file system cannot tell whether a file exists; `initialised` then stays
    // clear and the next request tries again.
    boost::system::error_code Initialise(bool probe);
    // `stream_length` is the whole stream's length as the client knows it (0: not known),
    // `record` the validators and freshness of the answer the bytes came in. Bytes of
    // one version never join those of another:
    // - other validators than those held (none counts as validators too): the resource
    //   changed; what was held is dropped and the store starts the stream anew, unless
    //   the store's bytes are held already and equal, or the held bytes were stored under
    //   these validators before (a copy of the same file, another server of a pool): the
    //   held version stays, the store's validators become the held ones and the earlier
    //   ones are kept beside them (at most MaxOtherValidators);
    // - a length past MaxStreamLength, or one that does not hold the range: refused
    //   (KRVD 15), nothing changes;
    // - another length than the one held, bytes held past the one told, or bytes past
    //   the one held: the key names another stream; what was held is dropped and the
    //   store refused, so of two answers that disagree neither is taken as the whole;
    // - no length over bytes held under one: refused, what is held stays.
    // A store of no bytes flagged RecordFreshen only renews the freshness of the held
    // version, when its validators (and a told length) are the held ones or other ones
    // kept for them (which then become the held ones).
    boost::system::error_code HandleStore(std::string_view key, std::uint64_t offset,
                                          std::uint64_t size, const ReplyBuffer& data,
                                          std::uint64_t stream_length = 0,
                                          const StreamRecord& record = {});
    // `length` 0 asks for the rest of the stream from `offset`: found only when the
    // stream's length is known and one cached range holds all of that rest. With `told`
    // flagged RecordConfirmed, bytes held under other validators (than the held ones and
    // those kept beside them), or of another length than a told one, are a miss. `held` gets the held stream's record (its length too).
    boost::system::error_code HandleFetch(std::string_view key, std::uint64_t offset,
                                          std::uint64_t length, ReplyBuffer& buffer,
                                          const StreamRecord* told = nullptr,
                                          StreamRecord* held = nullptr);
    // Writes the index file.
    boost::system::error_code Quieten();
    // Closes the data file and the descriptor fetches share; the next store or fetch
    // opens them again.
    void ReleaseFiles();
    // Whether the data file is open now.
    bool files_open();

    const CacheFileNames& names() const { return names_; }
    CacheID number() const { return names_.number; }
    // Read by the directory after a probe; fixed for other caches.
    const std::string& key() const { return key_; }
    std::uint64_t byte_size() const { return byte_size_.load(); }
    // The whole stream's length; 0 while not known.
    std::uint64_t stream_length() const { return stream_length_.load(); }
    std::int64_t access_time() const { return access_time_.load(); }
    // When the first store since the index was last saved came; 0 when none came.
    std::int64_t dirty_since() const { return dirty_since_.load(); }
    bool initialised() const { return initialised_.load(); }
    bool bad() const { return bad_.load(); }
    // The index file read at initialisation was invalid and has been deleted.
    bool index_dropped() const { return index_dropped_; }
    // ... because an earlier version wrote it (told once for all by the recovery).
    bool index_of_earlier_layout() const { return index_of_earlier_layout_; }
    // The validators and freshness of the held stream (its length: stream_length).
    StreamRecord record() const;
    std::int32_t storage_mode() const { return storage_mode_; }
    // The strategy, empty until initialised (for inspection).
    std::shared_ptr<CacheStorageI> storage() const;

private:
    // What a lock-free fetch reads: the runs, the data file they describe and the
    // stream's length, of one stream.
    struct Reading {
        std::shared_ptr<CacheStorageI> storage;
        std::shared_ptr<const ReadOnlyFile> file;
        std::uint64_t stream_length = 0;
        std::shared_ptr<const StreamRecord> record;
    };

    // The cache's own folder in the cache folder ("SC_<hi>"), opened anew; none (the
    // error set) when it is missing or not the server's alone.
    std::shared_ptr<const platform::HeldFolder> OwnFolder(int* error) const;
    boost::system::error_code PrepareFolder();
    boost::system::error_code WriteIdFile();
    void ReadIdFile();
    // In probe mode (recovery at start) an index of an earlier version is dropped
    // without a line of its own.
    boost::system::error_code LoadIndex(bool probe);
    // Opens the data file (under `lock_`). A process out of descriptors is no fault of the
    // cache: the request is refused and the next one tries again; any other failure
    // makes the cache bad.
    boost::system::error_code OpenDataFile();
    // The read-only descriptor of the data file fetches share (opened at the first one;
    // none while it cannot be had), with the storage and length it belongs to.
    Reading ReadingFile();
    // Empty storage in place of what is held, the length not known (under `lock_`).
    void ReplaceStorage();
    // Refuses a store whose told length is absurd, does not hold its range or contradicts
    // what is held, and drops what is held when it is of another version (see
    // HandleStore; under `lock_`).
    // `pooled` is set when the store's validators are not those held but of the held
    // bytes: kept beside them, or over bytes held already, the same.
    boost::system::error_code CheckStore(std::uint64_t offset, std::uint64_t size,
                                         std::uint64_t told, const StreamRecord& record,
                                         const ReplyBuffer& data, bool& pooled);
    // Whether the bytes [offset, offset + size) are held and equal to `data`'s (under
    // `lock_`).
    bool HoldsTheseBytes(std::uint64_t offset, std::uint64_t size, const ReplyBuffer& data);
    // Renews the held version's freshness (under `lock_`).
    void Freshen(const StreamRecord& record);
    // Makes `record`'s validators and freshness the held ones (under `lock_`).
    void KeepRecord(const StreamRecord& record);
    // Makes `record`'s validators and freshness the held ones, the held validators kept
    // beside them as other validators of the same bytes (under `lock_`).
    void LearnValidators(const StreamRecord& record);
    // A fetch's answer is of the version the client confirmed.
    static bool OfConfirmedVersion(const StreamRecord& held, std::uint64_t held_length,
                                   const StreamRecord* told);
    // Removes the index and data files and empties the cache (under `lock_`).
    boost::system::error_code DropHeld();
    // For a fetch of the rest of the stream (`length` 0): its length, when `whole` is known
    // and the rest may be fetched at once; a miss otherwise.
    boost::system::error_code RestOfStream(std::uint64_t offset, std::uint64_t whole,
                                           std::uint64_t& length) const;
    // Makes sure the room the index needs once one more range is stored is held beside
    // it, so that an acknowledged range can always be indexed (under `lock_`).
    boost::system::error_code HoldIndexRoom();

    CacheFileNames names_;
    std::shared_ptr<const platform::HeldFolder> folder_;
    std::shared_ptr<CacheStorageI> storage_;
    std::int32_t storage_mode_;
    std::string key_;
    std::atomic<std::uint64_t> byte_size_{0};
    std::atomic<std::uint64_t> stream_length_{0};
    std::atomic<std::int64_t> access_time_{0};
    std::atomic<std::int64_t> dirty_since_{0};
    RandomAccessFile data_file_;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> bad_{false};
    bool index_dropped_ = false;
    bool index_of_earlier_layout_ = false;
    std::mutex lock_;
    // Bytes of room held for the next index save; none after a save used it.
    std::uint64_t index_room_ = 0;
    bool room_unsupported_ = false;  // the file system cannot hold room
    SegmentCacheOptions options_;
    // Guards `storage_` and `record_` (replaced under `lock_` as well) and `reading_file_`.
    mutable std::mutex reading_file_lock_;
    std::shared_ptr<const ReadOnlyFile> reading_file_;
    // Validators and freshness of the held stream; its length field is unused.
    std::shared_ptr<const StreamRecord> record_ = std::make_shared<const StreamRecord>();
};

std::shared_ptr<SegmentCache> MakeSegmentCache(std::string key, CacheID id,
                                               const boost::filesystem::path& disk_folder,
                                               std::int32_t storage_mode,
                                               const SegmentCacheOptions& options);

}  // namespace KRVD
