#pragma once
// The servers the fetch benchmark compares and one blocking client connection of each:
// the cache server's protocol, a minimal request/reply protocol of the benchmark's own
// raw server (a thread per connection, pread and send), and HTTP range requests to
// nginx's slice proxy cache.

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace bench {

struct Range {
    std::uint32_t stream;
    std::uint64_t offset;
    std::uint64_t length;
};

// One client connection of some server.
class Connection {
public:
    virtual ~Connection() = default;
    // Fetches the range into `out`, which has room for it (a buffer kept from fetch to
    // fetch, so that no client work but the receiving is timed); false on any failure or a
    // reply of another length.
    virtual bool Fetch(const Range& r, std::uint8_t* out) = 0;
};

// A new connection, or nullptr when the server cannot be reached.
using Connect = std::function<std::unique_ptr<Connection>()>;

// Connections to the cache server, the raw server and nginx (over TCP or a Unix socket).
std::unique_ptr<Connection> ConnectCache(const std::string& socket);
std::unique_ptr<Connection> ConnectRaw(const std::string& socket);
std::unique_ptr<Connection> ConnectHttpTcp(int port);
std::unique_ptr<Connection> ConnectHttpUnix(const std::string& socket);

// Serves the stream files: one thread per connection, pread and send.
class RawServer {
public:
    RawServer(const std::filesystem::path& socket, const std::vector<std::filesystem::path>& files);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

private:
    void Serve(int fd);
    std::vector<int> fds_;
    int listen_ = -1;
    std::thread acceptor_;
};

// nginx serving `www` from its slice proxy cache over TCP and a Unix socket, with
// `workers` worker processes. It runs in the foreground as this program's child, so it
// shares this program's scheduling group with the cache server (a daemon would start a
// session, and with it a CPU share, of its own).
class Nginx {
public:
    Nginx(const std::filesystem::path& folder, const std::filesystem::path& www, int workers);
    ~Nginx();
    bool started() const { return started_; }
    int tcp_port() const { return tcp_port_; }
    std::filesystem::path socket() const { return folder_ / "nginx.sock"; }
    // The bytes its origin has logged: grows when a request was not a cache hit.
    std::uintmax_t OriginLogSize() const;
    // CPU seconds used so far by the master and its workers.
    double CpuSeconds() const;
    int workers() const { return workers_; }

private:
    std::filesystem::path folder_;
    int tcp_port_ = 0;
    bool started_ = false;
    int workers_ = 0;
    std::unique_ptr<stashd_test::Program> program_;
};

}  // namespace bench
