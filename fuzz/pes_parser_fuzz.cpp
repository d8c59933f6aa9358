// The PES parser.
// fuzz-links: formats_mpeg
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/mpeg/mpeg_pes_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

// Turns what the PES parser reports into a log that can be compared: bytes go to numbered outputs,
// packet starts and timestamps become text events. The entry point feeds one input to two of
// these, whole and in pieces, and their logs must match.
class Pes : public MPEG::MpegPESParser {
public:
    std::uint32_t sum = 0;
    fuzzing::Outputs out;

protected:
    void OnPESPrivateData(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        // Each kind of bytes has its own number, here 1, with 0 kept for payload, so bytes that
        // only one of the two runs reports as another kind make the logs differ.
        out.Bytes(1, bytes, length);
    }
    void OnPackHeader(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(2, bytes, length);
    }
    void OnExtensionData(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(3, bytes, length);
    }
    void OnPayload(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(0, bytes, length);
    }
    void OnPacketStart(int32_t, uint8_t stream_id, uint16_t length) override {
        out.Event("packet " + std::to_string(stream_id) + " " + std::to_string(length));
    }
    void OnPTS(int32_t, uint64_t pts) override { out.Event("pts " + std::to_string(pts)); }
    void OnDTS(int32_t, uint64_t dts) override { out.Event("dts " + std::to_string(dts)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The cap also keeps the size within int32_t for the cast below.
    if (size > (1u << 20)) return 0;
    Pes whole;
    Pes pieces;
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    if (whole.out != pieces.out) fuzzing::Fail();
    // The input may have ended inside a packet. Parsing it again after a restart exercises that
    // state; the logs are not compared a second time.
    pieces.Restart();
    pieces.Feed(data, static_cast<int32_t>(size));
    return 0;
}
