#pragma once
// What both cache-server benchmarks share: the server program in a temporary tree with
// its default settings, the stream bytes (made from their position, so any range can be
// checked without keeping the streams), sockets, timing and medians.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/stashd/tests/stashd_process.h"

namespace bench {

// The byte at `offset` of stream `stream`.
std::uint8_t StreamByte(std::uint32_t stream, std::uint64_t offset);
// Fills `out` with the stream's bytes from `offset` on.
void FillStream(std::uint32_t stream, std::uint64_t offset, std::uint8_t* out, std::size_t count);
// True when `data` holds exactly those bytes.
bool CheckStream(std::uint32_t stream, std::uint64_t offset, const std::uint8_t* data,
                 std::size_t count);
std::string StreamKey(std::uint32_t stream);

// Writes the user configuration of a server with the program's defaults, except for
// the folders, no idle end and a high-water mark above what the benchmark stores.
void WriteServerConfiguration(const stashd_test::Tree& tree);

// Blocking sockets; -1 on failure.
int ConnectUnix(const std::string& path);
int ConnectTcp(int port);
bool SendAll(int fd, const void* data, std::size_t size);
bool ReceiveAll(int fd, void* data, std::size_t size);
// A loopback TCP port nobody listens on at the moment.
int FreePort();

double Seconds(std::chrono::steady_clock::duration d);
double Median(std::vector<double> values);
// The median of per-round values with their lowest and highest.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};
Spread SpreadOf(const std::vector<double>& values);
// "m [lo-hi]" with two decimals; "-" for no values.
std::string FormatSpread(const std::vector<double>& values);
// The 1, 5 and 15 minute load averages as the system prints them.
std::string LoadAverage();
// The CPUs this process may run on.
int UsableCores();
// CPU seconds (user and system) a process has used so far; 0 when it cannot be read.
double CpuSecondsOf(int pid);
// The live processes whose parent is `pid`.
std::vector<int> ChildProcesses(int pid);
// An option "--name=value" of the command line, or the default.
double Option(int argc, char** argv, const std::string& name, double fallback);
// The resident memory of a process: peak ("VmHWM") or now ("VmRSS"), in MiB.
double MemoryMiB(int pid, const char* field);
// "--server=PATH" runs that program in place of the one built with the benchmark (to
// compare two builds): the launcher words for stashd_test::Program.
std::vector<std::string> ServerLauncher(int argc, char** argv);

}  // namespace bench
