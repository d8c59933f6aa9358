/*
 * Keeps samples in a data file behind a memory cache: callers change the maps and queues under the
 * object's lock, while one I/O thread moves the bytes. Storing a sample reserves an extent, evicts
 * the oldest entries if the limit needs it, and queues the record. Reading a stored sample queues
 * a load, whose outcome arrives through the notify interface. The file position is shared state
 * without a lock of its own: Open uses the file before the thread starts, the thread uses it while
 * it runs, and Close uses it after joining the thread. Closing without discard writes an index and
 * a header that a later Open can load.
 */
#include "importer/base/file_cache.h"

#include <cstring>

#include "platform/os/file_io.h"
#include "platform/os/folder_access.h"
#include "platform/os/locked_file.h"
#include "toolkit/utf.h"

namespace CACHE {

namespace {

using Guard = TK::ScopedLock<FileCache_Impl>;

// Lowest byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02 01. Get32
// has to mirror this.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one.
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The metadata's fields from its index on (56 bytes) and its timecode
// (44 bytes), in the order the metadata holds them.
void EncodeMeta(const DPIPEL::SampleMeta_I& meta, uint8_t* p) {
    // These fixed offsets are the file format. DecodeMeta reads the same ones, so a field that
    // moves here must move there too, and files written earlier would no longer decode correctly.
    Put64(p, static_cast<uint64_t>(meta.index));
    Put32(p + 8, meta.flags);
    Put32(p + 12, meta.generation);
    Put64(p + 16, static_cast<uint64_t>(meta.firstDependency));
    Put64(p + 24, static_cast<uint64_t>(meta.secondDependency));
    Put64(p + 32, static_cast<uint64_t>(meta.time));
    Put64(p + 40, static_cast<uint64_t>(meta.duration));
    std::memcpy(p + 48, meta.captions, 8);
    uint8_t* t = p + 56;
    // Clears the block first, so the bytes no field fills (11 and 40 to 43) reach the file as
    // zeros, and a sample without a timecode leaves a zero block whose valid byte reads as false.
    std::memset(t, 0, 44);
    const TK::AllocTimecode_Impl* tc = meta.timecode.Get();
    if (tc == nullptr) return;
    TK::CSGuard guard(TK::TimecodeLock());
    Put32(t, static_cast<uint32_t>(tc->FrameCount()));
    Put32(t + 4, tc->FrameRate());
    t[8] = tc->IsDropFrame();
    t[9] = tc->IsValid();
    t[10] = tc->flags;
    Put32(t + 12, tc->userBits);
    // The six counts from here to t + 39 are stored but not read back by DecodeMeta, which takes
    // the rate, drop flag, frame, valid byte, flags and user bits.
    Put32(t + 16, static_cast<uint32_t>(tc->DroppedPerMinute()));
    Put32(t + 20, static_cast<uint32_t>(tc->DroppedPerTenMinutes()));
    Put32(t + 24, static_cast<uint32_t>(tc->FramesPerMinute()));
    Put32(t + 28, static_cast<uint32_t>(tc->FramesPerDroppedMinute()));
    Put32(t + 32, static_cast<uint32_t>(tc->FramesPerTenMinutes()));
    Put32(t + 36, static_cast<uint32_t>(tc->FramesPerDay()));
}

void DecodeMeta(const uint8_t* p, DPIPEL::SampleMeta_I& meta) {
    meta.index = static_cast<int64_t>(Get64(p));
    meta.flags = Get32(p + 8);
    meta.generation = Get32(p + 12);
    meta.firstDependency = static_cast<int64_t>(Get64(p + 16));
    meta.secondDependency = static_cast<int64_t>(Get64(p + 24));
    meta.time = static_cast<int64_t>(Get64(p + 32));
    meta.duration = static_cast<int64_t>(Get64(p + 40));
    std::memcpy(meta.captions, p + 48, 8);
    const uint8_t* t = p + 56;
    // The rate's derived counts follow from the rate itself.
    meta.timecode.SetRate(Get32(t + 4), t[8] != 0);
    // The frame number is set after the rate, since a frame count only means a time of day at a
    // known rate.
    meta.timecode.SetFrame(Get32(t));
    TK::AllocTimecode_Impl* tc = meta.timecode.Get();
    TK::CSGuard guard(TK::TimecodeLock());
    if (!t[9]) tc->Set(99, 0, 0, 0);  // not valid
    tc->flags = t[10];
    tc->userBits = Get32(t + 12);
}

}  // namespace

// --- header ---

void CacheFileHeader::Encode(uint8_t out[kBytes]) const {
    Put32(out, magic);
    Put32(out + 4, dataStart);
    Put64(out + 8, indexOffset);
    // The 24 bytes are filled completely: 4 + 4 + 8 + 4 + 4. The entries start at 512, so
    // rewriting the header does not touch sample data.
    Put32(out + 16, count);
    Put32(out + 20, check);
}

CacheFileHeader CacheFileHeader::Decode(const uint8_t in[kBytes]) {
    CacheFileHeader h;
    h.magic = Get32(in);
    h.dataStart = Get32(in + 4);
    h.indexOffset = Get64(in + 8);
    h.count = Get32(in + 16);
    h.check = Get32(in + 20);
    return h;
}

bool CacheFileHeader::Accepted() const {
    // The check is the complement of the offset's low half: an index at 0x1000 needs 0xFFFFEFFF. A
    // default header has magic 0 and fails here, which is how Open marks a file as in use. A low
    // half of all ones, whose complement would be 0, is refused.
    const uint32_t low = static_cast<uint32_t>(indexOffset);
    return magic == kMagic && low != 0xFFFFFFFFu && check == ~low && dataStart == kDataStart;
}

// --- free space ---

void FreeSpace::Reset() {
    byOffset_.clear();
    bySize_.clear();
    // The extent starts at 512 and is 2^64 - 1 - 512 long, so its end is 2^64 - 1 and start +
    // length does not wrap in the sums below.
    Insert(CacheFileHeader::kDataStart, kUnbounded);
}

// Both maps describe the same extents, one keyed by offset for merging neighbours, the other by
// length for finding a fit. Changes go through Insert and Erase so that the two stay in step.
void FreeSpace::Insert(uint64_t offset, uint64_t length) {
    byOffset_.emplace(offset, length);
    bySize_.emplace(length, offset);
}

void FreeSpace::Erase(std::map<uint64_t, uint64_t>::iterator extent) {
    // Several extents can share a length, for example 100 bytes at 512 and at 900, so the one to
    // remove is picked by its offset among the equals.
    auto range = bySize_.equal_range(extent->second);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == extent->first) {
            bySize_.erase(it);
            break;
        }
    }
    byOffset_.erase(extent);
}

