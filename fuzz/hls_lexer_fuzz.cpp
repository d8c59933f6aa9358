// The playlist lexer over arbitrary bytes, fed in two chunks cut where the first byte
// says: no read outside the input, no token past its limit.
// fuzz-links: importer_net toolkit platform_os
#include <cstddef>
#include <cstdint>
#include <vector>

#include "importer/net/hls_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    HLS::HLSParser parser;
    parser.Feed(bytes.data(), cut);
    parser.Feed(bytes.data() + cut, bytes.size() - cut);
    return 0;
}
