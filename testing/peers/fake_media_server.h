#pragma once

// Runs testing/peers/fake_media_server.py for a test: a media server on
// 127.0.0.1 with its RPC port free and its data connections on the fixed data
// port, so every test that starts one holds the ctest resource lock
// "qndci_data_port". The process and its folder go away with the object.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The script, unless the test's build names another copy.
#ifndef FAKE_MEDIA_SERVER
#define FAKE_MEDIA_SERVER KELIX_SOURCE_ROOT "/testing/peers/fake_media_server.py"
#endif

namespace qxtest {

struct FakeOptions {
    std::vector<std::string> replies;  // "word=reply line"
    std::string greeting = "normal";   // normal, split, nonul, long
    int seed = 1;
    int controlPort = 0;  // 0: a free port
    // Played sessions (PLAYMODE=normal): the format name of "stat", the
    // attribute CLIENTID and the encapsulation named in the datapoint reply.
    std::string format = "mxf-h264";
    std::string clientId = "kx-client-7";
    std::string encap = "sbp";

    FakeOptions& Reply(const std::string& reply) {
        replies.push_back(reply);
        return *this;
    }
    FakeOptions& Greeting(const std::string& mode) {
        greeting = mode;
        return *this;
    }
    FakeOptions& Seed(int value) {
        seed = value;
        return *this;
    }
    FakeOptions& ControlPort(int port) {
        controlPort = port;
        return *this;
    }
    FakeOptions& Format(const std::string& name) {
        format = name;
        return *this;
    }
    FakeOptions& ClientId(const std::string& text) {
        clientId = text;
        return *this;
    }
    FakeOptions& Encap(const std::string& name) {
        encap = name;
        return *this;
    }
};

class FakeMediaServer {
public:
    FakeMediaServer() = default;
    FakeMediaServer(const FakeMediaServer&) = delete;
    FakeMediaServer& operator=(const FakeMediaServer&) = delete;

    ~FakeMediaServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Starts the server; false with Error() telling why.
    bool Start(const FakeOptions& options = {}) {
        char pattern[] = "/tmp/kelix-qx-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return Fail("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(Root());
        std::vector<std::string> args = {"/usr/bin/python3",
                                         FAKE_MEDIA_SERVER,
                                         "--log",
                                         LogPath(),
                                         "--root",
                                         Root(),
                                         "--greeting",
                                         options.greeting,
                                         "--seed",
                                         std::to_string(options.seed),
                                         "--port",
                                         std::to_string(options.controlPort),
                                         "--format",
                                         options.format,
                                         "--client-id",
                                         options.clientId,
                                         "--encap",
                                         options.encap};
        for (const auto& reply : options.replies) {
            args.push_back("--reply");
            args.push_back(reply);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return Fail("pipe failed");
        pid_ = fork();
        if (pid_ < 0) return Fail("fork failed");
        if (pid_ == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        out_ = pipeFds[0];
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 15000) <= 0) return Fail("no answer from the fake server");
            char c[256];
            ssize_t n = read(out_, c, sizeof c);
            if (n <= 0) return Fail("fake server ended: " + line);
            line.append(c, static_cast<std::size_t>(n));
        }
        if (line.rfind("READY ", 0) != 0) return Fail(line);
        port_ = std::stoi(line.substr(6));
        return true;
    }

    int Port() const { return port_; }
    const std::string& Error() const { return error_; }
    std::string Root() const { return dir_ + "/root"; }
    std::string LogPath() const { return dir_ + "/server.log"; }
    std::string Url(const std::string& path, const std::string& query = "") const {
        return "qndci://127.0.0.1:" + std::to_string(port_) + "/" + path +
               (query.empty() ? "" : "?" + query);
    }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(LogPath(), std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits (up to 10 s) until the log holds a line starting with prefix.
    bool WaitForLog(const std::string& prefix) const {
        for (int i = 0; i < 1000; ++i) {
            for (const auto& line : Log())
                if (line.rfind(prefix, 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The log lines that start with prefix, prefix removed.
    std::vector<std::string> LogOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : Log())
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }

    std::string ReadFile(const std::string& path) const {
        std::ifstream in(Root() + "/" + path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteFile(const std::string& path, const std::string& bytes) const {
        std::filesystem::create_directories(
            std::filesystem::path(Root() + "/" + path).parent_path());
        std::ofstream(Root() + "/" + path, std::ios::binary) << bytes;
    }
    void MakeFolder(const std::string& path) const {
        std::filesystem::create_directories(Root() + "/" + path);
    }

private:
    bool Fail(const std::string& text) {
        error_ = text;
        return false;
    }

    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

// Bytes as lower-case hexadecimal, as the fake server logs payloads.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace qxtest
