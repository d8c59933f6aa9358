// The URL parser: the base splitter of every scheme, the file scheme's drive
// handling and the authority splitter the socket classes use.
// fuzz-links: framework_transport
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/transport/url.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace QXLibrary;

void Check(const URLBASE& url) {
    const char* parts[] = {url.GetScheme(), url.GetOwnScheme(), url.GetRawPath(), url.GetPath(),
                           url.GetQuery()};
    for (const char* part : parts) {
        if (part == nullptr) fuzzing::Fail();
        fuzzing::TouchText(part);
    }
    for (std::int32_t i = 0; i < url.GetOptionCount(); ++i) {
        const char* name = nullptr;
        const char* value = nullptr;
        if (!url.GetOption(i, &name, &value) || name == nullptr) fuzzing::Fail();
        fuzzing::TouchText(name);
        if (value != nullptr) fuzzing::TouchText(value);
    }
    const char* name = nullptr;
    if (url.GetOption(url.GetOptionCount(), &name, &name) || name != nullptr) fuzzing::Fail();
}

void ParseAll(const std::string& text) {
    URLBASE any(nullptr);
    FILEURL file;
    HTTPSURL https;
    SFTPURL sftp;
    URLBASE* urls[] = {&any, &file, &https, &sftp};
    for (URLBASE* url : urls) {
        if (url->Parse(text.c_str())) Check(*url);
        // Parsing again replaces every part.
        url->Parse(text.c_str());
    }
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    URLAUTHORITY authority;
    char* rest = authority.Take(copy.data(), true);
    if (rest != nullptr && (rest < copy.data() || rest >= copy.data() + copy.size()))
        fuzzing::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseAll(text.c_str());  // up to the first NUL, as a caller's text ends
    // Each line as a URL of its own.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ParseAll(text.substr(start, end - start).c_str());
        start = end + 1;
    }
    return 0;
}
