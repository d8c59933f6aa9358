/*
 * Checks MXF files from two sides. Files from the test writer are handed to ffprobe, ffmpeg and
 * mediainfo, while a file made by ffmpeg is taken apart and its partition, primer and random index
 * packs are rebuilt for a byte comparison. Media is generated once and shared: tests pass its
 * pictures and audio in the options and get back a layout of offsets to hold against what the
 * readers report. A small triplet walker gives a raw view of a file that depends on none of those
 * tools, which must be installed because a failing command throws.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/mxf/labels.h"
#include "formats/mxf/partition.h"
#include "formats/mxf/pool.h"
#include "formats/mxf/primer.h"
#include "formats/mxf/rip.h"
#include "formats/mxf/tests/memory_sink.h"
#include "formats/mxf/tests/op1a_writer.h"
#include "testing/support/test_support.h"

using namespace MXF;
using mxf_test::MemorySink;
using mxf_test::Op1aLayout;
using mxf_test::Op1aOptions;

namespace {

// A nonzero exit status becomes an exception, which gtest reports as a failure of the running
// test, so callers can use the returned text without checking a status.
std::string Shell(const std::string& command) {
    std::string out;
    if (kelix_test::RunCommand(command, &out) != 0) throw std::runtime_error("failed: " + command);
    return out;
}

std::vector<uint8_t> Bytes(const std::string& path) {
    const std::string text = kelix_test::ReadFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

using kelix_test::Lines;

// The value of "key": "value" in a mediainfo JSON track, from the track of
// the given @type on.
std::string JsonField(const std::string& json, const std::string& type, const std::string& key) {
    // The search for the key is plain text and starts at the track's @type, so a field that comes
    // before @type is not found. A missing track or field gives an empty string, which then fails
    // the comparison in the test.
    size_t at = json.find("\"@type\": \"" + type + "\"");
    if (at == std::string::npos) return "";
    at = json.find("\"" + key + "\": \"", at);
    if (at == std::string::npos) return "";
    // Steps over the opening quote, the key and the four characters between key and value: for
    // "Format" that is 6 + 5 = 11 characters.
    at += key.size() + 5;
    return json.substr(at, json.find('"', at) - at);
}

// Test media made by ffmpeg once per process.
class Media {
public:
    // Built on the first call, so a run that selects no media test starts no ffmpeg. If the
    // constructor throws, the next call tries again.
    static Media& Get() {
        static Media media;
        return media;
    }
    // Also receives the MXF files the tests write, so their names must differ from each other and
    // from v.h264 and a.pcm.
    kelix_test::TempFolder folder{"mxf_model"};
    // One access unit for each picture, in stream order; keyFrames runs parallel to it and must be
    // cut to the same length.
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<bool> keyFrames;
    // Interleaved 24-bit stereo at 48 kHz, 6 bytes per sample pair. One picture at 25 per second
    // spans 48000 / 25 = 1920 pairs, or 11520 bytes.
    std::vector<uint8_t> audio;

private:
    Media() {
        const std::string ff = "ffmpeg -nostdin -hide_banner -v error -y ";
        const std::string h264 = folder.Join("v.h264"), pcm = folder.Join("a.pcm");
        // No B-frames keeps stored order equal to display order, and a fixed interval of 25
        // without scene cuts puts key frames at 0, 25, 50 and so on, which the packet flag check
        // relies on. Ten seconds at 25 give 250 pictures.
        Shell(ff +
              "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 10 -c:v libx264 -preset ultrafast "
              "-bf 0 -g 25 -sc_threshold 0 -pix_fmt yuv420p -f h264 " +
              kelix_test::Quote(h264));
        Shell(ff +
              "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 10 -ac 2 -c:a pcm_s24le "
              "-f s24le " +
              kelix_test::Quote(pcm));
        mxf_test::SplitAccessUnits(Bytes(h264), &pictures, &keyFrames);
        audio = Bytes(pcm);
    }
};

Op1aOptions FullOptions() {
    Media& media = Media::Get();
    Op1aOptions options;
    options.pictures = media.pictures;
    options.keyFrames = media.keyFrames;
    options.audio = media.audio;
    // Counted in frames: 10 hours of 3600 seconds at 25 frames is 900000, which readers show as
    // 10:00:00:00.
    options.startTimecode = 10 * 3600 * 25;
    return options;
}

class Op1aTest : public mxf_test::PoolCheck {
protected:
    // A failed write is recorded but does not stop the test; the path comes back either way and
    // the readers then run on whatever is there.
    std::string Write(const Op1aOptions& options, const std::string& name, Op1aLayout* layout) {
        const std::string path = Media::Get().folder.Join(name);
        EXPECT_TRUE(mxf_test::WriteOp1aFile(options, path, layout));
        return path;
    }
};

// Top-level lines of mediainfo's trace: offset and description.
std::vector<std::pair<uint64_t, std::string>> TraceEntries(const std::string& details) {
    std::vector<std::pair<uint64_t, std::string>> entries;
    for (const std::string& line : Lines(details)) {
        // A top-level line has an offset of at least five digits, one blank and then text; a
        // second blank means a nested line. The size test comes before the character after the
        // blank is read.
        const size_t space = line.find(' ');
        if (space < 5 || space == std::string::npos || line.size() <= space + 1 ||
            line[space + 1] == ' ')
            continue;
        // The first character that is not an upper-case hex digit must be the blank itself, so
        // "00200 Primer" becomes the pair 512 and "Primer", and ordinary words are dropped.
        if (line.find_first_not_of("0123456789ABCDEF") != space) continue;
        entries.emplace_back(std::stoull(line.substr(0, space), nullptr, 16),
                             line.substr(space + 1));
    }
    return entries;
}

bool HasEntry(const std::vector<std::pair<uint64_t, std::string>>& entries, uint64_t offset,
              const std::string& text) {
    // Compares the start of the description, since mediainfo may add text after it, and goes on
    // past a wrong entry because several may share an offset.
    for (const auto& entry : entries)
        if (entry.first == offset && entry.second.rfind(text, 0) == 0) return true;
    return false;
}

}  // namespace

TEST_F(Op1aTest, IndependentReadersReadTheWrittenFile) {
    Op1aOptions options = FullOptions();
    ASSERT_EQ(options.pictures.size(), 250u);
    Op1aLayout layout;
    const std::string path = Write(options, "out.mxf", &layout);
    const std::string q = kelix_test::Quote(path);

    const std::string streams = Shell(
        "ffprobe -v error -show_entries "
        "stream=codec_name,width,height,r_frame_rate,sample_rate,"
        "channels:format=format_name -of default=nw=1 " +
        q);
    // ffprobe prints one field per line, so the searches with line breaks also prove that the
    // values belong to the same stream.
    EXPECT_NE(streams.find("format_name=mxf"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=h264\nwidth=1280\nheight=720"), std::string::npos)
        << streams;
    EXPECT_NE(streams.find("r_frame_rate=25/1"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_name=pcm_s24le\nsample_rate=48000\nchannels=2"),
              std::string::npos)
        << streams;

    // Gives one line per video packet; a leading K marks a key frame.
    const auto flags =
        Lines(Shell("ffprobe -v error -select_streams v:0 -show_entries packet=flags "
                    "-of csv=p=0 " +
                    q));
    ASSERT_EQ(flags.size(), 250u);
    for (size_t i = 0; i < flags.size(); ++i)
        EXPECT_EQ(flags[i][0] == 'K', i % 25 == 0) << "packet " << i << " " << flags[i];

    // Decodes the whole file and discards the result. With the log level at error and stderr
    // joined to stdout, empty output means that neither demuxer nor decoders complained.
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + q + " -f null - 2>&1"), "");

    const std::string json = Shell("mediainfo --Output=JSON " + q);
    EXPECT_EQ(JsonField(json, "General", "Format"), "MXF");
    EXPECT_EQ(JsonField(json, "General", "Format_Profile"), "OP-1a");
    EXPECT_EQ(JsonField(json, "General", "Format_Settings"), "Closed / Complete");
    EXPECT_EQ(JsonField(json, "General", "Encoded_Application_CompanyName"), "ZEL Limited");
    EXPECT_EQ(JsonField(json, "General", "Encoded_Application_Name"), "ZEL MXF Multiplexer");
    // mediainfo shows the ProductVersion (2, 0, 4, 0, 1); the VersionString
    // text is checked in the trace below.
    EXPECT_EQ(JsonField(json, "General", "Encoded_Application_Version"), "2.0.4.0.1");
    EXPECT_EQ(JsonField(json, "General", "FrameCount"), "250");
    EXPECT_EQ(JsonField(json, "Other", "TimeCode_FirstFrame"), "10:00:00:00");

    const std::string details = Shell("mediainfo --Details=1 " + q);
    EXPECT_NE(details.find(" VersionString - 2.0.4 ("), std::string::npos);
    const auto trace = TraceEntries(details);
    // One header, five bodies and one footer; the size check of the random index pack below uses
    // the same 7.
    ASSERT_EQ(layout.partitions.size(), 7u);
    EXPECT_TRUE(HasEntry(trace, layout.partitions[0], "Closed and Complete Header Partition Pack"));
    EXPECT_TRUE(HasEntry(trace, layout.partitions[1], "Closed and Complete Body Partition Pack"));
    EXPECT_TRUE(
        HasEntry(trace, layout.partitions.back(), "Closed and Complete Footer Partition Pack"));
    // mediainfo skips through the essence; every partition it lists is one
    // the writer put there.
    int bodies = 0;
    for (const auto& entry : trace) {
        if (entry.second.find("Partition Pack") == std::string::npos) continue;
        EXPECT_NE(std::find(layout.partitions.begin(), layout.partitions.end(), entry.first),
                  layout.partitions.end())
            << entry.first << " " << entry.second;
        if (entry.second.find("Body Partition") != std::string::npos) ++bodies;
    }
    EXPECT_GE(bodies, 2);
    EXPECT_TRUE(HasEntry(trace, layout.primer, "Primer"));
    EXPECT_TRUE(HasEntry(trace, layout.rip, "Random Index Pack"));
    // The random index pack ends the file: 16 key bytes, 1 length byte, 7 entries of a 4-byte
    // stream ID and an 8-byte offset, and a closing 4-byte size, 105 bytes in all. The value of 88
    // bytes still fits the one-byte length form.
    EXPECT_EQ(layout.rip + 16 + 1 + 7 * 12 + 4, layout.fileSize);
}

TEST_F(Op1aTest, DropFrameStartTimecode) {
    Media& media = Media::Get();
    Op1aOptions options;
    options.editRateNumerator = 30000;
    options.editRateDenominator = 1001;
    // The pictures were encoded at 25 per second; the container alone carries the new rate, which
    // is enough for a timecode test.
    options.pictures.assign(media.pictures.begin(), media.pictures.begin() + 30);
    options.keyFrames.assign(media.keyFrames.begin(), media.keyFrames.begin() + 30);
    // At 30000/1001 an edit unit spans 1601.6 samples; a constant 1602 keeps the edit units simple
    // to slice.
    options.audioBytesPerEditUnit = 1602 * 6;
    options.audio.assign(media.audio.begin(), media.audio.begin() + 30 * 1602 * 6);
    // One hour of drop-frame timecode: 30 * 3600 = 108000 numbers, less 2 skipped in 54 of the 60
    // minutes, leaves 107892. The semicolon in the expected text marks drop-frame counting.
    options.startTimecode = 107892;
    options.timecodeBase = 30;
    options.dropFrame = true;
    Op1aLayout layout;
    const std::string path = Write(options, "drop.mxf", &layout);
    EXPECT_EQ(Shell("ffprobe -v error -show_entries format_tags=timecode -of default=nw=1:nk=1 " +
                    kelix_test::Quote(path)),
              "01:00:00;00\n");
}

namespace {

// The key-length-value triplet at an offset of a file.
struct Triplet {
    uint64_t offset;
    // Number of bytes in the length field, its first byte included, so that the value starts at
    // offset + 16 + lengthSize.
    uint64_t lengthSize;
    uint64_t length;
    size_t Size() const { return 16 + lengthSize + length; }
};

std::vector<Triplet> Walk(const std::vector<uint8_t>& file) {
    std::vector<Triplet> triplets;
    uint64_t at = 0;
    // Needs a whole key and the first length byte. The last triplet may claim to reach past the
    // end of the file, so callers that care compare where it ends with the file size.
    while (at + 17 <= file.size()) {
        Triplet t{at, 1, file[at + 16]};
        // A set top bit means the low seven bits count the length bytes that follow: 83 00 10 00
        // gives a lengthSize of 4 and a length of 4096.
        if (t.length & 0x80) {
            t.lengthSize = 1 + (t.length & 0x7f);
            t.length = 0;
            for (uint64_t i = 1; i < t.lengthSize; ++i)
                t.length = (t.length << 8) | file[at + 16 + i];
        }
        triplets.push_back(t);
        at += t.Size();
    }
    return triplets;
}

// Reads n bytes with the most significant first, so 01 02 gives 258; n may be at most 8.
uint64_t Be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

TEST_F(Op1aTest, PartitionsAndEditUnitsStayOnTheGrid) {
    Media& media = Media::Get();
    Op1aOptions options;
    options.pictures.assign(media.pictures.begin(), media.pictures.begin() + 60);
    options.keyFrames.assign(media.keyFrames.begin(), media.keyFrames.begin() + 60);
    options.audio.assign(media.audio.begin(), media.audio.begin() + 60 * 1920 * 6);
    // Sixty edit units then fall into bodies of 25, 25 and 10.
    options.editUnitsPerBody = 25;
    // Edit unit number to wanted fill size. With the shortest length field, 127 value bytes total
    // 16 + 1 + 127 = 144 and 128 total 146, so 145 needs a longer field than its value calls for;
    // 274 and the header's 65555 lie in the next such gaps. 17 is an empty fill, and 528 is a gap
    // of 16, too short for a fill, plus 512.
    options.forcedFill = {{1, 145}, {2, 274}, {3, 144}, {4, 146}, {5, 17}, {6, 528}};
    options.headerReserve = 65555;
    Op1aLayout layout;
    const std::string path = Write(options, "grid.mxf", &layout);
    for (int64_t total : {145, 274, 65555, 144, 146, 17, 528})
        EXPECT_NE(std::find(layout.fillTotals.begin(), layout.fillTotals.end(), total),
                  layout.fillTotals.end())
            << total;
    // Walk the file's KLV triplets: every partition pack and every edit
    // unit's first element starts on the grid, and the triplets tile the file.
    const std::vector<uint8_t> file = Bytes(path);
    ASSERT_EQ(file.size(), layout.fileSize);
    std::vector<uint64_t> packs, fills;
    uint64_t at = 0;
    for (const Triplet& t : Walk(file)) {
        const uint8_t* key = file.data() + t.offset;
        // Byte 13 holds the kind, 2 to 4 for header, body and footer. The primer and the random
        // index pack share the first 13 bytes, so the range test keeps them out.
        if (std::memcmp(key, Labels::kPartitionTemplate.bytes, 13) == 0 && key[13] >= 2 &&
            key[13] <= 4)
            packs.push_back(t.offset);
        if (std::memcmp(key, Labels::kFill.bytes, 16) == 0) fills.push_back(t.Size());
        at = t.offset + t.Size();
    }
    // Holds if the last triplet ends exactly at the end of the file, with no gap or overrun on the
    // way.
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(packs, layout.partitions);
    for (uint64_t pack : packs) EXPECT_EQ(pack % 512, 0u) << pack;
    ASSERT_EQ(layout.editUnits.size(), 60u);
    for (uint64_t unit : layout.editUnits) {
        EXPECT_EQ(unit % 512, 0u) << unit;
        // The key of the picture element, whose last four bytes are the picture track number in
        // the source package.
        EXPECT_EQ(MemorySink::HexOf(file, unit, 16),
                  "06 0e 2b 34 01 02 01 01 0d 01 03 01 15 01 05 00");
    }
    // The three sizes in the length gaps are looked up again in the file's own bytes, not just in
    // what the writer reported.
    for (int64_t total : {145, 274, 65555})
        EXPECT_NE(std::find(fills.begin(), fills.end(), static_cast<uint64_t>(total)), fills.end())
            << total;
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i " + kelix_test::Quote(path) + " -f null - 2>&1"),
              "");
}

TEST_F(Op1aTest, ReferencePacksRebuildByteIdentical) {
    const std::string path = Media::Get().folder.Join("ref.mxf");
    Shell(
        "ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i testsrc -t 2 -c:v mpeg2video -f "
        "mxf " +
        kelix_test::Quote(path));
    const std::vector<uint8_t> file = Bytes(path);
    int packs = 0, primers = 0, rips = 0;
    // Each matching pack is parsed by fixed offsets, loaded into the library's own object and
    // written to a fresh sink; other triplets are passed over.
    for (const Triplet& t : Walk(file)) {
        const uint8_t* key = file.data() + t.offset;
        const uint8_t* value = key + 16 + t.lengthSize;
        MemorySink sink;
        if (std::memcmp(key, Labels::kPartitionTemplate.bytes, 13) == 0 && key[13] >= 2 &&
            key[13] <= 4) {
            // Field values as the file holds them.
            const int kinds[] = {0, 0, Partition_Impl::kHeader, Partition_Impl::kBody,
                                 Partition_Impl::kFooter};
            // Statuses 1 to 4 are open incomplete, closed incomplete, open complete and closed
            // complete, hence the even values for closed and 3 upwards for complete.
            const uint8_t status = key[14];
            UL op;
            std::memcpy(op.bytes, value + 64, 16);
            auto partition = Make<Partition_Impl>(kinds[key[13]], status == 2 || status == 4,
                                                  status >= 3, Be(value, 2), Be(value + 2, 2), op);
            PartitionPack& pack = partition->Pack();
            pack.kagSize = static_cast<uint32_t>(Be(value + 4, 4));
            pack.thisPartition = Be(value + 8, 8);
            pack.previousPartition = Be(value + 16, 8);
            pack.footerPartition = Be(value + 24, 8);
            pack.indexByteCount = Be(value + 40, 8);
            pack.indexSID = static_cast<uint32_t>(Be(value + 48, 4));
            pack.bodyOffset = Be(value + 52, 8);
            pack.bodySID = static_cast<uint32_t>(Be(value + 60, 4));
            auto batch = NewEssenceContainerBatch();
            // The label list has a count at 80, an item size at 84 and 16-byte labels from 88 on.
            const uint64_t labels = Be(value + 80, 4);
            for (uint64_t i = 0; i < labels; ++i) {
                UL label;
                std::memcpy(label.bytes, value + 88 + 16 * i, 16);
                AddEssenceContainerLabel(batch.Get(), label);
            }
            partition->AddChild(batch);
            // Keeps the length field as wide as the reference has it; a shorter coding of the same
            // length would shift the bytes that follow.
            partition->SetFixedLengthSize(static_cast<int32_t>(t.lengthSize));
            ASSERT_TRUE(partition->SetCoding(nullptr, 16, KLVItem::kLengthBer));
            // A header's byte count is computed from its children; this one has none.
            if (kinds[key[13]] == Partition_Impl::kHeader) pack.headerByteCount = Be(value + 32, 8);
            ASSERT_TRUE(partition->Write(&sink));
            ++packs;
        } else if (std::memcmp(key, Labels::kPrimer.bytes, 16) == 0) {
            Primer_Impl primer;
            const uint64_t entries = Be(value, 4);
            // Entries are 18 bytes, a 2-byte tag and a 16-byte label, after 8 bytes of count and
            // item size, so entry 1 starts at 26.
            for (uint64_t i = 0; i < entries; ++i) {
                UL label;
                std::memcpy(label.bytes, value + 8 + 18 * i + 2, 16);
                primer.AddEntry(static_cast<uint16_t>(Be(value + 8 + 18 * i, 2)), label);
            }
            ASSERT_TRUE(primer.Write(&sink));
            ++primers;
        } else if (std::memcmp(key, Labels::kRandomIndexPack.bytes, 16) == 0) {
            RandomIndexPack_Impl rip;
            // Leaves out the closing 4-byte size. Three entries make a length of 40: i takes 0, 12
            // and 24, and stops at 36 because 36 + 4 is not below 40.
            for (uint64_t i = 0; i + 4 < t.length; i += 12)
                rip.AddEntry(static_cast<uint32_t>(Be(value + i, 4)), Be(value + i + 4, 8));
            ASSERT_TRUE(rip.Write(&sink));
            ++rips;
        } else {
            continue;
        }
        // Stops the test on a size mismatch, because the comparison below runs over as many file
        // bytes as the sink holds.
        ASSERT_EQ(sink.data.size(), t.Size()) << t.offset;
        EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), file.begin() + t.offset))
            << "at " << t.offset << ": " << sink.Hex().substr(0, 120) << " vs "
            << MemorySink::HexOf(file, t.offset, 40);
    }
    // The counts prove that the loop really met the packs, since a walk that matched nothing would
    // otherwise pass.
    EXPECT_EQ(packs, 3);
    EXPECT_EQ(primers, 1);
    EXPECT_EQ(rips, 1);
}
