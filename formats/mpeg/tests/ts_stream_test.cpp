// The transport, PES, H.264 and ADTS parsers stacked as an owner would stack
// them, run over transport streams made by ffmpeg and checked against ffprobe.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "formats/avc/mpeg4_avc_parser.h"
#include "formats/avc/tests/event_log.h"
#include "formats/avc/tests/test_media.h"
#include "formats/mpeg/mpeg4_adts_parser.h"
#include "formats/mpeg/mpeg_pes_parser.h"
#include "formats/mpeg/mpeg_transport_parser.h"

namespace {

using parsers_test::EventLog;
using parsers_test::FeedInPieces;
using parsers_test::Lines;
using parsers_test::Run;
using parsers_test::TestMedia;
using Bytes = std::vector<uint8_t>;

// Timestamps of one PES packet. -1 means that the field was absent, which can't be mistaken for a
// real value since those are 33-bit and unsigned.
struct PesTimes {
    int64_t pts = -1;
    int64_t dts = -1;
    bool operator==(const PesTimes&) const = default;
};

// Collects the timestamps of each PES packet and passes its payload on to the next parser.
// OnPacketStart appends the entry that OnPTS and OnDTS then fill in, so it must come first: back()
// on an empty vector is undefined.
class Pes : public MPEG::MpegPESParser {
public:
    std::vector<PesTimes> packets;
    // Must be set before payload arrives, as calling an empty std::function throws.
    std::function<void(const uint8_t*, int32_t)> sink;

protected:
    void OnPacketStart(int32_t, uint8_t, uint16_t) override { packets.emplace_back(); }
    void OnPTS(int32_t, uint64_t pts) override { packets.back().pts = static_cast<int64_t>(pts); }
    void OnDTS(int32_t, uint64_t dts) override { packets.back().dts = static_cast<int64_t>(dts); }
    void OnPayload(int32_t, const uint8_t* bytes, int32_t length) override { sink(bytes, length); }
};

// Counts access units in two independent ways, by delimiter and by first slice, and logs
// parameters and slices. Positions are left out of the log, so runs are compared by values and
// order.
class Video : public MPEG::MPEG4AVCParser {
public:
    int delimiters = 0;
    int pictures = 0;
    EventLog log;

protected:
    void OnAccessUnitDelimiter(int32_t, uint8_t type) override {
        ++delimiters;
        log.Add("aud", type);
    }
    void OnSequenceParameters(int32_t, const MPEG::AVCSequenceParameters& s) override {
        log.Add("sps", s.profile_idc, s.width, s.height);
    }
    void OnSliceHeader(int32_t, const MPEG::AVCSliceHeader& s) override {
        // A picture may have several slices, but just the one that starts at macroblock 0 counts,
        // so each picture is counted once.
        if (s.first_mb_in_slice == 0) ++pictures;
        log.Add("slice", s.first_mb_in_slice, s.slice_type, s.frame_num);
    }
};

// Keeps the length of each ADTS frame in order, to be matched with ffprobe's packet sizes, and
// counts lost syncs, which should stay at 0 for an undamaged stream.
class Audio : public MPEG::MPEG4ADTSParser {
public:
    std::vector<int> frameSizes;
    int syncLosses = 0;
    EventLog log;

protected:
    void OnAdtsHeader(int32_t, uint8_t id, uint8_t layer, uint8_t crc, uint8_t profile,
                      uint32_t rate, uint8_t, uint8_t channels, uint8_t, uint8_t, uint8_t,
                      uint8_t) override {
        log.Add("adts", id, layer, crc, profile, rate, channels);
    }
    void OnAdtsFrame(int32_t, uint16_t length, uint16_t, uint16_t, uint8_t) override {
        frameSizes.push_back(length);
    }
    void OnAdtsSyncLost(int32_t) override { ++syncLosses; }
};

// The defaulted comparison supplies both the ordering that std::set needs and the equality used to
// compare whole sets. Values are inserted by position, so the order of the members matters.
struct Program {
    uint16_t number, pmtPid, pcrPid;
    auto operator<=>(const Program&) const = default;
};
struct Stream {
    uint16_t program, pid;
    uint8_t type;
    auto operator<=>(const Stream&) const = default;
};

// Transport payload goes to the PES parser of its PID, whose sink feeds the H.264 or ADTS parser.
// All of it runs inside FeedAt, so nothing is queued between the layers.
class Stack : public MPEG::MpegTransportParser {
public:
    Stack() {
        // The sinks capture this, so a Stack must stay where it was built: a copy's sinks would
        // still feed the parsers of the original.
        video.sink = [this](const uint8_t* b, int32_t n) { avc.Feed(b, n); };
        audio.sink = [this](const uint8_t* b, int32_t n) { adts.Feed(b, n); };
    }

