// The playlist model over arbitrary bytes, against a web and a local base, followed by
// look-ups at times the input gives.
// fuzz-links: importer_net toolkit platform_os
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "importer/net/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(double)) return 0;
    double t;
    std::memcpy(&t, data, sizeof t);
    std::vector<std::uint8_t> bytes(data + sizeof t, data + size);
    for (const char* base : {"http://h/dir/index.m3u8?q=1", "file:///srv/index.m3u8"}) {
        HLS::CountedRef<HLS::Manifest_Impl> manifest(new HLS::Manifest_Impl());
        manifest->SetBase(HLS::MakeURI(base));
        manifest->Parse(bytes.data(), bytes.size());
        manifest->SegmentAtTime(t);
        manifest->SegmentAfter(t);
        manifest->SegmentBefore(t);
        manifest->LastSegment();
        manifest->TotalDuration();
    }
    return 0;
}
