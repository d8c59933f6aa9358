// Fetch throughput of the cache server with 1, 16 and 64 clients (one request in flight
// each, on kept and on fresh connections), against the same ranges from a minimal
// Unix-socket request/reply server of this program's own and from nginx's slice proxy
// cache (hits only) over TCP and a Unix socket. Every server gets the same work: each
// client asks for the same list of ranges of every server, and every measurement moves
// the same bytes. The servers take turns within a round (the order rotating from round to
// round); each ratio is the median of the per-round ratios, with their lowest and highest,
// and the load average is printed before and after. nginx runs as many workers as the
// cache server has session threads, as this program's child.
// Clients receive into a buffer kept from fetch to fetch, so that no client work but the
// receiving dilutes the comparison. Prints GiB/s, the ratios, the servers' and the
// clients' CPU time per GiB, the aim's ratio (16 clients on kept connections against
// nginx over its Unix socket) and the cache server's memory.
// Options: --total-mb=1024 --requests=1024 (per measurement, shared by the clients)
// --rounds=5 --threads=0 (0: the server's default SessionThreads) --clients=N (only that
// many) --mode=warm|fresh (only that) --only=stashd --server=PATH (another build).
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>

#include "bench/fetch_targets.h"

namespace {

using namespace stashd_test;
using bench::Range;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSegment = 2u << 20;
constexpr std::uint64_t kStreamBytes = 64u << 20;
constexpr std::uint64_t kMinFetch = 256u << 10;
constexpr double kGiB = 1024.0 * 1024 * 1024;

Range RandomRange(std::mt19937_64& random, std::uint32_t streams) {
    Range r;
    r.stream = static_cast<std::uint32_t>(random() % streams);
    r.length = kMinFetch + random() % (kSegment - kMinFetch + 1);
    r.offset = random() % (kStreamBytes - r.length + 1);
    return r;
}

// What every server is asked for with a number of clients: each client's ranges in order.
struct Work {
    std::vector<std::vector<Range>> ranges;
    std::uint64_t bytes = 0;
};

Work MakeWork(int clients, int requests, std::uint32_t streams) {
    Work work;
    const int each = std::max(1, requests / clients);
    for (int c = 0; c < clients; ++c) {
        std::mt19937_64 random(static_cast<std::uint64_t>(c) * 7919 + 17);
        auto& mine = work.ranges.emplace_back();
        for (int i = 0; i < each; ++i) {
            mine.push_back(RandomRange(random, streams));
            work.bytes += mine.back().length;
        }
    }
    return work;
}

struct Target {
    std::string name;
    bench::Connect connect;
    // CPU seconds the server has used so far (nullptr: it runs in this process).
    std::function<double()> cpu;
};

struct Sample {
    double gib_per_second = 0;
    double cpu_seconds = 0;         // the server's
    double client_cpu_seconds = 0;  // this process's (with the raw server's)
};

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the work's clients at once against the target; the clock starts when every
// client thread is ready.
Sample Measure(const Target& target, const Work& work, bool fresh, std::atomic<bool>& failed) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const auto& ranges : work.ranges) {
        threads.emplace_back([&] {
            std::vector<std::uint8_t> out(kSegment);
            std::unique_ptr<bench::Connection> connection;
            ++ready;
            go.wait(false);
            for (const Range& r : ranges) {
                if (!connection || fresh) connection = target.connect();
                if (!connection || !connection->Fetch(r, out.data())) {
                    failed = true;
                    return;
                }
            }
        });
    }
    while (ready.load() != static_cast<int>(threads.size())) std::this_thread::yield();
    const double cpu_before = target.cpu ? target.cpu() : 0;
    const double own_before = OwnCpuSeconds();
    const auto start = Clock::now();
    go = true;
    go.notify_all();
    for (auto& t : threads) t.join();
    const double seconds = bench::Seconds(Clock::now() - start);
    Sample s;
    s.gib_per_second = static_cast<double>(work.bytes) / seconds / kGiB;
    s.cpu_seconds = target.cpu ? target.cpu() - cpu_before : 0;
    s.client_cpu_seconds = OwnCpuSeconds() - own_before;
    return s;
}

