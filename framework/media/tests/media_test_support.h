#pragma once

// Helpers of the media model tests: a temporary folder, running a tool, and
// the in-memory sockets as strings.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/transport/string_sockets.h"

namespace media_test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelix_media_XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Join(const std::string& name) const { return path_ + "/" + name; }
    std::string WriteFile(const std::string& name, const std::string& content) const {
        std::ofstream(Join(name), std::ios::binary) << content;
        return Join(name);
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Join(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Runs a shell command; its exit status, with stdout and stderr in output.
inline int RunTool(const std::string& command, std::string* output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr) output->append(buffer, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
