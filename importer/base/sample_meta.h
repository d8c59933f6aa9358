#pragma once
// Per-sample metadata of the decode pipeline and the pipeline's pooled sample.

#include <cstdint>
#include <memory>

#include "importer/base/pooled_object.h"
#include "importer/base/sample_origin.h"
#include "toolkit/refcount.h"
#include "toolkit/stream_sample.h"
#include "toolkit/timecode.h"

namespace DPIPEL {

// Sample flags.
enum SampleFlag : uint32_t {
    SAMPLE_COUNTED = 0x1,      // the index counts samples
    SAMPLE_SYNC = 0x2,         // decoding may start here
    SAMPLE_NO_DISPLAY = 0x4,   // not for display
    SAMPLE_FIRST_DEP = 0x8,    // first dependency valid
    SAMPLE_SECOND_DEP = 0x10,  // second dependency valid
    SAMPLE_TIMECODE = 0x20,    // a timecode is attached
    SAMPLE_DURATION = 0x40,    // the duration is valid
    SAMPLE_BLOCKS = 0x80,      // the index counts blocks (a coarse index)
    SAMPLE_END_OF_STREAM = 0x100,
    SAMPLE_FILLER = 0x200,       // no data: stands for a gap of its duration
    SAMPLE_TRANSIENT = 0x400,    // kept only until read, not stored after a seek
    SAMPLE_USER_FLAG = 0x800,    // its per-frame metadata carried a set flag item
    SAMPLE_FULL_RANGE = 0x1000,  // planar picture values span 0-255 (not 16-235)
    SAMPLE_BGRA = 0x2000,        // a picture of a planar stream kept as BGRA (not 8-bit 4:2:0)
    SAMPLE_PROVISIONAL = 0x4000,  // a block given out before it is full, its sound lasting
                                  // the duration; its whole one follows
    SAMPLE_REPEAT = 0x8000,       // with FILLER: the picture of the index before, shown again
    // Pictures the sample's bytes begin with that are decoded but not shown (0-7).
    SAMPLE_HIDDEN_SHIFT = 16,
    SAMPLE_HIDDEN_MASK = 0x70000,
    // A key picture's leading pictures (0-7): decoded after it, shown before it; decoding
    // that starts at it gives them out damaged, so its first pictures out are not shown.
    SAMPLE_LEADING_SHIFT = 20,
    SAMPLE_LEADING_MASK = 0x700000,
    // On a key picture after lost pictures (a segment that failed or was cut): decoding
    // starts afresh at it, and the frames its leading pictures (if any) show are lost too.
    SAMPLE_LEADING_LOST = 0x800000,
    // A planar picture's colour matrix as its stream states it (H.264 matrix_coefficients,
    // 0-15; 0: none stated, converted as BT.601).
    SAMPLE_MATRIX_SHIFT = 28,
    SAMPLE_MATRIX_MASK = 0xF0000000u,
};

// The metadata of one stream sample; blocks come from the metadata's own
// pool, the count is interlocked.
class SampleMeta_I : public TK::TAtomicRefCountObj, public PooledObject<SampleMeta_I, 400> {
public:
    SampleMeta_I() : timecode(TK::Timecode::Create()) {}
    // A copy has a count of its own and shares the timecode.
    SampleMeta_I(const SampleMeta_I& other) = default;

    int64_t index = 0;
    uint32_t flags = 0;
    uint32_t generation = 0;
    int64_t firstDependency = 0;
    int64_t secondDependency = 0;
    int64_t time = 0;
    int64_t duration = 0;
    uint8_t captions[8] = {};
    TK::Timecode timecode;
    // Where its bytes came from, when the source names it (samples a disk cache kept from
    // an earlier import have none).
    std::shared_ptr<const SampleOrigin> origin;
};

// Handle of sample metadata. A default handle holds new metadata; Empty()
// makes one that holds nothing.
class SampleMeta_Env : public TK::Ptr<SampleMeta_I> {
public:
    SampleMeta_Env() : TK::Ptr<SampleMeta_I>(new SampleMeta_I()) {}
    SampleMeta_Env(const TK::Ptr<SampleMeta_I>& other) : TK::Ptr<SampleMeta_I>(other) {}
    static SampleMeta_Env Empty() { return SampleMeta_Env(TK::Ptr<SampleMeta_I>()); }
};

// The pipeline's sample: pooled, counted, with its metadata as the extra.
using PipelineSample = TK::LockedAlloc_StreamSample_Impl<SampleMeta_Env>;
using PipelineSampleHandle = TK::LockedFacStreamSample<SampleMeta_Env>;

// Blocks of the pipeline sample pool in use (for leak checks).
uint64_t PipelineSamplesInUse();

// The metadata of a sample (never null: a sample always carries some).
inline SampleMeta_I& MetaOf(PipelineSample* sample) {
    auto& meta = sample->Extra();
    if (!meta) meta = SampleMeta_Env();
    return *meta;
}

// A sample travels in a message as the pointer with one reference.
inline uint64_t SampleToMessage(PipelineSampleHandle& handle) {
    return reinterpret_cast<uint64_t>(handle.Detach());
}
inline PipelineSampleHandle SampleFromMessage(uint64_t p1) {
    return PipelineSampleHandle::Adopt(reinterpret_cast<PipelineSample*>(p1));
}

}  // namespace DPIPEL
