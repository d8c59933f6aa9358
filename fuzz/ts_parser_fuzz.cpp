// The MPEG-TS transport parser with its PAT, CAT, PMT and descriptor parsers.
// fuzz-links: formats_mpeg
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/mpeg/mpeg_transport_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

// Records what the parser reports through its callbacks, so that two instances fed the same
// stream, one whole and one in pieces, can be compared through `out`. Payload callbacks also touch
// the reported bytes.
class Transport : public MPEG::MpegTransportParser {
public:
    std::uint32_t sum = 0;
    fuzzing::Outputs out;

protected:
    void OnElementaryPayload(int32_t, uint16_t pid, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(pid, bytes, length);
    }
    void OnNetworkPayload(int32_t, uint16_t pid, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        // A pid has 16 bits, so offsets 0x10000 apart keep the payload kinds on separate keys: pid
        // 0x100 is recorded as 0x100 here as elementary, 0x10100 as network and 0x20100 as EMM
        // payload.
        out.Bytes(0x10000u + pid, bytes, length);
    }
    void OnEMMPayload(int32_t, uint16_t pid, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(0x20000u + pid, bytes, length);
    }
    void OnPrivateData(int32_t, const uint8_t* bytes, int32_t length) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(0x30000u, bytes, length);
    }
    void OnPMTRegistrationDescriptor(int32_t, uint32_t, int32_t length,
                                     const uint8_t* bytes) override {
        sum += fuzzing::Touch(bytes, length);
        out.Bytes(0x40000u, bytes, length);
    }
    void OnContinuityError(int32_t, uint16_t pid, const uint8_t* header) override {
        // The callback gets no length; four bytes is the fixed transport packet header.
        sum += fuzzing::Touch(header, 4);
        out.Event("continuity " + std::to_string(pid));
    }
    void OnPMTStream(int32_t, uint16_t program, uint8_t type, uint16_t pid,
                     uint16_t info_length) override {
        // The spaces keep neighbouring numbers apart: 1 and 23 must not read like 12 and 3.
        out.Event("stream " + std::to_string(program) + " " + std::to_string(type) + " " +
                  std::to_string(pid) + " " + std::to_string(info_length));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // This bound also keeps the size within int32_t for the Feed below.
    if (size > (1u << 20)) return 0;
    Transport whole;
    Transport pieces;
    fuzzing::FeedWholeAndInPieces(whole, pieces, data, size);
    // Compared before the second feed, whose callbacks record into `pieces.out` again.
    if (whole.out != pieces.out) fuzzing::Fail();
    // A restarted parser keeps its PID map and reads the stream again.
    pieces.Reset();
    pieces.Feed(data, static_cast<int32_t>(size));
    return 0;
}
