#pragma once
// A transport stream of one H.264 stream repacked as other muxers and segmenters write it:
// each picture PES packet carrying several access units (only the first has a timestamp of
// its own), and segments cut at packet boundaries a number of packets before the PES packet
// that ends each segment is over (the next segment carries the rest), or one packet into
// the key picture's PES packet that begins the next segment, that packet carrying only the
// first bytes of its header and access unit. Read from ffmpeg's
// transport stream (one access unit a PES packet); written with a PAT and a PMT before every
// PES packet that begins with an IDR picture, a PCR on the picture PID.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tsrepack {

// One access unit of the source: its bytes and its PES header's timestamps.
struct AccessUnit {
    std::string bytes;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;
    bool idr = false;
};

struct Source {
    std::uint16_t pid = 0;
    std::vector<AccessUnit> units;
};

inline std::uint64_t Stamp(const unsigned char* p) {
    return (std::uint64_t(p[0] & 0x0E) << 29) | (std::uint64_t(p[1]) << 22) |
           (std::uint64_t(p[2] & 0xFE) << 14) | (std::uint64_t(p[3]) << 7) | (p[4] >> 1);
}

inline bool HasIdr(const std::string& bytes) {
    for (std::size_t at = 0; at + 3 < bytes.size(); ++at)
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 &&
            (std::uint8_t(bytes[at + 3]) & 0x1F) == 5)
            return true;
    return false;
}

// The picture PES packets of a transport stream that carries one H.264 stream (stream
// type 0x1B), one access unit each.
inline Source Read(const std::string& ts) {
    Source source;
    std::uint16_t pmt_pid = 0xFFFF;
    bool have_pid = false;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        if (p[0] != 0x47) continue;
        const std::uint16_t pid = std::uint16_t(((p[1] & 0x1F) << 8) | p[2]);
        const bool start = (p[1] & 0x40) != 0;
        std::size_t payload = 4;
        if ((p[3] & 0x20) != 0) payload += 1 + p[4];
        if ((p[3] & 0x10) == 0 || payload >= 188) continue;
        if (pid == 0 && start) {
            const unsigned char* s = p + payload + 1 + p[payload];
            pmt_pid = std::uint16_t(((s[10] & 0x1F) << 8) | s[11]);
        } else if (pid == pmt_pid && start && !have_pid) {
            const unsigned char* s = p + payload + 1 + p[payload];
            const int section = ((s[1] & 0x0F) << 8) | s[2];
            const int info = ((s[10] & 0x0F) << 8) | s[11];
            for (int k = 12 + info; k + 5 <= 3 + section - 4;) {
                const int es_info = ((s[k + 3] & 0x0F) << 8) | s[k + 4];
                if (s[k] == 0x1B) {
                    source.pid = std::uint16_t(((s[k + 1] & 0x1F) << 8) | s[k + 2]);
                    have_pid = true;
                    break;
                }
                k += 5 + es_info;
            }
        } else if (have_pid && pid == source.pid) {
            const unsigned char* b = p + payload;
            std::size_t n = 188 - payload;
            if (start) {
                AccessUnit unit;
                const int flags = b[7];
                unit.pts = unit.dts = Stamp(b + 9);
                if ((flags & 0x40) != 0) unit.dts = Stamp(b + 14);
                const std::size_t header = 9 + b[8];
                source.units.push_back(unit);
                b += header;
                n -= header;
            }
            if (!source.units.empty())
                source.units.back().bytes.append(reinterpret_cast<const char*>(b), n);
        }
    }
    for (AccessUnit& unit : source.units) unit.idr = HasIdr(unit.bytes);
    return source;
}

// A transport stream written packet by packet, each packet's place kept.
class Writer {
public:
    explicit Writer(std::uint16_t pid) : pid_(pid) {}

