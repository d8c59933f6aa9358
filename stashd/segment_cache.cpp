#include "stashd/segment_cache.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/pool/pool_alloc.hpp>

#include "platform/os/descriptor_limit.h"
#include "platform/os/durable_file.h"
#include "platform/os/file_io.h"
#include "platform/os/file_range.h"
#include "platform/os/held_folder.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/little_endian.h"
#include "protocols/stashd/stream_length.h"
#include "stashd/file_replacement.h"
#include "stashd/legacy_cache.h"
#include "stashd/positioned_reader.h"
#include "stashd/refusal_log.h"
#include "stashd/server_log.h"
#include "stashd/sparse_cache.h"
#include "stashd/stream_key.h"

namespace fs = boost::filesystem;

namespace KRVD {

namespace {

template <typename T>
using PoolAllocator = boost::pool_allocator<T, boost::default_user_allocator_new_delete,
                                            boost::details::pool::default_mutex, 32>;

std::shared_ptr<CacheStorageI> MakeStorage(std::int32_t mode, std::uint64_t max_fetch) {
    if (mode == Sparse)
        return std::allocate_shared<SparseCache>(PoolAllocator<SparseCache>(), max_fetch);
    return std::allocate_shared<LegacyCache>(PoolAllocator<LegacyCache>(), max_fetch);
}

boost::system::error_code SystemError(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

}  // namespace

std::shared_ptr<SegmentCache> MakeSegmentCache(std::string key, CacheID id,
                                               const fs::path& disk_folder,
                                               std::int32_t storage_mode,
                                               const SegmentCacheOptions& options) {
    return std::allocate_shared<SegmentCache>(PoolAllocator<SegmentCache>(), std::move(key), id,
                                              disk_folder, storage_mode, options);
}

SegmentCache::SegmentCache(std::string key, CacheID id, const fs::path& disk_folder,
                           std::int32_t storage_mode, SegmentCacheOptions options)
    : names_(disk_folder, id),
      storage_mode_(storage_mode),
      key_(std::move(key)),
      options_(std::move(options)) {
    folder_ = options_.folder;
    if (!folder_) {
        int error = 0;
        folder_ = platform::HeldFolder::Open(disk_folder.string(), &error);
    }
    KRVD_LOG(debug) << "SegmentCache created @ " << static_cast<const void*>(this);
}

SegmentCache::~SegmentCache() {
    data_file_.Close();
    KRVD_LOG(debug) << "SegmentCache deleted from @ " << static_cast<const void*>(this);
}

std::shared_ptr<const platform::HeldFolder> SegmentCache::OwnFolder(int* error) const {
    if (!folder_) {
        *error = ENOENT;
        return nullptr;
    }
    // Only a folder of the server's own, closed to others: never a link put in its place.
    return folder_->OpenOwnFolder(names_.folder_name, error);
}

boost::system::error_code SegmentCache::PrepareFolder() {
    if (!folder_) {
        KRVD_LOG(error) << "The cache folder of " << names_.folder.string() << " is not open.";
        bad_ = true;
        return {};
    }
    int error = 0;
    const platform::EntryKind kind = folder_->KindOf(names_.folder_name, &error);
    if (error != 0) return SystemError(error);
    if (kind == platform::EntryKind::Folder) return {};
    if (kind != platform::EntryKind::Missing) {
        // Something else holds the folder's name: remove it; the files then fail to open.
        folder_->RemoveAll(names_.folder_name);
        return {};
    }
    // Made owner-only: the files inside belong to the server alone.
    error = folder_->MakeFolder(names_.folder_name, 0700);
    if (error == EEXIST) {
        KRVD_LOG(error) << "Found subcache directory " << names_.folder.string()
                        << " already present";
    } else if (error != 0) {
        // A store refused so leaves nothing, and the next store of the stream tries again.
        std::uint64_t untold = 0;
        if (Refusals().Due("cache folder", SystemError(error), untold))
            KRVD_LOG(error) << "Failed to create directory " << names_.folder.string()
                            << RefusalLog::Untold(untold);
        bad_ = true;
    } else {
        KRVD_LOG(info) << "Create subcache directory " << names_.folder.string();
    }
    return {};
}

boost::system::error_code SegmentCache::WriteIdFile() {
    KRVD_LOG(debug) << "Recording ID for " << number();
    int error = 0, fd = -1;
    if (const auto own = OwnFolder(&error))
        error = own->OpenFile(names_.id_name, platform::OpenFor::Writing, true, &fd);
    if (error != 0) {
        // Out of descriptors for now: a cache without its id file would be lost at the next
        // start, so nothing is stored until it is written.
        if (platform::IsDescriptorExhaustion(error)) return SystemError(error);
        return {};
    }
    RestrictToOwner(fd);
    const std::string bytes = key_ + '\0';
    error = platform::file::SetLength(fd, 0);
    if (error == 0) error = platform::file::WriteAllAt(fd, bytes.data(), bytes.size(), 0);
    if (platform::file::Close(fd) != 0 && error == 0) error = platform::file::LastError();
    if (error != 0) {
        KRVD_LOG(error) << "ID File write for " << number() << " failed.";
        bad_ = true;
    }
    return {};
}

void SegmentCache::ReadIdFile() {
    KRVD_LOG(debug) << "Recovering ID for " << number();
    int error = 0;
    const auto own = OwnFolder(&error);
    const auto size = own ? own->SizeOf(names_.id_name) : std::nullopt;
    if (!size || *size == 0 || *size > MaxIdFileSize) {
        KRVD_LOG(warning) << "ID file does not exist, or is too big.";
        bad_ = true;
        return;
    }
    std::string bytes;
    if (!own->ReadWhole(names_.id_name, *size, &bytes) || bytes.size() != *size ||
        bytes.back() != '\0' || bytes.front() == '\0') {
        KRVD_LOG(warning) << "ID file has bad content.";
        bad_ = true;
        return;
    }
    key_.assign(bytes.c_str());
}

boost::system::error_code SegmentCache::LoadIndex(bool probe) {
    int error = 0;
    const auto own = OwnFolder(&error);
    if (!own) {
        if (platform::IsDescriptorExhaustion(error)) return SystemError(error);
        return {};  // no folder, no index: the files fail to open if it is not ours
    }
    const platform::EntryKind kind = own->KindOf(names_.index_name, &error);
    if (error != 0) return SystemError(error);
    if (kind == platform::EntryKind::Missing) return {};
    if (kind != platform::EntryKind::Regular) {
        own->RemoveAll(names_.index_name);
        KRVD_LOG(warning) << "Index file " << names_.index_file.string() << " is invalid.";
        bad_ = true;
        return {};
    }
    std::string bytes;
    if (!own->ReadWhole(names_.index_name, std::numeric_limits<std::uint64_t>::max(), &bytes)) {
        KRVD_LOG(error) << "Failed to open/create cache index file " << names_.index_file.string()
                        << " for load";
        return {};
    }
    std::istringstream in(bytes);
    boost::system::error_code result = InvalidCacheIndexFile;
    std::uint8_t head[IndexHeader::Size + IndexTailSize];
    in.read(reinterpret_cast<char*>(head), IndexHeader::Size);
    bool earlier = false;
    if (in) {
        const IndexHeader header = IndexHeader::Decode(head);
        earlier = header.magic == IndexHeader::Magic && header.layout != IndexHeader::CurrentLayout;
        if (header.magic == IndexHeader::Magic && !earlier &&
            header.storage_mode == static_cast<std::uint16_t>(storage_mode_) &&
            header.stream_length <= MaxStreamLength) {
            in.read(reinterpret_cast<char*>(head + IndexHeader::Size), IndexTailSize);
            // The stream's record follows the tail.
            std::size_t used = 0;
            const std::size_t at = in ? static_cast<std::size_t>(in.tellg()) : bytes.size();
            const auto record = ReadStreamRecord(
                reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at, &used);
            if (record) {
                in.seekg(static_cast<std::streamoff>(at + used));
                byte_size_ = GetU64(head + 32);
                access_time_ = static_cast<std::int64_t>(GetU64(head + 40));
                stream_length_ = header.stream_length;
                auto kept = std::make_shared<StreamRecord>(*record);
                kept->length = 0;
                kept->flags = 0;
                {
                    std::lock_guard<std::mutex> guard(reading_file_lock_);
                    record_ = std::move(kept);
                }
                result = storage_->UnPersist(in, header);
            }
            // Runs past the stream's end were never its bytes.
            if (!result && header.stream_length != 0 && storage_->HeldEnd() > header.stream_length)
                result = InvalidCacheIndexFile;
        }
    }
    if (result) {
        index_of_earlier_layout_ = earlier;
        if (earlier) {
            // At start the recovery tells these once for all caches.
            if (!probe)
                KRVD_LOG(warning) << "Dropped 'ndx' data of an earlier version: its bytes cannot "
                                     "be told from another version of their resource. Cache is "
                                     "now empty.";
        } else {
            KRVD_LOG(warning) << "Dropped invalid 'ndx' data. Cache is now empty.";
        }
        ReplaceStorage();
        own->Remove(names_.index_name);
        // Nothing tells which bytes of the data file are valid any more: they go with the
        // index (see Initialise), so the size counted is the size held.
        byte_size_ = 0;
        index_dropped_ = true;
    }
    return {};
}

boost::system::error_code SegmentCache::OpenDataFile() {
    int error = 0, fd = -1;
    if (const auto own = OwnFolder(&error))
        error = own->OpenFile(names_.data_name, platform::OpenFor::ReadingAndWriting, true, &fd);
    const boost::system::error_code ec = SystemError(error);
    if (!ec) {
        RestrictToOwner(fd);  // the cached media are no one else's
        data_file_.Adopt(fd, names_.data_file);
        return {};
    }
    if (platform::IsDescriptorExhaustion(error)) {
        std::uint64_t untold = 0;
        if (Refusals().Due("data file", ec, untold))
            KRVD_LOG(warning) << "No descriptor left to open cache data file "
                              << names_.data_file.string() << " : " << ec.message()
                              << RefusalLog::Untold(untold);
        return ec;
    }
    std::uint64_t untold = 0;
    if (Refusals().Due("data file", ec, untold))
        KRVD_LOG(error) << "Failed to open/create cache data file " << names_.data_file.string()
                        << " : " << ec.message() << RefusalLog::Untold(untold);
    bad_ = true;
    return SegmentCacheDied;
}

void SegmentCache::ReleaseFiles() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        data_file_.Close();
    }
    // A reply that is sending from the shared descriptor keeps it until it is done.
    std::lock_guard<std::mutex> guard(reading_file_lock_);
    reading_file_.reset();
}

