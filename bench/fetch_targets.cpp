/*
 * Puts different servers behind one Connection interface, so the same range fetch can be timed
 * against the cache server, a plain file server inside this process, and nginx as a caching proxy.
 * A Fetch sends one request on a blocking socket, checks the announced length and reads the body
 * into the caller's buffer, which must hold the range's full length. Requests on a connection
 * follow one another, and after a failed Fetch the position in the reply stream is unknown, so the
 * connection should be dropped. RawServer and Nginx run the serving side for as long as their
 * objects live.
 */
#include "bench/fetch_targets.h"

#include <fcntl.h>

#include <fstream>

namespace bench {

namespace fs = std::filesystem;

namespace {

// Owns the descriptor. A request is an encoded header followed by the key; the reply is a header
// of fixed size followed by the data.
class CacheConnection : public Connection {
public:
    explicit CacheConnection(int fd) : fd_(fd) {}
    ~CacheConnection() override { close(fd_); }
    bool Fetch(const Range& r, std::uint8_t* out) override {
        // The terminating zero is part of the key on the wire and is counted in key.size().
        const std::string key = StreamKey(r.stream) + '\0';
        const auto head =
            stashd_test::Client::Request(KRVD::kRFetch, key.size(), 0, r.offset, r.length).Encode();
        std::string request(reinterpret_cast<const char*>(head.data()), head.size());
        // Header and key are joined so that they leave in one send rather than two.
        request += key;
        if (!SendAll(fd_, request.data(), request.size())) return false;
        std::uint8_t raw[KRVD::HeaderSize];
        if (!ReceiveAll(fd_, raw, sizeof(raw))) return false;
        const auto reply = KRVD::MessageHeader::Decode(raw);
        // A reply of another length is refused before its body is read, since out is filled with
        // exactly r.length bytes.
        if (reply.code != KRVD::kROk || reply.size2 != r.length) return false;
        return ReceiveAll(fd_, out, r.length);
    }

private:
    int fd_;
};

// The raw server's protocol: {stream, offset, length} as three 64-bit words, answered
// with the length and the bytes.
class RawConnection : public Connection {
public:
    explicit RawConnection(int fd) : fd_(fd) {}
    ~RawConnection() override { close(fd_); }
    bool Fetch(const Range& r, std::uint8_t* out) override {
        // The words travel in host byte order, which suffices because both ends run on the same
        // machine over a Unix socket.
        const std::uint64_t words[3] = {r.stream, r.offset, r.length};
        if (!SendAll(fd_, words, sizeof(words))) return false;
        std::uint64_t length = 0;
        if (!ReceiveAll(fd_, &length, sizeof(length)) || length != r.length) return false;
        return ReceiveAll(fd_, out, r.length);
    }

private:
    int fd_;
};

class HttpConnection : public Connection {
public:
    explicit HttpConnection(int fd) : fd_(fd) {}
    ~HttpConnection() override { close(fd_); }
    bool Fetch(const Range& r, std::uint8_t* out) override {
        // The last position in an HTTP range is inclusive: offset 100 and length 50 ask for
        // 100-149. The length must therefore be at least 1.
        const std::string request =
            "GET /k" + std::to_string(r.stream) +
            " HTTP/1.1\r\nHost: bench\r\nRange: bytes=" + std::to_string(r.offset) + "-" +
            std::to_string(r.offset + r.length - 1) + "\r\n\r\n";
        if (!SendAll(fd_, request.data(), request.size())) return false;
        std::string head;
        char buffer[4096];
        std::size_t end;
        // Reads in blocks until the blank line, so the start of the body may land in head too. The
        // size test bounds a header that never ends.
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0 || head.size() > 65536) return false;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Only a partial reply will do; a 200 would carry the whole file in place of the range.
        if (head.compare(0, 12, "HTTP/1.1 206") != 0) return false;
        const std::size_t at = head.find("Content-Length: ");
        if (at == std::string::npos || std::stoull(head.substr(at + 16)) != r.length) return false;
        // Body bytes that came with the header are copied first. With 304 bytes read and the blank
        // line at 200, 304 - 200 - 4 = 100 are already here, and a range of 1000 leaves 900 to
        // receive. Reading exactly that many leaves the socket at the next reply.
        const std::size_t have = std::min<std::size_t>(head.size() - end - 4, r.length);
        std::memcpy(out, head.data() + end + 4, have);
        return ReceiveAll(fd_, out + have, r.length - have);
    }

private:
    int fd_;
};

template <class C>
std::unique_ptr<Connection> Wrap(int fd) {
    // A failed connect becomes a null pointer here, so no connection object is built around -1.
    return fd < 0 ? nullptr : std::make_unique<C>(fd);
}

}  // namespace

std::unique_ptr<Connection> ConnectCache(const std::string& socket) {
    return Wrap<CacheConnection>(ConnectUnix(socket));
}

std::unique_ptr<Connection> ConnectRaw(const std::string& socket) {
    return Wrap<RawConnection>(ConnectUnix(socket));
}

std::unique_ptr<Connection> ConnectHttpTcp(int port) {
    return Wrap<HttpConnection>(ConnectTcp(port));
}

std::unique_ptr<Connection> ConnectHttpUnix(const std::string& socket) {
    return Wrap<HttpConnection>(ConnectUnix(socket));
}

