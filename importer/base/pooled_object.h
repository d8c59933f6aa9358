#pragma once
// Class-level allocation from a process-wide fixed-size block pool, for the
// objects the pipeline makes per stream or per sample.

#include <cstddef>
#include <cstdint>
#include <new>

#include "toolkit/fsb_allocator.h"

namespace DPIPEL {

// T derives from PooledObject<T, N>; N blocks per chunk. A larger derived
// class than T falls back to the heap.
template <class T, uint64_t N>
class PooledObject {
public:
    static void* operator new(size_t size) {
        if (size > TK::FSBStorage<T>::kBlockSize) return ::operator new(size);
        return Pool().Allocate();
    }
    static void operator delete(void* block, size_t size) {
        if (block == nullptr) return;
        if (size > TK::FSBStorage<T>::kBlockSize) {
            ::operator delete(block);
            return;
        }
        Pool().Deallocate(block);
    }
    // Blocks of the pool in use (for leak checks).
    static uint64_t BlocksInUse() {
        auto* storage = TK::FSBStorage<T>::Instance().load();
        return storage ? storage->BlocksInUse() : 0;
    }

private:
    static TK::LockedFSBAllocator<T>& Pool() {
        // Lives until the process ends: objects released during static
        // destruction still return their blocks.
        using Allocator = TK::LockedFSBAllocator<T>;
        alignas(Allocator) static unsigned char storage[sizeof(Allocator)];
        static Allocator* pool = new (storage) Allocator(N);
        return *pool;
    }
};

}  // namespace DPIPEL
