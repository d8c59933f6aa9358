#pragma once
// The stream directory of the cache server: one segment cache per stream key, numbered
// by CacheID; housekeeping that flushes idle caches and purges the least recently used
// ones between the water marks; the directory file "Cache.map" with recovery from the
// cache folders; and the administrative commands.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "protocols/stashd/reply_buffer.h"
#include "stashd/cache_id.h"
#include "stashd/media_cache_settings.h"
#include "stashd/open_file_budget.h"
#include "stashd/parameter_store.h"
#include "stashd/segment_cache.h"

namespace platform {
class HeldFolder;
}

namespace KRVD {

// One directory entry's record; from cache_id on it is the 32-byte block of "Cache.map".
struct SIDMapRecord {
    static constexpr std::size_t BlockSize = 32;

    std::string key;
    std::atomic<std::int32_t> idle{1};
    std::atomic<std::uint32_t> cache_id{0};
    std::uint32_t reserved = 0;
    std::atomic<std::uint64_t> byte_size{0};
    std::atomic<std::uint64_t> access_time{0};
    std::uint64_t key_length = 0;

    void EncodeBlock(std::uint8_t* out) const;
    void DecodeBlock(const std::uint8_t* in);
};

class MediaCache {
public:
    // Bytes of the head of "Cache.map".
    static constexpr std::uint64_t MapHeaderSize = 32;
    struct Entry {
        std::shared_ptr<SIDMapRecord> record;
        std::shared_ptr<SegmentCache> cache;  // none: unplugged
    };
    using Directory = std::map<std::string, Entry>;

    MediaCache();
    ~MediaCache();
    MediaCache(const MediaCache&) = delete;
    MediaCache& operator=(const MediaCache&) = delete;

    // Set-up at server start: settings, then the directory from "Cache.map" or the folders,
    // a first purge, and the first heartbeat deadline. `parameters` serves the commands
    // that read and change settings; it may be null (those commands then fail with KRVD 31).
    boost::system::error_code Initialise(const MediaCacheSettings& settings,
                                         std::shared_ptr<ParameterStore> parameters = nullptr);

    // Requests of the sessions (see SegmentCache).
    // `stream_length`: the whole stream's length as the client knows it (0: not known);
    // `record`: the validators and freshness of the answer that brought the bytes.
    boost::system::error_code HandleStore(std::string_view key, std::uint64_t offset,
                                          std::uint64_t size, ReplyBuffer& buffer,
                                          std::uint64_t stream_length = 0,
                                          const StreamRecord& record = {});
    // `told`: the version the client confirmed (RecordConfirmed), or none; `held` gets
    // the record of the bytes answered.
    boost::system::error_code HandleFetch(std::string_view key, std::uint64_t offset,
                                          std::uint64_t length, ReplyBuffer& buffer,
                                          const StreamRecord* told = nullptr,
                                          StreamRecord* held = nullptr);
    // Body 2 of the request is in `buffer` (its length); the reply payload is left there.
    boost::system::error_code HandleCommand(std::uint64_t size1, const std::uint8_t* body1,
                                            ReplyBuffer& buffer, const PeerCredentials& peer);

    // Housekeeping, called by the server timer once the deadlines have passed.
    void HeartBeat();
    void Purge();
    std::uint64_t next_heartbeat() const { return next_heartbeat_.load(); }
    std::uint64_t next_purge() const { return next_purge_.load(); }

    // Makes the least recently used half of the caches with open files close them; for a
    // server out of descriptors. Returns how many did.
    std::size_t ReleaseOpenFiles();

    boost::system::error_code DropCache(const std::string& key);
    // The stream's cache, made (and entered in the directory) when the stream is new. With
    // `created`, a new one is told there and not logged: the caller logs it once kept.
    std::shared_ptr<SegmentCache> GetCache(std::string_view key, bool* created = nullptr);
    // The stream's cache when the directory holds the stream (activated when unplugged);
    // none otherwise.
    std::shared_ptr<SegmentCache> FindCache(std::string_view key);
    void ClearDirectory();

    // Directory file and recovery.
    boost::system::error_code LoadMap(std::istream& stream);
    boost::system::error_code Persist(std::ostream& stream);
    boost::system::error_code SaveMap();
    std::size_t RecoverCaches();
    std::size_t RecoverCacheFolder(const platform::HeldFolder& folder, std::uint16_t hi);

