#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "framework/core/critical_section.h"
#include "toolkit/refcount.h"

namespace TK {

// Detaches an allocator from its storage.
class IAllocatorCleanup {
public:
    virtual void Cleanup() = 0;

protected:
    ~IAllocatorCleanup() = default;
};

namespace detail {
// The one process-wide lock that every locked allocator of every type shares,
// counted by its users.
QXLibrary::CRITICAL_SECTION* AcquireAllocatorLock();
void ReleaseAllocatorLock();
}  // namespace detail

// Process-wide pool of fixed-size blocks for one type T. Grows by chunks and
// gives every chunk back as soon as no block is in use; four blocks are built
// into the storage itself. Counted: each attached allocator, each chunk and
// the blocks in use (as one) hold a reference.
template <class T>
class FSBStorage : public TObjLocalLock {
public:
    static constexpr size_t kAlign = std::max(alignof(T), alignof(void*));
    static constexpr size_t kBlockSize =
        (std::max(sizeof(T), sizeof(void*)) + kAlign - 1) / kAlign * kAlign;
    static constexpr size_t kBuiltInBlocks = 4;
    // The chunk's link word, padded so that the blocks after it stay aligned.
    static constexpr size_t kChunkHeader = (sizeof(void*) + kAlign - 1) / kAlign * kAlign;

    explicit FSBStorage(uint64_t blocksPerChunk)
        : blocksPerChunk_(std::max<uint64_t>(blocksPerChunk, 1)),
          chunkBytes_(blocksPerChunk_ * kBlockSize) {
        ResetFreeListToBuiltIn();
    }

    ~FSBStorage() override {
        FreeChunks();
        // The process-wide pointer must not outlive the storage.
        FSBStorage* self = this;
        Instance().compare_exchange_strong(self, nullptr);
    }

    FSBStorage(const FSBStorage&) = delete;
    FSBStorage& operator=(const FSBStorage&) = delete;

    // The storage of T for this module; null until the first allocator
    // attaches. Read and written under the attaching allocator's lock.
    static std::atomic<FSBStorage*>& Instance() {
        static std::atomic<FSBStorage*> instance{nullptr};
        return instance;
    }

    void* AllocateBlock() {
        ScopedLock<FSBStorage> guard(*this);
        bool tookInUseRef = TakeInUseReference();
        try {
            if (freeList_ == nullptr) AddChunk(chunkBytes_);
        } catch (...) {
            if (tookInUseRef) Release();
            throw;
        }
        void* block = freeList_;
        freeList_ = Next(freeList_);
        ++inUse_;
        return block;
    }

    // n blocks that lie one block size apart, in ascending addresses.
    void* AllocateRun(size_t n) {
        if (n <= 1) return AllocateBlock();
        ScopedLock<FSBStorage> guard(*this);
        const size_t blocks = RunBlocks(n * kBlockSize);
        bool tookInUseRef = TakeInUseReference();
        void* run = nullptr;
        try {
            run = TakeRun(blocks);
            if (run == nullptr) {
                AddChunk(std::max<uint64_t>(blocks * kBlockSize, chunkBytes_));
                run = TakeRun(blocks);
            }
        } catch (...) {
            if (tookInUseRef) Release();
            throw;
        }
        inUse_ += blocks;
        return run;
    }

    // Gives back one block (bytes at most the block size) or a run.
    void Free(void* pointer, size_t bytes) {
        if (pointer == nullptr) return;
        bool lastBlock = false;
        {
            ScopedLock<FSBStorage> guard(*this);
            if (bytes <= kBlockSize) {
                SetNext(pointer, freeList_);
                freeList_ = pointer;
                --inUse_;
            } else {
                const size_t blocks = RunBlocks(bytes);
                auto* base = static_cast<unsigned char*>(pointer);
                for (size_t i = blocks; i-- > 0;) {
                    void* block = base + i * kBlockSize;
                    SetNext(block, freeList_);
                    freeList_ = block;
                }
                inUse_ -= blocks;
            }
            if (inUse_ == 0) {
                ReleaseChunks();
                lastBlock = true;
            }
        }
        // The in-use reference goes last; it may delete the storage.
        if (lastBlock) Release();
    }