RawServer::RawServer(const fs::path& socket, const std::vector<fs::path>& files) {
    // The position in files is the stream number that requests use, so the order of the list
    // matters.
    for (const auto& f : files) fds_.push_back(open(f.c_str(), O_RDONLY | O_CLOEXEC));
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Listening starts before the constructor returns, so a client may connect at once, even if
    // the acceptor thread has not yet run.
    listen(listen_, SOMAXCONN);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            // The detached thread goes on using fds_ through this, and the destructor does not
            // wait for it. Clients must have closed their connections before the server object is
            // destroyed.
            std::thread([this, fd] { Serve(fd); }).detach();
        }
    });
}

RawServer::~RawServer() {
    // shutdown wakes the acceptor blocked in accept, which then fails and ends the loop. Closing
    // alone would not wake it on Linux, and join would hang.
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    acceptor_.join();
}

// Answers requests on one connection until the client hangs up or a read or send fails. The buffer
// is kept between requests, so repeated ranges of one size do not allocate again.
void RawServer::Serve(int fd) {
    std::vector<std::uint8_t> buffer;
    std::uint64_t words[3];
    while (ReceiveAll(fd, words, sizeof(words))) {
        // The length word and the data share a buffer and go out together, the length in the first
        // 8 bytes.
        buffer.resize(8 + words[2]);
        std::memcpy(buffer.data(), &words[2], 8);
        // pread carries its own offset, so connection threads can share a descriptor without
        // disturbing each other's position. A short read ends the connection, which the client
        // sees as a failed fetch.
        if (pread(fds_.at(words[0]), buffer.data() + 8, words[2], static_cast<off_t>(words[1])) !=
            static_cast<ssize_t>(words[2]))
            break;
        if (!SendAll(fd, buffer.data(), buffer.size())) break;
    }
    close(fd);
}

// One nginx plays both parts: a front server on TCP and a Unix socket, and an origin that serves
// www and logs its requests. The front caches in 1 MiB slices, with the slice range in the cache
// key so that slices of one file stay separate. A range of 1 MiB starting at 1.5 MiB thus needs
// slices 1 and 2.
Nginx::Nginx(const fs::path& folder, const fs::path& www, int workers)
    : folder_(folder), workers_(workers) {
    tcp_port_ = FreePort();
    const int origin = FreePort();
    fs::create_directories(folder / "cache");
    fs::create_directories(folder / "tmp");
    const std::string d = folder.string();
    std::ofstream(folder / "nginx.conf")
        // As root the workers would drop to an account that cannot enter the tree.
        << (geteuid() == 0 ? "user root;\n" : "") << "daemon off; worker_processes " << workers
        << "; pid " << d << "/nginx.pid; error_log " << d << "/error.log warn;\n"
        << "events { worker_connections 1024; }\n"
        << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;\n"
        << "  client_body_temp_path " << d << "/tmp/b; proxy_temp_path " << d << "/tmp/p;\n"
        << "  fastcgi_temp_path " << d << "/tmp/f; uwsgi_temp_path " << d << "/tmp/u;\n"
        << "  scgi_temp_path " << d << "/tmp/s;\n"
        << "  proxy_cache_path " << d << "/cache levels=1:2 keys_zone=c:64m max_size=16g"
        << " inactive=1d use_temp_path=off;\n"
        << "  server { listen 127.0.0.1:" << origin << "; root " << www.string() << "; access_log "
        << d << "/origin.log; }\n"
        << "  server { listen 127.0.0.1:" << tcp_port_ << "; listen unix:" << d << "/nginx.sock;\n"
        << "    location / { slice 1m; proxy_cache c; proxy_cache_key $uri$slice_range;\n"
        << "      proxy_set_header Range $slice_range; proxy_http_version 1.1;\n"
        << "      proxy_cache_valid 200 206 1d; proxy_pass http://127.0.0.1:" << origin
        << "; } } }\n";
    // The program's own path is the shell's $0, unused: nginx runs in its place.
    const std::string command =
        "exec nginx -e " + d + "/error.log -p " + d + " -c " + d + "/nginx.conf";
    // Because of exec, the process that program_ tracks is nginx's master, so signals and
    // processor readings go to it and not to a shell.
    program_ = std::make_unique<stashd_test::Program>(
        std::vector<std::string>{}, std::map<std::string, std::string>{}, folder,
        std::vector<int>{}, std::vector<std::string>{"/bin/sh", "-c", command});
    // Polls until the port accepts, for about 10 seconds (200 waits of 50 ms), and gives up early
    // if nginx has exited. started_ is set only after a successful connect.
    for (int i = 0; i < 200 && program_->Running(); ++i) {
        const int fd = ConnectTcp(tcp_port_);
        if (fd >= 0) {
            close(fd);
            started_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Nginx::~Nginx() {
    // The master takes its workers down with it; a kill would leave them running.
    program_->Signal(SIGTERM);
    if (!program_->Wait(std::chrono::seconds(30))) program_->Signal(SIGKILL);
}

// The origin logs the requests that reach it, so a size that stays the same across a round shows
// the cache answered alone. A log that cannot be read counts as 0.
std::uintmax_t Nginx::OriginLogSize() const {
    std::error_code ec;
    const auto size = fs::file_size(folder_ / "origin.log", ec);
    return ec ? 0 : size;
}

// Adds the master and its direct children, the workers that do the serving. The total is
// cumulative, so the cost of a round is the difference between two readings.
double Nginx::CpuSeconds() const {
    double total = CpuSecondsOf(program_->pid());
    for (int child : ChildProcesses(program_->pid())) total += CpuSecondsOf(child);
    return total;
}

}  // namespace bench
