// Fetch throughput of the cache server with 1, 16 and 64 clients (one request in flight
// each, on kept and on fresh connections), against the same ranges from a minimal
// Unix-socket request/reply server of this program's own and from nginx's slice proxy
// cache (hits only) over TCP and a Unix socket. Prints GiB/s, the ratios and the
// server's memory. Options: --total-mb=1024 --seconds=1 --rounds=5 --threads=0 (0: the
// server's default SessionThreads) --only=stashd --server=PATH (another build).
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "bench/bench_support.h"

namespace {

using namespace stashd_test;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSegment = 2u << 20;
constexpr std::uint64_t kStreamBytes = 64u << 20;
constexpr std::uint64_t kMinFetch = 256u << 10;

struct Range {
    std::uint32_t stream;
    std::uint64_t offset;
    std::uint64_t length;
};

// One client connection of some server.
class Connection {
public:
    virtual ~Connection() = default;
    virtual bool Fetch(const Range& r, std::vector<std::uint8_t>& out) = 0;
};

using Connect = std::function<std::unique_ptr<Connection>()>;

class CacheConnection : public Connection {
public:
    explicit CacheConnection(int fd) : fd_(fd) {}
    ~CacheConnection() override { close(fd_); }
    bool Fetch(const Range& r, std::vector<std::uint8_t>& out) override {
        const std::string key = bench::StreamKey(r.stream) + '\0';
        const auto head =
            Client::Request(KRVD::kRFetch, key.size(), 0, r.offset, r.length).Encode();
        std::string request(reinterpret_cast<const char*>(head.data()), head.size());
        request += key;
        if (!bench::SendAll(fd_, request.data(), request.size())) return false;
        std::uint8_t raw[KRVD::HeaderSize];
        if (!bench::ReceiveAll(fd_, raw, sizeof(raw))) return false;
        const auto reply = KRVD::MessageHeader::Decode(raw);
        if (reply.code != KRVD::kROk || reply.size2 != r.length) return false;
        out.resize(reply.size2);
        return bench::ReceiveAll(fd_, out.data(), out.size());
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
    bool Fetch(const Range& r, std::vector<std::uint8_t>& out) override {
        const std::uint64_t words[3] = {r.stream, r.offset, r.length};
        if (!bench::SendAll(fd_, words, sizeof(words))) return false;
        std::uint64_t length = 0;
        if (!bench::ReceiveAll(fd_, &length, sizeof(length)) || length != r.length) return false;
        out.resize(length);
        return bench::ReceiveAll(fd_, out.data(), out.size());
    }

private:
    int fd_;
};

class HttpConnection : public Connection {
public:
    explicit HttpConnection(int fd) : fd_(fd) {}
    ~HttpConnection() override { close(fd_); }
    bool Fetch(const Range& r, std::vector<std::uint8_t>& out) override {
        const std::string request =
            "GET /k" + std::to_string(r.stream) +
            " HTTP/1.1\r\nHost: bench\r\nRange: bytes=" + std::to_string(r.offset) + "-" +
            std::to_string(r.offset + r.length - 1) + "\r\n\r\n";
        if (!bench::SendAll(fd_, request.data(), request.size())) return false;
        std::string head;
        char buffer[4096];
        std::size_t end;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            if (n <= 0 || head.size() > 65536) return false;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        if (head.compare(0, 12, "HTTP/1.1 206") != 0) return false;
        const std::size_t at = head.find("Content-Length: ");
        if (at == std::string::npos || std::stoull(head.substr(at + 16)) != r.length) return false;
        out.resize(r.length);
        const std::size_t have = std::min<std::size_t>(head.size() - end - 4, r.length);
        std::memcpy(out.data(), head.data() + end + 4, have);
        return bench::ReceiveAll(fd_, out.data() + have, r.length - have);
    }

private:
    int fd_;
};

// Serves the stream files: one thread per connection, pread and send.
class RawServer {
public:
    RawServer(const fs::path& socket, const std::vector<fs::path>& files) : path_(socket) {
        for (const auto& f : files) fds_.push_back(open(f.c_str(), O_RDONLY | O_CLOEXEC));
        listen_ = socket_fd();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(listen_, SOMAXCONN);
        acceptor_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listen_, nullptr, nullptr);
                if (fd < 0) return;
                std::thread([this, fd] { Serve(fd); }).detach();
            }
        });
    }
    ~RawServer() {
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        acceptor_.join();
    }