uint32_t FreeSpace::Allocate(uint64_t bytes, uint64_t& offset, uint64_t& allocated) {
    // The first extent at least as long as the request is the smallest that fits, so the huge tail
    // extent is cut only when no smaller gap will do.
    auto fit = bySize_.lower_bound(bytes);
    if (fit == bySize_.end()) return Code::kNoExtent;
    const uint64_t start = fit->second;
    const uint64_t length = fit->first;
    Erase(byOffset_.find(start));
    offset = start;
    // For a request of 100 bytes, an extent of 120 is split and leaves 20 free, while one of 116
    // is handed out whole. The caller must keep the allocated length and free with that, or the
    // slack would be lost.
    if (length > bytes + 16) {
        allocated = bytes;
        Insert(start + bytes, length - bytes);
    } else {
        allocated = length;
    }
    return Code::kSuccess;
}

uint32_t FreeSpace::Free(uint64_t offset, uint64_t length) {
    // Finds the nearest free extent at or behind the range. An offset beyond the start of the last
    // free extent finds none and is refused.
    auto after = byOffset_.lower_bound(offset);
    if (after == byOffset_.end()) return Code::kNoFreeExtentAt;
    uint64_t start = offset;
    uint64_t size = length;
    // Merges with both neighbours. With free space at 512 (50 bytes) and from 662 on, freeing 100
    // bytes at 562 joins the extent behind, as 562 + 100 is 662, then the one before, as 512 + 50
    // is 562. One extent from 512 remains.
    if (after->first == offset + length) {
        size += after->second;
        Erase(after);
    }
    // Looked up again because the merge above may have erased the extent the first iterator
    // pointed to.
    auto before = byOffset_.lower_bound(offset);
    if (before != byOffset_.begin()) {
        --before;
        if (before->first + before->second == offset) {
            start = before->first;
            size += before->second;
            Erase(before);
        }
    }
    Insert(start, size);
    return Code::kSuccess;
}

