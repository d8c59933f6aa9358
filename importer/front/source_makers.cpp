#include "importer/front/source_makers.h"

#include "importer/base/stream_source.h"

namespace PRIM {

void RegisterSourceMakers() {
    // The HLS source node ("http" and "file:" URLs) and the media-server
    // source node ("qndci") register here as they join the build; until then
    // the factory answers 0xB249000D for their URLs and the importer's
    // initialisation reports it.
}

}  // namespace PRIM
