// The PES parser.
// fuzz-links: importer_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/parsers/mpeg_pes_parser.h"

namespace {

class Pes : public MPEG::MpegPESParser {
public:
    std::uint32_t sum = 0;

protected:
    void OnPESPrivateData(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnPackHeader(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnExtensionData(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnPayload(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Pes whole;
    Pes pieces;
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    pieces.Restart();
    pieces.Feed(data, static_cast<int32_t>(size));
    return 0;
}