uint32_t FreeSpace::Reserve(uint64_t offset, uint64_t length) {
    if (length == 0) return Code::kReserveFailed;
    // Stepping back from the first extent that starts behind the offset gives the only one that
    // can contain it.
    auto holder = byOffset_.upper_bound(offset);
    if (holder == byOffset_.begin()) return Code::kReserveFailed;
    --holder;
    const uint64_t start = holder->first;
    const uint64_t size = holder->second;
    // The first test catches a sum that wraps, which would otherwise look like a range that ends
    // early. Offsets and lengths come from a file here, so such values are possible.
    if (offset + length < offset || offset + length > start + size) return Code::kReserveFailed;
    // Start and size were copied above because the iterator ends here. Taking 200 bytes at 1000
    // out of an extent from 512 on leaves 488 bytes at 512 and the rest from 1200.
    Erase(holder);
    if (offset > start) Insert(start, offset - start);
    if (start + size > offset + length) Insert(offset + length, start + size - offset - length);
    return Code::kSuccess;
}

uint64_t FreeSpace::HighestFreeOffset() const {
    return byOffset_.empty() ? CacheFileHeader::kDataStart : byOffset_.rbegin()->first;
}

// --- disk cache ---

FileCache_Impl::FileCache_Impl()
    : pool_(TK::StreamBufferPool_Impl::Create()),
      dataPath_(new TK::FilePath_Impl()),
      companionPath_(new TK::FilePath_Impl()) {
    free_.Reset();
}

FileCache_Impl::~FileCache_Impl() {
    uint32_t ignored = 0;
    // Reset drops the entries before Close writes the index, so a cache that is still open here
    // keeps no samples. To keep them, call Close without discard before destruction. Close also
    // joins the thread while the members it uses still exist.
    Reset(ignored);
    Close(ignored, false);
}

