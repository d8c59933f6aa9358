#include "importer/base/sample_meta.h"

#include <new>

#include "toolkit/fsb_allocator.h"

namespace DPIPEL {

namespace {

TK::LockedFSBAllocator<SampleMeta_I>& MetaPool() {
    // Lives until the process ends, like the sample pool.
    using Allocator = TK::LockedFSBAllocator<SampleMeta_I>;
    alignas(Allocator) static unsigned char storage[sizeof(Allocator)];
    static Allocator* pool = new (storage) Allocator(400);
    return *pool;
}

}  // namespace

void* SampleMeta_I::operator new(size_t size) {
    if (size > TK::FSBStorage<SampleMeta_I>::kBlockSize) return ::operator new(size);
    return MetaPool().Allocate();
}

void SampleMeta_I::operator delete(void* block, size_t size) {
    if (block == nullptr) return;
    if (size > TK::FSBStorage<SampleMeta_I>::kBlockSize) {
        ::operator delete(block);
        return;
    }
    MetaPool().Deallocate(block);
}

uint64_t SampleMeta_I::BlocksInUse() {
    auto* storage = TK::FSBStorage<SampleMeta_I>::Instance().load();
    return storage ? storage->BlocksInUse() : 0;
}

uint64_t PipelineSamplesInUse() {
    auto* storage = TK::FSBStorage<PipelineSample>::Instance().load();
    return storage ? storage->BlocksInUse() : 0;
}

}  // namespace DPIPEL
