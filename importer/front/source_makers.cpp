#include "importer/front/source_makers.h"

#include "importer/hls/hls_source.h"
#include "importer/mediaserver/server_stream_source.h"

namespace PRIM {

void RegisterSourceMakers() {
    DPIPEL::HLSSource::Register();         // "http" and "file:" URLs
    DPIPEL::RegisterServerStreamSource();  // "qndci" URLs
}

}  // namespace PRIM
