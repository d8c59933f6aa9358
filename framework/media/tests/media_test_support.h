#pragma once

// Helpers of the media model tests: the shared temporary folder and tool
// runner under this folder's names, and the in-memory sockets as strings.

#include <string>

#include "framework/core/string_sockets.h"
#include "testing/support/test_support.h"

namespace media_test {

using kelix_test::Quote;
using kelix_test::TempFolder;

// Runs a shell command; its exit status, with stdout and stderr in output.
inline int RunTool(const std::string& command, std::string* output) {
    return kelix_test::RunCommand(command, output, true);
}

// A writing socket that collects into a string.
class StringSink {
public:
    StringSink() { socket_.SetValid(true); }
    QXLibrary::BASESOCKET* Socket() { return &socket_; }
    std::string Text() {
        return std::string(socket_.Text().Data() == nullptr ? "" : socket_.Text().Data(),
                           socket_.Text().Count());
    }

private:
    QXLibrary::XSTRINGSOCKET_WRITE socket_;
};

// A reading socket over a copy of the text.
class StringSource {
public:
    explicit StringSource(const std::string& text) { socket_.Assign(text.data(), text.size()); }
    QXLibrary::BASESOCKET* Socket() { return &socket_; }

private:
    QXLibrary::XSTRINGSOCKET_READ socket_;
};

}  // namespace media_test