bool SegmentCache::files_open() {
    std::lock_guard<std::mutex> guard(lock_);
    return data_file_.is_open();
}

boost::system::error_code SegmentCache::Initialise(bool probe) {
    std::lock_guard<std::mutex> guard(lock_);
    if (initialised_) {
        KRVD_LOG(debug) << "Found Initialise for SegmentCache " << number() << " was already done.";
        return {};
    }
    ReplaceStorage();
    MicroTimer timer;
    KRVD_LOG(debug) << "Running Initialise for SegmentCache " << number();
    boost::system::error_code ec;
    if (!probe && (ec = PrepareFolder())) return ec;
    if (!bad_) {
        if (!key_.empty()) {
            if ((ec = WriteIdFile())) return ec;
        } else {
            ReadIdFile();
        }
    }
    if (!bad_ && (ec = LoadIndex(probe))) return ec;
    if (!bad_ && !probe && index_dropped_) {
        int error = 0;
        if (const auto own = OwnFolder(&error)) own->Remove(names_.data_name);
    }
    if (!bad_ && !probe) OpenDataFile();
    initialised_ = true;
    KRVD_LOG(debug) << "Initialise for SegmentCache " << number() << " took " << timer.Elapsed()
                    << "us";
    return {};
}

boost::system::error_code SegmentCache::HandleStore(std::string_view key, std::uint64_t offset,
                                                    std::uint64_t size, const ReplyBuffer& data,
                                                    std::uint64_t stream_length,
                                                    const StreamRecord& record) {
    KRVD_LOG(debug) << "HandleStore( " << RedactKey(key) << ", o=" << offset << ", b=" << size
                    << ") on cache " << number();
    boost::system::error_code result;
    if (!initialised_) result = Initialise(false);
    if (!result && bad_) result = SegmentCacheDied;
    if (!result && !bad_ && (record.flags & RecordFreshen) != 0) {
        std::lock_guard<std::mutex> guard(lock_);
        if (size == 0) {
            Freshen(record);
        } else {
            result = MalformedCommand;
        }
    } else if (!result && !bad_) {
        std::lock_guard<std::mutex> guard(lock_);
        bool pooled = false;
        result = CheckStore(offset, size, stream_length, record, data, pooled);
        const std::uint64_t known = stream_length_.load();
        const std::uint64_t length = stream_length != 0 ? stream_length : known;
        if (!result && !data_file_.is_open()) result = OpenDataFile();
        if (!result) result = HoldIndexRoom();
        if (!result) result = storage_->Store(data_file_, offset, size, data);
        if (!result && length != known) {
            stream_length_ = length;
            if (dirty_since_.load() == 0) dirty_since_ = options_.clock();
        }
        // The held bytes under validators of their server's own now (a copy of the same
        // bytes, another server of a pool): these become the held ones, and the earlier
        // ones are kept beside them, so that each server's answer is a 304.
        if (!result) pooled ? LearnValidators(record) : KeepRecord(record);
        const std::int64_t now = options_.clock();
        // Only bytes written count: a range cached already takes no more room.
        const std::uint64_t written = result ? 0 : storage_->last_store_written();
        if (written != 0) {
            byte_size_ += written;
            if (dirty_since_.load() == 0) dirty_since_ = now;
        }
        access_time_ = now;
    }
    KRVD_LOG(debug) << "HandleStore() returns " << result.message();
    return result;
}

