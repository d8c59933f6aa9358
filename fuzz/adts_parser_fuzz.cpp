// The ADTS parser.
// fuzz-links: formats_mpeg
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/mpeg/mpeg4_adts_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

class Adts : public MPEG::MPEG4ADTSParser {
public:
    std::uint32_t sum = 0;
    fuzzing::Outputs out;

protected:
    void OnAdtsPayload(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(0, bytes, length);
    }
    void OnAdtsFrame(int32_t, uint16_t aac_frame_length, uint16_t header_length, uint16_t,
                     uint8_t) override {
        out.Event("frame " + std::to_string(aac_frame_length) + " " +
                  std::to_string(header_length));
    }
    void OnAdtsFrameEnd(int32_t, uint16_t aac_frame_length) override {
        out.Event("end " + std::to_string(aac_frame_length));
    }
    void OnAdtsSyncLost(int32_t) override { out.Event("sync lost"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Adts whole;
    Adts pieces;
    // The first byte picks whether a loss of sync stops the parser.
    const bool stop = size > 0 && (data[0] & 1) != 0;
    whole.SetStopOnSyncLoss(stop);
    pieces.SetStopOnSyncLoss(stop);
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    if (whole.out != pieces.out) fuzzing::Fail();
    return 0;
}
