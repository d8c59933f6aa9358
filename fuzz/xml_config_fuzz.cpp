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

template <class Ch>
void RoundTrip(const std::string& input) {
    TK::ConfigFile_Env<Ch> document;
    std::istringstream in(input);
    if (document.ReadDocument(in) != kRead) return;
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
    RoundTrip<char>(input);
    RoundTrip<char16_t>(input);
    return 0;
}
