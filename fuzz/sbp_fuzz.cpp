// The SBP stream parser of the media-server data connection.
// fuzz-links: framework_transport
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/transport/sbp_stream_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

class Sbp : public SBPStreamParser {
public:
    void Feed(const std::uint8_t* data, std::size_t size) {
        block_ = data;
        size_ = static_cast<std::int64_t>(size);
        Parse(data, size);
    }
    std::uint32_t sum = 0;
    fuzzing::Outputs out;

protected:
    void OnData(std::int64_t position, std::uint32_t stream, const std::uint8_t* data,
                std::uint64_t count) override {
        InBlock(position, data, count);
        out.Bytes(stream, data, static_cast<std::int64_t>(count));
    }
    void OnSubData(std::int64_t position, std::uint32_t stream, const std::uint8_t* data,
                   std::uint64_t count) override {
        InBlock(position, data, count);
        out.Bytes(0x100000000ull + stream, data, static_cast<std::int64_t>(count));
    }
    void OnHeader(std::int64_t position, std::uint32_t a, std::uint32_t b,
                  std::uint32_t c) override {
        // A header is at most its own size back, in an earlier block.
        if (position < -static_cast<std::int64_t>(kHeaderSize) || position > size_) fuzzing::Fail();
        out.Event("header " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::to_string(c));
    }
    void OnControl(std::int64_t position, std::uint32_t a, std::uint32_t code, std::uint32_t b,
                   std::uint64_t third, std::uint64_t fourth) override {
        if (position < -static_cast<std::int64_t>(kControlSize) || position > size_)
            fuzzing::Fail();
        out.Event("control " + std::to_string(a) + " " + std::to_string(code) + " " +
                  std::to_string(b) + " " + std::to_string(third) + " " + std::to_string(fourth));
        // An owner may skip bytes announced by a record.
        if (code == 7) SetSkip(third % 4096);
    }

private:
    // Data pieces are handed out of the fed block, where the position says.
    void InBlock(std::int64_t position, const std::uint8_t* data, std::uint64_t count) {
        if (position < 0 || position > size_ || data != block_ + position ||
            static_cast<std::int64_t>(count) > size_ - position)
            fuzzing::Fail();
        sum += fuzzing::Touch(data, static_cast<std::int64_t>(count));
    }

    const std::uint8_t* block_ = nullptr;
    std::int64_t size_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sbp whole;
    whole.Feed(data, size);
    Sbp pieces;
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.Feed(piece, length);
    });
    if (whole.out != pieces.out) fuzzing::Fail();
    return 0;
}
