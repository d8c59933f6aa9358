#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/mxf/dv100_indexer.h"
#include "formats/mxf/labels.h"
#include "formats/mxf/mpeg2_indexer.h"
#include "formats/mxf/rdd_indexer.h"
#include "formats/mxf/tests/op1a_writer.h"
#include "testing/support/test_support.h"

// Files written by the test OP1a writer with each profile's essence indexer,
// read back by ffprobe, ffmpeg and mediainfo and by a raw walk of the bytes.
using namespace MXF;
using mxf_test::Op1aLayout;
using mxf_test::Op1aOptions;

namespace {

// Output of a command that must succeed.
std::string Sh(const std::string& command) {
    std::string out;
    const int status = kelix_test::RunCommand(command, &out);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::istringstream in(text); std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    const std::string text = kelix_test::ReadFile(path);
    return {text.begin(), text.end()};
}

uint64_t BigEndian(const uint8_t* p, int n) {
    uint64_t v = 0;
    while (n-- > 0) v = (v << 8) | *p++;
    return v;
}

// An index entry as the file holds it.
struct RawEntry {
    int temporalOffset, keyFrameOffset, flags;
    uint64_t streamOffset;
    bool operator==(const RawEntry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RawEntry& e) {
    return out << "{" << e.temporalOffset << ", " << e.keyFrameOffset << ", 0x" << std::hex
               << e.flags << std::dec << ", " << e.streamOffset << "}";
}

// An index table segment found in the file, with the partition it sits in.
struct RawSegment {
    int partitionKind = 0;  // 2 header, 3 body, 4 footer
    uint64_t partitionOffset = 0;
    std::vector<uint8_t> uid;
    int64_t start = -1, duration = -1;
    uint32_t editUnitByteCount = 0;
    uint32_t entryLength = 0;
    std::vector<RawEntry> entries;
    std::vector<std::vector<uint8_t>> deltas;
    bool followedByFill = false;
};

struct RawFile {
    std::vector<RawSegment> segments;
    std::map<uint64_t, uint32_t> indexSIDs;  // partition offset -> IndexSID of its pack
};

RawSegment ParseSegment(const uint8_t* value, uint64_t length) {
    RawSegment segment;
    for (uint64_t at = 0; at + 4 <= length;) {
        const auto tag = static_cast<uint16_t>(BigEndian(value + at, 2));
        const uint64_t size = BigEndian(value + at + 2, 2);
        const uint8_t* v = value + at + 4;
        if (tag == 0x3c0a) segment.uid.assign(v, v + size);
        if (tag == 0x3f0c) segment.start = static_cast<int64_t>(BigEndian(v, 8));
        if (tag == 0x3f0d) segment.duration = static_cast<int64_t>(BigEndian(v, 8));
        if (tag == 0x3f05) segment.editUnitByteCount = static_cast<uint32_t>(BigEndian(v, 4));
        if (tag == 0x3f09)
            for (uint64_t n = 0; n < BigEndian(v, 4); ++n)
                segment.deltas.emplace_back(v + 8 + 6 * n, v + 14 + 6 * n);
        if (tag == 0x3f0a) {
            segment.entryLength = static_cast<uint32_t>(BigEndian(v + 4, 4));
            for (uint64_t n = 0; n < BigEndian(v, 4); ++n) {
                const uint8_t* e = v + 8 + n * segment.entryLength;
                segment.entries.push_back({static_cast<int8_t>(e[0]), static_cast<int8_t>(e[1]),
                                           e[2], BigEndian(e + 3, 8)});
            }
        }
        at += 4 + size;
    }
    return segment;
}

// Walks the file's KLV triplets, collecting partitions and index segments.
RawFile ReadIndex(const std::vector<uint8_t>& file) {
    static const uint8_t kPartition[13] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                           0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};
    static const uint8_t kSegment[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01,
                                         0x0d, 0x01, 0x02, 0x01, 0x01, 0x10, 0x01, 0x00};
    RawFile raw;
    int kind = 0;
    uint64_t partition = 0;
    bool afterSegment = false;
    for (uint64_t at = 0; at + 17 <= file.size();) {
        const uint8_t* key = file.data() + at;
        uint64_t length = key[16], lengthSize = 1;
        if (length & 0x80) {
            lengthSize = 1 + (length & 0x7f);
            length = BigEndian(key + 17, static_cast<int>(lengthSize - 1));
        }
        const uint8_t* value = key + 16 + lengthSize;
        // Fill keys differ only in their version byte.
        if (afterSegment && std::memcmp(key, Labels::kFill.bytes, 7) == 0 &&
            std::memcmp(key + 8, Labels::kFill.bytes + 8, 8) == 0)
            raw.segments.back().followedByFill = true;
        afterSegment = false;
        if (std::memcmp(key, kPartition, 13) == 0 && key[13] >= 2 && key[13] <= 4) {
            kind = key[13];
            partition = at;
            raw.indexSIDs[at] = static_cast<uint32_t>(BigEndian(value + 48, 4));
        } else if (std::memcmp(key, kSegment, 16) == 0) {
            raw.segments.push_back(ParseSegment(value, length));
            raw.segments.back().partitionKind = kind;
            raw.segments.back().partitionOffset = partition;
            afterSegment = true;
        }
        at += 16 + lengthSize + length;
    }
    return raw;
}

std::vector<RawEntry> AllEntries(const RawFile& raw) {
    std::vector<RawEntry> entries;
    for (const RawSegment& s : raw.segments)
        entries.insert(entries.end(), s.entries.begin(), s.entries.end());
    return entries;
}

void ExpectDistinctUids(const RawFile& raw) {
    std::set<std::vector<uint8_t>> uids;
    for (const RawSegment& s : raw.segments) {
        ASSERT_EQ(s.uid.size(), 16u);
        EXPECT_EQ(s.uid[6] & 0xf0, 0x40);
        EXPECT_EQ(s.uid[8] & 0xf0, 0x80);
        uids.insert(s.uid);
    }
    EXPECT_EQ(uids.size(), raw.segments.size());
}

// The index entries of mediainfo's trace: the value in brackets after each
// field's label.
std::vector<RawEntry> MediaInfoEntries(const std::string& path) {
    auto hexOf = [](const std::string& line) {
        const size_t at = line.find("(0x");
        return at == std::string::npos ? 0 : std::stoull(line.substr(at + 3), nullptr, 16);
    };
    std::vector<RawEntry> entries;
    for (const std::string& line :
         SplitLines(Sh("mediainfo --Details=1 " + kelix_test::Quote(path)))) {
        if (line.find(" Temporal Offset:") != std::string::npos)
            entries.push_back({static_cast<int8_t>(hexOf(line)), 0, 0, 0});
        else if (entries.empty())
            continue;
        else if (line.find(" Key-Frame Offset:") != std::string::npos)
            entries.back().keyFrameOffset = static_cast<int8_t>(hexOf(line));
        else if (line.find(" Flags:") != std::string::npos)
            entries.back().flags = static_cast<int>(hexOf(line));
        else if (line.find(" Stream Offset:") != std::string::npos)
            entries.back().streamOffset = hexOf(line);
    }
    return entries;
}

// mediainfo skips through the essence and shows only the segments of the
// partitions it stops at: every entry it shows must be the expected entry of
// the edit unit at its stream offset, and it must show more than one segment.
void ExpectShownEntriesAgree(const std::string& path, const std::vector<RawEntry>& expected) {
    std::map<uint64_t, RawEntry> byOffset;
    for (const RawEntry& e : expected) byOffset[e.streamOffset] = e;
    const auto shown = MediaInfoEntries(path);
    EXPECT_GT(shown.size(), expected.size() / 2);
    for (const RawEntry& e : shown) {
        auto it = byOffset.find(e.streamOffset);
        ASSERT_NE(it, byOffset.end()) << e;
        EXPECT_EQ(e, it->second);
    }
}

std::string Probe(const std::string& path, const std::string& entries) {
    return Sh("ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of csv=p=0 " +
              kelix_test::Quote(path));
}

// Decoding the whole file reports nothing.
void ExpectCleanDecode(const std::string& path) {
    EXPECT_EQ(Sh("ffmpeg -nostdin -v error -i " + kelix_test::Quote(path) + " -f null - 2>&1"), "");
}

// One MPEG-2 picture of an elementary stream: its bytes (with the sequence
// and GOP headers before it) and what its headers say.
struct Mpeg2Picture {
    std::vector<uint8_t> bytes;
    int temporalReference = 0, type = 0;
    bool gopHeader = false, closedGop = false;
};

std::vector<Mpeg2Picture> SplitMpeg2(const std::vector<uint8_t>& stream) {
    std::vector<Mpeg2Picture> pictures;
    Mpeg2Picture current;
    bool hasPicture = false;
    size_t from = 0;
    auto close = [&](size_t to) {
        current.bytes.assign(stream.begin() + from, stream.begin() + to);
        pictures.push_back(current);
        current = Mpeg2Picture{};
        hasPicture = false;
        from = to;
    };
    for (size_t i = 0; i + 6 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t code = stream[i + 3];
        const bool opener = code == 0xb3 || code == 0xb8 || code == 0x00;
        if (opener && hasPicture) close(i);
        if (code == 0xb8) {
            current.gopHeader = true;
            current.closedGop = (stream[i + 7] >> 6) & 1;
        } else if (code == 0x00) {
            current.temporalReference = (stream[i + 4] << 2) | (stream[i + 5] >> 6);
            current.type = (stream[i + 5] >> 3) & 7;
            hasPicture = true;
        }
    }
    if (hasPicture) close(stream.size());
    return pictures;
}

// Test media made by ffmpeg once per process.
class Media {
public:
    static Media& Get() {
        static Media media;
        return media;
    }
    // The file ffmpeg makes with these arguments, made once.
    std::string Make(const std::string& name, const std::string& arguments) {
        const std::string path = folder.Join(name);
        if (made_.insert(name).second)
            Sh("ffmpeg -nostdin -hide_banner -v error -y " + arguments + " " +
               kelix_test::Quote(path));
        return path;
    }
    kelix_test::TempFolder folder{"mxf_indexer"};
    std::vector<uint8_t> stereo;  // 24-bit stereo, 10 s
    std::vector<uint8_t> mono;    // 24-bit mono, 1 s

private:
    std::set<std::string> made_;

