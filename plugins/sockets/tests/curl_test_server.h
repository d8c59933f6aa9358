#pragma once

// A scripted TCP server on 127.0.0.1 for the libcurl socket tests: it accepts
// connections on a free port and hands each to the test's handler on its own
// thread, so a test can answer with exact status lines, stall, or close early.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelix_test {

class ScriptedServer {
public:
    using Handler = std::function<void(int fd)>;

    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~ScriptedServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (std::thread& t : workers_) t.join();
        ::close(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool Stopping() const { return stopping_.load(); }
    int Connections() const { return connections_.load(); }

    // Waits up to ten seconds for readable data; false on timeout or when the
    // server is stopping.
    bool WaitReadable(int fd, int milliseconds = 10000) const {
        for (int waited = 0; waited < milliseconds && !stopping_; waited += 100) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) return true;
        }
        return false;
    }
    // The request head up to and including the blank line ("" on failure).
    std::string ReadHead(int fd) const {
        std::string head;
        char c = 0;
        while (head.size() < 65536 && WaitReadable(fd) && ::read(fd, &c, 1) == 1) {
            head += c;
            if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
        }
        return "";
    }
    // One CRLF-terminated line without its CRLF.
    std::string ReadLine(int fd) const {
        std::string line;
        char c = 0;
        while (WaitReadable(fd) && ::read(fd, &c, 1) == 1) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            line += c;
        }
        return line;
    }
    bool ReadExactly(int fd, std::string* into, std::size_t n) const {
        std::vector<char> buffer(65536);
        while (n > 0) {
            if (!WaitReadable(fd)) return false;
            ssize_t got = ::read(fd, buffer.data(), std::min(n, buffer.size()));
            if (got <= 0) return false;
            into->append(buffer.data(), static_cast<std::size_t>(got));
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // A chunked request body; false when it ends early.
    bool ReadChunkedBody(int fd, std::string* body) const {
        for (;;) {
            std::string size = ReadLine(fd);
            if (size.empty()) return false;
            std::size_t n = std::strtoul(size.c_str(), nullptr, 16);
            if (n == 0) return ReadLine(fd).empty();
            if (!ReadExactly(fd, body, n)) return false;
            ReadLine(fd);
        }
    }
    static void WriteAll(int fd, const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    // Stays on the connection without answering until the server stops or
    // the peer goes away.
    void Stall(int fd) const {
        char sink[4096];
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0 && ::read(fd, sink, sizeof sink) <= 0) return;
        }
    }

private:
    void AcceptLoop() {
        while (!stopping_) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            ++connections_;
            std::lock_guard<std::mutex> hold(mutex_);
            workers_.emplace_back([this, fd] {
                handler_(fd);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
inline int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace kelix_test
