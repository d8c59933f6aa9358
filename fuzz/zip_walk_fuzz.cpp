// The preload archive's walk and inflation over arbitrary bytes: every record must be
// read inside the buffer, and every entry found must inflate or fail cleanly.
// fuzz-links: importer_net
#include <cstddef>
#include <cstdint>
#include <vector>

#include "importer/net/zip_archive.h"

namespace {

void Discard(void*, void*, const std::uint8_t*, std::size_t count) {
    static volatile std::size_t total;
    total = total + count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so any read past it is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    HLS::ZipArchive archive;
    archive.ParseBytes(bytes.data(), bytes.data() + bytes.size());
    for (const auto& [name, entry] : archive.Entries()) {
        archive.Extract(name, Discard, nullptr, nullptr);
    }
    return 0;
}