void FileCache_Impl::Open(uint32_t& result, const char16_t* path, uint64_t diskLimit,
                          const TK::StreamBufferPool_Impl::Handle& pool, ICacheNotify* notify,
                          bool load) {
    Guard guard(*this);
    if (enabled_) {
        result = Code::kAlreadyOpen;
        return;
    }
    diskLimit_ = diskLimit;
    // Without a pool from the caller, the one made in the constructor stays in use.
    if (pool) pool_ = pool;
    notify_ = notify;
    dataPath_->SetPath(path);
    dataPath_->SetExtension(u"dat");
    companionPath_ = TK::FilePathPtr(new TK::FilePath_Impl(*dataPath_));
    companionPath_->SetExtension(u"idx");

    // The outcome is not checked: if the folder cannot be made, opening the file below fails and
    // is handled there.
    EnsureCacheFolder(TK::Utf16ToUtf8(TK::StringW::CStr(dataPath_->GetFolder())));
    int fd = -1;
    if (platform::file::OpenExclusive(dataPath_->GetPathUtf8(), &fd) == 0) {
        file_ = fd;
        fileOpen_ = 1;
    } else {
        // Open still succeeds without a file. Samples are then accepted and queued, but the I/O
        // thread cannot seek, so it drops each one again and sends the notice.
        load = false;
    }
    free_.Reset();
    if (load) {
        uint8_t bytes[CacheFileHeader::kBytes];
        const CacheFileHeader header = Seek(0) && TransferAll(false, bytes, sizeof bytes)
                                           ? CacheFileHeader::Decode(bytes)
                                           : CacheFileHeader();
        if (header.Accepted() && Code::Failed(LoadIndex(header.indexOffset, header.count))) {
            // A failed load may have taken over some entries already, so the maps, free space and
            // total all go back to empty together.
            ResetLocked();
        }
    }
    if (fileOpen_) {
        // An open file never looks persisted, so a crash cannot leave an
        // index that no longer matches the data.
        CacheFileHeader open;
        uint8_t bytes[CacheFileHeader::kBytes];
        open.Encode(bytes);
        if (!Seek(0) || !TransferAll(true, bytes, sizeof bytes)) {
            ResetLocked();
        }
    }
    threadRunning_ = 1;
    Start(nullptr);
    enabled_ = 1;
    result = Code::kSuccess;
}

uint32_t FileCache_Impl::LoadIndex(uint64_t indexOffset, uint32_t count) {
    // The index itself is not reserved in the free space, so later samples may overwrite it. That
    // is acceptable because Open replaces the header before the thread starts writing.
    if (!Seek(indexOffset)) return Code::kIndexSeekFailed;
    uint8_t entry[kIndexEntryBytes];
    for (uint32_t i = 0; i < count; ++i) {
        if (!TransferAll(false, entry, sizeof entry)) return Code::kIndexEntryShort;
        RecordPtr record(new CacheRecord());
        record->sequence = Get64(entry);
        record->offset = Get64(entry + 8);
        record->size = Get64(entry + 16);
        record->length = Get64(entry + 24);
        record->allocated = Get64(entry + 32);
        DecodeMeta(entry + 40, *record->meta);
        record->state = STATE_ON_DISK;
        // Makes the I/O thread zero the stored generation on the first successful load of an entry
        // that came from a file.
        record->clearOnLoad = 1;
        const int64_t index = record->meta->index;
        // A damaged index must not hand out space that other entries use.
        if (record->length != record->size || record->allocated < record->size ||
            entries_.count(index) != 0 || recency_.count(record->sequence) != 0 ||
            Code::Failed(free_.Reserve(record->offset, record->allocated))) {
            return Code::kReserveFailed;
        }
        // Keeps the counter above the loaded sequences: an entry with 41 raises it to at least 42.
        // The sequence is the key of the recency map, so a repeated one would collide with an
        // existing entry.
        if (record->sequence >= counter_) counter_ = record->sequence + 1;
        // The total is not compared with the limit here. A persisted cache larger than the present
        // limit shrinks when the next sample is stored.
        diskTotal_ += record->size;
        recency_.emplace(record->sequence, index);
        entries_.emplace(index, std::move(record));
    }
    return Code::kSuccess;
}

