#pragma once

// Starts a real server on 127.0.0.1 for a test (nginx, pyftpdlib FTP/FTPS, vsftpd,
// sshd, a SOCKS proxy) through peers.py, and stops it when the object goes away.
//
//   auto peer = testpeers::Peer::Start("nginx");
//   ASSERT_TRUE(peer) << testpeers::Peer::LastError();
//   int port = peer->Port();               // "port" key
//   std::string ca = peer->Get("ca");

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace testpeers {

class Peer {
public:
    // Starts a peer of the given kind in a fresh temporary folder; null on failure
    // (LastError() tells why).
    static std::unique_ptr<Peer> Start(const std::string& kind) {
        char pattern[] = "/tmp/kelix-peer-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            LastErrorText() = "mkdtemp failed";
            return nullptr;
        }
        std::unique_ptr<Peer> peer(new Peer(pattern));
        std::string command = std::string("/usr/bin/python3 ") + KELIX_PEERS_SCRIPT + " start " +
                              kind + " --dir " + pattern + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            LastErrorText() = "cannot run peers.py";
            return nullptr;
        }
        bool ready = false;
        std::string output;
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            output += text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text == "ready") ready = true;
            auto eq = text.find('=');
            if (eq != std::string::npos) peer->info_[text.substr(0, eq)] = text.substr(eq + 1);
        }
        int status = pclose(pipe);
        if (!ready || status != 0) {
            LastErrorText() = "peer " + kind + " did not start: " + output;
            return nullptr;  // peers.py stops what it started on failure
        }
        return peer;
    }

    ~Peer() {
        std::string command = std::string("/usr/bin/python3 ") + KELIX_PEERS_SCRIPT +
                              " stop --dir " + dir_ + " >/dev/null 2>&1";
        if (system(command.c_str()) != 0) {
            // Nothing more to do: the folder still goes, the processes die with the test run.
        }
        std::error_code ec;
        if (getenv("KELIX_KEEP_PEERS") == nullptr) std::filesystem::remove_all(dir_, ec);
    }

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string Get(const std::string& key) const {
        auto it = info_.find(key);
        return it == info_.end() ? std::string() : it->second;
    }
    int Port(const std::string& key = "port") const { return atoi(Get(key).c_str()); }
    const std::string& Dir() const { return dir_; }
    const std::map<std::string, std::string>& Info() const { return info_; }

    static const std::string& LastError() { return LastErrorText(); }

private:
    explicit Peer(std::string dir) : dir_(std::move(dir)) {}
    static std::string& LastErrorText() {
        static std::string text;
        return text;
    }

    std::string dir_;
    std::map<std::string, std::string> info_;
};

}  // namespace testpeers