    void FeedAt(const uint8_t* data, int32_t length, int32_t offset) {
        base_ = offset;
        Feed(data, length);
    }

    std::map<uint16_t, uint16_t> programPids;  // program_number -> PMT PID
    // Sets, because a transport stream repeats its PMT and each repeat reports the same programs
    // and streams again.
    std::set<Program> programs;
    std::set<Stream> streams;
    std::vector<std::pair<int32_t, uint16_t>> continuityErrors;
    EventLog log;
    uint64_t payloadHash = 0;
    int64_t payloadBytes = 0;
    // Both are 0 until OnPMTStream sets them. 0 is the PID of the PAT, so PAT packets restart the
    // PES parsers until then, but no payload has reached those parsers yet.
    uint16_t videoPid = 0, audioPid = 0;
    Pes video, audio;
    Video avc;
    Audio adts;

protected:
    void OnPacket(int32_t pos, uint16_t pid, uint8_t cc, uint8_t, uint8_t afc, uint8_t,
                  uint8_t pusi, uint8_t) override {
        log.Add("packet", base_ + pos, pid, cc, afc, pusi);
        // Video PES packets are unbounded: a new unit start ends the one before.
        if (pusi && pid == videoPid) video.Restart();
        if (pusi && pid == audioPid) audio.Restart();
    }
    void OnElementaryPayload(int32_t pos, uint16_t pid, const uint8_t* b, int32_t n) override {
        // Mixes each byte with its absolute position, so a lost, moved or swapped byte changes the
        // result while the way the payload was split does not. The arithmetic is unsigned and
        // wraps.
        for (int32_t i = 0; i < n; ++i)
            payloadHash =
                payloadHash * 1000003u + static_cast<uint64_t>(base_ + pos + i) * 257u + b[i];
        payloadBytes += n;
        if (pid == videoPid) video.Feed(b, n);
        if (pid == audioPid) audio.Feed(b, n);
    }
    void OnPATProgram(int32_t pos, uint16_t program, uint16_t pid) override {
        log.Add("program", base_ + pos, program, pid);
        programPids[program] = pid;
    }
    void OnPMTSection(int32_t pos, uint8_t, uint16_t, uint16_t program, uint8_t, uint8_t, uint8_t,
                      uint8_t, uint16_t pcr, uint16_t) override {
        log.Add("pmt", base_ + pos, program, pcr);
        // The PMT doesn't carry its own PID here, so it is looked up from the PAT entry, which
        // must have been seen before; otherwise operator[] would add the program with PID 0.
        programs.insert({program, programPids[program], pcr});
    }
    void OnPMTStream(int32_t pos, uint16_t program, uint8_t type, uint16_t pid, uint16_t) override {
        log.Add("stream", base_ + pos, program, type, pid);
        streams.insert({program, pid, type});
        // 0x1B is H.264, and whatever else is declared is taken as audio. This works for one video
        // and one audio stream; a further stream would replace an earlier PID.
        if (type == 0x1B)
            videoPid = pid;
        else
            audioPid = pid;
    }
    void OnPMTRegistrationDescriptor(int32_t pos, uint32_t format, int32_t,
                                     const uint8_t*) override {
        log.Add("registration", base_ + pos, format);
    }
    void OnPCR(int32_t pos, uint64_t base, uint16_t ext) override {
        log.Add("pcr", base_ + pos, base, ext);
    }
    void OnContinuityError(int32_t pos, uint16_t pid, const uint8_t*) override {
        continuityErrors.emplace_back(base_ + pos, pid);
        log.Add("continuity", base_ + pos, pid);
    }

private:
    int32_t base_ = 0;
};

// Everything a run of the stack produced, for comparing runs.
std::vector<std::string> Summary(const Stack& s) {
    // The output is grouped by parser, so it checks the order within each layer but not how events
    // of different layers interleave. Programs, streams and continuity errors are covered by the
    // transport log's lines.
    std::vector<std::string> out = s.log.lines;
    out.push_back("payload " + std::to_string(s.payloadHash) + " " +
                  std::to_string(s.payloadBytes));
    for (const PesTimes& t : s.video.packets)
        out.push_back("video pes " + std::to_string(t.pts) + " " + std::to_string(t.dts));
    for (const PesTimes& t : s.audio.packets)
        out.push_back("audio pes " + std::to_string(t.pts) + " " + std::to_string(t.dts));
    out.insert(out.end(), s.avc.log.lines.begin(), s.avc.log.lines.end());
    out.insert(out.end(), s.adts.log.lines.begin(), s.adts.log.lines.end());
    for (int size : s.adts.frameSizes) out.push_back("frame " + std::to_string(size));
    return out;
}

// Passes each piece with its offset in the stream, which Stack needs to log absolute positions.
void RunStack(Stack& s, const Bytes& stream, size_t piece) {
    FeedInPieces(stream, piece,
                 [&](const uint8_t* d, int32_t n, int32_t off) { s.FeedAt(d, n, off); });
}

// Packet size of a stream made by ffmpeg: 192 when a prefix precedes each sync byte.
size_t PacketSize(const Bytes& stream) {
    // Reads the first byte without a check, so the stream must not be empty.
    return stream[0] == 0x47 ? 188 : 192;
}

// The path is put between single quotes and so must not contain one itself.
std::string Probe(const std::string& path, const std::string& args) {
    return Run("ffprobe -v error " + args + " '" + path + "'");
}

class TsStream : public ::testing::TestWithParam<const char*> {
protected:
    std::string Path() { return TestMedia::Get().Path(GetParam()); }
};

// Feeds the stream in one piece and compares each layer with what ffprobe says of the same file:
// tables, PES timestamps, access units and ADTS frames.
TEST_P(TsStream, ProgramsStreamsAndTimestampsMatchFfprobe) {
    const std::string path = Path();
    const Bytes stream = parsers_test::ReadFile(path);
    Stack s;
    RunStack(s, stream, stream.size());

    // Programs and streams: ffprobe's flat output, keyed by program.
    std::set<Program> programs;
    std::set<Stream> streams;
    std::map<std::string, std::string> flat;
    for (const std::string& line :
         Lines(Probe(path,
                     "-show_entries program=program_num,pmt_pid,pcr_pid:program_stream=id,"
                     "codec_tag -of flat"))) {
        // Splits a line such as programs.program.0.pmt_pid=4096 at the first equals sign, then
        // takes the quotes off string values so that std::stoi can read them.
        const size_t eq = line.find('=');
        std::string value = line.substr(eq + 1);
        if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
        flat[line.substr(0, eq)] = value;
    }
    // The indices run from 0 without gaps, so the first missing key ends the loop. count is used
    // for the test because operator[] would create the key.
    for (int p = 0; flat.count("programs.program." + std::to_string(p) + ".program_num"); ++p) {
        const std::string key = "programs.program." + std::to_string(p) + ".";
        const auto number = static_cast<uint16_t>(std::stoi(flat[key + "program_num"]));
        programs.insert({number, static_cast<uint16_t>(std::stoi(flat[key + "pmt_pid"])),
                         static_cast<uint16_t>(std::stoi(flat[key + "pcr_pid"]))});
        for (int i = 0; flat.count(key + "streams.stream." + std::to_string(i) + ".id"); ++i) {
            const std::string skey = key + "streams.stream." + std::to_string(i) + ".";
            // The id and codec_tag are read as hexadecimal, and std::stoi accepts a leading 0x in
            // base 16. The codec_tag is compared with the stream_type of the PMT.
            streams.insert(
                {number, static_cast<uint16_t>(std::stoi(flat[skey + "id"], nullptr, 16)),
                 static_cast<uint8_t>(std::stoi(flat[skey + "codec_tag"], nullptr, 16))});
        }
    }
    // Without this, a failed probe and a parser that found nothing would give two equal, empty
    // sets.
    ASSERT_FALSE(programs.empty());
    EXPECT_EQ(s.programs, programs);
    EXPECT_EQ(s.streams, streams);
    EXPECT_EQ(s.streams.size(), 2u);
    EXPECT_TRUE(s.continuityErrors.empty());

    // One PES packet per video frame: PTS and DTS (DTS equals PTS when absent).
    std::vector<PesTimes> expected;
    for (const std::string& line :
         Lines(Probe(path, "-select_streams v:0 -show_entries packet=pts,dts -of csv=p=0"))) {
        const size_t comma = line.find(',');
        expected.push_back({std::stoll(line.substr(0, comma)), std::stoll(line.substr(comma + 1))});
    }
    std::vector<PesTimes> got;
    for (PesTimes t : s.video.packets) {
        // A PES packet may leave out a DTS equal to its PTS, while ffprobe prints both, so the
        // missing value is filled in before comparing.
        if (t.dts < 0) t.dts = t.pts;
        got.push_back(t);
    }
    EXPECT_EQ(got.size(), 50u);
    EXPECT_EQ(got, expected);
    int withDts = 0;
    // Counts in the unchanged packets, where an absent DTS is still -1, so that the comparison
    // above is known to have covered real DTS fields.
    for (const PesTimes& t : s.video.packets) withDts += t.dts >= 0 && t.dts != t.pts;
    EXPECT_GT(withDts, 0) << "B-frames should make DTS differ from PTS";

    // Access units: one delimiter and one first slice per frame ffprobe decodes.
    const int frames = std::stoi(Probe(
        path, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0"));
    EXPECT_EQ(s.avc.pictures, frames);
    EXPECT_EQ(s.avc.delimiters, frames);

    // Audio: the ADTS frames in the PES payload are ffprobe's audio packets;
    // each PES packet's PTS is that of the first frame it carries.
    std::vector<int> sizes;
    // A PES packet can carry several ADTS frames but has one PTS, so its time is looked up among
    // the frame times and not compared one to one.
    std::set<int64_t> frameTimes;
    for (const std::string& line :
         Lines(Probe(path, "-select_streams a:0 -show_entries packet=pts,size -of csv=p=0"))) {
        const size_t comma = line.find(',');
        frameTimes.insert(std::stoll(line.substr(0, comma)));
        sizes.push_back(std::stoi(line.substr(comma + 1)));
    }
    EXPECT_EQ(s.adts.frameSizes, sizes);
    EXPECT_EQ(s.adts.syncLosses, 0);
    ASSERT_FALSE(s.audio.packets.empty());
    for (const PesTimes& t : s.audio.packets) EXPECT_TRUE(frameTimes.count(t.pts)) << t.pts;
}

// Runs a new Stack for each piece size and compares its whole summary with that of the unsplit
// run. Sizes go up to two packets and one byte.
TEST_P(TsStream, SameEventsInEveryPieceSize) {
    const Bytes stream = TestMedia::Get().Bytes(GetParam());
    Stack whole;
    RunStack(whole, stream, stream.size());
    const auto expected = Summary(whole);
    std::vector<size_t> pieces;
    for (size_t piece = 1; piece <= 2 * PacketSize(stream) + 1; ++piece) pieces.push_back(piece);
    // None of these is a multiple of 188 or 192, so the cuts keep moving through the packets as
    // the stream goes on.
    for (size_t piece : {500, 1000, 2048, 4096, 10007}) pieces.push_back(piece);
    for (size_t piece : pieces) {
        Stack s;
        RunStack(s, stream, piece);
        ASSERT_EQ(Summary(s), expected) << "pieces of " << piece;
    }
}

// Removing one video packet makes the counter jump by two at the next one. Just that packet should
// be reported, as the counter is then taken up from its value.
TEST_P(TsStream, OneCutPacketGivesOneContinuityError) {
    const Bytes stream = TestMedia::Get().Bytes(GetParam());
    const size_t size = PacketSize(stream);
    const size_t prefix = size - 188;
    Stack clean;
    RunStack(clean, stream, stream.size());
    ASSERT_TRUE(clean.continuityErrors.empty());
    const uint16_t pid = clean.videoPid;
    // Reads the 13-bit PID from the two bytes after the sync byte; the mask drops the three flag
    // bits above it.
    auto pidAt = [&](const Bytes& b, size_t packet) {
        return static_cast<uint16_t>((b[packet * size + prefix + 1] & 0x1F) << 8 |
                                     b[packet * size + prefix + 2]);
    };
    // Cut the 60th video packet out, then find where the next one now sits.
    size_t cut = 0;
    // seen goes up only for packets of the video PID, because && doesn't evaluate its right side
    // for the others.
    for (size_t k = 0, seen = 0; k < stream.size() / size; ++k)
        if (pidAt(stream, k) == pid && ++seen == 60) {
            cut = k;
            break;
        }
    // 0 means that fewer than 60 video packets were found, since the 60th can't have an index
    // below 59.
    ASSERT_GT(cut, 0u);
    Bytes damaged = stream;
    damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(cut * size),
                  damaged.begin() + static_cast<std::ptrdiff_t>((cut + 1) * size));
    // After the erase, index cut holds the packet that followed the removed one, so the search
    // starts there and passes over audio and table packets.
    size_t next = cut;
    while (pidAt(damaged, next) != pid) ++next;
    // The reported position is the sync byte, so in 192-byte packets the 4-byte prefix is added to
    // the start of the unit.
    const std::vector<std::pair<int32_t, uint16_t>> expected{
        {static_cast<int32_t>(next * size + prefix), pid}};
    // Whole, single bytes, less than a packet, and 189, which in a 188-byte stream moves the cut
    // by one byte per packet.
    for (size_t piece : {damaged.size(), size_t{1}, size_t{100}, size_t{189}}) {
        Stack s;
        RunStack(s, damaged, piece);
        EXPECT_EQ(s.continuityErrors, expected) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(FfmpegMade, TsStream, ::testing::Values("av.ts", "av.m2ts"),
                         [](const auto& info) {
                             // The name can't be the file name, as test names may not contain a
                             // dot. The character at index 3 tells them apart: t in av.ts, m in
                             // av.m2ts.
                             return std::string(info.param[3] == 't' ? "Ts188" : "M2ts192");
                         });

}  // namespace
