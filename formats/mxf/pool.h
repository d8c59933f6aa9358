#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "toolkit/fsb_allocator.h"

// Every MXF class takes its objects from a fixed-size-block storage of its
// own, so building a tree per edit unit does not touch the general heap.
namespace MXF {

// Blocks in use over every MXF storage of this module: 0 when every object
// of every tree has been freed.
uint64_t PooledBlocksInUse();

namespace detail {

using InUseProbe = uint64_t (*)();
void RegisterPool(InUseProbe probe);

template <class T>
uint64_t BlocksInUseOf() {
    auto* storage = TK::FSBStorage<T>::Instance().load(std::memory_order_acquire);
    return storage ? storage->BlocksInUse() : 0;
}

template <class T, uint64_t N>
TK::LockedFSBAllocator<T>& PoolOf() {
    // Never destroyed: objects released during static destruction still
    // give their blocks back.
    using Allocator = TK::LockedFSBAllocator<T>;
    alignas(Allocator) static unsigned char storage[sizeof(Allocator)];
    static Allocator* pool = [] {
        auto* allocator = new (storage) Allocator(N);
        RegisterPool(&BlocksInUseOf<T>);
        return allocator;
    }();
    return *pool;
}

template <class T, uint64_t N>
void* PoolNew(std::size_t size) {
    // A subclass that did not declare its own pool is larger than the block.
    if (size > TK::FSBStorage<T>::kBlockSize) return ::operator new(size);
    return PoolOf<T, N>().Allocate();
}

template <class T, uint64_t N>
void PoolDelete(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (size > TK::FSBStorage<T>::kBlockSize) {
        ::operator delete(block);
        return;
    }
    PoolOf<T, N>().Deallocate(block);
}

}  // namespace detail
}  // namespace MXF

// Declares the class's own storage, with N blocks per chunk.
#define MXF_POOLED(T, N)                                         \
    static void* operator new(std::size_t size) {                \
        return ::MXF::detail::PoolNew<T, N>(size);               \
    }                                                            \
    static void operator delete(void* block, std::size_t size) { \
        ::MXF::detail::PoolDelete<T, N>(block, size);            \
    }