void FileCache_Impl::Write(uint32_t& result, const SampleHandle& sample) {
    Guard guard(*this);
    if (!enabled_) {
        result = Code::kNotEnabled;
        return;
    }
    const int64_t index = DPIPEL::MetaOf(sample.Peek()).index;
    auto existing = entries_.find(index);
    if (existing != entries_.end()) {
        // The stored bytes are kept and the new sample is not written. The call only counts as a
        // use of the entry.
        Refresh(index, *existing->second);
        result = Code::kExists;
        return;
    }
    const uint64_t size = sample.Peek()->TotalLength();
    // It would not fit even into an empty cache.
    if (size > diskLimit_) {
        // Refused before the loop below, which would otherwise evict everything and still find no
        // room.
        result = Code::kNoExtent;
        return;
    }
    // Evicts from the lowest sequence up. With a limit of 1000, 900 in use and 300 to add,
    // dropping an entry of 250 leaves 650, and 950 fits. Remove takes the lock that is already
    // held here, so the lock must be re-entrant.
    while (diskTotal_ + size > diskLimit_ && !recency_.empty()) {
        uint32_t removed = 0;
        Remove(removed, recency_.begin()->second);
        if (Code::Failed(removed)) {
            result = removed;
            return;
        }
    }
    RecordPtr record(new CacheRecord());
    result = free_.Allocate(size, record->offset, record->allocated);
    if (Code::Failed(result)) return;
    // Holds the sample until the thread has written it, so its buffers stay alive and a Read in
    // the meantime can be answered from memory.
    record->sample = sample;
    record->meta = sample.Peek()->Extra();
    record->size = record->length = size;
    record->state = STATE_QUEUED_WRITE;
    record->sequence = NextSequence();
    recency_.emplace(record->sequence, index);
    // The queue gets its copy of the pointer before the map takes over the original, after which
    // the local one must not be used.
    writeQueue_.push_back(record);
    entries_.emplace(index, std::move(record));
    // Counts the sample's size, not the allocated length, so up to 16 bytes of slack per entry and
    // any gaps come on top of the limit in the file.
    diskTotal_ += size;
    workEvent_.Set();
    result = Code::kSuccess;
}

void FileCache_Impl::Read(uint32_t& result, int64_t index, SampleHandle& sample) {
    if (!IsEnabled()) {
        result = Code::kNotEnabled;
        return;
    }
    Guard guard(*this);
    EntryMap::iterator entry;
    result = Lookup(true, index, entry);
    if (Code::Failed(result)) return;
    CacheRecord& record = *entry->second;
    Refresh(index, record);
    // A sample still waiting to be written is returned at once. One on disk is queued, and its
    // result comes later through OnSampleLoaded. If a load is already queued, no second one is
    // added, so both requests share one notice.
    switch (record.state) {
        case STATE_QUEUED_WRITE:
            sample = record.sample;
            result = Code::kSuccess;
            return;
        case STATE_ON_DISK:
            record.state = STATE_QUEUED_READ;
            readQueue_.push_back(entry->second);
            workEvent_.Set();
            result = Code::kLoadQueued;
            return;
        default:
            result = Code::kLoadQueued;
            return;
    }
}

void FileCache_Impl::Touch(uint32_t& result, int64_t index) {
    Guard guard(*this);
    EntryMap::iterator entry;
    result = Lookup(true, index, entry);
    if (Code::Failed(result)) return;
    Refresh(index, *entry->second);
    result = Code::kSuccess;
}

void FileCache_Impl::Drop(EntryMap::iterator entry) {
    CacheRecord& record = *entry->second;
    diskTotal_ -= record.size;
    // The thread may still have this record queued, and writes its bytes into the freed extent. A
    // new record that gets the same space is queued behind it, so the newer bytes are written
    // last.
    free_.Free(record.offset, record.allocated);
    // Writes run before reads, so a dropped record's space may hold another sample by the time it
    // is read. The flag makes the thread withhold that result.
    if (record.state == STATE_QUEUED_READ) record.dropOnLoad = 1;
    ForgetRecency(record);
    // Erasing comes last because the record reference above may not outlive the map's entry.
    entries_.erase(entry);
}

void FileCache_Impl::Remove(uint32_t& result, int64_t index) {
    Guard guard(*this);
    EntryMap::iterator entry;
    result = Lookup(enabled_ != 0, index, entry);
    if (Code::Failed(result)) return;
    RecordPtr keep = entry->second;
    Drop(entry);
    uint32_t ignored = 0;
    if (notify_) notify_->OnEntryDropped(ignored, index);
    result = Code::kSuccess;
}