// Every range a client will ask for is checked once; this also fills nginx's cache.
bool Verify(const Target& target, std::uint32_t streams) {
    auto connection = target.connect();
    std::vector<std::uint8_t> out(kSegment);
    if (!connection) return false;
    for (std::uint32_t s = 0; s < streams; ++s) {
        for (std::uint64_t o = 0; o < kStreamBytes; o += kSegment) {
            const Range r{s, o, kSegment};
            if (!connection->Fetch(r, out.data()) ||
                !bench::CheckStream(s, o, out.data(), r.length)) {
                std::fprintf(stderr, "%s: wrong reply for stream %u at %llu\n", target.name.c_str(),
                             s, static_cast<unsigned long long>(o));
                return false;
            }
        }
    }
    std::mt19937_64 random(99);
    for (int i = 0; i < 200; ++i) {
        const Range r = RandomRange(random, streams);
        if (!connection->Fetch(r, out.data()) ||
            !bench::CheckStream(r.stream, r.offset, out.data(), r.length)) {
            std::fprintf(stderr, "%s: wrong reply for a random range\n", target.name.c_str());
            return false;
        }
    }
    return true;
}

// Stores every stream in the cache server and writes it as a file for the others.
bool Populate(const Tree& tree, std::uint32_t streams, const fs::path& www,
              std::vector<fs::path>& files) {
    Client client;
    if (!client.Connect(tree.Socket())) {
        std::fprintf(stderr, "the cache server did not start\n");
        return false;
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
                return false;
            }
        }
    }
    return true;
}

// One line of the table: a mode and a number of clients.
struct Case {
    std::string name;  // "warm 16"
    bool fresh;
    Work work;
    // Per target, one sample a round.
    std::map<std::string, std::vector<Sample>> samples;
};

const char* const kNames[] = {"stashd", "raw-unix", "nginx-tcp", "nginx-unix"};

// The target's values a round, computed from its samples and the cache server's.
template <class F>
std::vector<double> PerRound(const Case& c, const char* name, F value) {
    std::vector<double> values;
    const auto it = c.samples.find(name);
    if (it == c.samples.end()) return values;
    const auto& ours = c.samples.at("stashd");
    for (std::size_t r = 0; r < it->second.size(); ++r)
        values.push_back(value(ours[r], it->second[r]));
    return values;
}

void Report(const std::vector<Case>& cases) {
    std::printf(
        "\n%-13s %9s %9s %9s %10s | stashd / other: median of the per-round ratios "
        "[lowest-highest]\n%-13s %9s %9s %9s %10s | %-19s %-19s %-19s\n",
        "GiB/s", "median", "", "", "", "mode clients", kNames[0], kNames[1], kNames[2], kNames[3],
        "/raw-unix", "/nginx-tcp", "/nginx-unix");
    for (const Case& c : cases) {
        std::printf("%-13s", c.name.c_str());
        for (const char* name : kNames) {
            const auto rates =
                PerRound(c, name, [](const Sample&, const Sample& s) { return s.gib_per_second; });
            if (rates.empty()) {
                std::printf(" %9s", "-");
            } else {
                std::printf(" %9.2f", bench::Median(rates));
            }
        }
        std::printf(" |");
        for (const char* name : {kNames[1], kNames[2], kNames[3]}) {
            const auto ratios = PerRound(c, name, [](const Sample& ours, const Sample& s) {
                return ours.gib_per_second / s.gib_per_second;
            });
            std::printf(" %-19s", bench::FormatSpread(ratios).c_str());
        }
        std::printf("\n");
    }
    std::printf(
        "\nCPU seconds per GiB (medians): the server's; the clients' (this process, "
        "with the raw server)\n");
    for (const Case& c : cases) {
        std::printf("%-13s", c.name.c_str());
        const double gib = static_cast<double>(c.work.bytes) / kGiB;
        for (const char* name : kNames) {
            const auto cpu =
                PerRound(c, name, [](const Sample&, const Sample& s) { return s.cpu_seconds; });
            const auto own = PerRound(
                c, name, [](const Sample&, const Sample& s) { return s.client_cpu_seconds; });
            if (!cpu.empty())
                std::printf("  %s %.3f; %.3f", name, bench::Median(cpu) / gib,
                            bench::Median(own) / gib);
        }
        std::printf("\n");
    }
    for (const Case& c : cases) {
        if (c.name != "warm 16" || c.samples.count("nginx-unix") == 0) continue;
        const auto ratios = PerRound(c, "nginx-unix", [](const Sample& ours, const Sample& s) {
            return ours.gib_per_second / s.gib_per_second;
        });
        std::printf("\naim: stashd / nginx-unix at 16 clients, kept connections: %s (>= 2)\n",
                    bench::FormatSpread(ratios).c_str());
    }
}

