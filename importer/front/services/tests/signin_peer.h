#pragma once
// The token server of the sign-in tests, its request log and its control endpoint, and
// waits on the text of the sign-in logs.

#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/peers/peer_process.h"

namespace signintest {

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls a file until it holds the text; false after the deadline.
inline bool WaitForText(const std::string& path, const std::string& text, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadAll(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::size_t CountOf(const std::string& text, const std::string& part);

// Polls a file until it holds the text at least n times; false after the deadline.
inline bool WaitForCount(const std::string& path, const std::string& text, std::size_t n,
                         int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountOf(ReadAll(path), text) >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

inline std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// POSTs a body to a URL trusting the test CA; the HTTP status, 0 on failure.
inline long PostTo(const std::string& url, const std::string& body, const std::string& ca,
                   std::string* reply = nullptr) {
    CURL* easy = curl_easy_init();
    std::string out;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out);
    long status = 0;
    if (curl_easy_perform(easy) == CURLE_OK)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    if (reply) *reply = out;
    return status;
}

class TokenServer {
public:
    explicit TokenServer(const char* kind = "tokens") : peer_(testpeers::Peer::Start(kind)) {
        if (peer_) setenv("KELIX_TLS_CA_FILE", peer_->Get("ca").c_str(), 1);
    }
    ~TokenServer() { unsetenv("KELIX_TLS_CA_FILE"); }
    explicit operator bool() const { return peer_ != nullptr; }
    testpeers::Peer& Peer() { return *peer_; }

    std::string Url() const { return peer_->Get("token_url"); }
    std::u16string Url16() const {
        const std::string u = Url();
        return std::u16string(u.begin(), u.end());
    }
    std::string Log() const { return ReadAll(peer_->Get("token_log")); }
    const std::string LogPath() const { return peer_->Get("token_log"); }
    bool Control(const std::string& json) {
        return PostTo(Url() + "_control", json, peer_->Get("ca")) == 200;
    }
    // Ends the server process: its port then refuses connections.
    void Kill() {
        const int pid = peer_->Port("token_pid");
        if (pid > 0) kill(-pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

private:
    std::unique_ptr<testpeers::Peer> peer_;
};

}  // namespace signintest
