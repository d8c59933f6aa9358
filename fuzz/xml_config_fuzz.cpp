// The toolkit's XML configuration reader, narrow and wide, with a round trip:
// what it reads and writes again must read back and write the same text.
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
    std::ostringstream first;
    document.WriteDocument(first);
    TK::ConfigFile_Env<Ch> again;
    std::istringstream back(first.str());
    if (again.ReadDocument(back) != kRead) fuzzing::Fail();
    std::ostringstream second;
    again.WriteDocument(second);
    if (WithoutTimeLine(first.str()) != WithoutTimeLine(second.str())) fuzzing::Fail();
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