    // State, for the commands and for inspection.
    std::uint64_t total_bytes() const { return total_bytes_.load(); }
    std::uint64_t high_water() const { return high_water_.load(); }
    std::uint64_t low_water() const { return low_water_.load(); }
    std::uint32_t storage_mode() const { return storage_mode_; }
    const boost::filesystem::path& disk_folder() const { return disk_folder_; }
    const boost::filesystem::path& map_path() const { return map_path_; }
    std::uint64_t max_body_bytes() const { return settings_.max_body_bytes; }
    // A copy of the directory taken under its lock.
    Directory Snapshot() const;
    bool IdInUse(CacheID id) const;

private:
    std::int64_t Now() const { return settings_.clock(); }
    SegmentCacheOptions CacheOptions() const;
    // Writes the cache's index; a failure is logged.
    static boost::system::error_code SaveIndex(SegmentCache& cache);
    std::shared_ptr<SIDMapRecord> NewRecord(std::string key) const;
    // The entry's cache, made when unplugged (under the directory lock).
    std::shared_ptr<SegmentCache> Activate(Entry& entry, std::string_view key);
    // Bytes "Cache.map" takes for one key, and for the whole directory (under its lock).
    static std::uint64_t MapBytesOf(const std::string& key);
    void CountMapBytes();
    // Makes sure room for a "Cache.map" of `bytes` is held beside it, so that the final
    // save can write it on a full disk (under the directory lock).
    boost::system::error_code HoldMapRoom(std::uint64_t bytes);
    static void RemoveOrphans(const platform::HeldFolder& folder,
                              const std::vector<std::string>& files,
                              const std::set<std::string>& indexed);
    // Removes the files of cache `id` (errors ignored).
    void RemoveFilesOf(CacheID id) const;
    // At start: caches that hold no bytes (misses of an older server made such) go with
    // their files; nothing would ever count or purge them.
    void DropEmptyCaches();

    // Commands.
    boost::system::error_code CmdQueryCaches(std::uint64_t size1, const std::uint8_t* body1,
                                             ReplyBuffer& buffer);
    boost::system::error_code CmdDropCache(ReplyBuffer& buffer);
    boost::system::error_code CmdGetConfigurationMap(ReplyBuffer& buffer);
    boost::system::error_code CmdGetParameter(std::uint64_t size1, const std::uint8_t* body1,
                                              ReplyBuffer& buffer);
    boost::system::error_code CmdSetParameter(std::uint64_t size1, const std::uint8_t* body1,
                                              ReplyBuffer& buffer);
    boost::system::error_code CmdWriteConfiguration();
    boost::system::error_code CmdGetParameters(ReplyBuffer& buffer);
    boost::system::error_code CmdSetParameters(ReplyBuffer& buffer);
    bool MayChangeState(const PeerCredentials& peer) const;
    // Counts `cache` as the most recently used and closes the files of those beyond the
    // bound.
    void UseFiles(const std::shared_ptr<SegmentCache>& cache);
    static void LogCreated(const SegmentCache& cache, std::string_view key);
    // A refused store leaves nothing behind: the cache it made for a new stream leaves the
    // directory with its files, unless another request holds it or it has stored bytes.
    void ForgetNewCache(std::string_view key, const std::shared_ptr<SegmentCache>& cache);
    void ReadWaterMarks();

    MediaCacheSettings settings_;
    std::shared_ptr<ParameterStore> parameters_;
    boost::filesystem::path disk_folder_;
    std::shared_ptr<const platform::HeldFolder> folder_;
    boost::filesystem::path map_path_;
    std::atomic<std::uint64_t> next_heartbeat_{0};
    std::atomic<std::uint64_t> next_purge_{0};
    std::uint64_t flush_delay_seconds_ = 0;
    std::atomic<std::uint64_t> high_water_{0};
    std::atomic<std::uint64_t> low_water_{0};
    CacheIDSet ids_;
    mutable std::mutex id_lock_;
    Directory directory_;
    mutable std::mutex directory_lock_;
    std::mutex command_lock_;
    std::atomic<std::uint64_t> total_bytes_{0};
    OpenFileBudget open_files_;
    std::uint32_t storage_mode_ = 0;
    bool earlier_map_ = false;         // "Cache.map" of an earlier layout was met at start
    std::size_t earlier_dropped_ = 0;  // caches of an earlier layout the recovery dropped
    std::uint64_t map_bytes_ = 0;      // the size "Cache.map" would have now
    std::uint64_t map_room_ = 0;       // room held for it
    bool map_room_unsupported_ = false;
};

}  // namespace KRVD
