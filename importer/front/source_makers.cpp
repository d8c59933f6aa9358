#include "importer/front/source_makers.h"

#include "importer/sources/hls_source.h"

namespace PRIM {

void RegisterSourceMakers() {
    // "http" and "file:" URLs. The media-server source ("qndci") registers
    // here when it joins the build; until then the factory answers 0xB249000D
    // for its URLs.
    DPIPEL::HLSSource::Register();
}

}  // namespace PRIM
