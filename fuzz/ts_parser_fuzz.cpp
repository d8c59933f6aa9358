// The MPEG-TS transport parser with its PAT, CAT, PMT and descriptor parsers.
// fuzz-links: importer_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/parsers/mpeg_transport_parser.h"

namespace {

class Transport : public MPEG::MpegTransportParser {
public:
    std::uint32_t sum = 0;

protected:
    void OnElementaryPayload(int32_t, uint16_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnNetworkPayload(int32_t, uint16_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnEMMPayload(int32_t, uint16_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnPrivateData(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnPMTRegistrationDescriptor(int32_t, uint32_t, int32_t length,
                                     const uint8_t* bytes) override {
        sum += fuzzing::Touch(bytes, length);
    }
    void OnContinuityError(int32_t, uint16_t, const uint8_t* header) override {
        sum += fuzzing::Touch(header, 4);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Transport whole;
    Transport pieces;
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    // A restarted parser keeps its PID map and reads the stream again.
    pieces.Reset();
    pieces.Feed(data, static_cast<int32_t>(size));
    return 0;
}
