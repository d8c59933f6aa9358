// stashd-client: a small client of the cache server for trying it out. It stores and
// fetches segments through the importer's external segment cache and shows what the
// server holds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "hosts/common/command_line.h"
#include "hosts/common/input_file.h"
#include "hosts/stashd_client/cache_commands.h"
#include "importer/net/ext_cache.h"
#include "importer/net/segment.h"
#include "platform/os/folder_access.h"
#include "platform/os/local_peer.h"
#include "protocols/stashd/message_header.h"
#include "stashd/cache_id.h"
#include "toolkit/utf.h"

namespace {

// CheckCommand and the dispatch at the end of main hold the same argument counts as this text, so
// a change to a command's form has to be made in all three.
const char kUsage[] =
    "Usage: stashd-client [--socket PATH] COMMAND [ARGUMENTS]\n"
    "\n"
    "  ping                          asks the server for a sign of life\n"
    "  put URL OFFSET FILE           stores the file's bytes as the segment of URL at OFFSET\n"
    "  get URL OFFSET LENGTH [FILE]  fetches a segment (LENGTH 0: the rest of the stream, found\n"
    "                                only once the server holds all of it)\n"
    "  segments URL COUNT SIZE       stores COUNT segments of SIZE bytes made here under URL,\n"
    "                                fetches them back and compares their hashes\n"
    "  list                          what the cache holds (command 0)\n"
    "  params NAME...                values of settings named Group/Name (command 7)\n"
    "\n"
    "Without --socket the socket is the one in the server's configuration (stashd.xml).\n";

// Why no server could be used at the socket: a socket of another user (not root) is one
// the client's peer check refuses, which is told apart from there being no server.
std::string NoServerText(const std::string& socket) {
    const auto access = platform::GetAccess(socket);
    const std::uint32_t own = platform::CurrentUserId();
    // If the socket's owner cannot be read, or is this user or root, ownership is not the reason
    // and the plain text below is used. With own 1000, an owner of 1001 gets the longer text.
    if (access && access->owner != own && access->owner != 0)
        return "the server at " + socket + " is not used: its socket belongs to user " +
               std::to_string(access->owner) + ", and only a server of this user (" +
               std::to_string(own) + ") or root is trusted";
    return "no cache server at " + socket;
}

// 64-bit FNV-1a: the byte is mixed in before the multiplication, which wraps modulo 2^64 by
// design. No bytes at all give the starting value. It serves to compare contents by eye; Segments
// decides by comparing the bytes themselves.
std::uint64_t Hash(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

// Always 16 digits with leading zeros, which Result depends on when it cuts the string.
std::string Hex(std::uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Makes repeatable bytes: the same seed and size give the same content. The state runs through
// xorshift steps and the low 8 bits of each become a byte. The multiplication and addition set
// neighbouring seeds far apart, and seed 0 also starts from a nonzero state, which matters because
// xorshift cannot leave 0.
std::vector<std::uint8_t> Made(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed * 2654435761u + 0x9e3779b9u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

std::optional<std::uint64_t> Number(const std::string& text) {
    // Checked first because stoull is more lenient: it would skip leading spaces, read "12x" as 12
    // and wrap "-1" to a huge value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    try {
        return std::stoull(text);
    } catch (...) {
        // Reached by digits too large for 64 bits, such as 18446744073709551616, where stoull
        // throws.
        return std::nullopt;
    }
}

HLS::CountedRef<HLS::Segment_Impl> SegmentOf(const std::string& url, std::uint64_t offset,
                                             std::uint64_t length) {
    HLS::CountedRef<HLS::Segment_Impl> segment(new HLS::Segment_Impl());
    segment->SetURI(url);
    segment->range_offset = offset;
    segment->range_length = length;
    return segment;
}

void Fill(HLS::Segment_Impl& segment, const std::vector<std::uint8_t>& bytes) {
    auto buffer = TK::StreamBuffer_Impl::Construct();
    // An empty input skips the copy but still adds a chunk, of 0 bytes. The 32-bit cast below fits
    // because CheckCommand limits a file for "put" to UINT32_MAX bytes and a made segment to
    // kMostSegmentBytes.
    if (!bytes.empty() && buffer->Allocate(bytes.size(), 8, 0)) {
        std::memcpy(buffer->Data(), bytes.data(), bytes.size());
        buffer->Commit(bytes.size());
    }
    segment.AddChunk(buffer, static_cast<std::uint32_t>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(HLS::Segment_Impl& segment) {
    // Sized by the segment's own count, not by the length asked for, since a "get" with LENGTH 0
    // does not know it beforehand. Without a sample the bytes stay zero.
    std::vector<std::uint8_t> out(segment.ByteCount());
    if (auto* sample = segment.sample.Peek())
        sample->Read(out.data(), static_cast<std::uint32_t>(out.size()));
    return out;
}

std::string Result(std::uint32_t code) {
    switch (code) {
        case HLS::kCacheSuccess:
            return "success";
        case HLS::kCacheMiss:
            return "Cache Miss";
        case HLS::kCacheWriteFailed:
            return "Cache Write Failed";
        case HLS::kCacheReadFailed:
            return "Cache Read Failed";
        default:
            // The code has 32 bits, so the first 8 of Hex's 16 digits are zeros and are cut off:
            // 0x1f prints as 0x0000001f.
            return "0x" + Hex(code).substr(8);
    }
}

int Ping(HLS::ExtCache& cache) {
    KRVD::MessageHeader ping;
    ping.code = KRVD::kRPing;
    const auto head = ping.Encode();
    // Taken after the header is encoded, so the time covers sending and waiting for the reply. A
    // steady clock keeps changes to the system time out of the result.
    const auto start = std::chrono::steady_clock::now();
    if (auto ec = cache.Send({{head.data(), head.size()}})) {
        std::cerr << "ping: " << ec.message() << "\n";
        return 1;
    }
    if (auto ec = cache.ReceiveReply()) {
        std::cerr << "ping: " << ec.message() << "\n";
        return 1;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    std::cout << "ping: " << (cache.reply().code == KRVD::kROk ? "OK" : "ERROR") << " in " << us
              << " us\n";
    // A reply alone is not enough for status 0; its code must be kROk too.
    return cache.reply().code == KRVD::kROk ? 0 : 1;
}

int Put(HLS::ExtCache& cache, const std::string& url, std::uint64_t offset,
        const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "stashd-client: cannot read " << file << "\n";
        return 1;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    // The range length is the number of bytes read, so the range and the chunk that Fill adds
    // agree.
    auto segment = SegmentOf(url, offset, bytes.size());
    Fill(*segment, bytes);
    const std::uint32_t result = cache.Put(*segment);
    std::cout << "put " << url << " @" << offset << " (" << bytes.size()
              << " bytes): " << Result(result) << "\n";
    return result == HLS::kCacheSuccess ? 0 : 1;
}

int Get(HLS::ExtCache& cache, const std::string& url, std::uint64_t offset, std::uint64_t length,
        const std::string& file) {
    auto segment = SegmentOf(url, offset, length);
    const std::uint32_t result = cache.Get(*segment);
    // The line is left open here; either the newline of the failure branch or the size and hash
    // end it.
    std::cout << "get " << url << " @" << offset << " (" << length << " bytes): " << Result(result);
    if (result != HLS::kCacheSuccess) {
        std::cout << "\n";
        return 1;
    }
    const auto bytes = Bytes(*segment);
    std::cout << ", " << bytes.size() << " bytes, hash " << Hex(Hash(bytes.data(), bytes.size()))
              << "\n";
    // Opened only after a successful fetch, so a miss leaves an existing file as it was. An empty
    // name means that no FILE was given.
    if (!file.empty()) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}

int Segments(HLS::ExtCache& cache, const std::string& url, std::uint64_t count,
             std::uint64_t size) {
    int failures = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The seed differs from one segment to the next, so bytes that come back from the wrong
        // offset show up as different.
        const auto bytes = Made(size, static_cast<std::uint32_t>(i + 1));
        auto stored = SegmentOf(url, i * size, size);
        Fill(*stored, bytes);
        const std::uint32_t put = cache.Put(*stored);
        // A fresh segment, so that the bytes compared are those the cache delivered and not the
        // ones still held in stored.
        auto fetched = SegmentOf(url, i * size, size);
        const std::uint32_t got = cache.Get(*fetched);
        const auto back = Bytes(*fetched);
        // The verdict and the exit status rest on the fetch and the bytes; the result of the put
        // is only printed. A COUNT of 0 makes no segments and ends with status 0.
        const bool same = got == HLS::kCacheSuccess && back == bytes;
        std::cout << "segment " << i << " @" << i * size << ": put " << Result(put) << ", get "
                  << Result(got) << ", hash " << Hex(Hash(bytes.data(), bytes.size())) << " -> "
                  << Hex(Hash(back.data(), back.size())) << (same ? " (same)" : " (DIFFERENT)")
                  << "\n";
        if (!same) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

int List(HLS::ExtCache& cache) {
    std::string error;
    const auto list = demo::QueryCaches(cache, &error);
    if (!list) {
        std::cerr << "list: " << error << "\n";
        return 1;
    }
    std::cout << "caches: " << list->records.size() << ", " << list->total_bytes
              << " bytes, storage mode " << (list->storage_mode == 1 ? "SPARSE" : "SEQUENTIAL")
              << "\n";
    for (const auto& r : list->records) {
        // Stays "never" when the access time is 0 or cannot be converted. The formatted date takes
        // 23 characters and its end mark, which fits.
        char when[32] = "never";
        const std::time_t t = static_cast<std::time_t>(r.access_time);
        std::tm parts{};
        if (r.access_time != 0 && gmtime_r(&t, &parts) != nullptr)
            std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &parts);
        std::cout << "  cache " << KRVD::CacheID(r.cache_id) << ": " << r.byte_size << " bytes, "
                  << (r.idle != 0 ? "idle" : "active") << ", last used " << when << ", " << r.key
                  << "\n";
    }
    return 0;
}

int Params(HLS::ExtCache& cache, const std::vector<std::string>& names) {
    std::string error;
    const auto values = demo::GetParameters(cache, names, &error);
    if (!values) {
        std::cerr << "params: " << error << "\n";
        return 1;
    }
    for (const auto& v : *values) {
        // A parameter without a value prints "(none)", while one whose value is an empty string
        // prints nothing after the equals sign.
        std::cout << "  " << v.group << "/" << v.name << " = "
                  << (v.value ? *v.value : std::string("(none)")) << "\n";
    }
    return 0;
}

// Largest segment the "segments" command makes.
constexpr std::uint64_t kMostSegmentBytes = 64u << 20;

// The command and its arguments as they must be, checked before any server is contacted.
bool CheckCommand(const std::vector<std::string>& args, hostcommand::Problem& problem) {
    // Needs at least one argument, which main makes sure of before the call.
    const std::string& command = args[0];
    const std::size_t count = args.size() - 1;
    // Both helpers record a problem only when their check fails, and count on Note returning false
    // so that the result can be returned directly.
    auto takes = [&](bool fits, const char* form) {
        return fits || problem.Note(command + " takes " + form);
    };
    auto number = [&](const std::string& name, const std::string& text) {
        return Number(text).has_value() ||
               problem.Note(command + ": " + name + " must be a number, not '" + text + "'");
    };
    if (command == "ping" || command == "list") return takes(count == 0, "no arguments");
    if (command == "params") return takes(count >= 1, "one or more NAME");
    if (command == "put") {
        // The count is tested first, and || stops there on failure, so args[2] is read only when
        // it exists.
        if (!takes(count == 3, "URL OFFSET FILE") || !number("OFFSET", args[2])) return false;
        // A segment's byte count is 32 bits.
        std::string why;
        return hostinput::CheckRegularFile(args[3].c_str(), UINT32_MAX, why) ||
               problem.Note("put: " + why);
    }
    if (command == "get")
        return takes(count == 3 || count == 4, "URL OFFSET LENGTH [FILE]") &&
               number("OFFSET", args[2]) && number("LENGTH", args[3]);
    if (command == "segments") {
        if (!takes(count == 3, "URL COUNT SIZE") || !number("COUNT", args[2]) ||
            !number("SIZE", args[3]))
            return false;
        // Number can be dereferenced here because SIZE was found to be a number just above. The
        // limit is 64 * 1048576 = 67108864 bytes.
        return *Number(args[3]) <= kMostSegmentBytes ||
               problem.Note("segments: SIZE must be at most " + std::to_string(kMostSegmentBytes));
    }
    // Catches a misspelled option in the command's place; a lone "-" is reported as an unknown
    // command instead.
    if (command.size() > 1 && command[0] == '-') return problem.Unknown(command);
    return problem.Note("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
    if (hostcommand::AsksForHelp(argc, argv)) return hostcommand::Help(kUsage);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::u16string socket;
    hostcommand::Problem problem;
    bool usable = true;
    // Recognised as the first argument only. After a command it is an ordinary argument, so "ping
    // --socket X" is refused because ping takes none.
    if (!args.empty() && args[0] == "--socket") {
        usable = args.size() >= 2 || problem.NeedsValue("--socket");
        if (usable) socket = TK::Utf8ToUtf16(args[1]);
        // Removes the option and its value so that args[0] is the command from here on. The min
        // covers "--socket" with nothing after it, where there is just one element to erase.
        args.erase(args.begin(), args.begin() + std::min<std::size_t>(2, args.size()));
    }
    if (usable) usable = args.empty() ? problem.Missing("COMMAND") : CheckCommand(args, problem);
    if (!usable) return problem.Refuse("stashd-client", kUsage);
    // Declared before the cache, which is given a pointer to it, so the pool is destroyed after
    // the cache.
    auto pool = TK::StreamBufferPool_Impl::Create();
    pool->AddBuffers(16, 65536, 8, 0);
    pool->SetGrowth(2, 16, 65536, 8, 0);
    HLS::ExtCache cache(pool.Get());
    // The configuration is loaded only when no path was given, so an explicit --socket also works
    // without one.
    if (socket.empty()) {
        cache.LoadConfiguration();
        socket = cache.socket_path();
    }
    const std::uint32_t connected = HLS::ExtCache::ApplySocketPath(socket, cache, KRVD::stashdClient::kConnectLimit);
    if (connected != HLS::kCacheSuccess) {
        std::cerr << "stashd-client: " << NoServerText(TK::Utf16ToUtf8(socket)) << "\n";
        return 1;
    }
    const std::string& command = args[0];
    // CheckCommand has already accepted the arguments, so the conditions from here on repeat its
    // counts and Number is called again to get the values. A command added there but not here
    // would fall through to the usage text and status 2.
    if (command == "ping" && args.size() == 1) return Ping(cache);
    if (command == "list" && args.size() == 1) return List(cache);
    if (command == "params" && args.size() >= 2)
        return Params(cache, std::vector<std::string>(args.begin() + 1, args.end()));
    if (command == "put" && args.size() == 4) {
        if (const auto offset = Number(args[2])) return Put(cache, args[1], *offset, args[3]);
    }
    if (command == "get" && (args.size() == 4 || args.size() == 5)) {
        const auto offset = Number(args[2]), length = Number(args[3]);
        if (offset && length)
            return Get(cache, args[1], *offset, *length, args.size() == 5 ? args[4] : "");
    }
    if (command == "segments" && args.size() == 4) {
        const auto count = Number(args[2]), size = Number(args[3]);
        if (count && size && *size <= kMostSegmentBytes)
            return Segments(cache, args[1], *count, *size);
    }
    std::cerr << kUsage;
    return 2;
}
