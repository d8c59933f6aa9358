// The ADTS parser.
// fuzz-links: importer_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/parsers/mpeg4_adts_parser.h"

namespace {

class Adts : public MPEG::MPEG4ADTSParser {
public:
    std::uint32_t sum = 0;

protected:
    void OnAdtsPayload(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Adts whole;
    Adts pieces;
    // The first byte picks whether a loss of sync stops the parser.
    pieces.SetStopOnSyncLoss(size > 0 && (data[0] & 1) != 0);
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    return 0;
}
