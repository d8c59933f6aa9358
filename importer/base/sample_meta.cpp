/*
 * Answers 0 while no pool storage exists, instead of dereferencing null.
 */
#include "importer/base/sample_meta.h"

namespace DPIPEL {

uint64_t PipelineSamplesInUse() {
    auto* storage = TK::FSBStorage<PipelineSample>::Instance().load();
    return storage ? storage->BlocksInUse() : 0;
}

}  // namespace DPIPEL
