/*
 * Makes stream bytes that depend on nothing but stream number and position, and wraps the sockets,
 * /proc readings and statistics the benchmarks build on. FillStream and CheckStream both come down
 * to Word, so a sender and a checker agree without sharing any data. The process figures are
 * parsed from /proc text through StatFields or line by line, and come out as 0 or empty when that
 * text is missing. No state is kept between calls; a socket returned by a connect function belongs
 * to the caller, who closes it.
 */
#include "bench/bench_support.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace bench {

namespace {

// The SplitMix64 step: a fixed increment, then xor-shifts and multiplications, so that
// neighbouring indices give unrelated words. Changing a constant changes the bytes of the streams.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The stream number sits above bit 40 and the word index below it, so inputs stay distinct for
// streams under 2^24 and indices under 2^40, which is 8 TiB per stream.
std::uint64_t Word(std::uint32_t stream, std::uint64_t index) {
    return Mix((static_cast<std::uint64_t>(stream) << 40) ^ index);
}

}  // namespace

std::uint8_t StreamByte(std::uint32_t stream, std::uint64_t offset) {
    // Picks one byte of the 64-bit word, lowest first: offset 10 is in word 1 and is shifted down
    // by 16 bits.
    return static_cast<std::uint8_t>(Word(stream, offset / 8) >> (8 * (offset % 8)));
}

void FillStream(std::uint32_t stream, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    std::size_t i = 0;
    // Single bytes up to the next multiple of 8, then whole words, then the rest. With offset 13
    // and count 20 that is 3 bytes, two words and 1 byte.
    for (; i < count && (offset + i) % 8 != 0; ++i) out[i] = StreamByte(stream, offset + i);
    for (; i + 8 <= count; i += 8) {
        const std::uint64_t w = Word(stream, (offset + i) / 8);
        std::memcpy(out + i, &w, 8);  // little-endian, as StreamByte reads it
    }
    for (; i < count; ++i) out[i] = StreamByte(stream, offset + i);
}

bool CheckStream(std::uint32_t stream, std::uint64_t offset, const std::uint8_t* data,
                 std::size_t count) {
    // Rebuilds the whole range before comparing, so a check costs a buffer of count bytes and the
    // time to fill it; keep it out of timed sections that should measure the transfer alone.
    std::vector<std::uint8_t> expected(count);
    FillStream(stream, offset, expected.data(), count);
    return std::memcmp(expected.data(), data, count) == 0;
}

std::string StreamKey(std::uint32_t stream) {
    return "http://bench.example/stream" + std::to_string(stream) + "/media.ts";
}

void WriteServerConfiguration(const stashd_test::Tree& tree) {
    const auto base = tree.UserData();
    std::filesystem::create_directories(base);
    KRVD::MediaCacheConfiguration c;
    c.SetSocket((base / "test.socket").c_str());
    c.SetDiskFolder((base / "MediaCache").c_str());
    c.SetLogFolder((base / "MediaCache" / "Logging").c_str());
    c.SetExitOnZeroClients(0);
    c.SetHighWaterMB(100000);
    c.SetLowWaterMB(50000);
    c.WriteFile((base / "stashd.xml").string());
}

int ConnectUnix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and one byte is held back, so the path stays terminated. It has to
    // fit in sun_path with that byte to spare.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectTcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold back a small request until earlier data is
    // acknowledged, and that delay would show in the timings.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool SendAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return; otherwise SIGPIPE would end the process.
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Succeeds when the full size has arrived; a peer that closes early gives 0 from recv and counts
// as failure, with part of the buffer already written. A size of 0 succeeds without touching the
// socket.
bool ReceiveAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the kernel choose one; getsockname then reads back the
    // choice.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: {4, 1,
// 3, 2} gives 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

Spread SpreadOf(const std::vector<double>& values) {
    if (values.empty()) return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {Median(values), *low, *high};
}

std::string FormatSpread(const std::vector<double>& values) {
    if (values.empty()) return "-";
    const Spread s = SpreadOf(values);
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f [%.2f-%.2f]", s.median, s.low, s.high);
    return text;
}

std::string LoadAverage() {
    std::istringstream words(stashd_test::ReadText("/proc/loadavg"));
    std::string one, five, fifteen;
    words >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the affinity mask, not the installed processors, so a run confined with taskset
    // reports its smaller share.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    return CPU_COUNT(&set);
}

namespace {

// The fields of /proc/PID/stat after the command name (which may hold spaces): the
// first is the state, so field n of proc(5) is at index n - 3.
std::vector<std::string> StatFields(int pid) {
    const std::string text = stashd_test::ReadText("/proc/" + std::to_string(pid) + "/stat");
    // Searches from the end because the command name may itself contain a closing parenthesis.
    const auto end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::istringstream words(text.substr(end + 1));
    for (std::string w; words >> w;) fields.push_back(w);
    return fields;
}

}  // namespace

double CpuSecondsOf(int pid) {
    const auto fields = StatFields(pid);
    if (fields.size() < 13) return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Fields 14 and 15 of the line are at indices 11 and 12, hence the 13 entries required above.
    // They count clock ticks: 250 and 50 at 100 ticks a second make 3 seconds.
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;  // utime, stime
}

std::vector<int> ChildProcesses(int pid) {
    std::vector<int> children;
    std::error_code ec;
    // With the error code, a /proc that cannot be opened gives an empty loop, not an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = StatFields(std::stoi(name));
        // Index 1 is the parent's id, so grandchildren are not found. A process that ended since
        // the listing has no fields, which the size test covers.
        if (fields.size() > 1 && fields[1] == std::to_string(pid))
            children.push_back(std::stoi(name));
    }
    return children;
}

double Option(int argc, char** argv, const std::string& name, double fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        // The prefix includes the equals sign, so "run" does not match "--runs=3". The first match
        // wins, and text that is not a number makes stod throw.
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::stod(argv[i] + prefix.size());
    }
    return fallback;
}

double MemoryMiB(int pid, const char* field) {
    std::istringstream lines(stashd_test::ReadText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(lines, line)) {
        // The colon in the name prevents a match on a longer field name. stod stops at the unit
        // after the number, and the kernel's kB value is divided: 2048 becomes 2.
        if (line.rfind(name, 0) == 0) return std::stod(line.substr(name.size())) / 1024.0;
    }
    return 0;
}

std::vector<std::string> ServerLauncher(int argc, char** argv) {
    const std::string prefix = "--server=";
    for (int i = 1; i < argc; ++i) {
        // The shell takes the word after the script as $0, here the given path. The built
        // program's path follows as $1; shift drops it, and exec runs the given path with the
        // remaining arguments.
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", argv[i] + prefix.size()};
    }
    return {};
}

}  // namespace bench
