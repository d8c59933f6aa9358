// Set-up of the directory at start (from "Cache.map" or by recovery from the cache
// folders) and its final save.

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "platform/os/descriptor_limit.h"
#include "platform/os/file_io.h"
#include "platform/os/file_range.h"
#include "platform/os/held_folder.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "stashd/cache_storage.h"
#include "stashd/file_replacement.h"
#include "stashd/media_cache.h"
#include "stashd/server_log.h"
#include "stashd/stream_key.h"

namespace fs = boost::filesystem;

namespace KRVD {

namespace {

constexpr std::uint32_t MapMagic = 0x6B72766D;  // the bytes "mvrk"
// The layout, at byte 4, that of the indexes the map lists (IndexHeader::CurrentLayout).
// A map of an earlier one lists caches of an earlier index layout, which are dropped:
// the directory is rebuilt from the folders instead, checking every index.
constexpr std::uint32_t MapLayout = IndexHeader::CurrentLayout;

// A decimal number of 0 to 65535 made of `text`'s characters only.
std::optional<std::uint16_t> Number16(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "SC_<a>_<b><extension>" with both numbers as digits: their texts.
bool SplitCacheFileName(const std::string& name, const std::string& extension, std::string_view& a,
                        std::string_view& b) {
    if (name.size() <= 3 + extension.size() || name.compare(0, 3, "SC_") != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string_view middle(name.data() + 3, name.size() - 3 - extension.size());
    const std::size_t sep = middle.find('_');
    if (sep == std::string_view::npos) return false;
    a = middle.substr(0, sep);
    b = middle.substr(sep + 1);
    return AllDigits(a) && AllDigits(b);
}

// The name without its last extension (".ndx.new" loses ".new" only, as a path's stem).
std::string Stem(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Each cache with open files holds up to two descriptors: together at most half of what
// the process may hold, the rest for clients, logs and the index and directory files.
std::size_t DefaultOpenCacheLimit() {
    const std::uint64_t descriptors = platform::OpenDescriptorLimit();
    if (descriptors == 0) return 4096;
    return static_cast<std::size_t>(std::max<std::uint64_t>(8, descriptors / 4));
}

}  // namespace

boost::system::error_code MediaCache::Initialise(const MediaCacheSettings& settings,
                                                 std::shared_ptr<ParameterStore> parameters) {
    boost::system::error_code result = MissingCacheMapFile;
    settings_ = settings;
    parameters_ = std::move(parameters);
    disk_folder_ = settings.disk_folder;
    storage_mode_ = settings.storage_mode != 0 ? 1 : 0;
    KRVD_LOG(info) << "Cache intialising. Using " << (storage_mode_ ? "SPARSE" : "SEQUENTIAL")
                   << " storage mode";
    map_path_ = disk_folder_ / "Cache.map";
    high_water_ = settings.high_water_mb << 20;
    low_water_ = settings.low_water_mb << 20;
    flush_delay_seconds_ = settings.stream_flush_delay_seconds;
    open_files_.set_limit(settings.max_open_caches != 0 ? settings.max_open_caches
                                                        : DefaultOpenCacheLimit());

    folder_ = settings.folder;
    if (!folder_) {
        int error = 0;
        folder_ = platform::HeldFolder::Open(disk_folder_.string(), &error);
        if (!folder_) {
            KRVD_LOG(error)
                << "Unable to open the cache folder " << disk_folder_.string() << " : "
                << boost::system::error_code(error, boost::system::system_category()).message();
        }
    }
    if (folder_) {
        if (folder_->KindOf("Cache.map") == platform::EntryKind::Regular) {
            std::string bytes;
            if (folder_->ReadWhole("Cache.map", std::numeric_limits<std::uint64_t>::max(),
                                   &bytes)) {
                std::istringstream in(bytes);
                result = LoadMap(in);
            } else {
                result = CacheOpenError;
            }
        }
        folder_->Remove("Cache.map");
        folder_->Remove(FileReplacement::NewName("Cache.map"));
    }
    map_room_ = 0;
    if (result) RecoverCaches();
    DropEmptyCaches();
    {
        std::lock_guard<std::mutex> guard(directory_lock_);
        CountMapBytes();
        // The directory file of what is on the disk must fit at the end, full disk or not.
        if (HoldMapRoom(map_bytes_))
            KRVD_LOG(warning) << "The cache directory file may not be saved at the end.";
    }
    Purge();
    next_heartbeat_ = static_cast<std::uint64_t>(Now() + 10);
    return {};
}

boost::system::error_code MediaCache::LoadMap(std::istream& stream) {
    std::uint8_t head[32];
    stream.read(reinterpret_cast<char*>(head), sizeof(head));
    total_bytes_ = 0;
    boost::system::error_code result;
    if (!stream || GetU32(head) != MapMagic) {
        result = InvalidCacheMapFile;
    } else if (GetU32(head + 4) != MapLayout) {
        // An upgrade, no damage: the recovery tells in one line what it drops.
        earlier_map_ = true;
        return InvalidCacheMapFile;
    } else {
        const std::uint64_t count = GetU64(head + 8);
        std::string key_buffer(1024, '\0');
        for (std::uint64_t i = 0; i < count; ++i) {
            auto record = NewRecord({});
            std::uint8_t block[SIDMapRecord::BlockSize];
            stream.read(reinterpret_cast<char*>(block), sizeof(block));
            bool good = static_cast<bool>(stream);
            if (good) record->DecodeBlock(block);
            // A damaged file must not make us allocate without bound or accept numbers
            // that name no cache: such a map is rebuilt from the folders instead.
            const CacheID id(record->cache_id.load());
            good = good && record->key_length >= 1 && record->key_length <= MaxIdFileSize &&
                   id.valid();
            if (good) {
                if (key_buffer.size() < record->key_length) key_buffer.resize(record->key_length);
                stream.read(key_buffer.data(), static_cast<std::streamsize>(record->key_length));
                good = static_cast<bool>(stream);
            }
            if (good) {
                record->key.assign(key_buffer.c_str(),
                                   strnlen(key_buffer.c_str(), record->key_length));
                record->key_length = record->key.size() + 1;
                if (record->key.empty()) {
                    // Written by an older server that took the empty key: its cache can
                    // never be used, so it goes with its files.
                    KRVD_LOG(warning) << "Dropped the map entry " << id << " of an empty key.";
                    RemoveFilesOf(id);
                    continue;
                }
                std::lock_guard<std::mutex> ids(id_lock_);
                // The server never writes a key or a number twice: a map that does is damaged.
                good = directory_.find(record->key) == directory_.end() && !ids_.Reserve(id);
            }
            if (!good) {
                ClearDirectory();
                result = InvalidCacheMapFile;
                break;
            }
            KRVD_LOG(trace) << "Loaded Map entry : " << id << ", '" << RedactKey(record->key)
                            << "'";
            total_bytes_ += record->byte_size.load();
            const std::string key = record->key;
            directory_.emplace(key, Entry{std::move(record), nullptr});
        }
    }
    if (result) {
        total_bytes_ = 0;
        KRVD_LOG(error) << "Failed to load cache directory.";
    } else {
        KRVD_LOG(info) << "Loaded " << directory_.size()
                       << " records from map file. Current cache size is " << total_bytes_.load();
    }
    return result;
}

void MediaCache::DropEmptyCaches() {
    std::size_t dropped = 0;
    for (auto it = directory_.begin(); it != directory_.end();) {
        if (it->second.record->byte_size.load() != 0) {
            ++it;
            continue;
        }
        const CacheID id(it->second.record->cache_id.load());
        RemoveFilesOf(id);
        {
            std::lock_guard<std::mutex> ids(id_lock_);
            ids_.Release(id);
        }
        it = directory_.erase(it);
        ++dropped;
    }
    if (dropped != 0) KRVD_LOG(info) << "Dropped " << dropped << " caches that held nothing.";
}

std::size_t MediaCache::RecoverCaches() {
    MicroTimer timer;
    if (!earlier_map_)
        KRVD_LOG(warning) << "Bad or missing cache map. Checking for existing cache data...";
    total_bytes_ = 0;
    earlier_dropped_ = 0;
    std::size_t count = 0;
    std::vector<std::string> names;
    const int listed = folder_ ? folder_->List(&names) : ENOENT;
    for (const std::string& name : names) {
        if (name.size() <= 3 || name.compare(0, 3, "SC_") != 0 || !AllDigits(name.substr(3)))
            continue;
        const auto hi = Number16(std::string_view(name).substr(3));
        int error = 0;
        // Only a folder of the server's own: a link or another user's folder is no cache.
        const auto own = hi ? folder_->OpenOwnFolder(name, &error) : nullptr;
        if (!own) {
            KRVD_LOG(warning) << "Skipped " << folder_->Join(name) << ": not a cache folder.";
            continue;
        }
        count += RecoverCacheFolder(*own, *hi);
    }
    if (listed != 0)
        KRVD_LOG(error)
            << "Failed to list " << disk_folder_.string() << " : "
            << boost::system::error_code(listed, boost::system::system_category()).message();
    if (earlier_dropped_ != 0) {
        KRVD_LOG(warning) << "Dropped " << earlier_dropped_
                          << " caches written by an earlier version of the server: their bytes "
                             "cannot be told from another version of their resource, so each "
                             "is fetched anew.";
    }
    if (count > 0) {
        KRVD_LOG(info) << "Recovered " << count << " caches. Current cache size is "
                       << total_bytes_.load();
    }
    KRVD_LOG(info) << "Cache recovery/setup took " << timer.Elapsed() << "us";
    return count;
}

std::size_t MediaCache::RecoverCacheFolder(const platform::HeldFolder& folder, std::uint16_t hi) {
    // Listed once, before any cache is probed: a probe may drop an invalid index file.
    std::vector<std::string> indexes;
    std::vector<std::string> others;
    std::set<std::string> indexed;
    std::vector<std::string> names;
    folder.List(&names);
    for (const std::string& name : names) {
        std::string_view a, b;
        if (SplitCacheFileName(name, ".ndx", a, b)) {
            indexes.push_back(name);
            indexed.insert(Stem(name));
        } else if (SplitCacheFileName(name, ".id", a, b) ||
                   SplitCacheFileName(name, ".dat", a, b)) {
            others.push_back(name);
        } else if (SplitCacheFileName(name, ".ndx.new", a, b)) {
            others.push_back(name);  // an index being written when the server stopped
        }
    }
    std::size_t count = 0;
    for (const std::string& name : indexes) {
        std::string_view a, b;
        const std::string index = folder.Join(name);
        SplitCacheFileName(name, ".ndx", a, b);
        const auto na = Number16(a);
        const auto nb = Number16(b);
        std::optional<CacheID> id;
        if (na && nb)
            id = CacheID::FromLinear(static_cast<std::uint64_t>(*na) * CacheID::PerFolder + *nb);
        if (!id) {
            KRVD_LOG(warning) << "Skipped " << index << ": its number names no cache.";
            continue;
        }
        if (*na != hi) {
            KRVD_LOG(warning) << "SegmentCache " << *id << " is misplaced. Dropped it.";
            RemoveCacheFiles(folder, name);
            continue;
        }
        auto probe = MakeSegmentCache({}, *id, disk_folder_,
                                      static_cast<std::int32_t>(storage_mode_), CacheOptions());
        const boost::system::error_code init = probe->Initialise(true);
        if (init || probe->bad()) {
            KRVD_LOG(warning) << "SegmentCache " << *id << " reads as bad. Dropped it.";
            RemoveCacheFiles(folder, name);
            continue;
        }
        if (probe->index_of_earlier_layout()) {
            ++earlier_dropped_;  // told once for all at the end
            RemoveCacheFiles(folder, name);
            continue;
        }
        if (probe->index_dropped()) {
            // Its data file holds bytes no index describes: uncounted, purge could never
            // free them.
            KRVD_LOG(warning) << "SegmentCache " << *id << " has an invalid index. Dropped it.";
            RemoveCacheFiles(folder, name);
            continue;
        }
        if (directory_.find(probe->key()) != directory_.end()) {
            // A second cache for a key could never be reached again, nor purged.
            KRVD_LOG(warning) << "SegmentCache " << *id
                              << " repeats the key of another cache. Dropped it.";
            RemoveCacheFiles(folder, name);
            continue;
        }
        {
            std::lock_guard<std::mutex> ids(id_lock_);
            if (ids_.Reserve(*id)) continue;  // a file of this number was taken already
        }
        auto record = NewRecord(probe->key());
        record->cache_id = id->value();
        record->byte_size = probe->byte_size();
        record->access_time = static_cast<std::uint64_t>(probe->access_time());
        record->idle = 1;
        KRVD_LOG(info) << "Recovered cache " << *id << " for '" << RedactKey(record->key) << "'";
        KRVD_LOG(debug) << "Recovered cache " << *id << " has a size of "
                        << record->byte_size.load();
        total_bytes_ += record->byte_size.load();
        ++count;
        const std::string key = record->key;
        directory_.emplace(key, Entry{std::move(record), nullptr});
    }
    RemoveOrphans(folder, others, indexed);
    return count;
}

// Files of caches that never wrote an index (a crash before their first flush) are
// unknown to the directory: they would stay for ever, uncounted.
void MediaCache::RemoveOrphans(const platform::HeldFolder& folder,
                               const std::vector<std::string>& files,
                               const std::set<std::string>& indexed) {
    for (const std::string& file : files) {
        if (indexed.count(Stem(file))) continue;
        const int error = folder.Remove(file);
        if (error == ENOENT) continue;  // gone with a dropped cache already
        const boost::system::error_code rm(error, boost::system::system_category());
        KRVD_LOG(warning) << "Removed " << folder.Join(file) << " of a cache that has no index"
                          << (rm ? " (failed: " + rm.message() + ")" : std::string());
    }
}

boost::system::error_code MediaCache::SaveMap() {
    std::lock_guard<std::mutex> guard(directory_lock_);
    boost::system::error_code result;
    for (auto& [key, entry] : directory_) {
        if (!entry.cache) continue;
        if (const boost::system::error_code ec = SaveIndex(*entry.cache)) result = ec;
        entry.record->idle = 1;
    }
    // Written beside the map and renamed over it, so a full disk leaves no map cut short.
    FileReplacement file(folder_, "Cache.map");
    map_room_ = 0;  // used by this file or removed with it
    if (!file.is_open()) {
        KRVD_LOG(error) << "Failed to create/overwrite cache master directory file "
                        << map_path_.string();
        return CacheWriteError;
    }
    boost::system::error_code saved = Persist(file.stream());
    if (!saved) {
        if (const boost::system::error_code ec = file.Commit()) {
            KRVD_LOG(error) << "Failed to write cache master directory file " << map_path_.string()
                            << " : " << ec.message();
            saved = CacheWriteError;
        }
    }
    if (saved) {
        KRVD_LOG(error) << "Cache directory not saved. [" << saved.message() << "]";
        return saved;
    }
    return result;
}

boost::system::error_code MediaCache::Persist(std::ostream& stream) {
    boost::system::error_code result;
    std::uint8_t head[32] = {};
    stream.write(reinterpret_cast<const char*>(head), sizeof(head));
    if (!directory_.empty()) {
        total_bytes_ = 0;
        for (auto& [key, entry] : directory_) {
            SIDMapRecord& record = *entry.record;
            if (entry.cache) {
                record.byte_size = entry.cache->byte_size();
                record.access_time = static_cast<std::uint64_t>(entry.cache->access_time());
                KRVD_LOG(debug) << "Persist: Active Cache " << entry.cache->number()
                                << " returned final size of " << record.byte_size.load();
            }
            total_bytes_ += record.byte_size.load();
            std::uint8_t block[SIDMapRecord::BlockSize];
            record.EncodeBlock(block);
            stream.write(reinterpret_cast<const char*>(block), sizeof(block));
            stream.write(record.key.c_str(), static_cast<std::streamsize>(record.key_length));
            if (!stream) {
                result = CacheWriteError;
                break;
            }
        }
        KRVD_LOG(info) << "Stored " << directory_.size()
                       << " directory records to cache map. Current cache size is "
                       << total_bytes_.load();
    }
    if (!result) {
        PutU32(head, MapMagic);
        PutU32(head + 4, MapLayout);
        PutU64(head + 8, directory_.size());
        stream.seekp(0);
        stream.write(reinterpret_cast<const char*>(head), sizeof(head));
        stream.flush();
        if (!stream) result = CacheWriteError;
    }
    return result;
}

}  // namespace KRVD