boost::system::error_code SegmentCache::HandleFetch(std::string_view key, std::uint64_t offset,
                                                    std::uint64_t length, ReplyBuffer& buffer,
                                                    const StreamRecord* told, StreamRecord* held) {
    KRVD_LOG(debug) << "HandleFetch( " << RedactKey(key) << ", o=" << offset << ", b=" << length
                    << ") on cache " << number();
    boost::system::error_code result;
    if (!initialised_) result = Initialise(false);
    if (!result && bad_) result = SegmentCacheDied;
    if (!result && !bad_) {
        // In sparse mode the bytes of an indexed run never change and the strategy guards
        // its index itself: fetches read through one shared descriptor at positions of
        // their own (or lend it to the reply), in parallel with each other and with stores
        // of the stream. The runs, the descriptor and the length are taken together: a
        // store that drops what is held replaces all three.
        Reading reading;
        if (storage_mode_ == Sparse) reading = ReadingFile();
        StreamRecord answered;
        if (reading.file) {
            answered = *reading.record;
            answered.length = reading.stream_length;
            result = OfConfirmedVersion(answered, reading.stream_length, told)
                         ? RestOfStream(offset, reading.stream_length, length)
                         : SegmentNotFound;
            PositionedReader reader(std::move(reading.file));
            if (!result) result = reading.storage->Fetch(reader, offset, length, buffer);
        } else {
            std::lock_guard<std::mutex> guard(lock_);
            answered = *record_;
            answered.length = stream_length_.load();
            result = OfConfirmedVersion(answered, answered.length, told)
                         ? RestOfStream(offset, answered.length, length)
                         : SegmentNotFound;
            if (!result && !data_file_.is_open()) result = OpenDataFile();
            if (!result) result = storage_->Fetch(data_file_, offset, length, buffer);
        }
        if (!result && held != nullptr) *held = std::move(answered);
        access_time_ = options_.clock();
    }
    KRVD_LOG(debug) << "HandleFetch() returns " << result.message();
    return result;
}

