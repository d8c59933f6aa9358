// The user-data decoder: reserved, wide and frame packets and the block list,
// every reported item read in full by a recording listener.
// fuzz-links: framework_media
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/media/tests/userdata_recorder.h"
#include "framework/media/userdata_decoder.h"
#include "fuzz/fuzz_support.h"

namespace {

void DecodeAll(const std::uint8_t* data, std::size_t size) {
    userdata_test::Recorder recorder;
    QXMetaData::USERDATADECODER decoder;
    decoder.AddHandler(&recorder);
    decoder.DecodeReservedPackets(0, 0, data, size);
    decoder.DecodeWidePackets(0, 1, data, size);
    decoder.DecodeFramePackets(0, 2, data, size);
    QXMetaData::USERDATADECODER blocks;
    blocks.AddHandler(&recorder);
    blocks.DecodeBlocks(0, 3, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    DecodeAll(data, size);
    // Each piece as the user data of a sample of its own, in a buffer of
    // exactly its size.
    fuzzing::FeedInPieces(data, size, [](const std::uint8_t* piece, std::size_t length) {
        const std::vector<std::uint8_t> copy(piece, piece + length);
        DecodeAll(copy.data(), copy.size());
    });
    return 0;
}
