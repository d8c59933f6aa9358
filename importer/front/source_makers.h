#pragma once
// The stream sources the module's pipelines are built from, registered with
// the pipeline's source factory when the module loads.

namespace PRIM {

// Registers the source class of each URL kind this build holds.
void RegisterSourceMakers();

}  // namespace PRIM
