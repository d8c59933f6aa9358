// Store throughput of the cache server against plain write() calls putting the same
// bytes, in the same 2 MiB pieces, into new files on the same disk: with 1 and 4 clients
// (each its own stream, or its own file). Prints MiB/s and the ratios.
// Options: --total-mb=512 (per measurement) --rounds=5 --server=PATH (another build).
#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "bench/bench_support.h"

namespace {

using namespace stashd_test;
using Clock = std::chrono::steady_clock;

// Equals 2097152 bytes. Offsets advance by this step, so o / kSegment is the number of a piece
// within its stream or file.
constexpr std::uint64_t kSegment = 2u << 20;

// The segments every measurement writes, made once so that making them is not timed.
std::vector<std::vector<std::uint8_t>> MakeSegments(std::size_t count) {
    // With the 32 segments main asks for, this holds 64 MiB for the whole run, shared read-only by
    // the client threads.
    std::vector<std::vector<std::uint8_t>> segments(count, std::vector<std::uint8_t>(kSegment));
    for (std::size_t i = 0; i < count; ++i)
        bench::FillStream(static_cast<std::uint32_t>(i), 0, segments[i].data(), kSegment);
    return segments;
}

// MiB/s of `clients` threads each running `work(client)`, which moves `bytes` in all.
template <class Work>
double Timed(int clients, std::uint64_t bytes, Work work, std::atomic<bool>& failed) {
    sync();  // each starts without the other's dirty pages to write back
    // The clock runs from before the first thread is created until the last one is joined, so
    // connecting, opening and closing are part of the measured time for both kinds of work.
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // The client number is captured by value because the loop changes it while threads are already
    // running. Everything else is captured by reference, which holds because all threads are
    // joined before this function returns.
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // The flag is set and never cleared here, so one client's success cannot hide
            // another's failure.
            if (!work(c)) failed = true;
        });
    for (auto& t : threads) t.join();
    // The byte count covers all clients together, so the rate is their sum: 512 MiB finished in 2
    // s is 256 MiB/s with 1 client or with 4.
    return static_cast<double>(bytes) / bench::Seconds(Clock::now() - start) / (1024.0 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const auto total = static_cast<std::uint64_t>(bench::Option(argc, argv, "total-mb", 512)) << 20;
    const int rounds = static_cast<int>(bench::Option(argc, argv, "rounds", 5));
    const auto segments = MakeSegments(32);

    Tree tree;
    bench::WriteServerConfiguration(tree);
    Program server({}, tree.Environment(), tree.root(), {}, bench::ServerLauncher(argc, argv));
    {
        // Proves that the server answers before anything is timed. The inner scope ends this
        // connection, so it is not open beside the measured clients.
        Client probe;
        if (!probe.Connect(tree.Socket())) {
            std::fprintf(stderr, "the cache server did not start\n");
            return 1;
        }
    }
    // Lies inside the cache folder so that the plain files go to the same disk as the server's.
    const fs::path plain = tree.CacheFolder() / "plain";
    fs::create_directories(plain);

    std::map<std::string, std::vector<double>> results;
    std::atomic<bool> failed{false};
    int stream = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int clients : {1, 4}) {
            const std::uint64_t each = total / static_cast<std::uint64_t>(clients);
            // Stream numbers are not reused: the first round takes 0 for the single client and 1
            // to 4 for the four, the second takes 5 and then 6 to 9. Each store therefore goes to
            // a new stream instead of repeating an earlier one.
            const int first = stream;
            stream += clients;
            const auto run_stashd = [&] {
                results["stashd " + std::to_string(clients)].push_back(Timed(
                    clients, total,
                    [&](int c) {
                        Client client;
                        if (!client.Connect(tree.Socket())) return false;
                        const std::string key =
                            bench::StreamKey(static_cast<std::uint32_t>(first + c));
                        for (std::uint64_t o = 0; o < each; o += kSegment) {
                            // The index wraps after 32 pieces, so offset 64 MiB uses segment 0
                            // again. One client storing 512 MiB sends 256 pieces, each segment 8
                            // times.
                            const auto reply = client.Store(key, o, segments[(o / kSegment) % 32]);
                            if (!reply || reply->header.code != KRVD::kROk) return false;
                        }
                        return true;
                    },
                    failed));
            };
            const auto run_write = [&] {
                results["write " + std::to_string(clients)].push_back(Timed(
                    clients, total,
                    [&](int c) {
                        const fs::path file = plain / ("f" + std::to_string(c));
                        const int fd =
                            open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                        if (fd < 0) return false;
                        bool good = true;
                        for (std::uint64_t o = 0; o < each && good; o += kSegment) {
                            const auto& s = segments[(o / kSegment) % 32];
                            // A short write counts as a failure and is not continued, which keeps
                            // one write call per piece.
                            good = write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
                        }
                        close(fd);
                        return good;
                    },
                    failed));
                // Runs after the timing has ended, so removal costs nothing in the result, and the
                // next round creates its files anew.
                for (int c = 0; c < clients; ++c) fs::remove(plain / ("f" + std::to_string(c)));
            };
            // Alternated, so that neither always follows the other.
            if (round % 2 == 0) {
                run_stashd();
                run_write();
            } else {
                run_write();
                run_stashd();
            }
            // Looked at once both kinds have run, and before any table is printed, so a rate from
            // a failed measurement is not reported.
            if (failed) {
                std::fprintf(stderr, "a store or write failed\n");
                return 1;
            }
        }
    }
    std::printf("%llu MiB per measurement in 2 MiB pieces, median of %d rounds\n",
                static_cast<unsigned long long>(total >> 20), rounds);
    std::printf("%-8s %12s %12s %8s\n", "clients", "stashd MiB/s", "write MiB/s", "ratio");
    for (int clients : {1, 4}) {
        const double s = bench::Median(results["stashd " + std::to_string(clients)]);
        const double w = bench::Median(results["write " + std::to_string(clients)]);
        // The ratio is taken between the two medians, not per round: 900 against 1200 MiB/s prints
        // 0.75, and a value above 1 means the server was faster.
        std::printf("%-8d %12.0f %12.0f %8.2f\n", clients, s, w, w > 0 ? s / w : 0);
    }
    server.Signal(SIGTERM);
    server.Wait(std::chrono::seconds(120));
    return 0;
}
