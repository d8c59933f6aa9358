// The toolkit's XML configuration reader, narrow and wide, with a round trip:
// what it writes must read back, and writing settles on one text.
// fuzz-links: toolkit
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "toolkit/xml_config.h"

namespace {

constexpr std::uint32_t kRead = 0x20000000u;

// The written text without its second line, the comment holding the time of writing.
std::string WithoutTimeLine(const std::string& text) {
    const std::size_t first = text.find('\n');
    if (first == std::string::npos) return text;
    const std::size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) return text.substr(0, first);
    return text.substr(0, first) + text.substr(second);
}

template <class Ch>
std::string Written(TK::ConfigFile_Env<Ch>& document) {
    std::ostringstream out;
    document.WriteDocument(out);
    return out.str();
}

// What the configuration writer wrote must read back; written again.
template <class Ch>
std::string Rewritten(const std::string& text) {
    TK::ConfigFile_Env<Ch> document;
    std::istringstream in(text);
    if (document.ReadDocument(in) != kRead) fuzzing::Fail();
    return Written(document);
}

// Reads the input whole, or (split at NUL bytes) piece after piece into one
// document, which adds each piece to what it holds; then the round trip.
template <class Ch>
void RoundTrip(const std::string& input, bool inPieces) {
    TK::ConfigFile_Env<Ch> document;
    bool read = false;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = inPieces ? input.find('\0', start) : std::string::npos;
        if (end == std::string::npos) end = input.size();
        std::istringstream in(input.substr(start, end - start));
        if (document.ReadDocument(in) == kRead) read = true;
        start = end + 1;
    }
    if (!read) return;
    // The first write may differ from later ones: a document without
    // content is written with a commented template, which reads back as an
    // empty root. From the second write on, the text must not change.
    const std::string first = Written(document);
    const std::string second = Rewritten<Ch>(first);
    const std::string third = Rewritten<Ch>(second);
    if (WithoutTimeLine(second) != WithoutTimeLine(third)) fuzzing::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    RoundTrip<char>(input, false);
    RoundTrip<char16_t>(input, false);
    if (input.find('\0') != std::string::npos) RoundTrip<char>(input, true);
    return 0;
}