void FileCache_Impl::ResetLocked() {
    // Clearing the queues is only valid while the thread is not working on a record, since Run
    // pops the front after regaining the lock. Open calls this before the thread starts, and Reset
    // after a drain.
    writeQueue_.clear();
    readQueue_.clear();
    recency_.clear();
    entries_.clear();
    free_.Reset();
    diskTotal_ = 0;
}

void FileCache_Impl::Reset(uint32_t& result) {
    Guard guard(*this);
    // The queues are checked again after each wait, because other callers can add work while the
    // lock is released. Must not be called from a notice on the I/O thread: the record leaves its
    // queue only after the notice, so the wait would not end.
    while (threadRunning_ && (!writeQueue_.empty() || !readQueue_.empty())) {
        waitingForDrain_ = 1;
        Unlock();
        workEvent_.Set();
        drainedEvent_.Wait();
        Lock();
    }
    waitingForDrain_ = 0;
    ResetLocked();
    result = Code::kSuccess;
}

void FileCache_Impl::Close(uint32_t& result, bool discard) {
    Guard guard(*this);
    // Turned off first, so no new samples are accepted while the lock is released below. The
    // thread finishes both queues before it looks at the running flag, so queued samples still
    // reach the file.
    enabled_ = 0;
    if (threadRunning_) {
        threadRunning_ = 0;
        Unlock();
        workEvent_.Set();
        // The lock is released for the join because the thread needs it to finish. For the same
        // reason as in Reset, a notice must not call this.
        Join();
        Lock();
    }
    result = Code::kSuccess;
    const bool hadFile = fileOpen_ != 0;
    // An index that could not be written completely makes the file useless to a later run, so it
    // is deleted as if discard had been asked for.
    if (hadFile && !discard && Code::Failed(Persist())) discard = true;
    if (hadFile) {
        platform::file::Close(file_);
        file_ = -1;
        fileOpen_ = 0;
    }
    // Only a file this cache had open is ours to delete.
    if (hadFile && discard) {
        platform::file::RemoveFile(dataPath_->GetPathUtf8());
        platform::file::RemoveFile(companionPath_->GetPathUtf8());
    }
}

uint32_t FileCache_Impl::Persist() {
    // The index goes to the start of the last free extent, behind the samples, rounded up to a
    // multiple of 4: 1301 becomes 1304, and 1304 stays.
    const uint64_t indexOffset = (free_.HighestFreeOffset() + 3) / 4 * 4;
    if (!Seek(indexOffset)) return Code::kIndexSeekFailed;
    uint8_t entry[kIndexEntryBytes];
    for (const auto& [index, record] : entries_) {
        // An entry is 40 bytes of placement and 100 of metadata, 140 in all. The sequence is
        // stored too, so the order of eviction carries over to the next run.
        Put64(entry, record->sequence);
        Put64(entry + 8, record->offset);
        Put64(entry + 16, record->size);
        Put64(entry + 24, record->length);
        Put64(entry + 32, record->allocated);
        EncodeMeta(*record->meta, entry + 40);
        if (!TransferAll(true, entry, sizeof entry)) return Code::kShortTransfer;
    }
    // The header is written last. Until then the file carries the one from Open, which is not
    // accepted, so an index cut short is not taken for a complete one.
    CacheFileHeader header;
    header.magic = CacheFileHeader::kMagic;
    header.indexOffset = indexOffset;
    header.count = static_cast<uint32_t>(entries_.size());
    header.check = ~static_cast<uint32_t>(indexOffset);
    uint8_t bytes[CacheFileHeader::kBytes];
    header.Encode(bytes);
    if (!Seek(0) || !TransferAll(true, bytes, sizeof bytes)) return Code::kShortTransfer;
    return Code::kSuccess;
}

// --- file transfers ---

