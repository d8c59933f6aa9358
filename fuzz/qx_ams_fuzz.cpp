// The playback socket's AMS record reader.
// fuzz-links: importer_qx_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/mediaserver/qx_stream_parsers.h"

namespace {

// Checks each payload piece of the AMS reader against the block being fed and totals what came
// out. The entry point runs it over the input whole and in pieces, and checksum, byte count and
// error count must agree.
class Ams : public QX::AMSStreamParser {
public:
    void Feed(const std::uint8_t* data, std::size_t size) {
        // Set before parsing, because the callbacks run inside Parse and check against this block.
        block_.Set(data, size);
        Parse(data, size);
    }
    std::uint32_t Sum() const { return block_.sum; }
    std::uint64_t bytes = 0;
    int errors = 0;

protected:
    void OnPayload(std::int64_t position, const std::uint8_t* data, std::uint64_t count) override {
        block_.InBlock(position, data, count);
        bytes += count;
    }
    void OnStreamError(std::int64_t position) override {
        // The count is not reset between blocks, so a second error fails even when it comes in a
        // later piece.
        if (++errors > 1) fuzzing::Fail();  // the parser stops at the first error
        block_.Within(position, kHeaderSize);
    }

private:
    fuzzing::FedBlock block_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::CompareWholeAndInPieces<Ams>(data, size, [](const Ams& whole, const Ams& pieces) {
        return whole.Sum() == pieces.Sum() && whole.bytes == pieces.bytes &&
               whole.errors == pieces.errors;
    });
    return 0;
}