    void Tables() {
        static const unsigned char kPat[] = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                             0x00, 0x00, 0x00, 0x01, 0xF0, 0x00};
        Section(0, kPat, sizeof kPat, pat_cc_);
        const unsigned char pmt[] = {0x00,
                                     0x02,
                                     0xB0,
                                     0x12,
                                     0x00,
                                     0x01,
                                     0xC1,
                                     0x00,
                                     0x00,
                                     std::uint8_t(0xE0 | (pid_ >> 8)),
                                     std::uint8_t(pid_ & 0xFF),
                                     0xF0,
                                     0x00,
                                     0x1B,
                                     std::uint8_t(0xE0 | (pid_ >> 8)),
                                     std::uint8_t(pid_ & 0xFF),
                                     0xF0,
                                     0x00};
        Section(0x1000, pmt, sizeof pmt, pmt_cc_);
    }

    // A PES packet of unbounded length holding `bytes`, with its PTS and DTS (the DTS left
    // out where they are equal); a PCR in its first packet, whose adaptation field, with
    // `first_payload`, is stuffed so that the packet carries only that many of the PES
    // packet's bytes (its header's first ones included). `fill`: the access unit ends with as
    // many trailing zero bytes as fill its last packet exactly (no stuffing).
    void Pes(const std::string& bytes, std::uint64_t pts, std::uint64_t dts, bool key,
             std::size_t first_payload = 0, bool fill = false) {
        std::string pes("\x00\x00\x01\xE0\x00\x00\x80", 7);
        const bool both = pts != dts;
        pes += char(both ? 0xC0 : 0x80);
        pes += char(both ? 10 : 5);
        AppendStamp(pes, both ? 3 : 2, pts);
        if (both) AppendStamp(pes, 1, dts);
        pes += bytes;
        if (fill) {
            // The first packet carries 176 bytes after its PCR field, the others 184.
            constexpr std::size_t kFirst = 176, kOthers = 184;
            const std::size_t whole =
                pes.size() <= kFirst
                    ? kFirst
                    : kFirst + (pes.size() - kFirst + kOthers - 1) / kOthers * kOthers;
            pes.append(whole - pes.size(), '\0');
        }
        std::size_t at = 0;
        bool first = true;
        while (at < pes.size()) {
            std::string field;  // the adaptation field, its length byte first
            if (first) {
                const std::uint64_t pcr = (dts + (1ull << 33) - 3600) % (1ull << 33);
                field = std::string(1, '\x07') + char(key ? 0x50 : 0x10);
                field += char(pcr >> 25);
                field += char(pcr >> 17);
                field += char(pcr >> 9);
                field += char(pcr >> 1);
                field += char(((pcr & 1) << 7) | 0x7E);
                field += char(0);
            }
            const std::size_t room = 184 - field.size();
            std::size_t left = pes.size() - at;
            if (first && first_payload > 0) left = std::min(left, first_payload);
            if (left < room) {
                // The last packet (or a first one held short): stuffing fills it.
                const std::size_t stuffing = room - left;
                if (field.empty()) {
                    field = std::string(1, char(stuffing - 1));
                    if (stuffing > 1) field += char(0);
                    if (stuffing > 2) field += std::string(stuffing - 2, '\xFF');
                } else {
                    field[0] = char(field[0] + stuffing);
                    field += std::string(stuffing, '\xFF');
                }
            }
            const std::size_t n = std::min(left, 184 - field.size());
            std::string packet(4, '\0');
            packet[0] = 0x47;
            packet[1] = char((first ? 0x40 : 0) | (pid_ >> 8));
            packet[2] = char(pid_ & 0xFF);
            packet[3] = char((field.empty() ? 0x10 : 0x30) | (cc_++ & 0x0F));
            packet += field;
            packet += pes.substr(at, n);
            packets_.push_back(packet);
            at += n;
            first = false;
        }
    }

    std::size_t Packets() const { return packets_.size(); }
    // Packets [from, to) as bytes.
    std::string Join(std::size_t from, std::size_t to) const {
        std::string bytes;
        for (std::size_t k = from; k < to && k < packets_.size(); ++k) bytes += packets_[k];
        return bytes;
    }