void FileCache_Impl::Write(uint32_t& result, const void* buffer, uint32_t count,
                           uint32_t& written) {
    const int64_t n = file_ < 0 ? -1 : platform::file::Write(file_, buffer, count);
    // A failure is reported as 0 bytes with a success result, so callers must look at the count,
    // as TransferAll does.
    written = n < 0 ? 0 : static_cast<uint32_t>(n);
    result = Code::kSuccess;
}

void FileCache_Impl::Read(uint32_t& result, void* buffer, uint32_t count, uint32_t& read) {
    const int64_t n = file_ < 0 ? -1 : platform::file::Read(file_, buffer, count);
    read = n < 0 ? 0 : static_cast<uint32_t>(n);
    result = Code::kSuccess;
}

bool FileCache_Impl::Seek(uint64_t offset) {
    return file_ >= 0 && platform::file::SeekTo(file_, static_cast<int64_t>(offset)) ==
                             static_cast<int64_t>(offset);
}

bool FileCache_Impl::TransferAll(bool write, void* buffer, uint32_t count) {
    uint32_t result = 0;
    uint32_t done = 0;
    if (write) {
        static_cast<ICacheSink*>(this)->Write(result, buffer, count, done);
    } else {
        static_cast<ICacheSource*>(this)->Read(result, buffer, count, done);
    }
    // One call has to move everything: a short transfer counts as a failure and is not continued.
    return done == count;
}

uint32_t FileCache_Impl::WriteRecord(CacheRecord& record) {
    if (!Seek(record.offset)) return Code::kShortTransfer;
    Sample* sample = record.sample.Peek();
    // The chunks are written back to back and their boundaries are not stored. A sample of 300 and
    // 200 bytes comes back from ReadRecord as one chunk of 500.
    for (auto* chunk = sample ? sample->FirstChunk() : nullptr; chunk;
         chunk = sample->NextChunk(chunk)) {
        // Skipped before the buffer test, so an empty chunk may lack a buffer without failing the
        // record.
        if (chunk->length == 0) continue;
        if (!chunk->buffer) return Code::kShortTransfer;
        if (!TransferAll(true, chunk->buffer->Data() + chunk->offset, chunk->length)) {
            return Code::kShortTransfer;
        }
    }
    return Code::kSuccess;
}

uint32_t FileCache_Impl::ReadRecord(CacheRecord& record, TK::StreamBuffer_Impl::Handle& buffer,
                                    SampleHandle& sample) {
    // A pooled buffer that is too small is enlarged with its own alignment and headroom.
    if (buffer->Capacity() < record.length &&
        !buffer->Allocate(record.length, buffer->Alignment(), buffer->Headroom())) {
        return Code::kNoBuffer;
    }
    buffer->ResetPositions();
    if (!Seek(record.offset) ||
        !TransferAll(false, buffer->Data(), static_cast<uint32_t>(record.size))) {
        return Code::kShortTransfer;
    }
    // An empty record succeeds with no chunk added.
    if (record.size > 0) {
        buffer->Commit(record.size);
        sample.Get()->AddChunk(buffer, 0, static_cast<uint32_t>(record.size));
    }
    return Code::kSuccess;
}