boost::system::error_code SegmentCache::RestOfStream(std::uint64_t offset, std::uint64_t whole,
                                                     std::uint64_t& length) const {
    if (length != 0) return {};
    // The rest of the stream: a prefix held is never given as the whole.
    if (whole <= offset || whole - offset > options_.max_fetch) {
        KRVD_LOG(debug) << "Cache miss on the rest of the stream @ " << offset << " (stream length "
                        << whole << ")";
        return SegmentNotFound;
    }
    length = whole - offset;
    return {};
}

SegmentCache::Reading SegmentCache::ReadingFile() {
    std::lock_guard<std::mutex> guard(reading_file_lock_);
    if (!reading_file_) {
        int error = 0, fd = -1;
        if (const auto own = OwnFolder(&error))
            error = own->OpenFile(names_.data_name, platform::OpenFor::Reading, false, &fd);
        if (error == 0) reading_file_ = ReadOnlyFile::Adopt(fd);
    }
    return {storage_, reading_file_, stream_length_.load(), record_};
}

StreamRecord SegmentCache::record() const {
    std::lock_guard<std::mutex> guard(reading_file_lock_);
    StreamRecord out = *record_;
    out.length = stream_length_.load();
    return out;
}

bool SegmentCache::OfConfirmedVersion(const StreamRecord& held, std::uint64_t held_length,
                                      const StreamRecord* told) {
    if (told == nullptr || (told->flags & RecordConfirmed) == 0) return true;
    // Validators the same bytes were stored under are of this version too.
    const bool same =
        held.KnowsValidators(*told) && (told->length == 0 || told->length == held_length);
    if (!same)
        KRVD_LOG(debug) << "Cache miss: the bytes held are of another version than the one "
                           "confirmed.";
    return same;
}

