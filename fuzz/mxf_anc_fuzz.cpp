// The MXF media parser node's ancillary reader: ST 436 element data with
// SMPTE 291 packets and caption distribution packets, into a sample's
// caption bytes.
// fuzz-links: importer_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/parsers/mxf_media_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DPIPEL::MXFMediaParser whole(nullptr, nullptr);
    whole.StartAncillaryElement();
    whole.ParseAncillary(data, static_cast<std::uint32_t>(size));
    DPIPEL::MXFMediaParser pieces(nullptr, nullptr);
    pieces.StartAncillaryElement();
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.ParseAncillary(piece, static_cast<std::uint32_t>(length));
    });
    // However the element is split, the same caption bytes come out.
    for (int i = 0; i < 8; ++i)
        if (whole.CurrentMeta().captions[i] != pieces.CurrentMeta().captions[i]) fuzzing::Fail();
    return 0;
}