    // Adds a chunk of at least the chunk size; its blocks go in front of the
    // free list in address order.
    void AddChunk(uint64_t bytes) {
        ScopedLock<FSBStorage> guard(*this);
        const uint64_t usable = std::max<uint64_t>(bytes, chunkBytes_);
        const size_t count = static_cast<size_t>(usable / kBlockSize);
        auto* memory = static_cast<unsigned char*>(
            ::operator new(kChunkHeader + count * kBlockSize, std::align_val_t(kAlign)));
        AddRef();  // each chunk holds one reference
        *reinterpret_cast<void**>(memory) = chunks_;
        chunks_ = memory;
        ++chunkCount_;
        unsigned char* first = memory + kChunkHeader;
        for (size_t i = count; i-- > 0;) {
            void* block = first + i * kBlockSize;
            SetNext(block, freeList_);
            freeList_ = block;
        }
    }

    // Inspection, for tests and diagnostics.
    uint64_t BlocksInUse() {
        ScopedLock<FSBStorage> guard(*this);
        return inUse_;
    }
    uint64_t ChunkCount() {
        ScopedLock<FSBStorage> guard(*this);
        return chunkCount_;
    }
    uint64_t FreeBlocks() {
        ScopedLock<FSBStorage> guard(*this);
        uint64_t n = 0;
        for (void* b = freeList_; b != nullptr; b = Next(b)) ++n;
        return n;
    }
    uint64_t BlocksPerChunk() const { return blocksPerChunk_; }
    bool IsBuiltInBlock(const void* p) const {
        auto* b = reinterpret_cast<const unsigned char*>(p);
        return b >= builtIn_ && b < builtIn_ + sizeof(builtIn_);
    }

private:
    static void* Next(void* block) { return *static_cast<void**>(block); }
    static void SetNext(void* block, void* next) { *static_cast<void**>(block) = next; }
    static size_t RunBlocks(size_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize; }

    // The first block going out takes a reference that keeps the storage
    // alive while any block is in use.
    bool TakeInUseReference() {
        if (inUse_ != 0) return false;
        AddRef();
        return true;
    }

    void ResetFreeListToBuiltIn() {
        freeList_ = nullptr;
        for (size_t i = kBuiltInBlocks; i-- > 0;) {
            void* block = builtIn_ + i * kBlockSize;
            SetNext(block, freeList_);
            freeList_ = block;
        }
    }

    // Finds n free-list entries in a row that are adjacent in memory and
    // unlinks them; null when there is no such run.
    void* TakeRun(size_t n) {
        void* before = nullptr;
        for (void* start = freeList_; start != nullptr; before = start, start = Next(start)) {
            void* last = start;
            size_t found = 1;
            while (found < n) {
                void* next = Next(last);
                if (next != static_cast<unsigned char*>(last) + kBlockSize) break;
                last = next;
                ++found;
            }
            if (found == n) {
                if (before) {
                    SetNext(before, Next(last));
                } else {
                    freeList_ = Next(last);
                }
                return start;
            }
        }
        return nullptr;
    }

    // Every chunk goes back to the heap (dropping its reference); the free
    // list is the built-in blocks again. Called under the lock; the chunks'
    // references cannot be the last ones while the in-use reference is held.
    void ReleaseChunks() {
        const uint64_t n = chunkCount_;
        FreeChunks();
        ResetFreeListToBuiltIn();
        for (uint64_t i = 0; i < n; ++i) Release();
    }

    void FreeChunks() {
        while (chunks_ != nullptr) {
            void* previous = Next(chunks_);
            ::operator delete(chunks_, std::align_val_t(kAlign));
            chunks_ = previous;
        }
        chunkCount_ = 0;
    }

    const uint64_t blocksPerChunk_;
    uint64_t inUse_ = 0;
    const uint64_t chunkBytes_;
    void* chunks_ = nullptr;
    uint64_t chunkCount_ = 0;
    void* freeList_ = nullptr;
    alignas(kAlign) unsigned char builtIn_[kBuiltInBlocks * kBlockSize];
};

// Takes and returns blocks of T's storage; usable as a standard-library
// allocator. Every allocator of T shares the one storage of T.
template <class T>
class FSBAllocator : public IAllocatorCleanup {
public:
    using value_type = T;
    using Storage = FSBStorage<T>;
    using is_always_equal = std::true_type;
    template <class U>
    struct rebind {
        using other = FSBAllocator<U>;
    };