private:
    static void AppendStamp(std::string& out, int prefix, std::uint64_t t) {
        out += char((prefix << 4) | ((t >> 29) & 0x0E) | 1);
        out += char(t >> 22);
        out += char(((t >> 14) & 0xFE) | 1);
        out += char(t >> 7);
        out += char(((t << 1) & 0xFE) | 1);
    }

    static std::uint32_t Crc(const unsigned char* p, std::size_t n) {
        std::uint32_t crc = 0xFFFFFFFF;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= std::uint32_t(p[i]) << 24;
            for (int k = 0; k < 8; ++k)
                crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
        return crc;
    }

    void Section(std::uint16_t pid, const unsigned char* s, std::size_t n, std::uint8_t& cc) {
        std::string packet(4, '\0');
        packet[0] = 0x47;
        packet[1] = char(0x40 | (pid >> 8));
        packet[2] = char(pid & 0xFF);
        packet[3] = char(0x10 | (cc++ & 0x0F));
        // The pointer field, then the section without its pointer byte.
        packet += std::string(reinterpret_cast<const char*>(s), n);
        const std::uint32_t crc = Crc(s + 1, n - 1);
        for (int k = 3; k >= 0; --k) packet += char(crc >> (8 * k));
        packet += std::string(188 - packet.size(), '\xFF');
        packets_.push_back(packet);
    }

    std::uint16_t pid_;
    std::uint8_t cc_ = 0, pat_cc_ = 0, pmt_cc_ = 0;
    std::vector<std::string> packets_;
};

// `source` repacked: `per_pes` access units in each PES packet (the first's timestamps on
// it), a segment begun at each PES packet that begins with an IDR picture whose first access
// unit is `every` or more after the last segment's, and each segment's end moved `cut`
// packets earlier: the PES packet that ended it goes on into the next one. With
// `key_first_payload`, each segment's end is moved one packet later instead: the first
// packet of the key picture's PES packet (carrying that many of its bytes behind a long
// adaptation field: its header, or part of it, and its access unit's first bytes) ends the
// segment before.
// `fill`: each PES packet fills its last transport packet exactly (Writer::Pes).
struct Repacked {
    std::vector<std::string> segments;
    std::vector<double> seconds;  // each segment's length by its first decode times
    // For each access unit of the source, the segments its PES packet begins and ends in.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

inline Repacked Repack(const Source& source, std::size_t per_pes, std::size_t every,
                       std::size_t cut, std::size_t key_first_payload = 0, bool fill = false) {
    Writer writer(source.pid);
    std::vector<std::size_t> starts;  // packet where each segment begins, before the cut
    std::vector<std::uint64_t> first_dts;
    std::vector<std::pair<std::size_t, std::size_t>> packets;  // each unit's PES packets
    std::size_t last_start = 0;
    for (std::size_t k = 0; k < source.units.size(); k += per_pes) {
        const AccessUnit& unit = source.units[k];
        std::string bytes;
        for (std::size_t j = k; j < k + per_pes && j < source.units.size(); ++j)
            bytes += source.units[j].bytes;
        bool begins = false;
        if (unit.idr) {
            if (starts.empty() || k >= last_start + every) {
                starts.push_back(writer.Packets());
                first_dts.push_back(unit.dts);
                last_start = k;
                begins = true;
            }
            writer.Tables();
        }
        const std::size_t from = writer.Packets();
        writer.Pes(bytes, unit.pts, unit.dts, unit.idr, begins ? key_first_payload : 0, fill);
        for (std::size_t j = k; j < k + per_pes && j < source.units.size(); ++j)
            packets.push_back({from, writer.Packets() - 1});
    }
    Repacked out;
    std::vector<std::size_t> bounds;  // where each segment begins, after the cut
    // The tables, then the key picture's first packet, stay in the segment before.
    constexpr std::size_t kTablesAndFirst = 3;
    for (std::size_t s = 0; s < starts.size(); ++s)
        bounds.push_back(s == 0                   ? 0
                         : key_first_payload > 0 ? starts[s] + kTablesAndFirst
                                                 : starts[s] - cut);
    const auto segment_of = [&bounds](std::size_t packet) {
        std::size_t s = 0;
        while (s + 1 < bounds.size() && bounds[s + 1] <= packet) ++s;
        return s;
    };
    for (const auto& [first, last] : packets)
        out.spans.push_back({segment_of(first), segment_of(last)});
    for (std::size_t s = 0; s < bounds.size(); ++s) {
        const std::size_t to = s + 1 < bounds.size() ? bounds[s + 1] : writer.Packets();
        out.segments.push_back(writer.Join(bounds[s], to));
        const std::uint64_t end =
            s + 1 < starts.size()
                ? first_dts[s + 1]
                : source.units.back().dts + (source.units.back().dts - source.units.front().dts) /
                                                (source.units.size() - 1);
        out.seconds.push_back(double(end - first_dts[s]) / 90000.0);
    }
    return out;
}

}  // namespace tsrepack
