// The per-frame metadata reader: payloads of user-data SEI messages collected over the
// pieces the H.264 parser hands out and decoded once complete, onto the sample being
// built. The input holds messages (a two-byte length, then bytes); each is fed whole
// to one reader and in pieces to another, and both must write the same frame number,
// flags and timecode onto their samples.
// fuzz-links: importer_parsers
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "importer/parsers/frame_metadata_reader.h"

namespace {

struct Outcome {
    std::int64_t index;
    std::uint32_t flags;
    std::uint32_t timecode;
    bool numbered;
    std::uint64_t decoded;
    bool operator==(const Outcome& o) const {
        return index == o.index && flags == o.flags && timecode == o.timecode &&
               numbered == o.numbered && decoded == o.decoded;
    }
};

// Frame durations (100 ns) for 25, 29.97 and 50 frames a second, and none.
constexpr std::int64_t kDurations[] = {400000, 333667, 200000, 0};

std::vector<Outcome> Read(const std::uint8_t* data, std::size_t size, bool pieces) {
    DPIPEL::FrameMetadataReader reader;
    std::vector<Outcome> outcomes;
    const std::int64_t duration = kDurations[size > 0 ? data[0] % 4 : 0];
    std::size_t at = size > 0 ? 1 : 0;
    std::int32_t position = 0;
    while (at + 2 <= size) {
        const std::size_t announced = std::size_t{data[at]} << 8 | data[at + 1];
        at += 2;
        const std::size_t given = announced < size - at ? announced : size - at;
        DPIPEL::SampleMeta_I meta;
        reader.Target(&meta, duration);
        reader.Begin(static_cast<std::int64_t>(announced));
        if (pieces) {
            fuzzing::FeedInPieces(data + at, given, [&](const std::uint8_t* p, std::size_t n) {
                reader.Append(position, p, static_cast<std::int32_t>(n));
            });
        } else {
            reader.Append(position, data + at, static_cast<std::int32_t>(given));
        }
        at += given;
        position += static_cast<std::int32_t>(given);
        if (reader.Capacity() < announced) fuzzing::Fail();
        outcomes.push_back(
            {meta.index, meta.flags, meta.timecode.GetBCD(), reader.Numbered(), reader.Decoded()});
    }
    return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    if (!(Read(data, size, false) == Read(data, size, true))) fuzzing::Fail();
    return 0;
}
