// The cache server's framing reader and the readers of its command blocks and stream
// records: what a client sends, cut into messages, and each command's body checked.
// fuzz-links: protocols_stashd
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/parser.h"
#include "protocols/stashd/stream_record.h"

namespace {

class Framing : public KRVD::Parser {
public:
    Framing() { SetLimits(4096, 1 << 20); }
    int messages = 0;

protected:
    void OnMessage(const KRVD::MessageHeader& header, std::uint8_t* body1,
                   std::uint8_t* body2) override {
        ++messages;
        fuzzing::Touch(body1, static_cast<std::int64_t>(header.size1));
        fuzzing::Touch(body2, static_cast<std::int64_t>(header.size2));
        if (body1 != nullptr) {
            // A record read back is the record written again, and lies inside body 1.
            const auto size1 = static_cast<std::size_t>(header.size1);
            if (const auto record = KRVD::RecordAfterKey(body1, size1)) {
                std::vector<std::uint8_t> again;
                KRVD::AppendStreamRecord(*record, again);
                const auto back = KRVD::ReadStreamRecord(again.data(), again.size());
                if (!back || back->etag != record->etag ||
                    back->last_modified != record->last_modified || again.size() > size1)
                    fuzzing::Fail();
            }
        }
        if (header.code != KRVD::kRCommand || body2 == nullptr) return;
        const std::uint64_t size = header.size2;
        const auto at = KRVD::DataBlockOffset(body2, size);
        if (!at) return;
        if (*at > size) fuzzing::Fail();
        KRVD::ReadDropList(body2, size, *at);
        KRVD::ReadParameterRequest(body2, size, *at);
        KRVD::ReadParameterValues(body2, size, *at);
        KRVD::ReadCacheList(body2 + *at, size - *at);
        KRVD::TextAt(body2, size, *at, header.length);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    Framing whole;
    whole.Feed(data, size);
    Framing pieces;
    fuzzing::FeedInPieces(data, size, [&](const std::uint8_t* piece, std::size_t length) {
        pieces.Feed(piece, length);
    });
    // The messages do not depend on how the stream was cut.
    if (whole.messages != pieces.messages) fuzzing::Fail();
    return 0;
}