private:
    static int socket_fd() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    void Serve(int fd) {
        std::vector<std::uint8_t> buffer;
        std::uint64_t words[3];
        while (bench::ReceiveAll(fd, words, sizeof(words))) {
            buffer.resize(8 + words[2]);
            std::memcpy(buffer.data(), &words[2], 8);
            if (pread(fds_.at(words[0]), buffer.data() + 8, words[2],
                      static_cast<off_t>(words[1])) != static_cast<ssize_t>(words[2]))
                break;
            if (!bench::SendAll(fd, buffer.data(), buffer.size())) break;
        }
        close(fd);
    }
    fs::path path_;
    std::vector<int> fds_;
    int listen_;
    std::thread acceptor_;
};

class Nginx {
public:
    Nginx(const fs::path& folder, const fs::path& www) : folder_(folder) {
        tcp_port_ = bench::FreePort();
        const int origin = bench::FreePort();
        fs::create_directories(folder / "cache");
        fs::create_directories(folder / "tmp");
        const std::string d = folder.string();
        std::ofstream(folder / "nginx.conf")
            // As root the workers would drop to an account that cannot enter the tree.
            << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes auto; pid " << d
            << "/nginx.pid; error_log " << d << "/error.log warn;\n"
            << "events { worker_connections 1024; }\n"
            << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;\n"
            << "  client_body_temp_path " << d << "/tmp/b; proxy_temp_path " << d << "/tmp/p;\n"
            << "  fastcgi_temp_path " << d << "/tmp/f; uwsgi_temp_path " << d << "/tmp/u;\n"
            << "  scgi_temp_path " << d << "/tmp/s;\n"
            << "  proxy_cache_path " << d << "/cache levels=1:2 keys_zone=c:64m max_size=16g"
            << " inactive=1d use_temp_path=off;\n"
            << "  server { listen 127.0.0.1:" << origin << "; root " << www.string()
            << "; access_log " << d << "/origin.log; }\n"
            << "  server { listen 127.0.0.1:" << tcp_port_ << "; listen unix:" << d
            << "/nginx.sock;\n"
            << "    location / { slice 1m; proxy_cache c; proxy_cache_key $uri$slice_range;\n"
            << "      proxy_set_header Range $slice_range; proxy_http_version 1.1;\n"
            << "      proxy_cache_valid 200 206 1d; proxy_pass http://127.0.0.1:" << origin
            << "; } } }\n";
        const std::string command =
            "nginx -e " + d + "/error.log -p " + d + " -c " + d + "/nginx.conf";
        started_ = std::system(command.c_str()) == 0;
        for (int i = 0; i < 100 && ConnectTcpOnce() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Nginx() {
        const std::string pid = ReadText(folder_ / "nginx.pid");
        if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
    }
    bool started() const { return started_; }
    int tcp_port() const { return tcp_port_; }
    fs::path socket() const { return folder_ / "nginx.sock"; }
    std::uintmax_t OriginLogSize() const {
        std::error_code ec;
        const auto size = fs::file_size(folder_ / "origin.log", ec);
        return ec ? 0 : size;
    }

private:
    int ConnectTcpOnce() const {
        const int fd = bench::ConnectTcp(tcp_port_);
        if (fd >= 0) close(fd);
        return fd;
    }
    fs::path folder_;
    int tcp_port_ = 0;
    bool started_ = false;
};

Range RandomRange(std::mt19937_64& random, std::uint32_t streams) {
    Range r;
    r.stream = static_cast<std::uint32_t>(random() % streams);
    r.length = kMinFetch + random() % (kSegment - kMinFetch + 1);
    r.offset = random() % (kStreamBytes - r.length + 1);
    return r;
}

struct Target {
    std::string name;
    Connect connect;
};

// GiB/s of `clients` clients fetching random ranges for `seconds`.
double Measure(const Target& target, int clients, bool fresh, double seconds, std::uint32_t streams,
               std::atomic<bool>& failed) {
    std::atomic<std::uint64_t> bytes{0};
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937_64 random(static_cast<std::uint64_t>(c) * 7919 + 17);
            std::vector<std::uint8_t> out;
            std::unique_ptr<Connection> connection;
            std::uint64_t mine = 0;
            while (Clock::now() < deadline) {
                if (!connection || fresh) connection = target.connect();
                const Range r = RandomRange(random, streams);
                if (!connection || !connection->Fetch(r, out)) {
                    failed = true;
                    break;
                }
                mine += r.length;
            }
            bytes += mine;
        });
    }
    for (auto& t : threads) t.join();
    return static_cast<double>(bytes.load()) / bench::Seconds(Clock::now() - start) /
           (1024.0 * 1024 * 1024);
}

