// The playback socket's AMS record reader.
// fuzz-links: importer_qx_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/mediaserver/qx_stream_parsers.h"

namespace {

class Ams : public QX::AMSStreamParser {
public:
    void Feed(const std::uint8_t* data, std::size_t size) {
        block_ = data;
        size_ = static_cast<std::int64_t>(size);
        Parse(data, size);
    }
    std::uint32_t sum = 0;
    std::uint64_t bytes = 0;
    int errors = 0;

protected:
    void OnPayload(std::int64_t position, const std::uint8_t* data, std::uint64_t count) override {
        if (position < 0 || position > size_ || data != block_ + position ||
            static_cast<std::int64_t>(count) > size_ - position)
            fuzzing::Fail();
        sum += fuzzing::Touch(data, static_cast<std::int64_t>(count));
        bytes += count;
    }
    void OnStreamError(std::int64_t position) override {
        if (++errors > 1 || position < -static_cast<std::int64_t>(kHeaderSize) || position > size_)
            fuzzing::Fail();  // the parser stops at the first error
    }

private:
    const std::uint8_t* block_ = nullptr;
    std::int64_t size_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Ams whole;
    whole.Feed(data, size);
    Ams pieces;
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.Feed(piece, length);
    });
    if (whole.sum != pieces.sum || whole.bytes != pieces.bytes || whole.errors != pieces.errors)
        fuzzing::Fail();
    return 0;
}
