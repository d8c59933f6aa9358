#pragma once

// Runs testing/peers/fake_media_server.py for a test: a media server on
// 127.0.0.1 with its RPC port and its data port free ones. Start points this
// process's media-server clients, and the programs it starts after, at the
// data port through KELIX_QNDCI_DATA_PORT, so tests run side by side and a
// program of the user's on the default port 11119 disturbs none of them. The
// process and its folder go away with the object.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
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
    std::string greeting = "normal";   // normal, split, nonul, long, silent
    // Command words at which the control connection is closed unanswered
    // ("connect": as soon as it is taken), or from which nothing is answered.
    std::vector<std::string> hangUps;
    std::vector<std::string> silences;
    int seed = 1;
    std::string host = "127.0.0.1";
    int controlPort = 0;  // 0: a free port
    int dataPort = 0;     // 0: a free port
    // Played sessions (PLAYMODE=normal): the format name of "stat", the
    // attribute CLIENTID and the encapsulation named in the datapoint reply.
    std::string format = "mxf-h264";
    std::string clientId = "kx-client-7";
    std::string encap = "sbp";

    FakeOptions& Reply(const std::string& reply) {
        replies.push_back(reply);
        return *this;
    }
    FakeOptions& HangUpAt(const std::string& word) {
        hangUps.push_back(word);
        return *this;
    }
    FakeOptions& FallSilentAt(const std::string& word) {
        silences.push_back(word);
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
    FakeOptions& Host(const std::string& address) {
        host = address;
        return *this;
    }
    FakeOptions& DataPort(int port) {
        dataPort = port;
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

    ~FakeMediaServer() { Stop(); }

    // Stops the server and removes its folder; Start may run again after.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
        pid_ = -1;
        out_ = -1;
        dir_.clear();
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
                                         "--host",
                                         options.host,
                                         "--port",
                                         std::to_string(options.controlPort),
                                         "--data-port",
                                         std::to_string(options.dataPort),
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
        for (const auto& word : options.hangUps) {
            args.push_back("--hang-up");
            args.push_back(word);
        }
        for (const auto& word : options.silences) {
            args.push_back("--fall-silent");
            args.push_back(word);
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
            // Generous: a loaded machine may take long to start python.
            if (poll(&p, 1, 120000) <= 0)
                return Fail("the media-server stand-in gave no answer in 120 s");
            char c[256];
            ssize_t n = read(out_, c, sizeof c);
            if (n <= 0)
                return Fail("the media-server stand-in (/usr/bin/python3 " FAKE_MEDIA_SERVER
                            ") ended before it was ready: " +
                            line);
            line.append(c, static_cast<std::size_t>(n));
        }
        // "READY <rpc port> <data port>", else the reason (a port taken, ...).
        std::istringstream ready(line);
        std::string word;
        if (!(ready >> word >> port_ >> dataPort_) || word != "READY")
            return Fail("the media-server stand-in did not start: " + line);
        host_ = options.host;
        // The clients of this process and of the programs it starts take the
        // stand-in's data port from here (the URL names the RPC port only).
        setenv(kDataPortVariable, std::to_string(dataPort_).c_str(), 1);
        return true;
    }

    static constexpr const char* kDataPortVariable = "KELIX_QNDCI_DATA_PORT";

    int Port() const { return port_; }
    int DataPort() const { return dataPort_; }
    // The setting that points a media-server client at this stand-in, as a
    // shell assignment ("KELIX_QNDCI_DATA_PORT=<port>").
    std::string Environment() const {
        return std::string(kDataPortVariable) + "=" + std::to_string(dataPort_);
    }
    const std::string& Error() const { return error_; }
    std::string Root() const { return dir_ + "/root"; }
    std::string LogPath() const { return dir_ + "/server.log"; }
    std::string Url(const std::string& path, const std::string& query = "") const {
        return "qndci://" + host_ + ":" + std::to_string(port_) + "/" + path +
               (query.empty() ? "" : "?" + query);
    }
    // The URL without a port, for a stand-in on the default RPC port.
    std::string UrlWithoutPort(const std::string& path) const {
        return "qndci://" + host_ + "/" + path;
    }
    const std::string& Host() const { return host_; }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(LogPath(), std::ios::binary);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits (up to 60 s, for a loaded machine) until the log holds a line
    // starting with prefix.
    bool WaitForLog(const std::string& prefix) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            for (const auto& line : Log())
                if (line.rfind(prefix, 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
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

    bool Fail(const std::string& text) {
        error_ = text;
        return false;
    }

private:
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    int dataPort_ = 0;
};

// Starts server on the default ports, RPC 11111 and data 11119, with the data
// port setting removed, so that a client finds it by its defaults alone. It
// listens on an address of 127.0.0.0/8 other than 127.0.0.1, tried afresh
// while one is taken, so neither another suite nor a program of the user's on
// 127.0.0.1:11119 stands in the way. False with server.Error() telling why.
inline bool StartOnDefaultPorts(FakeMediaServer& server, FakeOptions options = {}) {
    std::random_device seed;
    std::mt19937 pick(seed());
    std::string errors;
    for (int attempt = 0; attempt < 20; ++attempt) {
        options
            .Host("127." + std::to_string(1 + pick() % 254) + "." + std::to_string(pick() % 256) +
                  "." + std::to_string(1 + pick() % 254))
            .ControlPort(11111)
            .DataPort(11119);
        if (server.Start(options)) {
            unsetenv(FakeMediaServer::kDataPortVariable);
            return true;
        }
        errors += server.Error() + "\n";
        server.Stop();
    }
    return server.Fail("no address of 127.0.0.0/8 had the ports 11111 and 11119 free:\n" + errors);
}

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
