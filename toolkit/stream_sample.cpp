#include "toolkit/stream_sample.h"

namespace TK {

namespace {

LockedFSBAllocator<_SampleChunk>& ChunkPool() {
    alignas(LockedFSBAllocator<_SampleChunk>) static unsigned char
        storage[sizeof(LockedFSBAllocator<_SampleChunk>)];
    static auto* pool = new (storage) LockedFSBAllocator<_SampleChunk>(200);
    return *pool;
}

}  // namespace

void* _SampleChunk::operator new(size_t size) {
    if (size > FSBStorage<_SampleChunk>::kBlockSize) return ::operator new(size);
    return ChunkPool().Allocate();
}

void _SampleChunk::operator delete(void* block, size_t size) {
    if (block == nullptr) return;
    if (size > FSBStorage<_SampleChunk>::kBlockSize) {
        ::operator delete(block);
        return;
    }
    ChunkPool().Deallocate(block);
}

}  // namespace TK