int32_t FileCache_Impl::Run(void*) {
    for (;;) {
        workEvent_.Wait();
        Lock();
        for (;;) {
            if (!writeQueue_.empty()) {
                // The queue's pointer is copied, so the record survives being removed from the map
                // while the lock is released.
                RecordPtr record = writeQueue_.front();
                // Marked as on disk before the bytes are there. A Read that arrives during the
                // write only queues a load, and this same thread gets to it after the write is
                // done.
                record->state = record->state == STATE_QUEUED_WRITE ? STATE_ON_DISK : record->state;
                Unlock();
                const uint32_t written = WriteRecord(*record);
                Lock();
                record->sample.Release();
                int64_t dropped = 0;
                bool drop = false;
                if (Code::Failed(written)) {
                    // The bytes on disk are not the sample's: forget the entry.
                    dropped = record->meta->index;
                    auto entry = entries_.find(dropped);
                    // The index alone is not enough: while the lock was released, the entry may
                    // have been removed and the same index stored again with a new record, which
                    // must stay.
                    drop = entry != entries_.end() && entry->second == record;
                    if (drop) Drop(entry);
                }
                if (drop && notify_) {
                    // Copied under the lock because DetachNotify may clear the member while the
                    // notice is on its way.
                    ICacheNotify* notify = notify_;
                    Unlock();
                    uint32_t ignored = 0;
                    notify->OnEntryDropped(ignored, dropped);
                    Lock();
                }
                // Off the queue only now, so a drain also waits for the notice.
                writeQueue_.pop_front();
                continue;
            }
            if (!readQueue_.empty()) {
                RecordPtr record = readQueue_.front();
                Unlock();
                // The buffer is taken without the lock: whoever returns one
                // may need it.
                TK::StreamBuffer_Impl::Handle buffer;
                SampleHandle sample;
                uint32_t loaded = Code::kNoBuffer;
                if (pool_->GetBuffer(buffer)) loaded = ReadRecord(*record, buffer, sample);
                // A failure still names its entry through the metadata.
                sample.Get()->Extra() = record->meta;
                Lock();
                const bool skip = record->dropOnLoad != 0;
                if (!Code::Failed(loaded) && record->clearOnLoad) {
                    record->meta->generation = 0;
                    record->clearOnLoad = 0;
                }
                // Back on disk, so the next Read queues a new load instead of waiting for this
                // finished one.
                if (record->state == STATE_QUEUED_READ) record->state = STATE_ON_DISK;
                ICacheNotify* notify = notify_;
                Unlock();
                if (!skip && notify) {
                    uint32_t ignored = 0;
                    notify->OnSampleLoaded(ignored, sample, loaded);
                }
                sample.Release();
                buffer.Destroy();
                Lock();
                readQueue_.pop_front();
                continue;
            }
            break;
        }
        // Reached with the lock held and both queues empty, so a waiting Reset finds them drained
        // unless another caller adds work first.
        if (waitingForDrain_) drainedEvent_.Set();
        // Looked at only after the queues have run dry, so a stop request does not abandon queued
        // writes.
        const bool running = threadRunning_ != 0;
        Unlock();
        if (!running) return 0;
    }
}

void FileCache_Impl::ForEachEntry(const std::function<void(int64_t, const CacheRecord&)>& visit) {
    Guard guard(*this);
    // The visitor must not add or remove entries, since that would change the map being walked.
    for (const auto& [index, record] : entries_) visit(index, *record);
}

void FileCache_Impl::DetachNotify() {
    Guard guard(*this);
    // A notice the thread has already picked up can still arrive after this returns. A Reset that
    // follows waits for it, because the record stays queued until the notice is done.
    notify_ = nullptr;
}

uint64_t FileCache_Impl::DiskTotal() {
    Guard guard(*this);
    return diskTotal_;
}
bool FileCache_Impl::IsEnabled() {
    Guard guard(*this);
    return enabled_ != 0;
}
bool FileCache_Impl::IsFileOpen() {
    Guard guard(*this);
    return fileOpen_ != 0;
}
std::string FileCache_Impl::DataPathUtf8() {
    Guard guard(*this);
    return dataPath_->GetPathUtf8();
}
FreeSpace FileCache_Impl::FreeSpaceCopy() {
    Guard guard(*this);
    // A snapshot by value, so the caller can examine it without holding up the cache.
    return free_;
}

int EnsureCacheFolder(const std::string& folder) {
    return platform::CreateFoldersWithAccess(folder, platform::OthersAccess::None);
}

bool DeleteCacheFile(TK::FilePathPtr& path) {
    const bool deleted = path && platform::file::RemoveFile(path->GetPathUtf8()) == 0;
    // The path is released even when nothing was deleted, so a caller cannot retry with it.
    path.Destroy();
    return deleted;
}

}  // namespace CACHE