// Every range a client will ask for is checked once; this also fills nginx's cache.
bool Verify(const Target& target, std::uint32_t streams) {
    auto connection = target.connect();
    std::vector<std::uint8_t> out;
    if (!connection) return false;
    for (std::uint32_t s = 0; s < streams; ++s) {
        for (std::uint64_t o = 0; o < kStreamBytes; o += kSegment) {
            const Range r{s, o, kSegment};
            if (!connection->Fetch(r, out) || !bench::CheckStream(s, o, out.data(), out.size())) {
                std::fprintf(stderr, "%s: wrong reply for stream %u at %llu\n", target.name.c_str(),
                             s, static_cast<unsigned long long>(o));
                return false;
            }
        }
    }
    std::mt19937_64 random(99);
    for (int i = 0; i < 200; ++i) {
        const Range r = RandomRange(random, streams);
        if (!connection->Fetch(r, out) ||
            !bench::CheckStream(r.stream, r.offset, out.data(), out.size())) {
            std::fprintf(stderr, "%s: wrong reply for a random range\n", target.name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto total_mb = static_cast<std::uint64_t>(bench::Option(argc, argv, "total-mb", 1024));
    const double seconds = bench::Option(argc, argv, "seconds", 1);
    const int rounds = static_cast<int>(bench::Option(argc, argv, "rounds", 5));
    const auto threads = static_cast<std::uint32_t>(bench::Option(argc, argv, "threads", 0));
    const auto streams =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (total_mb << 20) / kStreamBytes));

    Tree tree;
    bench::WriteServerConfiguration(tree);
    if (threads != 0) {
        KRVD::MediaCacheConfiguration c;
        c.LoadFile((tree.UserData() / "stashd.xml").string());
        c.SetSessionThreads(threads);
        c.WriteFile((tree.UserData() / "stashd.xml").string());
    }
    Program server({}, tree.Environment(), tree.root(), {}, bench::ServerLauncher(argc, argv));
    const fs::path www = tree.root() / "www";
    fs::create_directories(www);
    std::vector<fs::path> files;
    {
        Client client;
        if (!client.Connect(tree.Socket())) {
            std::fprintf(stderr, "the cache server did not start\n");
            return 1;
        }
        std::vector<std::uint8_t> segment(kSegment);
        for (std::uint32_t s = 0; s < streams; ++s) {
            files.push_back(www / ("k" + std::to_string(s)));
            std::ofstream file(files.back(), std::ios::binary);
            for (std::uint64_t o = 0; o < kStreamBytes; o += kSegment) {
                bench::FillStream(s, o, segment.data(), segment.size());
                file.write(reinterpret_cast<const char*>(segment.data()), kSegment);
                const auto reply = client.Store(bench::StreamKey(s), o, segment);
                if (!reply || reply->header.code != KRVD::kROk) {
                    std::fprintf(stderr, "store failed\n");
                    return 1;
                }
            }
        }
    }
    RawServer raw(tree.root() / "raw.socket", files);
    Nginx nginx(tree.root() / "nginx", www);
    if (!nginx.started()) std::fprintf(stderr, "nginx did not start: left out\n");

    std::vector<Target> targets = {
        {"stashd",
         [&] {
             const int fd = bench::ConnectUnix(tree.Socket().string());
             return fd < 0 ? nullptr : std::make_unique<CacheConnection>(fd);
         }},
        {"raw-unix", [&] {
             const int fd = bench::ConnectUnix((tree.root() / "raw.socket").string());
             return fd < 0 ? nullptr : std::make_unique<RawConnection>(fd);
         }}};
    if (nginx.started()) {
        targets.push_back({"nginx-tcp", [&] {
                               const int fd = bench::ConnectTcp(nginx.tcp_port());
                               return fd < 0 ? nullptr : std::make_unique<HttpConnection>(fd);
                           }});
        targets.push_back({"nginx-unix", [&] {
                               const int fd = bench::ConnectUnix(nginx.socket().string());
                               return fd < 0 ? nullptr : std::make_unique<HttpConnection>(fd);
                           }});
    }
    // "--only=stashd" measures the cache server alone (for profiling it).
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--only=stashd") targets.resize(1);
    }
    for (const Target& t : targets) {
        if (!Verify(t, streams)) return 1;
    }
    const auto origin_log = nginx.OriginLogSize();

    const int client_counts[] = {1, 16, 64};
    std::map<std::string, std::vector<double>> results;
    std::atomic<bool> failed{false};
    double rss_64 = 0;
    for (int round = 0; round < rounds; ++round) {
        for (bool fresh : {false, true}) {
            for (int clients : client_counts) {
                for (const Target& t : targets) {
                    const std::string key =
                        t.name + (fresh ? " fresh " : " warm ") + std::to_string(clients);
                    results[key].push_back(Measure(t, clients, fresh, seconds, streams, failed));
                    if (t.name == "stashd" && clients == 64)
                        rss_64 = std::max(rss_64, bench::MemoryMiB(server.pid(), "VmRSS"));
                    if (failed) {
                        std::fprintf(stderr, "%s: a request failed\n", key.c_str());
                        return 1;
                    }
                }
            }
        }
    }
    if (nginx.started() && nginx.OriginLogSize() != origin_log)
        std::printf("warning: nginx asked its origin during the timed rounds (not hits only)\n");

    std::printf(
        "%u MiB cached as 2 MiB segments in %u streams, fetches of 256 KiB to 2 MiB, "
        "median of %d rounds of %.1f s\n",
        streams * 64, streams, rounds, seconds);
    std::printf("%-6s %-7s %10s %10s %10s %10s   %8s %9s %10s\n", "mode", "clients", "stashd",
                "raw-unix", "nginx-tcp", "nginx-unix", "/raw", "/ngx-tcp", "/ngx-unix");
    for (bool fresh : {false, true}) {
        for (int clients : client_counts) {
            const std::string suffix = (fresh ? " fresh " : " warm ") + std::to_string(clients);
            auto m = [&](const std::string& name) {
                auto it = results.find(name + suffix);
                return it == results.end() ? 0.0 : bench::Median(it->second);
            };
            const double s = m("stashd"), r = m("raw-unix"), nt = m("nginx-tcp"),
                         nu = m("nginx-unix");
            std::printf("%-6s %-7d %10.2f %10.2f %10.2f %10.2f   %8.2f %9.2f %10.2f\n",
                        fresh ? "fresh" : "warm", clients, s, r, nt, nu, r > 0 ? s / r : 0,
                        nt > 0 ? s / nt : 0, nu > 0 ? s / nu : 0);
        }
    }
    const double one = bench::Median(results["stashd warm 1"]);
    std::printf("stashd 16 clients / 1 client (warm): %.2f\n",
                one > 0 ? bench::Median(results["stashd warm 16"]) / one : 0);
    std::printf("stashd memory: %.0f MiB resident under 64 clients, %.0f MiB peak\n", rss_64,
                bench::MemoryMiB(server.pid(), "VmHWM"));
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(60));
    return 0;
}
