// The playback socket's SBP record reader.
// fuzz-links: importer_qx_parsers
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "importer/mediaserver/qx_stream_parsers.h"

namespace {

// Checks that the SBP reader's callbacks stay within the block being fed, and sums the payload
// bytes they hand out. Feed notes the block first, since Parse calls back while it runs. The entry
// point then compares the sum of a whole feed with that of a feed in pieces.
class Sbp : public QX::SBPStreamParser {
public:
    void Feed(const std::uint8_t* data, std::size_t size) {
        block_ = data;
        size_ = static_cast<std::int64_t>(size);
        Parse(data, size);
    }
    std::uint32_t sum = 0;

protected:
    void OnRecord(std::int64_t position, std::uint32_t, std::uint32_t type,
                  std::uint32_t) override {
        // A position equal to the block's size is allowed: in a block of 16 bytes, 16 passes and
        // 17 fails.
        if (type < 1 || type > 4 || position < 0 || position > size_) fuzzing::Fail();
    }
    void OnRecordData(std::int64_t position, std::uint32_t, const std::uint8_t* data,
                      std::uint64_t count) override {
        InBlock(position, data, count);
    }
    void OnExtendedData(std::int64_t position, std::uint32_t, const std::uint8_t* data,
                        std::uint64_t count) override {
        InBlock(position, data, count);
    }
    void OnEvent(std::int64_t position, std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t,
                 std::uint64_t) override {
        // The body is at most its own size back, in earlier blocks.
        if (position < -static_cast<std::int64_t>(kEventSize) || position > size_) fuzzing::Fail();
    }
    void OnExtendedHeader(std::int64_t position, std::uint32_t, std::uint32_t length, std::uint32_t,
                          std::uint32_t, std::uint32_t) override {
        // The length counts the sub-header too, so a smaller one is refused. A negative position
        // means the sub-header began in an earlier block.
        if (length < kSubHeaderSize || position < -static_cast<std::int64_t>(kSubHeaderSize) ||
            position > size_)
            fuzzing::Fail();
    }

private:
    // Payload pieces lie in the fed block, where the position says.
    void InBlock(std::int64_t position, const std::uint8_t* data, std::uint64_t count) {
        // The range tests on position come first, so the pointer is only formed inside the block
        // or at its end. With a block of 100 bytes and position 90, a count of 10 passes and 11
        // fails. Empty pieces are refused.
        if (count == 0 || position < 0 || position > size_ || data != block_ + position ||
            static_cast<std::int64_t>(count) > size_ - position)
            fuzzing::Fail();
        // Record data and extended data share this sum, so it does not tell one from the other.
        sum += fuzzing::Touch(data, static_cast<std::int64_t>(count));
    }

    // Borrowed from the caller and replaced by each Feed, so it is only meaningful during the
    // Parse call.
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
    // Split or whole, the same payload comes out.
    if (whole.sum != pieces.sum) fuzzing::Fail();
    return 0;
}
