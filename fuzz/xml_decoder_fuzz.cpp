// The framework's XML decoder, and an attribute set read through it from a
// socket (the way sets travel between modules).
// fuzz-links: framework_media
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/core/xml_decoder.h"
#include "framework/media/parameter_set.h"
#include "framework/core/string_sockets.h"
#include "fuzz/fuzz_support.h"

namespace {

void Decode(const char* text, std::size_t size) {
    XMLDECODER decoder;
    const bool ok = decoder.parse(text, size);
    for (std::size_t i = 0; i < decoder.Count(); ++i) {
        const XMLPATHVALUE* entry = decoder.At(i);
        if (entry == nullptr || entry->pathText == nullptr) fuzzing::Fail();
        fuzzing::TouchText(entry->pathText);
        if (entry->valueText != nullptr) fuzzing::TouchText(entry->valueText);
    }
    if (ok && decoder.Depth() != 0) fuzzing::Fail();
    XMLDECODERBASE base;
    base.parse(text, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    Decode(text, size);
    // In pieces: each part before a NUL byte as a document of its own.
    std::size_t start = 0;
    while (start < size) {
        const void* nul = std::memchr(text + start, 0, size - start);
        const std::size_t end = nul ? static_cast<const char*>(nul) - text : size;
        if (end > start) Decode(text + start, end - start);
        start = end + 1;
    }
    auto* set = new KelixParameterSet();
    set->AddRef();
    QXLibrary::XSTRINGSOCKET_READ source;
    source.Assign(text, size);
    set->ReadXML(&source);
    set->Release();
    return 0;
}