void SegmentCache::KeepRecord(const StreamRecord& record) {
    const StreamRecord& held = *record_;
    if (held.SameValidators(record) && held.fresh_until == record.fresh_until) return;
    auto kept = std::make_shared<StreamRecord>();
    kept->etag = record.etag;
    kept->last_modified = record.last_modified;
    kept->fresh_until = record.fresh_until;
    // The other validators of the held bytes stay theirs; a new version has none yet.
    if (held.SameValidators(record)) kept->others = held.others;
    {
        std::lock_guard<std::mutex> guard(reading_file_lock_);
        record_ = std::move(kept);
    }
    if (dirty_since_.load() == 0) dirty_since_ = options_.clock();
}

void SegmentCache::LearnValidators(const StreamRecord& record) {
    const StreamRecord& held = *record_;
    if (held.SameValidators(record)) {
        KeepRecord(record);
        return;
    }
    auto kept = std::make_shared<StreamRecord>();
    kept->etag = record.etag;
    kept->last_modified = record.last_modified;
    kept->fresh_until = record.fresh_until;
    // The earlier ones first, then those seen before them, the oldest going past the bound.
    auto keep = [&](const std::string& etag, const std::string& last_modified) {
        const Validators set{etag, last_modified};
        if (kept->others.size() == MaxOtherValidators || (etag.empty() && last_modified.empty()) ||
            (etag == kept->etag && last_modified == kept->last_modified) ||
            std::find(kept->others.begin(), kept->others.end(), set) != kept->others.end())
            return;
        kept->others.push_back(set);
    };
    keep(held.etag, held.last_modified);
    for (const Validators& set : held.others) keep(set.etag, set.last_modified);
    {
        std::lock_guard<std::mutex> guard(reading_file_lock_);
        record_ = std::move(kept);
    }
    if (dirty_since_.load() == 0) dirty_since_ = options_.clock();
}

void SegmentCache::Freshen(const StreamRecord& record) {
    const std::uint64_t known = stream_length_.load();
    const bool holds = known != 0 || storage_->HeldEnd() != 0;
    // Only the version held is renewed: a 304 confirms validators the held bytes were
    // stored under, and those its server gave are the held ones from now on.
    if (holds && record_->KnowsValidators(record) &&
        (record.length == 0 || known == 0 || record.length == known))
        LearnValidators(record);
}

std::shared_ptr<CacheStorageI> SegmentCache::storage() const {
    std::lock_guard<std::mutex> guard(reading_file_lock_);
    return storage_;
}

void SegmentCache::ReplaceStorage() {
    auto fresh = MakeStorage(storage_mode_, options_.max_fetch);
    std::lock_guard<std::mutex> guard(reading_file_lock_);
    storage_ = std::move(fresh);
    reading_file_.reset();
    stream_length_ = 0;
    record_ = std::make_shared<const StreamRecord>();
}

