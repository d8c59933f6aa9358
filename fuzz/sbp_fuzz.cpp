// The SBP stream parser of every media-server data connection.
// fuzz-links: formats_sbp
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/sbp/sbp_stream_parser.h"
#include "fuzz/fuzz_support.h"

namespace {

class Sbp : public SBPStreamParser {
public:
    void Feed(const std::uint8_t* data, std::size_t size) {
        block_.Set(data, size);
        Parse(data, size);
        // An empty payload is reported by the parse that reads its header.
        if (owed_ && left_ == 0) fuzzing::Fail();
    }
    fuzzing::Outputs out;

protected:
    void OnRecord(std::int64_t position, std::uint32_t stream, std::uint32_t type,
                  std::uint32_t length) override {
        // Just after a whole header: never before the block that completes it.
        if (type < 1 || type > 4) fuzzing::Fail();
        if ((type == 1 || type == 4) && length < kHeaderSize) fuzzing::Fail();
        block_.Within(position, 0);
        NewPart();
        if (type == 1 || type == 4) Announce(length - kHeaderSize);
        out.Event("record " + std::to_string(stream) + " " + std::to_string(type) + " " +
                  std::to_string(length));
    }
    void OnRecordData(std::int64_t position, std::uint32_t stream, const std::uint8_t* data,
                      std::uint64_t count) override {
        Piece(position, data, count);
        out.Bytes(stream, data, static_cast<std::int64_t>(count));
    }
    void OnExtendedHeader(std::int64_t position, std::uint32_t stream, std::uint32_t length,
                          std::uint32_t, std::uint32_t, std::uint32_t) override {
        if (length < kSubHeaderSize) fuzzing::Fail();
        // The body is at most its own size back, in earlier blocks.
        block_.Within(position, kSubHeaderSize);
        NewPart();
        Announce(length - kSubHeaderSize);
        out.Event("extended " + std::to_string(stream) + " " + std::to_string(length));
    }
    void OnExtendedData(std::int64_t position, std::uint32_t stream, const std::uint8_t* data,
                        std::uint64_t count) override {
        Piece(position, data, count);
        out.Bytes(0x100000000ull + stream, data, static_cast<std::int64_t>(count));
    }
    void OnEvent(std::int64_t position, std::uint32_t stream, std::uint32_t code,
                 std::uint32_t value, std::uint64_t first, std::uint64_t second) override {
        block_.Within(position, kEventSize);
        NewPart();
        out.Event("event " + std::to_string(stream) + " " + std::to_string(code) + " " +
                  std::to_string(value) + " " + std::to_string(first) + " " +
                  std::to_string(second));
        // An owner may skip bytes announced by a record.
        if (code == 7) SetSkip(first % 4096);
    }
    void OnStreamError(std::int64_t position) override {
        block_.Within(position, kSubHeaderSize);
        NewPart();
        out.Event("error");
    }

private:
    // A new record or part: the payload before it was reported whole.
    void NewPart() {
        if (left_ > 0 || owed_) fuzzing::Fail();
    }
    void Announce(std::uint64_t bytes) {
        left_ = bytes;
        owed_ = true;
    }
    // The pieces of a payload add up to what its header announced; a count
    // of 0 comes once, for an empty payload only.
    void Piece(std::int64_t position, const std::uint8_t* data, std::uint64_t count) {
        if (!owed_ && left_ == 0) fuzzing::Fail();
        if (count > left_ || (count == 0 && left_ > 0)) fuzzing::Fail();
        block_.InBlock(position, data, count);
        left_ -= count;
        owed_ = false;
    }

    fuzzing::FedBlock block_;
    std::uint64_t left_ = 0;
    bool owed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::CompareWholeAndInPieces<Sbp>(
        data, size, [](const Sbp& whole, const Sbp& pieces) { return whole.out == pieces.out; });
    return 0;
}