    Media() {
        stereo = FileBytes(Make("stereo.pcm",
                                "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 10 -ac 2 "
                                "-c:a pcm_s24le -f s24le"));
        mono = FileBytes(Make("mono.pcm",
                              "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 1 "
                              "-c:a pcm_s24le -f s24le"));
    }
};

// 250 pictures of H.264 with an IDR picture every gop pictures, and its
// stereo sound.
Op1aOptions H264Options(int gop, IndexerFactory factory, int32_t locked) {
    Media& media = Media::Get();
    const std::string h264 = media.Make(
        "gop" + std::to_string(gop) + ".h264",
        "-f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -c:v libx264 -preset ultrafast -bf 0 "
        "-g " +
            std::to_string(gop) + " -sc_threshold 0 -pix_fmt yuv420p -f h264");
    Op1aOptions options;
    mxf_test::SplitAccessUnits(FileBytes(h264), &options.pictures, &options.keyFrames);
    options.audio = media.stereo;
    options.width = 640;
    options.height = 360;
    options.systemItem = true;
    options.profile.indexerFactory = factory;
    options.profile.locked = locked;
    return options;
}

std::string Write(const Op1aOptions& options, const std::string& name, Op1aLayout* layout) {
    const std::string path = Media::Get().folder.Join(name);
    EXPECT_TRUE(mxf_test::WriteOp1aFile(options, path, layout));
    return path;
}

// The 250 H.264 pictures of a written file as ffprobe sees them: a key picture
// every gop pictures, and a clean decode. Returns the file's index.
RawFile CheckH264File(const std::string& path, size_t gop) {
    const auto flags = SplitLines(Probe(path, "packet=flags"));
    EXPECT_EQ(flags.size(), 250u);
    for (size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(flags[i][0] == 'K', i % gop == 0) << i << " " << flags[i];
    ExpectCleanDecode(path);
    RawFile raw = ReadIndex(FileBytes(path));
    ExpectDistinctUids(raw);
    return raw;
}

}  // namespace

// An IP stream with body partitions every 50 edit units: each body partition
// after the first, and the footer, carry the segment of the 50 edit units
// before it; the entries agree with the stream's key pictures and with where
// the edit units sit.
TEST(IndexerE2eTest, H264SegmentsFollowTheBodyPartitions) {
    Op1aOptions options = H264Options(25, RDDIndexer::Create, 1);
    ASSERT_EQ(options.pictures.size(), 250u);
    Op1aLayout layout;
    const std::string path = Write(options, "h264.mxf", &layout);
    const RawFile raw = CheckH264File(path, 25);
    ASSERT_EQ(raw.segments.size(), 5u);
    for (size_t s = 0; s < raw.segments.size(); ++s) {
        SCOPED_TRACE(s);
        const RawSegment& segment = raw.segments[s];
        // Partitions: header, bodies 1..5, footer; segment s sits in the
        // partition after the body it indexes.
        EXPECT_EQ(segment.partitionOffset, layout.partitions[s + 2]);
        EXPECT_EQ(raw.indexSIDs.at(segment.partitionOffset), 2u);
        EXPECT_EQ(segment.partitionKind, s + 1 < raw.segments.size() ? 3 : 4);
        EXPECT_EQ(segment.start, static_cast<int64_t>(50 * s));
        EXPECT_EQ(segment.duration, 50);
        EXPECT_EQ(segment.entries.size(), 50u);
        EXPECT_EQ(segment.entryLength, 11u + 4 * 3);  // picture, data and sound slices
        EXPECT_TRUE(segment.followedByFill);
    }
    EXPECT_EQ(raw.indexSIDs.at(layout.partitions[0]), 0u);
    EXPECT_EQ(raw.indexSIDs.at(layout.partitions[1]), 0u);

    std::vector<RawEntry> expected;
    int sinceKey = 0;
    for (size_t i = 0; i < 250; ++i) {
        sinceKey = options.keyFrames[i] ? 0 : sinceKey + 1;
        expected.push_back(
            {0, -sinceKey, options.keyFrames[i] ? 0xc0 : 0x22, layout.streamOffsets[i]});
    }
    EXPECT_EQ(AllEntries(raw), expected);
    ExpectShownEntriesAgree(path, expected);
}

// A 200-picture GOP: key-frame offsets stop at -128 instead of wrapping to
// offsets that point forward; readers still find every key picture.
TEST(IndexerE2eTest, LongGopSaturatesTheKeyFrameOffset) {
    Op1aOptions options = H264Options(200, RDDIndexer::Create, 0);
    ASSERT_EQ(options.pictures.size(), 250u);
    Op1aLayout layout;
    const RawFile raw = CheckH264File(Write(options, "gop200.mxf", &layout), 200);
    const auto entries = AllEntries(raw);
    ASSERT_EQ(entries.size(), 250u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const int sinceKey = static_cast<int>(i % 200);
        EXPECT_EQ(entries[i].keyFrameOffset, std::max(-sinceKey, -128)) << i;
        EXPECT_EQ(entries[i].temporalOffset, 0) << i;
    }
    // Sound has a position-table entry: picture, data, sound slices and one
    // rational per sound element.
    EXPECT_EQ(raw.segments[0].entryLength, 11u + 4 * 3 + 8);
}

// MPEG-2 with B pictures in closed and in open GOPs: readers put the pictures
// in the elementary stream's display order, decode cleanly, and every key-frame
// offset points at an intra picture.
TEST(IndexerE2eTest, Mpeg2TemporalOrderAndGopKinds) {
    const struct {
        const char* name;
        const char* flags;
        bool closed;
    } cases[] = {{"closed", "-flags +cgop -sc_threshold 1000000000", true}, {"open", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Media& media = Media::Get();
        const std::string es = media.Make(
            std::string(c.name) + ".m2v",
            "-f lavfi -i testsrc=size=352x288:rate=25 -t 4 -c:v mpeg2video -g 12 -bf 2 " +
                std::string(c.flags) + " -f mpeg2video");
        const auto pictures = SplitMpeg2(FileBytes(es));
        ASSERT_EQ(pictures.size(), 100u);
        Op1aOptions options;
        for (const auto& p : pictures) {
            options.pictures.push_back(p.bytes);
            options.keyFrames.push_back(p.type == 1);
        }
        options.audio = media.stereo;
        options.width = 352;
        options.height = 288;
        options.systemItem = true;
        options.pictureContainer = Labels::kContainerMpegFrame;
        options.pictureCoding = Labels::kCodingMpeg2MainHigh;
        options.profile.indexerFactory = MPEG2Indexer::Create;
        Op1aLayout layout;
        const std::string path = Write(options, std::string(c.name) + ".mxf", &layout);

        // Display position of each coded picture: its GOP's first display
        // position plus its temporal reference.
        std::vector<int64_t> display;
        int64_t gopBase = 0, gopLength = 0;
        for (const auto& p : pictures) {
            if (p.gopHeader) gopBase += std::exchange(gopLength, 0);
            display.push_back(gopBase + p.temporalReference);
            ++gopLength;
        }
        const auto packets = SplitLines(Probe(path, "packet=pts,dts"));
        ASSERT_EQ(packets.size(), pictures.size());
        int64_t previousDts = INT64_MIN, shift = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            const int64_t pts = std::stoll(packets[i]);
            const int64_t dts = std::stoll(packets[i].substr(packets[i].find(',') + 1));
            if (i == 0) shift = pts - display[0];
            EXPECT_EQ(pts - shift, display[i]) << i;
            EXPECT_GT(dts, previousDts) << i;
            EXPECT_LE(dts, pts) << i;
            previousDts = dts;
        }
        ExpectCleanDecode(path);

        const RawFile raw = ReadIndex(FileBytes(path));
        ExpectDistinctUids(raw);
        ASSERT_EQ(raw.segments.size(), 1u);
        EXPECT_EQ(raw.segments[0].partitionKind, 4);      // every segment in the footer
        EXPECT_EQ(raw.segments[0].entryLength, 11u + 4);  // one sound slice
        const auto entries = AllEntries(raw);
        ASSERT_EQ(entries.size(), pictures.size());
        size_t gopStart = 0, reachingBack = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& p = pictures[i];
            if (p.gopHeader) gopStart = i;
            // The entry at stored position k of a GOP is offset to the picture
            // shown k-th.
            const size_t k = i - gopStart;
            size_t shownAt = gopStart;
            while (shownAt < pictures.size() &&
                   static_cast<size_t>(pictures[shownAt].temporalReference) != k)
                ++shownAt;
            EXPECT_EQ(entries[i].temporalOffset,
                      static_cast<int>(shownAt - gopStart) - static_cast<int>(k));
            const int expectedFlags = p.type == 1   ? (p.closedGop ? 0xc0 : 0x40)
                                      : p.type == 2 ? 0x22
                                      : (p.temporalReference < 2 && pictures[gopStart].closedGop)
                                          ? 0x13
                                          : 0x33;
            EXPECT_EQ(entries[i].flags, expectedFlags);
            const int64_t key = static_cast<int64_t>(i) + entries[i].keyFrameOffset;
            ASSERT_GE(key, 0);
            EXPECT_EQ(pictures[static_cast<size_t>(key)].type, 1);
            reachingBack += static_cast<size_t>(key) < gopStart;
            EXPECT_EQ(entries[i].streamOffset, layout.streamOffsets[i]);
        }
        // Only an open GOP's leading B pictures reach back into the previous
        // GOP: two in each GOP after the first.
        const auto gops = std::count_if(pictures.begin(), pictures.end(),
                                        [](const Mpeg2Picture& p) { return p.gopHeader; });
        EXPECT_EQ(reachingBack, c.closed ? 0u : 2u * static_cast<size_t>(gops - 1));
        ExpectShownEntriesAgree(path, entries);
    }
}

