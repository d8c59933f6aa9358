/*
 * Gives SampleChunk its own block pool through class-level new and delete; requests larger than
 * one block go to the global heap.
 */
#include "toolkit/stream_sample.h"

namespace TK {

namespace {

LockedFSBAllocator<SampleChunk>& ChunkPool() {
    alignas(LockedFSBAllocator<SampleChunk>) static unsigned char
        storage[sizeof(LockedFSBAllocator<SampleChunk>)];
    // Built in static storage and never destroyed, so chunks freed during process exit still find
    // their pool.
    static auto* pool = new (storage) LockedFSBAllocator<SampleChunk>(200);
    return *pool;
}

}  // namespace

void* SampleChunk::operator new(size_t size) {
    if (size > FSBStorage<SampleChunk>::kBlockSize) return ::operator new(size);
    return ChunkPool().Allocate();
}

void SampleChunk::operator delete(void* block, size_t size) {
    if (block == nullptr) return;
    if (size > FSBStorage<SampleChunk>::kBlockSize) {
        ::operator delete(block);
        return;
    }
    ChunkPool().Deallocate(block);
}

}  // namespace TK