bool HasFlag(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i < argc; ++i) {
        if (flag == argv[i]) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const auto total_mb = static_cast<std::uint64_t>(bench::Option(argc, argv, "total-mb", 1024));
    const int requests = static_cast<int>(bench::Option(argc, argv, "requests", 1024));
    const int rounds = static_cast<int>(bench::Option(argc, argv, "rounds", 5));
    auto threads = static_cast<std::uint32_t>(bench::Option(argc, argv, "threads", 0));
    const int only_clients = static_cast<int>(bench::Option(argc, argv, "clients", 0));
    const auto streams =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (total_mb << 20) / kStreamBytes));
    const std::string load_before = bench::LoadAverage();

    Tree tree;
    bench::WriteServerConfiguration(tree);
    {
        KRVD::MediaCacheConfiguration c;
        c.LoadFile((tree.UserData() / "stashd.xml").string());
        if (threads != 0) c.SetSessionThreads(threads);
        threads = static_cast<std::uint32_t>(c.GetSessionThreads());
        c.WriteFile((tree.UserData() / "stashd.xml").string());
    }
    Program server({}, tree.Environment(), tree.root(), {}, bench::ServerLauncher(argc, argv));
    const fs::path www = tree.root() / "www";
    fs::create_directories(www);
    std::vector<fs::path> files;
    if (!Populate(tree, streams, www, files)) return 1;
    bench::RawServer raw(tree.root() / "raw.socket", files);
    bench::Nginx nginx(tree.root() / "nginx", www, static_cast<int>(threads));
    if (!nginx.started()) std::fprintf(stderr, "nginx did not start: left out\n");

    const std::string raw_socket = (tree.root() / "raw.socket").string();
    std::vector<Target> targets = {
        {"stashd", [&] { return bench::ConnectCache(tree.Socket().string()); },
         [&] { return bench::CpuSecondsOf(server.pid()); }},
        {"raw-unix", [&] { return bench::ConnectRaw(raw_socket); }, nullptr}};
    if (nginx.started()) {
        auto cpu = [&] { return nginx.CpuSeconds(); };
        targets.push_back(
            {"nginx-tcp", [&] { return bench::ConnectHttpTcp(nginx.tcp_port()); }, cpu});
        targets.push_back(
            {"nginx-unix", [&] { return bench::ConnectHttpUnix(nginx.socket().string()); }, cpu});
    }
    // "--only=stashd" measures the cache server alone (for profiling it).
    if (HasFlag(argc, argv, "--only=stashd")) targets.resize(1);
    for (const Target& t : targets) {
        if (!Verify(t, streams)) return 1;
    }
    const auto origin_log = nginx.OriginLogSize();

    std::vector<int> client_counts = {1, 16, 64};
    if (only_clients > 0) client_counts = {only_clients};
    std::vector<bool> modes = {false, true};
    if (HasFlag(argc, argv, "--mode=warm")) modes = {false};
    if (HasFlag(argc, argv, "--mode=fresh")) modes = {true};
    std::vector<Case> cases;
    for (bool fresh : modes) {
        for (int clients : client_counts)
            cases.push_back({(fresh ? "fresh " : "warm ") + std::to_string(clients),
                             fresh,
                             MakeWork(clients, requests, streams),
                             {}});
    }

    std::atomic<bool> failed{false};
    double rss_64 = 0;
    std::fprintf(stderr, "timed rounds start\n");
    for (int round = 0; round < rounds; ++round) {
        for (Case& c : cases) {
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const Target& t = targets[(i + static_cast<std::size_t>(round)) % targets.size()];
                c.samples[t.name].push_back(Measure(t, c.work, c.fresh, failed));
                if (t.name == "stashd" && c.work.ranges.size() == 64)
                    rss_64 = std::max(rss_64, bench::MemoryMiB(server.pid(), "VmRSS"));
                if (failed) {
                    std::fprintf(stderr, "%s %s: a request failed\n", t.name.c_str(),
                                 c.name.c_str());
                    return 1;
                }
            }
        }
    }
    if (nginx.started() && nginx.OriginLogSize() != origin_log)
        std::printf("warning: nginx asked its origin during the timed rounds (not hits only)\n");

    std::printf(
        "%u MiB cached as 2 MiB segments in %u streams; each measurement %d fetches of 256 KiB "
        "to 2 MiB\nshared by the clients; %d rounds, servers in turn; %d usable cores; stashd "
        "%u session threads, nginx %d workers\nload average before %s, after %s\n",
        streams * 64, streams, requests, rounds, bench::UsableCores(), threads, nginx.workers(),
        load_before.c_str(), bench::LoadAverage().c_str());
    Report(cases);
    if (rss_64 > 0) std::printf("stashd memory: %.0f MiB resident under 64 clients, ", rss_64);
    std::printf("stashd peak memory: %.0f MiB\n", bench::MemoryMiB(server.pid(), "VmHWM"));
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(60));
    return 0;
}