    static constexpr uint64_t kDefaultBlocksPerChunk = 200;

    explicit FSBAllocator(uint64_t blocksPerChunk = kDefaultBlocksPerChunk)
        : blocksPerChunk_(blocksPerChunk) {}
    FSBAllocator(const FSBAllocator& other) : blocksPerChunk_(other.blocksPerChunk_) {}
    template <class U>
    FSBAllocator(const FSBAllocator<U>& other) : blocksPerChunk_(other.BlocksPerChunk()) {}
    FSBAllocator& operator=(const FSBAllocator&) { return *this; }
    virtual ~FSBAllocator() { Detach(); }

    void Cleanup() override {
        Lock();
        Detach();
        Unlock();
    }
    virtual void Lock() {}
    virtual void Unlock() {}

    // Attaches to T's storage, creating it on first use.
    Storage* AttachStorage() {
        Lock();
        Storage* storage = Storage::Instance().load(std::memory_order_acquire);
        try {
            if (storage == nullptr) {
                storage = new Storage(blocksPerChunk_);
                storage->AddRef();
                Storage::Instance().store(storage, std::memory_order_release);
            } else if (!attached_) {
                storage->AddRef();
            }
        } catch (...) {
            Unlock();
            throw;
        }
        attached_ = true;
        Unlock();
        return storage;
    }

    void* Allocate(size_t n = 1) {
        Storage* storage = AttachStorage();
        return n <= 1 ? storage->AllocateBlock() : storage->AllocateRun(n);
    }
    void Deallocate(void* pointer, size_t n = 1) {
        if (pointer == nullptr) return;
        AttachStorage()->Free(pointer, n <= 1 ? Storage::kBlockSize : n * Storage::kBlockSize);
    }

    T* allocate(size_t n) { return static_cast<T*>(Allocate(n)); }
    void deallocate(T* pointer, size_t n) { Deallocate(pointer, n); }

    uint64_t BlocksPerChunk() const { return blocksPerChunk_; }
    bool IsAttached() const { return attached_; }

    template <class U>
    bool operator==(const FSBAllocator<U>&) const {
        return true;
    }

protected:
    // Drops this allocator's reference on the storage; the storage clears the
    // process-wide pointer itself when that was the last reference.
    void Detach() {
        if (!attached_) return;
        attached_ = false;
        Storage* storage = Storage::Instance().load(std::memory_order_acquire);
        if (storage) storage->Release();
    }

private:
    bool attached_ = false;
    uint64_t blocksPerChunk_;
};

// An allocator whose attach and detach run under the one process-wide
// allocator lock, so it may be used from several threads at once.
template <class T>
class LockedFSBAllocator : public FSBAllocator<T> {
public:
    using value_type = T;
    template <class U>
    struct rebind {
        using other = LockedFSBAllocator<U>;
    };

    explicit LockedFSBAllocator(uint64_t blocksPerChunk = FSBAllocator<T>::kDefaultBlocksPerChunk)
        : FSBAllocator<T>(blocksPerChunk), lock_(detail::AcquireAllocatorLock()) {}
    LockedFSBAllocator(const LockedFSBAllocator& other)
        : FSBAllocator<T>(other), lock_(detail::AcquireAllocatorLock()) {}
    template <class U>
    LockedFSBAllocator(const LockedFSBAllocator<U>& other)
        : FSBAllocator<T>(other), lock_(detail::AcquireAllocatorLock()) {}
    LockedFSBAllocator& operator=(const LockedFSBAllocator&) { return *this; }
    ~LockedFSBAllocator() override {
        Destroy();
        detail::ReleaseAllocatorLock();
    }

    void Lock() override { lock_->Enter(); }
    void Unlock() override { lock_->Leave(); }

    // Detaches under the allocator lock (taken before the storage's lock).
    void Destroy() {
        Lock();
        this->Detach();
        Unlock();
    }

    T* allocate(size_t n) { return static_cast<T*>(this->Allocate(n)); }
    void deallocate(T* pointer, size_t n) { this->Deallocate(pointer, n); }

    template <class U>
    bool operator==(const LockedFSBAllocator<U>&) const {
        return true;
    }

private:
    QXLibrary::CRITICAL_SECTION* lock_;
};

}  // namespace TK