bool SegmentCache::HoldsTheseBytes(std::uint64_t offset, std::uint64_t size,
                                   const ReplyBuffer& data) {
    if (size == 0 || data.length() < size || data.file()) return false;
    if (!data_file_.is_open() && OpenDataFile()) return false;
    ReplyBuffer held;
    if (storage_->Fetch(data_file_, offset, size, held) || held.length() != size) return false;
    return std::memcmp(held.data(), data.data(), static_cast<std::size_t>(size)) == 0;
}

boost::system::error_code SegmentCache::CheckStore(std::uint64_t offset, std::uint64_t size,
                                                   std::uint64_t told, const StreamRecord& record,
                                                   const ReplyBuffer& data, bool& pooled) {
    pooled = false;
    const std::uint64_t known = stream_length_.load();
    const bool holds = known != 0 || storage_->HeldEnd() != 0;
    const char* cause = nullptr;
    bool other_stream = false;
    bool anew = false;
    if (told > MaxStreamLength) {
        cause = "the length told is past any real resource";
    } else if (told != 0 && (offset > told || size > told - offset)) {
        cause = "the length told does not hold the range";
    } else if (holds && !record_->SameValidators(record) &&
               !(pooled = record_->KnowsValidators(record) ||
                          HoldsTheseBytes(offset, size, data))) {
        // The resource changed on its server: its earlier version goes, this one starts.
        // Other validators over the very bytes held (a copy of the same file, another
        // server of a pool) or validators they were stored under before are the held
        // version's.
        cause = "the resource changed (other validators)";
        anew = true;
    } else if (told != 0 ? (known != 0 ? told != known : storage_->HeldEnd() > told)
                         : known != 0 && (offset > known || size > known - offset)) {
        // Another length, bytes held past the one told, or bytes past the one known: the
        // key names another stream now. Neither is taken as the whole: what is held goes,
        // and the store is refused, so the next store starts the stream anew.
        cause = told != 0 ? "the length told contradicts what is held"
                          : "the range passes the length held";
        other_stream = true;
    } else if (told == 0 && known != 0) {
        // Nothing ties these bytes to the length held.
        cause = "no length is told over bytes held under one";
    }
    if (cause == nullptr) return {};
    if (anew) {
        std::uint64_t untold = 0;
        if (Refusals().Due("stream replaced", SegmentNotFound, untold))
            KRVD_LOG(info) << "Store (" << offset << "," << size << ") on cache " << number()
                           << ": " << cause << "; what was held is dropped."
                           << RefusalLog::Untold(untold);
        return DropHeld();
    }
    std::uint64_t untold = 0;
    if (Refusals().Due(other_stream ? "stream dropped" : "stream length", MalformedCommand, untold))
        KRVD_LOG(warning) << "Store (" << offset << "," << size << ") of a stream of length "
                          << told << " refused on cache " << number() << ": " << cause
                          << " (length held " << known << ", bytes held to " << storage_->HeldEnd()
                          << ")." << (other_stream ? " What was held is dropped." : "")
                          << RefusalLog::Untold(untold);
    if (other_stream) {
        if (const boost::system::error_code ec = DropHeld()) return ec;
    }
    return MalformedCommand;
}

boost::system::error_code SegmentCache::DropHeld() {
    int error = 0;
    const auto own = OwnFolder(&error);
    if (own) {
        // The index goes first: after a crash no index may describe the bytes written next.
        error = own->Remove(names_.index_name);
        if (error == 0 || error == ENOENT) error = own->Remove(names_.data_name);
    } else if (platform::IsDescriptorExhaustion(error)) {
        return SystemError(error);
    }
    if (error != 0 && error != ENOENT) {
        KRVD_LOG(error) << "The held bytes of cache " << number()
                        << " could not be dropped: " << SystemError(error).message();
        bad_ = true;
        return SegmentCacheDied;
    }
    // Fetches under way keep the runs and the data file they found; later ones find the
    // empty storage, and the next store makes a new data file.
    data_file_.Close();
    ReplaceStorage();
    byte_size_ = 0;
    if (dirty_since_.load() == 0) dirty_since_ = options_.clock();
    return {};
}

