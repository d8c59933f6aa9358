/*
 * Checks the PAT, CAT, PMT and descriptor parsers with hand-built sections and descriptor loops,
 * comparing the callbacks, logged as text, with expected lines. There is one logging subclass for
 * each parser, and the Parse template feeds a fresh one in pieces of a given size. Positions are
 * logged as received, with no offset added, so the comparisons between piece sizes also test that
 * the parsers count from the start of the section or loop across calls. Small builders assemble
 * the sections, with CRC values that are arbitrary numbers expected back unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formats/avc/tests/event_log.h"
#include "formats/mpeg/mpeg2_cat_parser.h"
#include "formats/mpeg/mpeg2_desc_parser.h"
#include "formats/mpeg/mpeg2_pat_parser.h"
#include "formats/mpeg/mpeg2_pmt_parser.h"

namespace {

using parsers_test::EventLog;
using parsers_test::FeedInPieces;
using parsers_test::Hex;
using Bytes = std::vector<uint8_t>;

class PatLog : public MPEG::Mpeg2PATParser {
public:
    EventLog log;

protected:
    void OnSection(int32_t pos, uint8_t tid, uint16_t len, uint16_t tsid, uint8_t ver, uint8_t cni,
                   uint8_t sn, uint8_t lsn) override {
        log.Add("section", pos, tid, len, tsid, ver, cni, sn, lsn);
    }
    void OnProgram(int32_t pos, uint16_t program, uint16_t pid) override {
        log.Add("program", pos, program, pid);
    }
    void OnCRC(int32_t pos, uint32_t crc) override { log.Add("crc", pos, crc); }
};

class DescLog : public MPEG::Mpeg2DescParser {
public:
    EventLog log;

protected:
    void OnVideoStreamDescriptor(int32_t pos, uint8_t mfr, uint8_t frc, uint8_t m1, uint8_t cp,
                                 uint8_t sp, uint8_t pli, uint8_t cf, uint8_t fre) override {
        log.Add("video", pos, mfr, frc, m1, cp, sp, pli, cf, fre);
    }
    void OnAudioStreamDescriptor(int32_t pos, uint8_t ff, uint8_t id, uint8_t layer,
                                 uint8_t vr) override {
        log.Add("audio", pos, ff, id, layer, vr);
    }
    void OnCADescriptor(int32_t pos, uint16_t system, uint16_t pid) override {
        log.Add("ca", pos, system, pid);
    }
    void OnMaximumBitrateDescriptor(int32_t pos, uint32_t rate) override {
        log.Add("maxrate", pos, rate);
    }
    void OnRegistrationDescriptor(int32_t pos, uint32_t format, int32_t n,
                                  const uint8_t* info) override {
        // The bytes are turned into text at once, so the log holds no pointer into the parser's
        // input. With n of 0 the text is empty, and the line ends in a space, which the expected
        // strings must include.
        log.Add("registration", pos, format, n, Hex(info, n));
    }
    void OnDescriptor(int32_t pos, uint8_t tag, const uint8_t* body, int32_t n) override {
        // Receives tags without a callback of their own, such as the language descriptor in the
        // tests.
        log.Add("descriptor", pos, tag, n, Hex(body, n));
    }
};

class CatLog : public MPEG::Mpeg2CATParser {
public:
    EventLog log;

protected:
    void OnSection(int32_t pos, uint8_t tid, uint16_t len, uint8_t ver, uint8_t cni, uint8_t sn,
                   uint8_t lsn) override {
        log.Add("section", pos, tid, len, ver, cni, sn, lsn);
    }
    void OnCAEntry(int32_t pos, uint16_t system, uint16_t pid) override {
        log.Add("ca", pos, system, pid);
    }
    void OnCRC(int32_t pos, uint32_t crc) override { log.Add("crc", pos, crc); }
};

class PmtLog : public MPEG::Mpeg2PMTParser {
public:
    EventLog log;

protected:
    void OnSection(int32_t pos, uint8_t tid, uint16_t len, uint16_t program, uint8_t ver,
                   uint8_t cni, uint8_t sn, uint8_t lsn, uint16_t pcr, uint16_t pil) override {
        log.Add("section", pos, tid, len, program, ver, cni, sn, lsn, pcr, pil);
    }
    void OnStream(int32_t pos, uint8_t type, uint16_t pid, uint16_t esil) override {
        log.Add("stream", pos, type, pid, esil);
    }
    void OnStreamVideoDescriptor(int32_t pos, uint8_t mfr, uint8_t frc, uint8_t m1, uint8_t cp,
                                 uint8_t sp, uint8_t pli, uint8_t cf, uint8_t fre) override {
        log.Add("video", pos, mfr, frc, m1, cp, sp, pli, cf, fre);
    }
    void OnStreamAudioDescriptor(int32_t pos, uint8_t ff, uint8_t id, uint8_t layer,
                                 uint8_t vr) override {
        log.Add("audio", pos, ff, id, layer, vr);
    }
    void OnStreamRegistrationDescriptor(int32_t pos, uint32_t format, int32_t n,
                                        const uint8_t* info) override {
        log.Add("registration", pos, format, n, Hex(info, n));
    }
    void OnCRC(int32_t pos, uint32_t crc) override { log.Add("crc", pos, crc); }
};

// Builds a section: table_id, the 12-bit length over body + CRC, body, CRC.
Bytes Section(uint8_t tableId, const Bytes& body, uint32_t crc) {
    // The length counts the bytes after the length field, the four CRC bytes included. It has 12
    // bits, so the body must stay below 4092 bytes. The five-byte PAT header alone gives 9.
    const size_t length = body.size() + 4;
    Bytes s{tableId, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length)};
    s.insert(s.end(), body.begin(), body.end());
    // Most significant byte first. The value is the caller's and is not calculated from the body.
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<uint8_t>(crc >> shift));
    return s;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

template <typename P>
std::vector<std::string> Parse(const Bytes& data, size_t piece) {
    P p;
    // The stream offset from FeedInPieces is ignored, because these parsers keep their own
    // position between calls.
    FeedInPieces(data, piece, [&](const uint8_t* d, int32_t n, int32_t) { p.Feed(d, n); });
    return p.log.lines;
}

template <typename P>
void ExpectSameInEveryPieceSize(const Bytes& data) {
    const auto whole = Parse<P>(data, data.size());
    // Starts at single bytes, so a cut falls inside each field that is longer than one byte.
    for (size_t piece = 1; piece < data.size(); ++piece)
        ASSERT_EQ(Parse<P>(data, piece), whole) << "pieces of " << piece;
}

// transport_stream_id 0x1234, version 3, current, section 0 of 0.
const Bytes kPatHeader{0x12, 0x34, 0xC7, 0x00, 0x00};

TEST(PatParser, ReportsHeaderProgramsAndCrc) {
    Bytes body = kPatHeader;
    // Four bytes per program: the number, then a PID whose top three bits are reserved and set. E0
    // 10 is PID 16, F0 00 is 4096 and E1 23 is 291. Program 0 is reported like the others.
    body.insert(body.end(),
                {0x00, 0x00, 0xE0, 0x10, 0x00, 0x01, 0xF0, 0x00, 0x00, 0x02, 0xE1, 0x23});
    const Bytes section = Section(0x00, body, 0xDEADBEEF);
    const auto lines = Parse<PatLog>(section, section.size());
    const std::vector<std::string> expected{"section 0 0 21 4660 3 1 0 0", "program 8 0 16",
                                            "program 12 1 4096", "program 16 2 291",
                                            "crc 20 3735928559"};
    EXPECT_EQ(lines, expected);
    ExpectSameInEveryPieceSize<PatLog>(section);
}

TEST(PatParser, SectionWithoutProgramsReportsOnlyTheCrc) {
    // After the header exactly four bytes remain. They are the CRC and must not be read as a
    // program entry, which has the same size.
    const Bytes section = Section(0x00, kPatHeader, 0x01020304);
    const auto lines = Parse<PatLog>(section, section.size());
    const std::vector<std::string> expected{"section 0 0 9 4660 3 1 0 0", "crc 8 16909060"};
    EXPECT_EQ(lines, expected);
}

TEST(PatParser, IgnoresStuffingAfterTheCrcUntilRestarted) {
    Bytes section = Section(0x00, kPatHeader, 0x01020304);
    Bytes stuffed = section;
    // The parser must stop at the end given by the section length, or these bytes would be read as
    // further entries or a new section.
    stuffed.insert(stuffed.end(), 40, 0xFF);
    PatLog p;
    p.Feed(stuffed.data(), static_cast<int32_t>(stuffed.size()));
    EXPECT_EQ(p.log.lines.size(), 2u);
    p.Restart();
    p.Feed(section.data(), static_cast<int32_t>(section.size()));
    ASSERT_EQ(p.log.lines.size(), 4u);
    // Equal lines, position 0 included, show that Restart also sets the position back.
    EXPECT_EQ(p.log.lines[2], p.log.lines[0]);
    // A null pointer, a zero length and a negative length are all expected to leave the log as it
    // is.
    p.Feed(nullptr, 5);
    const uint8_t b = 0;
    p.Feed(&b, 0);
    p.Feed(&b, -3);
    EXPECT_EQ(p.log.lines.size(), 4u);
}

TEST(DescParser, ReportsEachKnownDescriptor) {
    // The video descriptor's length depends on its MPEG-1 flag. 0xBE is 1 0111 1 1 0 with the flag
    // set, so one byte is enough and the last three values are logged as 0. In 0x5A the flag is 0,
    // and two more bytes give profile 72, chroma 2 and extension flag 1.
    const Bytes loop{
        0x02, 0x01, 0xBE,              // video, MPEG-1 only
        0x02, 0x03, 0x5A, 0x48, 0xA0,  // video with profile/level, chroma, ext flag
        0x03, 0x01, 0xD8,              // audio
        0x09, 0x06, 0x0B, 0x00, 0xE1, 0x00, 0xAA, 0xBB,  // CA with private bytes
        0x0E, 0x03, 0xFF, 0x12, 0x34,                    // maximum bitrate, reserved bits set
        0x05, 0x04, 'H',  'D',  'M',  'V',               // registration, no extra info
        0x05, 0x06, 'C',  'U',  'E',  'I',  0x01, 0x02,  // registration with extra info
        0x0A, 0x04, 'e',  'n',  'g',  0x00,              // language: any other tag
    };
    const auto lines = Parse<DescLog>(loop, loop.size());
    const std::vector<std::string> expected{
        "video 0 1 7 1 1 0 0 0 0",
        "video 3 0 11 0 1 0 72 2 1",
        "audio 8 1 1 1 1",
        "ca 11 2816 256",
        "maxrate 19 4133428",
        "registration 24 1212435798 0 ",
        "registration 30 1129661769 2 0102",
        "descriptor 38 10 4 656e6700",
    };
    EXPECT_EQ(lines, expected);
    ExpectSameInEveryPieceSize<DescLog>(loop);
}

TEST(DescParser, DescriptorsLongerOrShorterThanTheirFieldsDoNotDerailTheLoop) {
    // The next descriptor must be found from the length byte, not from the fields that were read.
    // The first takes 2 + 5 bytes, so audio is at 7; the three short ones from 11 to 22 give no
    // line, not even through OnDescriptor, and the bit rate is found at 23.
    const Bytes loop{
        0x02, 0x05, 0x5A, 0x48, 0xA0, 0x11, 0x22,  // video, two surplus bytes
        0x03, 0x02, 0xD8, 0x33,                    // audio, one surplus byte
        0x02, 0x02, 0x5A, 0x48,                    // video too short for its extra bytes
        0x09, 0x02, 0x0B, 0x00,                    // CA too short
        0x05, 0x02, 'H',  'D',                     // registration too short
        0x0E, 0x03, 0x00, 0x00, 0x10,              // maximum bitrate
    };
    const auto lines = Parse<DescLog>(loop, loop.size());
    const std::vector<std::string> expected{"video 0 0 11 0 1 0 72 2 1", "audio 7 1 1 1 1",
                                            "maxrate 23 16"};
    EXPECT_EQ(lines, expected);
}

TEST(CatParser, ReportsCaDescriptorsOnceThenTheCrc) {
    Bytes body{0xFF, 0xFF, 0xC3, 0x00, 0x00};
    // The PIDs are E0 64 and E1 F4 without the reserved bits, 100 and 500. The private byte after
    // the second has to be skipped by length for the CRC to be found at 27.
    body.insert(body.end(), {0x09, 0x04, 0x01, 0x00, 0xE0, 0x64,          // CA system 256, PID 100
                             0x0A, 0x04, 'e', 'n', 'g', 0x00,             // dropped
                             0x09, 0x05, 0x06, 0x04, 0xE1, 0xF4, 0x77});  // PID 500, private byte
    const Bytes section = Section(0x01, body, 0xCAFEBABE);
    const auto lines = Parse<CatLog>(section, section.size());
    const std::vector<std::string> expected{"section 0 1 28 1 1 0 0", "ca 8 256 100",
                                            "ca 20 1540 500", "crc 27 3405691582"};
    EXPECT_EQ(lines, expected);
    ExpectSameInEveryPieceSize<CatLog>(section);
}

// Nine fixed bytes come before the program descriptors, so in the finished section, after its
// three leading bytes, these start at 12. Both length fields here and in Stream are taken from the
// vectors, which keeps them consistent with the contents.
Bytes PmtBody(uint16_t program, uint16_t pcrPid, const Bytes& programInfo, const Bytes& streams) {
    Bytes body{static_cast<uint8_t>(program >> 8),
               static_cast<uint8_t>(program),
               0xC1,
               0x00,
               0x00,
               static_cast<uint8_t>(0xE0 | (pcrPid >> 8)),
               static_cast<uint8_t>(pcrPid),
               static_cast<uint8_t>(0xF0 | (programInfo.size() >> 8)),
               static_cast<uint8_t>(programInfo.size())};
    body.insert(body.end(), programInfo.begin(), programInfo.end());
    body.insert(body.end(), streams.begin(), streams.end());
    return body;
}

Bytes Stream(uint8_t type, uint16_t pid, const Bytes& info) {
    // Five fixed bytes, so a stream's descriptors start 5 after the position reported for the
    // stream.
    Bytes s{type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid),
            static_cast<uint8_t>(0xF0 | (info.size() >> 8)), static_cast<uint8_t>(info.size())};
    s.insert(s.end(), info.begin(), info.end());
    return s;
}

TEST(PmtParser, ReportsStreamsAndTheirDescriptorsInEveryPieceSize) {
    // Eleven bytes of program descriptors. The second is a maximum bitrate, for which the log
    // expects no line.
    const Bytes programInfo{0x05, 0x04, 'H', 'D', 'M', 'V', 0x0E, 0x03, 0xC0, 0x00, 0x20};
    // The streams start at 12 + 11 = 23. They take 5 + 11, 5 + 3 and 5 + 0 bytes, which puts them
    // at 23, 39 and 47 and the CRC at 52. The language descriptor in the first is expected to
    // leave no line, and the last stream tests a descriptor length of 0.
    const Bytes streams =
        Cat(Cat(Stream(0x1B, 0x100, {0x02, 0x03, 0x5A, 0x48, 0xA0, 0x0A, 0x04, 'u', 'n', 'd', 0}),
                Stream(0x0F, 0x101, {0x03, 0x01, 0x58})),
            Stream(0x06, 0x102, {}));
    const Bytes section = Section(0x02, PmtBody(1, 0x100, programInfo, streams), 0x11223344);
    const auto lines = Parse<PmtLog>(section, section.size());
    const std::vector<std::string> expected{
        "section 0 2 53 1 0 1 0 0 256 11",
        "registration 12 1212435798 0 ",
        "stream 23 27 256 11",
        "video 28 0 11 0 1 0 72 2 1",
        "stream 39 15 257 3",
        "audio 44 0 1 1 1",
        "stream 47 6 258 0",
        "crc 52 287454020",
    };
    EXPECT_EQ(lines, expected);
    ExpectSameInEveryPieceSize<PmtLog>(section);
}

TEST(PmtParser, SectionsWithoutStreams) {
    // With and without program descriptors, since the CRC directly follows the fixed bytes in one
    // case and a descriptor loop in the other.
    for (const Bytes& programInfo : {Bytes{}, Bytes{0x05, 0x04, 'H', 'D', 'M', 'V'}}) {
        const Bytes section = Section(0x02, PmtBody(7, 0x1FFF, programInfo, {}), 0x55667788);
        const auto lines = Parse<PmtLog>(section, section.size());
        ASSERT_FALSE(lines.empty());
        // The CRC is the last four bytes, at 12 or 18 here, and must not be taken for the start of
        // a stream entry.
        EXPECT_EQ(lines.back(), "crc " + std::to_string(section.size() - 4) + " 1432778632");
        for (const auto& line : lines) EXPECT_NE(line.rfind("stream", 0), 0u) << line;
        // Section and CRC, plus the registration line when there is a program descriptor.
        EXPECT_EQ(lines.size(), programInfo.empty() ? 2u : 3u);
    }
}

TEST(PmtParser, RestartDropsAnUnfinishedSection) {
    const Bytes section =
        Section(0x02, PmtBody(1, 0x100, {}, Stream(0x1B, 0x100, {0x05, 0x04, 'H', 'D', 'M', 'V'})),
                0x11223344);
    PmtLog p;
    // Cut inside the registration descriptor, then a whole section.
    p.Feed(section.data(), 22);
    p.Restart();
    p.Feed(section.data(), static_cast<int32_t>(section.size()));
    // The first two lines come from the cut section. After Restart the positions begin at 0 again,
    // and the half-read descriptor leaves nothing behind: there is one registration line, from the
    // whole section.
    const std::vector<std::string> expected{"section 0 2 24 1 0 1 0 0 256 0", "stream 12 27 256 6",
                                            "section 0 2 24 1 0 1 0 0 256 0", "stream 12 27 256 6",
                                            "registration 17 1212435798 0 ",  "crc 23 287454020"};
    EXPECT_EQ(p.log.lines, expected);
}

}  // namespace
