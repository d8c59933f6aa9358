#pragma once
// ffprobe's packets of one stream, timed as the fragmented-MP4 stream manager times its
// samples: decode times counted from the first packet, in 100 ns units.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "importer/net/tests/hls_media.h"

namespace probetest {

struct Packet {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::uint64_t size = 0;
    bool key = false;
};

// The packets of the first stream that `select` names ("v:0", "a:0") in the URL.
inline std::vector<Packet> ProbePackets(const std::string& url, const std::string& select) {
    const std::string probe = hlstest::Shell(
        "ffprobe -v error -select_streams " + select +
        " -show_entries packet=dts,duration,size,flags:stream=time_base -of compact=p=0:nk=1 '" +
        url + "'");
    struct Row {
        std::int64_t dts;
        std::string duration;
        std::uint64_t size;
        bool key;
    };
    std::vector<Row> rows;
    std::int64_t timescale = 0;
    std::istringstream lines(probe);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("1/", 0) == 0) {
            if (timescale == 0) timescale = std::stoll(line.substr(2));
            continue;
        }
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string dts, duration, size, flags;
        std::getline(fields, dts, '|');
        std::getline(fields, duration, '|');
        std::getline(fields, size, '|');
        std::getline(fields, flags, '|');
        rows.push_back({std::stoll(dts), duration, std::stoull(size), flags[0] == 'K'});
    }
    std::vector<Packet> packets;
    if (timescale == 0) return packets;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::int64_t t = rows[i].dts - rows[0].dts;
        // ffprobe leaves the first audio packet's duration open: the next one starts
        // where it ends.
        const std::int64_t length = rows[i].duration != "N/A" ? std::stoll(rows[i].duration)
                                    : i + 1 < rows.size()     ? rows[i + 1].dts - rows[i].dts
                                                              : 0;
        const std::int64_t start = t * 10000000 / timescale;
        const std::int64_t end = (t + length) * 10000000 / timescale;
        packets.push_back({start, end - start, rows[i].size, rows[i].key});
    }
    return packets;
}

}  // namespace probetest