boost::system::error_code SegmentCache::HoldIndexRoom() {
    if (room_unsupported_) return {};
    // A store adds at most one validator set to the record held (the record's bound is
    // far above what a record of a few servers takes).
    const std::uint64_t record = std::min<std::uint64_t>(
        MaxStreamRecordBytes, StreamRecordSize(*record_) + 4 + MaxEtagBytes + MaxLastModifiedBytes);
    const std::uint64_t needed =
        IndexHeader::Size + IndexTailSize + record + storage_->RecordBytesAfterStore();
    if (needed <= index_room_) return {};
    // Held in whole pages, with room for more ranges, so that few stores need to hold more.
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t room = (needed + needed / 2 + kPage - 1) / kPage * kPage;
    int error = 0;
    const auto own = OwnFolder(&error);
    const boost::system::error_code ec =
        own ? FileReplacement::HoldRoom(*own, names_.index_name, room) : SystemError(error);
    if (ec == boost::system::errc::operation_not_supported) {
        room_unsupported_ = true;
        return {};
    }
    if (ec) {
        std::uint64_t untold = 0;
        if (Refusals().Due("index room", ec, untold))
            KRVD_LOG(error) << "No room for the index of cache " << number() << ": " << ec.message()
                            << ". The store is refused." << RefusalLog::Untold(untold);
        return ec;
    }
    index_room_ = room;
    return {};
}

boost::system::error_code SegmentCache::Quieten() {
    KRVD_LOG(info) << "Quieten() on segment cache " << number();
    if (!initialised_ || bad_) return {};
    std::lock_guard<std::mutex> guard(lock_);
    // Written beside the index and renamed over it: a full disk or a crash while writing
    // keeps the index saved last.
    int error = 0;
    auto own = OwnFolder(&error);
    FileReplacement file(own, names_.index_name);
    // Whatever happens, the room held is used by this index or removed with its new file.
    index_room_ = 0;
    if (!file.is_open()) {
        KRVD_LOG(error) << "Failed to open/create cache index file " << names_.index_file.string();
        // Out of descriptors for now: the next save tries again.
        if (own) error = file.open_error();
        if (!platform::IsDescriptorExhaustion(error)) bad_ = true;
        return CacheWriteError;
    }
    // Stores wait for the lock: what is indexed now is what this save holds.
    const std::int64_t dirty_since = dirty_since_.exchange(0);
    std::ostream& out = file.stream();
    IndexHeader header;
    header.storage_mode = static_cast<std::uint16_t>(storage_mode_);
    header.stream_length = stream_length_.load();
    std::uint8_t head[IndexHeader::Size + IndexTailSize];
    header.Encode(head);
    PutU64(head + 32, byte_size_.load());
    PutU64(head + 40, static_cast<std::uint64_t>(access_time_.load()));
    boost::system::error_code result = CacheWriteError;
    out.write(reinterpret_cast<const char*>(head), sizeof(head));
    std::vector<std::uint8_t> block;
    AppendStreamRecord(*record_, block);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
    if (out) result = storage_->Persist(out, header);
    if (!result) {
        // The magic goes in last, so an index cut short reads as invalid.
        header.magic = IndexHeader::Magic;
        header.Encode(head);
        out.seekp(0);
        out.write(reinterpret_cast<const char*>(head), IndexHeader::Size);
        if (const boost::system::error_code ec = file.Commit()) {
            KRVD_LOG(error) << "Failed to write cache index file " << names_.index_file.string()
                            << " : " << ec.message();
            // Something that is no file holds the index's name: the cache cannot save.
            if (file.rename_failed()) bad_ = true;
            result = CacheWriteError;
        }
    }
    if (result && dirty_since == 0 && !bad_) {
        // Nothing was stored since the index was last saved: what it holds is complete,
        // only the last-use time in it is older.
        KRVD_LOG(warning) << "Index of cache " << number()
                          << " not rewritten; the one saved last holds every range.";
        return {};
    }
    if (result && dirty_since_.load() == 0) dirty_since_ = dirty_since;
    return result;
}

}  // namespace KRVD
