#pragma once
// Local sockets of a cache server that is not there or does not answer, for client tests.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "protocols/stashd/message_header.h"

namespace webtest {

// A local stream socket at `path` (anything there before taken away) that takes connections.
inline bool Listen(const std::string& path, int* fd) {
    *fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    return bind(*fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
           listen(*fd, 64) == 0;
}

// A local socket that takes connections (the kernel queues them) and never answers.
class DeafListener {
public:
    explicit DeafListener(const std::string& path) : path_(path) {
        ok_ = Listen(path, &fd_);
    }
    ~DeafListener() {
        close(fd_);
        ::unlink(path_.c_str());
    }
    explicit operator bool() const { return ok_; }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

// A socket file with nobody listening at it (a server killed without removing it):
// connections to it are refused. Made at `path`, left there.
inline bool MakeStaleSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    const bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return made;
}

// A server that answers pings and leaves every other request unanswered (a server whose disk
// hangs): it counts the connections it took and the fetches it was sent.
class PingsOnly {
public:
    explicit PingsOnly(const std::string& path) : path_(path) {
        ok_ = Listen(path, &fd_) && pipe(wake_) == 0;
        if (ok_) thread_ = std::thread([this] { Serve(); });
    }
    ~PingsOnly() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (const auto& c : connections_) close(c.fd);
        close(fd_);
        if (ok_) {
            close(wake_[0]);
            close(wake_[1]);
        }
        ::unlink(path_.c_str());
    }
    explicit operator bool() const { return ok_; }
    int Connections() const { return accepted_.load(); }
    int Fetches() const { return fetches_.load(); }

private:
    struct Connection {
        int fd;
        std::vector<std::uint8_t> in;
    };
    void Serve() {
        for (;;) {
            std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
            for (const auto& c : connections_) polled.push_back({c.fd, POLLIN, 0});
            if (poll(polled.data(), polled.size(), -1) < 0) return;
            if (polled[0].revents != 0) return;
            if (polled[1].revents & POLLIN) {
                const int fd = accept(fd_, nullptr, nullptr);
                if (fd >= 0) {
                    connections_.push_back({fd, {}});
                    ++accepted_;
                }
            }
            const std::size_t polled_connections = polled.size() - 2;
            std::vector<bool> ended(connections_.size(), false);
            for (std::size_t i = 0; i < polled_connections; ++i) {
                if (polled[i + 2].revents == 0) continue;
                Connection& c = connections_[i];
                std::uint8_t buffer[4096];
                const ssize_t n = read(c.fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ended[i] = true;  // the client let go of it
                    continue;
                }
                c.in.insert(c.in.end(), buffer, buffer + n);
                while (c.in.size() >= KRVD::HeaderSize) {
                    const KRVD::MessageHeader h = KRVD::MessageHeader::Decode(c.in.data());
                    const std::size_t whole = KRVD::HeaderSize + h.size1 + h.size2;
                    if (c.in.size() < whole) break;
                    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(whole));
                    if (h.code == KRVD::kRPing) {
                        KRVD::MessageHeader ok;
                        KRVD::MakeOkReply(ok, 0);
                        const auto head = ok.Encode();
                        (void)!write(c.fd, head.data(), head.size());
                    } else if (h.code == KRVD::kRFetch) {
                        ++fetches_;
                    }
                }
            }
            std::vector<Connection> open;
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                if (ended[i]) {
                    close(connections_[i].fd);
                } else {
                    open.push_back(std::move(connections_[i]));
                }
            }
            connections_ = std::move(open);
        }
    }

    std::string path_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    bool ok_ = false;
    std::thread thread_;
    std::vector<Connection> connections_;
    std::atomic<int> accepted_{0};
    std::atomic<int> fetches_{0};
};

}  // namespace webtest
