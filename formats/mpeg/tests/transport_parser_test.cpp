/*
 * Feeds hand-built 188-byte transport packets, and the same packets behind a 4-byte prefix, to
 * MpegTransportParser and compares its callbacks with expected text lines. Small builders nest a
 * PAT, PMT or CAT section in a payload and the payload in a packet, and Join strings packets into
 * a stream. TransportLog writes callbacks as lines whose positions count from the start of the
 * stream, so runs that cut the input at different places can be compared line by line. What the
 * parser learns lasts across feeds, so a PAT has to come before the PMT it announces, and the PMT
 * before its payload.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "formats/avc/tests/event_log.h"
#include "formats/mpeg/mpeg_transport_parser.h"

namespace {

using parsers_test::EventLog;
using parsers_test::FeedInPieces;
using parsers_test::Hex;
using Bytes = std::vector<uint8_t>;

// Logs every callback with its position made absolute in the fed stream.
class TransportLog : public MPEG::MpegTransportParser {
public:
    // The offset must be stored before Feed, because the callbacks run inside Feed and add it to
    // their pos. An item begun in an earlier piece then needs a negative pos: fed byte by byte, a
    // packet at 0 whose header is complete at byte 3 is logged at 0 only if pos is -3.
    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        base_ = offset;
        Feed(data, length);
    }

    EventLog log;

protected:
    void OnPacket(int32_t pos, uint16_t pid, uint8_t cc, uint8_t tsc, uint8_t afc, uint8_t tei,
                  uint8_t pusi, uint8_t prio) override {
        log.Add("packet", base_ + pos, pid, cc, tsc, afc, tei, pusi, prio);
    }
    void OnElementaryPayload(int32_t pos, uint16_t pid, const uint8_t* b, int32_t n) override {
        AddPayload("es", pos, pid, b, n);
    }
    void OnNetworkPayload(int32_t pos, uint16_t pid, const uint8_t* b, int32_t n) override {
        AddPayload("network", pos, pid, b, n);
    }
    void OnEMMPayload(int32_t pos, uint16_t pid, const uint8_t* b, int32_t n) override {
        AddPayload("emm", pos, pid, b, n);
    }
    void OnPATSection(int32_t pos, uint8_t tid, uint16_t len, uint16_t tsid, uint8_t ver,
                      uint8_t cni, uint8_t sn, uint8_t lsn) override {
        log.Add("pat", base_ + pos, tid, len, tsid, ver, cni, sn, lsn);
    }
    void OnPATProgram(int32_t pos, uint16_t program, uint16_t pid) override {
        log.Add("program", base_ + pos, program, pid);
    }
    void OnPATCRC(int32_t pos, uint32_t crc) override { log.Add("patcrc", base_ + pos, crc); }
    void OnPMTSection(int32_t pos, uint8_t tid, uint16_t len, uint16_t program, uint8_t ver,
                      uint8_t cni, uint8_t sn, uint8_t lsn, uint16_t pcr, uint16_t pil) override {
        log.Add("pmt", base_ + pos, tid, len, program, ver, cni, sn, lsn, pcr, pil);
    }
    void OnPMTStream(int32_t pos, uint16_t program, uint8_t type, uint16_t pid,
                     uint16_t esil) override {
        log.Add("stream", base_ + pos, program, type, pid, esil);
    }
    void OnPMTRegistrationDescriptor(int32_t pos, uint32_t format, int32_t n,
                                     const uint8_t* info) override {
        // The info bytes go into a single line, unlike payload, so a descriptor handed over in two
        // calls would show up as two lines.
        log.Add("registration", base_ + pos, format, n, Hex(info, n));
    }
    void OnPMTCRC(int32_t pos, uint32_t crc) override { log.Add("pmtcrc", base_ + pos, crc); }
    // The expected position is the byte after the flags. For a packet at 376 the length byte is at
    // 380 and the flags at 381, and the line says 382.
    void OnAdaptationField(int32_t pos, uint8_t flags) override {
        log.Add("af", base_ + pos, flags);
    }
    void OnSpliceCountdown(int32_t pos, uint8_t countdown) override {
        log.Add("splice", base_ + pos, countdown);
    }
    void OnPCR(int32_t pos, uint64_t base, uint16_t ext) override {
        log.Add("pcr", base_ + pos, base, ext);
    }
    void OnOPCR(int32_t pos, uint64_t base, uint16_t ext) override {
        log.Add("opcr", base_ + pos, base, ext);
    }
    void OnPrivateData(int32_t pos, const uint8_t* b, int32_t n) override {
        // One line per byte, with its own position, keeps the log independent of how the parser
        // divides the data between calls.
        for (int32_t i = 0; i < n; ++i) log.Add("private", base_ + pos + i, b[i]);
    }
    void OnCATSection(int32_t pos, uint8_t tid, uint16_t len, uint8_t ver, uint8_t cni, uint8_t sn,
                      uint8_t lsn) override {
        log.Add("cat", base_ + pos, tid, len, ver, cni, sn, lsn);
    }
    void OnCATEntry(int32_t pos, uint16_t system, uint16_t pid) override {
        log.Add("ca", base_ + pos, system, pid);
    }
    void OnCATCRC(int32_t pos, uint32_t crc) override { log.Add("catcrc", base_ + pos, crc); }
    void OnContinuityError(int32_t pos, uint16_t pid, const uint8_t* header) override {
        // The three bytes are those after the sync byte: PID 0x44 with adaptation_field_control 3
        // and counter 5 gives 004435.
        log.Add("continuity", base_ + pos, pid, Hex(header, 3));
    }

private:
    // Payload is logged byte by byte, so that any split gives the same lines.
    void AddPayload(const char* kind, int32_t pos, uint16_t pid, const uint8_t* b, int32_t n) {
        for (int32_t i = 0; i < n; ++i) log.Add(kind, base_ + pos + i, pid, b[i]);
    }

    // Offset in the stream of the piece now being fed; correct only while FeedAt is on the stack.
    int32_t base_ = 0;
};

// Uses a new parser for each run, so no PID map or half-read packet carries over from one piece
// size to the next.
std::vector<std::string> Parse(const Bytes& stream, size_t piece) {
    TransportLog p;
    FeedInPieces(stream, piece,
                 [&](const uint8_t* d, int32_t n, int32_t off) { p.FeedAt(d, n, off); });
    return p.log.lines;
}

// The reference is the stream fed in one piece. Sizes 1 to 385 follow, up to two 192-byte packets
// and one byte, so that cuts fall at each offset of a packet and pieces also span whole packets.
void ExpectSameInEveryPieceSize(const Bytes& stream) {
    const auto whole = Parse(stream, stream.size());
    for (size_t piece = 1; piece < 2 * 192 + 2; ++piece)
        ASSERT_EQ(Parse(stream, piece), whole) << "pieces of " << piece;
}

// One 188-byte packet: header, optional adaptation field bytes (after the
// length byte), then payload, padded with 0xFF.
Bytes Packet(uint16_t pid, bool unitStart, uint8_t cc, uint8_t afc, const Bytes& adaptation,
             const Bytes& payload) {
    // The PID must fit in 13 bits, or it would spill into the flag bits of the second byte. The
    // shift by 4 leaves the scrambling bits zero for control values up to 3.
    Bytes p{0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8)),
            static_cast<uint8_t>(pid), static_cast<uint8_t>(afc << 4 | (cc & 15))};
    // Room is what remains of the 184 bytes after the length byte and the payload: 40 payload
    // bytes give 143, and 4 + 1 + 143 + 40 is 188. With both parts present the payload may hold at
    // most 183 bytes, since a longer one would make the unsigned subtraction wrap.
    if (afc & 2) {
        // Stuff the adaptation field so that the payload ends the packet.
        const size_t room = 184 - 1 - ((afc & 1) ? payload.size() : 0);
        p.push_back(static_cast<uint8_t>(room));
        p.insert(p.end(), adaptation.begin(), adaptation.end());
        // Stuffing follows the given bytes, whose first one is the flags byte. The field must not
        // be longer than room, or this resize would cut it.
        p.resize(5 + room, 0xFF);
    }
    if (afc & 1) p.insert(p.end(), payload.begin(), payload.end());
    // Pads a short payload, such as a section, with 0xFF up to 188 bytes. A payload that is too
    // long would be truncated here without notice.
    p.resize(188, 0xFF);
    return p;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// A section with table_id, 12-bit length over body + CRC, body and CRC.
Bytes Section(uint8_t tableId, const Bytes& body) {
    // The length counts the bytes after the length field: body and the 4 CRC bytes. A PAT with one
    // program has a 9-byte body and so length 13.
    const size_t length = body.size() + 4;
    Bytes s{tableId, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length)};
    s.insert(s.end(), body.begin(), body.end());
    // The CRC is a fixed pattern and not calculated; it is easy to recognise in the log as
    // 305419896.
    s.insert(s.end(), {0x12, 0x34, 0x56, 0x78});
    return s;
}

// The fixed part is transport_stream_id 1, version 0 and section 0 of 0; the lowest bit of the
// third byte is current_next_indicator. Each program adds 4 bytes, with 0xE0 setting the reserved
// bits above the 13-bit PID. Program number 0 declares the network PID.
Bytes PatSection(bool current, std::initializer_list<std::pair<uint16_t, uint16_t>> programs) {
    Bytes body{0x00, 0x01, static_cast<uint8_t>(0xC0 | (current ? 1 : 0)), 0x00, 0x00};
    for (auto [program, pid] : programs)
        body.insert(body.end(),
                    {static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
                     static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)});
    return Section(0x00, body);
}

// The fixed part sets version 0, current, PCR PID 0x100 and no program descriptors. Each stream
// adds 5 bytes with an ES info length of 0. The first stream entry therefore starts 3 + 9 = 12
// bytes into the section.
Bytes PmtSection(uint16_t program, std::initializer_list<std::pair<uint8_t, uint16_t>> streams) {
    Bytes body{static_cast<uint8_t>(program >> 8),
               static_cast<uint8_t>(program),
               0xC1,
               0x00,
               0x00,
               0xE1,
               0x00,
               0xF0,
               0x00};
    for (auto [type, pid] : streams)
        body.insert(body.end(), {type, static_cast<uint8_t>(0xE0 | (pid >> 8)),
                                 static_cast<uint8_t>(pid), 0xF0, 0x00});
    return Section(0x02, body);
}

// Payload of a section packet: pointer_field 0, then the section.
Bytes SectionPayload(const Bytes& section) {
    return Join({Bytes{0x00}, section});
}

// Puts 4 bytes before each packet, the last one being the packet's index, which gives 192-byte
// units. The stream length must be a multiple of 188, or the last copy would read past the end.
Bytes Prefixed(const Bytes& stream) {
    Bytes r;
    for (size_t off = 0; off < stream.size(); off += 188) {
        r.insert(r.end(), {0x01, 0x02, 0x03, static_cast<uint8_t>(off / 188)});
        r.insert(r.end(), stream.begin() + off, stream.begin() + off + 188);
    }
    return r;
}

// PAT (program 1 on PID 0x100), PMT (H.264 on 0x101, AAC on 0x102), then ES packets.
Bytes SmallStream() {
    return Join(
        {Packet(0, true, 0, 1, {}, SectionPayload(PatSection(true, {{1, 0x100}}))),
         Packet(0x100, true, 0, 1, {},
                SectionPayload(PmtSection(1, {{0x1B, 0x101}, {0x0F, 0x102}}))),
         Packet(0x101, true, 0, 3, {0x50, 0x00, 0x01, 0x02, 0x03, 0x84, 0x05}, Bytes(40, 0xAB)),
         Packet(0x102, true, 5, 1, {}, Bytes(184, 0xCD)),
         Packet(0x101, false, 1, 1, {}, Bytes(184, 0xEF))});
}

// Checks the learned map first, then the positions. PidMap keeps the order of declaration here:
// the PMT PID, then the two streams. PIDs 0 and 0x1FFF have a kind without taking up an entry.
TEST(TransportParser, LearnsPidsAndDeliversPayloadByKind) {
    TransportLog p;
    const Bytes stream = SmallStream();
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    ASSERT_EQ(p.PidMap().size(), 3u);
    EXPECT_EQ(p.KindOf(0x100), MPEG::PidKind::ProgramMap);
    EXPECT_EQ(p.KindOf(0x101), MPEG::PidKind::ElementaryStream);
    EXPECT_EQ(p.PidMap()[1].stream_type, 0x1B);
    EXPECT_EQ(p.PidMap()[2].stream_type, 0x0F);
    EXPECT_EQ(p.PidMap()[2].program_number, 1);
    EXPECT_EQ(p.KindOf(0), MPEG::PidKind::PAT);
    EXPECT_EQ(p.KindOf(0x1FFF), MPEG::PidKind::Null);
    EXPECT_EQ(p.KindOf(0x200), MPEG::PidKind::Unknown);

    const auto& l = p.log.lines;
    auto has = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    // The section starts at 5, after the 4-byte header and the pointer_field. Its programs start 8
    // bytes later, at 13, and the CRC follows the single 4-byte entry at 17.
    EXPECT_TRUE(has("pat 5 0 13 1 0 1 0 0"));
    EXPECT_TRUE(has("program 13 1 256"));
    EXPECT_TRUE(has("patcrc 17 305419896"));
    // The PMT packet starts at 188 and its section at 193, so the entries are at 193 + 12 = 205
    // and, 5 bytes on, at 210.
    EXPECT_TRUE(has("stream 205 1 27 257 0"));
    EXPECT_TRUE(has("stream 210 1 15 258 0"));
    // PCR base 0x00010203 << 1 | 1, extension 0x005: in the third packet.
    EXPECT_TRUE(has("af 382 80"));
    EXPECT_TRUE(has("pcr 382 132103 5"));
    int es = 0;
    // Payload gives one line per byte, so counting the lines that begin with the kind counts the
    // bytes delivered.
    for (const auto& line : l) es += line.rfind("es ", 0) == 0;
    EXPECT_EQ(es, 40 + 184 + 184);
    EXPECT_FALSE(has("continuity"));
}

TEST(TransportParser, SameEventsInEveryPieceSizeForBothPacketSizes) {
    ExpectSameInEveryPieceSize(SmallStream());
    ExpectSameInEveryPieceSize(Prefixed(SmallStream()));
}

// The lines can't be compared directly, as packet k moves by 4 * (k + 1) bytes. The number of
// lines must agree, and the first line shows that a position means the sync byte at 4 and not the
// prefix at 0.
TEST(TransportParser, PrefixedPacketsGiveTheSameEventsShiftedByThePrefix) {
    TransportLog plain, prefixed;
    const Bytes a = SmallStream(), b = Prefixed(SmallStream());
    plain.FeedAt(a.data(), static_cast<int32_t>(a.size()), 0);
    prefixed.FeedAt(b.data(), static_cast<int32_t>(b.size()), 0);
    EXPECT_FALSE(plain.PrefixMode());
    EXPECT_TRUE(prefixed.PrefixMode());
    ASSERT_EQ(plain.log.lines.size(), prefixed.log.lines.size());
    EXPECT_EQ(plain.PidMap().size(), prefixed.PidMap().size());
    EXPECT_EQ(prefixed.log.lines[0], "packet 4 0 0 0 1 0 1 0");
}

// Only packets with payload advance the counter, and one repeat of the same value counts as a
// duplicate. After a jump the received value becomes the new reference: 3, 5, 6 is one error, not
// two.
TEST(TransportParser, ContinuityCounter) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> packets;  // (adaptation_field_control, cc)
        int errors;
    } cases[] = {
        {"in order with wrap", {{1, 14}, {1, 15}, {1, 0}, {1, 1}}, 0},
        {"duplicate", {{1, 3}, {1, 3}, {1, 4}}, 0},
        {"adaptation only repeats", {{1, 3}, {2, 3}, {1, 4}}, 0},
        {"jump of two", {{1, 3}, {1, 5}, {1, 6}}, 1},
        {"backwards", {{1, 3}, {1, 2}}, 1},
    };
    for (const Case& c : cases) {
        Bytes stream;
        for (auto [afc, cc] : c.packets) {
            // PID 0x44 is in no table, so these cases show that continuity is also checked on
            // unknown PIDs.
            const Bytes p = Packet(0x44, false, cc, afc, {0x00}, Bytes(10, 0));
            stream.insert(stream.end(), p.begin(), p.end());
        }
        TransportLog p;
        p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
        int errors = 0;
        for (const auto& line : p.log.lines) errors += line.rfind("continuity", 0) == 0;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
    // A jump is an error even when the discontinuity_indicator is set.
    const Bytes stream =
        Join({Packet(0x44, false, 3, 1, {}, {}), Packet(0x44, false, 5, 3, {0x80}, Bytes(4, 0))});
    TransportLog p;
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    // The adaptation field line comes last because payload of an unknown PID is not delivered. The
    // packet starts at 188, so its field is logged at 194.
    EXPECT_EQ(p.log.lines.back(), "af 194 128");
    EXPECT_NE(std::find(p.log.lines.begin(), p.log.lines.end(), "continuity 188 68 004435"),
              p.log.lines.end());
}

TEST(TransportParser, PacketsWithoutPayloadAreSkippedWhole) {
    TransportLog p;
    // Elementary PID known from the PMT; its packet with adaptation_field_control 0
    // and a null packet both carry bytes that must not reach the callbacks.
    Bytes zeroControl = Packet(0x101, false, 1, 1, {}, Bytes(184, 0x47));
    // Clears the two adaptation_field_control bits and leaves the counter alone. The body is full
    // of 0x47, so a parser that looked for a sync byte inside it would find false packets.
    zeroControl[3] &= 0xCF;
    const Bytes stream = Join(
        {SmallStream(), zeroControl, Packet(0x1FFF, false, 0, 1, {}, Bytes(184, 0x47)),
         Packet(0x101, false, 2, 2, {0x00}, {}), Packet(0x101, false, 2, 1, {}, Bytes(184, 1))});
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    int es = 0;
    for (const auto& line : p.log.lines) es += line.rfind("es ", 0) == 0;
    EXPECT_EQ(es, 40 + 184 + 184 + 184);
    // The adaptation-only packet (length 183) goes straight to the next packet.
    EXPECT_NE(std::find(p.log.lines.begin(), p.log.lines.end(),
                        "af " + std::to_string(7 * 188 + 6) + " 0"),
              p.log.lines.end());
    // Nine packets went in, so the last byte of the last one is at 9 * 188 - 1; finding it there
    // shows that the packets after the skipped ones were still aligned.
    EXPECT_EQ(p.log.lines.back(), "es " + std::to_string(9 * 188 - 1) + " 257 1");
}

// A PAT that is not yet current is still reported through the callbacks, but its PMT PID is not
// entered in the map.
TEST(TransportParser, PatCurrentNextZeroLeavesTheMapAlone) {
    TransportLog p;
    const Bytes stream = Packet(0, true, 0, 1, {}, SectionPayload(PatSection(false, {{1, 0x100}})));
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    EXPECT_TRUE(p.PidMap().empty());
    EXPECT_EQ(p.log.lines.at(1), "pat 5 0 13 1 0 0 0 0");
    EXPECT_EQ(p.log.lines.at(2), "program 13 1 256");
}

// The second PAT moves the network PID from 0x10 to 0x11 and doesn't list program 1, yet 0x100
// stays a PMT PID: only network entries are replaced.
TEST(TransportParser, NetworkPidReplacesEarlierNetworkPids) {
    TransportLog p;
    const Bytes stream = Join({
        Packet(0, true, 0, 1, {}, SectionPayload(PatSection(true, {{0, 0x10}, {1, 0x100}}))),
        Packet(0x10, false, 0, 1, {}, Bytes(184, 0x22)),
        Packet(0, true, 1, 1, {}, SectionPayload(PatSection(true, {{0, 0x11}}))),
        Packet(0x10, false, 1, 1, {}, Bytes(184, 0x33)),
        Packet(0x11, false, 0, 1, {}, Bytes(184, 0x44)),
    });
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    EXPECT_EQ(p.KindOf(0x10), MPEG::PidKind::Unknown);
    EXPECT_EQ(p.KindOf(0x11), MPEG::PidKind::Network);
    EXPECT_EQ(p.KindOf(0x100), MPEG::PidKind::ProgramMap);
    std::map<std::string, int> counts;
    for (const auto& line : p.log.lines) counts[line.substr(0, line.find(' '))]++;
    // Two of the three data packets count: the one on 0x10 before the change and the one on 0x11
    // after it.
    EXPECT_EQ(counts["network"], 2 * 184);
}

// The body holds 5 fixed bytes, then a CA descriptor (tag 9, length 4) with system 0x0100 and PID
// 0x64. The descriptor is thus at 5 + 3 + 5 = 13 and the CRC 6 bytes later at 19.
TEST(TransportParser, CatDeclaresEmmPids) {
    Bytes cat = Section(0x01, {0xFF, 0xFF, 0xC1, 0x00, 0x00, 0x09, 0x04, 0x01, 0x00, 0xE0, 0x64});
    TransportLog p;
    const Bytes stream = Join({Packet(1, true, 0, 1, {}, SectionPayload(cat)),
                               Packet(0x64, false, 0, 1, {}, Bytes(184, 0x55))});
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    EXPECT_EQ(p.KindOf(0x64), MPEG::PidKind::EMM);
    EXPECT_EQ(p.log.lines.at(2), "ca 13 256 100");
    EXPECT_EQ(p.log.lines.at(3), "catcrc 19 305419896");
    EXPECT_EQ(p.log.lines.back(), "emm 375 100 85");
}

TEST(TransportParser, PointerFieldSkipsTheEndOfAnEarlierSection) {
    // pointer_field 182 in a 183-byte body: 182 bytes skipped, the last byte
    // begins a section that continues in the next packet.
    const Bytes pat = PatSection(true, {{1, 0x100}});
    // Braces make a vector of one byte with the value 182; parentheses would make 182 zero bytes.
    Bytes first{182};
    first.insert(first.end(), 182, 0xAA);
    first.push_back(pat[0]);
    // No pointer_field goes in front, since this packet doesn't set the unit start flag and just
    // continues the section.
    Bytes second(pat.begin() + 1, pat.end());
    TransportLog p;
    const Bytes stream =
        Join({Packet(0, true, 0, 1, {}, first), Packet(0, false, 1, 1, {}, second)});
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    EXPECT_EQ(p.KindOf(0x100), MPEG::PidKind::ProgramMap);
    // A pointer beyond the body loses the sync; the parser finds the next packet.
    Bytes bad = Packet(0, true, 2, 1, {}, Bytes{184});
    const Bytes again =
        Join({bad, Packet(0x100, true, 0, 1, {}, SectionPayload(PmtSection(1, {{0x1B, 0x101}})))});
    // The same parser goes on with what it learned: the PMT is read because the first feed made
    // 0x100 a PMT PID. Offset 0 starts the logged positions again.
    p.FeedAt(again.data(), static_cast<int32_t>(again.size()), 0);
    EXPECT_EQ(p.KindOf(0x101), MPEG::PidKind::ElementaryStream);
}

// Without prefixes the parser searches for the next sync byte, so 50 junk bytes after the PAT cost
// no packet. With prefixes a wrong sync byte stops it, and it takes nothing more from that feed;
// the test calls Reset before feeding a good stream.
TEST(TransportParser, SyncLossResynchronisesOnlyWithoutPrefixes) {
    const Bytes good = SmallStream();
    const Bytes junk(50, 0x00);
    Bytes plain = Join(
        {Bytes(good.begin(), good.begin() + 188), junk, Bytes(good.begin() + 188, good.end())});
    TransportLog p;
    p.FeedAt(plain.data(), static_cast<int32_t>(plain.size()), 0);
    EXPECT_EQ(p.PidMap().size(), 3u);

    Bytes prefixed = Prefixed(good);
    prefixed[4 + 188 + 4] = 0x48;  // the second packet's sync byte
    TransportLog q;
    q.FeedAt(prefixed.data(), static_cast<int32_t>(prefixed.size()), 0);
    EXPECT_EQ(q.PidMap().size(), 1u);
    // The four lines are the packet, the PAT section, its program and its CRC.
    EXPECT_EQ(q.log.lines.size(), 4u);  // the PAT packet only
    q.Reset();
    const Bytes clean = Prefixed(good);
    q.FeedAt(clean.data(), static_cast<int32_t>(clean.size()), 0);
    EXPECT_EQ(q.PidMap().size(), 3u);
}

// The flags 0x1E announce the four fields in the order they must follow. PCR starts at 6, OPCR at
// 12, the countdown at 18, and the private data at 20, after its length byte.
TEST(TransportParser, AdaptationFieldOptionalFields) {
    const Bytes adaptation{0x1E,                                // PCR, OPCR, splice, private
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // PCR: all ones
                           0x00, 0x00, 0x00, 0x00, 0x7E, 0x00,  // OPCR
                           0xFD,                                // splice_countdown -3
                           0x02, 0x61, 0x62};                   // private data "ab"
    const Bytes stream = Packet(0x30, false, 0, 3, adaptation, Bytes(20, 0));
    TransportLog p;
    p.FeedAt(stream.data(), static_cast<int32_t>(stream.size()), 0);
    // All ones give a 33-bit base of 8589934591 and a 9-bit extension of 511. In the OPCR, 0x7E
    // sets just the reserved bits, so both parts are 0. The countdown -3 is logged as the unsigned
    // byte 253.
    const std::vector<std::string> expected{
        "packet 0 48 0 0 3 0 0 0", "af 6 30",       "pcr 6 8589934591 511", "opcr 12 0 0",
        "splice 18 253",           "private 20 97", "private 21 98"};
    EXPECT_EQ(p.log.lines, expected);
    ExpectSameInEveryPieceSize(stream);
}

}  // namespace
