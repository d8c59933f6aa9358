// The FTP client's reply reader on its control connection: a loopback server sends
// the input as the greeting and the replies that follow, once whole and once in
// pieces (separate sends), while the client reads the greeting and asks NOOP until
// a reply fails. Both connections must read the same replies, codes and texts.
// fuzz-links: framework_transport
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/transport/ftp_socket.h"
#include "fuzz/fuzz_support.h"

namespace {

// A listener on a free loopback port, made once.
int Listener(int* port) {
    static int fd = -1;
    static int bound = 0;
    if (fd < 0) {
        signal(SIGPIPE, SIG_IGN);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fd, 8) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        bound = ntohs(address.sin_port);
    }
    *port = bound;
    return fd;
}

// Sends the input (whole, or in pieces) on the next connection, ends its side, and
// drains what the client says until it closes.
void Serve(int listener, const std::uint8_t* data, std::size_t size, bool pieces) {
    const int peer = accept(listener, nullptr, nullptr);
    if (peer < 0) return;
    const int one = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto send_all = [&](const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const ssize_t sent = send(peer, p, n, MSG_NOSIGNAL);
            if (sent <= 0) return;
            p += sent;
            n -= static_cast<std::size_t>(sent);
        }
    };
    if (pieces) {
        fuzzing::FeedInPieces(data, size, send_all);
    } else {
        send_all(data, size);
    }
    shutdown(peer, SHUT_WR);
    char sink[256];
    while (recv(peer, sink, sizeof(sink), 0) > 0) {
    }
    close(peer);
}

class Client : public QXLibrary::FTPSOCKET {
public:
    Client() : FTPSOCKET(true) {}
    // The replies read: the greeting, then one per NOOP, while they succeed.
    std::vector<std::pair<std::uint32_t, std::string>> Replies(int port) {
        std::vector<std::pair<std::uint32_t, std::string>> replies;
        const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/f?commandtimeout=5";
        if (!OpenControl(url.c_str())) return replies;
        replies.emplace_back(0, "greeting");
        for (int i = 0; i < 80; ++i) {
            STRINGBUFFER text;
            std::uint32_t code = 0;
            if (!Request("NOOP", nullptr, &text, &code)) break;
            if (code < 100 || code > 999) fuzzing::Fail();
            replies.emplace_back(code, text.Data() != nullptr ? text.Data() : "");
        }
        Disconnect();
        return replies;
    }
};

// One server thread for the process (a thread per input costs more than the input):
// it serves each connection with the input it was given.
class Server {
public:
    static Server& Get() {
        static Server* server = new Server();
        return *server;
    }
    void Give(const std::uint8_t* data, std::size_t size, bool pieces) {
        std::lock_guard<std::mutex> hold(lock_);
        data_ = data;
        size_ = size;
        pieces_ = pieces;
        served_ = false;
        given_ = true;
        changed_.notify_all();
    }
    void WaitServed() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return served_; });
    }
    int port() const { return port_; }

private:
    Server() {
        listener_ = Listener(&port_);
        std::thread([this] { Run(); }).detach();
    }
    void Run() {
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return given_; });
            given_ = false;
            const std::uint8_t* data = data_;
            const std::size_t size = size_;
            const bool pieces = pieces_;
            hold.unlock();
            Serve(listener_, data, size, pieces);
            hold.lock();
            served_ = true;
            changed_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool pieces_ = false;
    bool given_ = false;
    bool served_ = true;
    int listener_ = -1;
    int port_ = 0;
};

std::vector<std::pair<std::uint32_t, std::string>> Read(const std::uint8_t* data, std::size_t size,
                                                        bool pieces) {
    Server& server = Server::Get();
    server.Give(data, size, pieces);
    Client client;
    auto replies = client.Replies(server.port());
    server.WaitServed();
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 16)) return 0;
    if (Read(data, size, false) != Read(data, size, true)) fuzzing::Fail();
    return 0;
}
