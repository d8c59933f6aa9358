#include "importer/front/source_makers.h"

#include "importer/sources/hls_source.h"
#include "importer/sources/server_stream_source.h"

namespace PRIM {

void RegisterSourceMakers() {
    DPIPEL::HLSSource::Register();         // "http" and "file:" URLs
    DPIPEL::RegisterServerStreamSource();  // "qndci" URLs
}

}  // namespace PRIM