// DV100 and constant-size H.264 content packages: constant-size segments
// without entries whose byte count is the size of every edit unit.
TEST(IndexerE2eTest, ConstantSizeSegments) {
    Media& media = Media::Get();

    Op1aOptions dv;
    const std::vector<uint8_t> frames =
        FileBytes(media.Make("dv100.dv",
                             "-f lavfi -i testsrc2=size=960x720:rate=50 -t 1 -c:v dvvideo "
                             "-pix_fmt yuv422p -f dv"));
    for (size_t at = 0; at + 288000 <= frames.size(); at += 288000) {
        dv.pictures.emplace_back(frames.begin() + at, frames.begin() + at + 288000);
        dv.keyFrames.push_back(true);
    }
    ASSERT_EQ(dv.pictures.size(), 50u);
    dv.editRateNumerator = 50;
    dv.width = 960;
    dv.height = 720;
    dv.audio = media.mono;
    dv.audioChannels = 1;
    dv.audioBytesPerEditUnit = 960 * 3;
    dv.soundElements = 4;
    dv.slotEnds = {480256, 483840, 487424, 491008, 494592};
    dv.editUnitsPerBody = 25;
    dv.indexInBodies = false;
    dv.pictureContainer = Labels::kContainerDv100;
    dv.pictureCoding = Labels::kCodingDv100;
    dv.profile.indexerFactory = DV100Indexer::Create;
    Op1aLayout dvLayout;
    const std::string dvPath = Write(dv, "dv100.mxf", &dvLayout);
    const auto dvPackets = SplitLines(Probe(dvPath, "packet=size"));
    ASSERT_EQ(dvPackets.size(), 50u);
    for (const std::string& size : dvPackets) EXPECT_EQ(size, "288000");
    EXPECT_EQ(Probe(dvPath, "stream=codec_name"), "dvvideo\n");
    ExpectCleanDecode(dvPath);
    const RawFile dvRaw = ReadIndex(FileBytes(dvPath));
    ExpectDistinctUids(dvRaw);
    ASSERT_EQ(dvRaw.segments.size(), 2u);
    const std::vector<std::vector<uint8_t>> fixedDeltas = {{0, 0, 0x00, 0x00, 0x00, 0x00},
                                                           {0, 0, 0x00, 0x07, 0x54, 0x00},
                                                           {0, 0, 0x00, 0x07, 0x62, 0x00},
                                                           {0, 0, 0x00, 0x07, 0x70, 0x00},
                                                           {0, 0, 0x00, 0x07, 0x7e, 0x00}};
    const int kinds[] = {2, 4};
    for (size_t s = 0; s < 2; ++s) {
        const RawSegment& segment = dvRaw.segments[s];
        EXPECT_EQ(segment.partitionKind, kinds[s]);
        EXPECT_EQ(dvRaw.indexSIDs.at(segment.partitionOffset), 2u);
        EXPECT_EQ(segment.editUnitByteCount, 494592u);
        EXPECT_EQ(segment.start, 0);
        EXPECT_EQ(segment.duration, 50);
        EXPECT_EQ(segment.deltas, fixedDeltas);
        EXPECT_TRUE(segment.entries.empty());
        EXPECT_TRUE(segment.followedByFill);
    }
    for (uint64_t size : dvLayout.editUnitSizes) EXPECT_EQ(size, 494592u);

    // H.264 padded into constant-size content packages.
    Op1aOptions cbe = H264Options(25, RDDIndexer::Create, 1);
    cbe.profile.constantBytes = 1;
    size_t largest = 0;
    for (const auto& p : cbe.pictures) largest = std::max(largest, p.size());
    const int64_t pictureEnd = (static_cast<int64_t>(largest) + 100 + 511) / 512 * 512;
    cbe.slotEnds = {pictureEnd, pictureEnd + 12288};
    Op1aLayout cbeLayout;
    const std::string cbePath = Write(cbe, "cbe.mxf", &cbeLayout);
    const RawFile raw = CheckH264File(cbePath, 25);
    for (uint64_t size : cbeLayout.editUnitSizes) EXPECT_EQ(size, cbeLayout.editUnitSizes[0]);
    const std::vector<uint8_t> file = FileBytes(cbePath);
    ASSERT_EQ(raw.segments.size(), 5u);
    for (size_t s = 0; s < raw.segments.size(); ++s) {
        SCOPED_TRACE(s);
        const RawSegment& segment = raw.segments[s];
        EXPECT_EQ(segment.partitionOffset, cbeLayout.partitions[s + 2]);
        EXPECT_EQ(segment.start, static_cast<int64_t>(50 * s));
        EXPECT_EQ(segment.duration, 50);
        EXPECT_EQ(segment.editUnitByteCount, cbeLayout.editUnitSizes[0]);
        EXPECT_TRUE(segment.entries.empty());
        ASSERT_EQ(segment.deltas.size(), 4u);
        // The deltas lead to the picture and the sound element of an edit unit.
        const uint64_t unit = cbeLayout.editUnits[50 * s];
        const uint64_t picture = unit + BigEndian(segment.deltas[1].data() + 2, 4);
        const uint64_t sound = unit + BigEndian(segment.deltas[3].data() + 2, 4);
        EXPECT_EQ(BigEndian(file.data() + picture + 12, 4), 0x15010500u);
        EXPECT_EQ(BigEndian(file.data() + sound + 12, 4), 0x16010101u);
        EXPECT_EQ(segment.deltas[2], segment.deltas[3]);  // no data element
    }
}
