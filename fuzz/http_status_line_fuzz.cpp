// The HTTP status-line parser and the header rule of the HTTP transfer: the input's
// first line is parsed as a status line from a buffer of its exact size and again
// with other bytes after it (which must not change the result), and the input's lines
// are given to the header rule of a download and of an upload as libcurl gives them.
// fuzz-links: plugins_sockets framework_transport
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "plugins/sockets/curl_http_socket.h"
#include "plugins/sockets/curl_sockets.h"
#include "fuzz/fuzz_support.h"

namespace {

using QXLibrary::HTTPSOCKET;

// The line's bytes in a buffer of their own, of exactly their size.
std::unique_ptr<char[]> Exact(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(copy.get(), data, size);
    return copy;
}

void CheckStatusLine(const std::uint8_t* data, std::size_t size) {
    const auto exact = Exact(data, size);
    int code = -1;
    const bool parsed = HTTPSOCKET::ParseStatusLine(exact.get(), size, &code);
    if (parsed && (code < 100 || code > 599)) fuzzing::Fail();
    if (!parsed && code != -1) fuzzing::Fail();
    // What follows the given length is no part of the line.
    for (const char after : {' ', '0', '\n'}) {
        std::vector<char> longer(data, data + size);
        longer.insert(longer.end(), 4, after);
        int again = -1;
        if (HTTPSOCKET::ParseStatusLine(longer.data(), size, &again) != parsed || again != code)
            fuzzing::Fail();
    }
}

template <class Socket>
int FinalStatus(const std::uint8_t* data, std::size_t size) {
    Socket socket;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            const std::size_t end = i == size ? size : i + 1;
            if (end > start) {
                const auto line = Exact(data + start, end - start);
                socket.OnHeaderLine(line.get(), end - start);
            }
            start = end;
        }
    }
    return socket.FinalStatus();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    const std::uint8_t* newline =
        size > 0 ? static_cast<const std::uint8_t*>(std::memchr(data, '\n', size)) : nullptr;
    CheckStatusLine(data, newline != nullptr ? static_cast<std::size_t>(newline - data) : size);
    for (const int status : {FinalStatus<QXLibrary::HTTPSOCKET_RECV>(data, size),
                             FinalStatus<QXLibrary::HTTPSOCKET_SEND>(data, size)}) {
        if (status != 0 && (status < 200 || status > 599)) fuzzing::Fail();
    }
    return 0;
}
