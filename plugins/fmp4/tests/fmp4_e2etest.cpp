/*
 * Exports ffmpeg-made pictures and sound through the sink and the multiplexer, then judges the
 * finished MP4 with ffprobe, ffmpeg, mediainfo and the in-process box reader. The suite encodes
 * its essence once and shares it, while each test exports to its own file in the common folder.
 * Expected values come from the input: Stored and IsIdr say what a video packet should hold, and
 * the counts Export reports say how much sound went in. The modules must be loaded before the
 * first Export, which creates the multiplexer by its id.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugins/fmp4/nal_unit_support.h"
#include "plugins/fmp4/tests/fmp4_e2e_support.h"
#include "plugins/fmp4/tests/fmp4_test_support.h"
#include "testing/plugins/md5.h"

namespace {

using namespace fmp4e2e;
using fmp4test::BoxesAt;
using fmp4test::ReadBoxes;
using fmp4test::U32;
using fmp4test::U64;

class Fmp4Export : public ::testing::Test {
protected:
    // Runs once for the suite, since encoding 30 s of video is slow. A failed encode returns here
    // before the modules are loaded.
    static void SetUpTestSuite() {
        folder_ = new kelix_test::TempFolder("fmp4_e2e");
        plain_ = new Essence();
        ASSERT_TRUE(MakeEssence(*folder_, false, plain_));
        LoadModules();
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete folder_;
    }
    static std::string Path(const std::string& name) { return folder_->Join(name); }

    // Pointers, so nothing is created until SetUpTestSuite runs.
    static kelix_test::TempFolder* folder_;
    static Essence* plain_;
};
kelix_test::TempFolder* Fmp4Export::folder_ = nullptr;
Essence* Fmp4Export::plain_ = nullptr;

// What the writer makes of an access unit: the 4-byte-length form with the
// delimiter in front.
std::string Stored(const std::string& accessUnit) {
    // A new converter for each call, so no state passes from one access unit to the next. The key
    // flag is not used; IsIdr finds it independently.
    NALUNITSUPPORT nal;
    std::vector<std::uint8_t> payload;
    bool key = false;
    nal.ConvertAccessUnit(reinterpret_cast<const std::uint8_t*>(accessUnit.data()),
                          static_cast<std::uint32_t>(accessUnit.size()), &payload, &key);
    return std::string(payload.begin(), payload.end());
}

// Looks for a three-byte start code, which also matches the end of a four-byte one, and tests the
// low five bits of the next byte: 0x65 gives 5, an IDR slice, and 0x41 gives 1. Input under four
// bytes is never an IDR.
bool IsIdr(const std::string& accessUnit) {
    for (std::size_t i = 0; i + 3 < accessUnit.size(); ++i)
        if (accessUnit[i] == 0 && accessUnit[i + 1] == 0 && accessUnit[i + 2] == 1 &&
            (accessUnit[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

// The md5 column of a framemd5 listing.
std::vector<std::string> Md5s(const std::string& listing) {
    std::vector<std::string> sums;
    for (const std::string& line : Lines(listing)) {
        // Header lines start with '#'. Lines drops empty lines, so there is a first character to
        // test.
        if (line[0] == '#') continue;
        auto fields = Split(line);
        std::string sum = fields.back();
        // The columns are padded with blanks after the comma, which would spoil a comparison with
        // a bare sum.
        sum.erase(0, sum.find_first_not_of(' '));
        sums.push_back(sum);
    }
    return sums;
}

TEST_F(Fmp4Export, PacketsStreamsAndDecodingMatchTheInput) {
    const std::string out = Path("out.mp4");
    std::size_t fed[2] = {};
    ExportOptions options;
    // The mono track starts 2 s late, so the file has to carry a start time that differs between
    // tracks.
    options.monoOrigin = 2 * kSecond;
    options.monoLanguage = "French";
    options.audioFed = fed;
    ASSERT_EQ(Export(*plain_, out, options), 0);
    const std::string q = kelix_test::Quote(out);

    // Streams: time bases, the French track, the late track's start.
    const auto streams =
        Lines(Shell("ffprobe -v error -show_entries "
                    "stream=index,codec_name,profile,time_base,start_time:stream_tags="
                    "language -of csv=p=0 " +
                    q));
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].substr(0, 7), "0,h264,");
    EXPECT_NE(streams[0].find("1/25000,0.000000"), std::string::npos) << streams[0];
    EXPECT_NE(streams[1].find("aac,LC,1/48000,0.000000"), std::string::npos) << streams[1];
    // The language name given as "French" must come back as the code fra, and the late start as 2
    // s.
    EXPECT_NE(streams[2].find("aac,LC,1/48000,2.000000,fra"), std::string::npos) << streams[2];

    // Packets: counts, sizes and key flags per stream.
    std::vector<std::vector<std::string>> packets(3);
    for (const std::string& line : Lines(Shell(
             "ffprobe -v error -show_entries packet=stream_index,size,flags -of csv=p=0 " + q))) {
        const auto f = Split(line);
        // Grouped by stream index; at() throws if a fourth stream turns up.
        packets.at(std::stoul(f[0])).push_back(line);
    }
    ASSERT_EQ(packets[0].size(), plain_->pictures.size());
    // Compared with the frames fed, not the frames encoded, because Export stops feeding sound at
    // the end of the last picture.
    EXPECT_EQ(packets[1].size(), fed[0]);
    EXPECT_EQ(packets[2].size(), fed[1]);
    for (std::size_t i = 0; i < packets[0].size(); ++i) {
        const auto f = Split(packets[0][i]);
        EXPECT_EQ(f[1], std::to_string(Stored(plain_->pictures[i]).size())) << i;
        EXPECT_EQ(f[2][0] == 'K', IsIdr(plain_->pictures[i])) << i;
    }
    // Every 97th frame is checked. The stored packet lacks the 7-byte ADTS header.
    for (std::size_t i = 0; i < packets[1].size(); i += 97)
        EXPECT_EQ(Split(packets[1][i])[1], std::to_string(plain_->stereo[i].size() - 7)) << i;

    // Each video packet's bytes are the stored form of its access unit.
    const auto packetSums =
        Md5s(Shell("ffmpeg -v error -i " + q + " -map 0:v -c copy -f framemd5 -"));
    ASSERT_EQ(packetSums.size(), plain_->pictures.size());
    for (std::size_t i = 0; i < packetSums.size(); ++i) {
        const std::string stored = Stored(plain_->pictures[i]);
        // The packets are copied, not decoded, so this catches wrong bytes behind a right size.
        EXPECT_EQ(packetSums[i], testplugins::Md5::Of(stored.data(), stored.size())) << i;
    }

    // Remultiplexing reports nothing; the decoded pictures equal the input's.
    EXPECT_EQ(Shell("ffmpeg -v error -i " + q + " -map 0 -c copy -f matroska - 2>&1 >/dev/null"),
              "");
    // Only the sums are compared, because the raw H.264 stream need not give the same timestamps
    // as the MP4.
    EXPECT_EQ(Md5s(Shell("ffmpeg -v error -i " + q + " -map 0:v -f framemd5 -")),
              Md5s(Shell("ffmpeg -v error -i " + kelix_test::Quote(plain_->videoPath) +
                         " -f framemd5 -")));

    // The movie box says nothing of the length: mediainfo finds the 30 s
    // (and the late track's 28 s) in the fragments.
    auto inform = [&](const std::string& format) {
        // The single quotes keep the shell from splitting the format at its semicolon and bars.
        return Shell("mediainfo --Inform='" + format + "' " + q);
    };
    // A sound frame lasts 1024/48000 s, about 21.33 ms. The last one to start before 30 s is the
    // 1407th, which ends at 30016 ms; the late track gets 1313 frames, or 28011 ms.
    EXPECT_EQ(inform("General;%Format%|%Duration%"), "MPEG-4|30016\n");
    EXPECT_EQ(inform("Video;%Format%|%Duration%"), "AVC|30000\n");
    EXPECT_EQ(inform("Audio;%Format% %Format_AdditionalFeatures%|%Duration%|%Language/String%\\n"),
              "AAC LC|30016|\nAAC LC|28011|French\n\n");
}

// The sound held at 2 s while the video runs to 12 s, then caught up:
// ffprobe finds every sound frame and every picture.
TEST_F(Fmp4Export, SoundThatLagsBehindThePicturesIsAllThere) {
    const std::string out = Path("lagging.mp4");
    std::size_t fed[2] = {};
    ExportOptions options;
    options.mono = false;
    options.audioFed = fed;
    // 300 pictures are 12 s. At picture 300 the limit jumps from 2 s to 12.04 s, so about 10 s of
    // sound arrive between two pictures.
    options.soundHeldUntilPicture = 25 * 12;
    ASSERT_EQ(Export(*plain_, out, options), 0);
    const auto counts =
        Lines(Shell("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of "
                    "csv=p=0 " +
                    kelix_test::Quote(out)));
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], std::to_string(plain_->pictures.size()));
    EXPECT_EQ(counts[1], std::to_string(fed[0]));
}

TEST_F(Fmp4Export, BoxesByTraceAndByReader) {
    const std::string out = Path("boxes.mp4");
    ExportOptions options;
    options.mono = false;
    ASSERT_EQ(Export(*plain_, out, options), 0);
    const std::string s = kelix_test::ReadFile(out);
    const auto boxes = ReadBoxes(s);

    // The trace names every top-level box with its size.
    const std::string trace = Shell("ffprobe -v trace " + kelix_test::Quote(out) + " 2>&1");
    std::vector<std::string> traced;
    for (const std::string& line : Lines(trace)) {
        const auto at = line.find("type:'");
        if (at == std::string::npos || line.find("parent:'root'") == std::string::npos) continue;
        // Skips the six characters of type:' and takes four, then the digits between "sz: " and
        // the next blank, giving text such as ftyp:24.
        traced.push_back(line.substr(at + 6, 4) + ":" +
                         line.substr(line.find("sz: ") + 4, line.find(' ', line.find("sz: ") + 4) -
                                                                line.find("sz: ") - 4));
    }
    std::vector<std::string> expected;
    // A top-level box has no parent in its path, so path and type are equal.
    for (const auto& b : boxes)
        if (b.path == b.type) expected.push_back(b.type + ":" + std::to_string(b.size));
    EXPECT_EQ(traced, expected) << trace.substr(0, 2000);

    ASSERT_EQ(boxes[0].type, "ftyp");
    EXPECT_EQ(boxes[0].size, 24u);
    const auto mvhd = BoxesAt(boxes, "moov/mvhd").front();
    // The first byte after the box header is the version; 1 means 64-bit times, which moves the
    // later fields.
    EXPECT_EQ(s[mvhd.offset + 8], 1);
    // The next free track id, 3 after one video and one audio track.
    EXPECT_EQ(U32(s, mvhd.offset + 116), 3u);

    const auto moofs = BoxesAt(boxes, "moof");
    ASSERT_EQ(moofs.size(), 3u);
    const auto mfhd = BoxesAt(boxes, "moof/mfhd");
    const auto tfhd = BoxesAt(boxes, "moof/traf/tfhd");
    const auto tfdt = BoxesAt(boxes, "moof/traf/tfdt");
    const auto trun = BoxesAt(boxes, "moof/traf/trun");
    // Two tracks in each of three fragments. Video is at the even indexes and audio at the odd
    // ones, which the loop relies on.
    ASSERT_EQ(tfhd.size(), 6u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(U32(s, mfhd[k].offset + 12), k);
        // Video: one moof per 10 s, starting on an IDR (sample flags of
        // sample 0 are "sync"); default duration given.
        EXPECT_EQ(U64(s, tfdt[2 * k].offset + 12), 250000u * k);
        // The flags announce a base data offset and a default duration. Audio adds default sample
        // flags, so its trun lists sizes only, while the video trun lists flags for each sample
        // too.
        EXPECT_EQ(U32(s, tfhd[2 * k].offset + 8), 0x000009u);
        EXPECT_EQ(U32(s, trun[2 * k].offset + 8), 0x01000601u);
        // The first sample entry starts at 20 with its size, so its flags are at 24.
        EXPECT_EQ(U32(s, trun[2 * k].offset + 24), 0u);
        // Audio: equal durations and all sync; sizes vary.
        EXPECT_EQ(U32(s, tfhd[2 * k + 1].offset + 8), 0x000029u);
        EXPECT_EQ(U32(s, trun[2 * k + 1].offset + 8), 0x01000201u);
    }
    const auto tfra = BoxesAt(boxes, "mfra/tfra");
    ASSERT_EQ(tfra.size(), 2u);
    for (const auto& t : tfra) {
        ASSERT_EQ(U32(s, t.offset + 20), 3u);
        // Entries are 11 bytes from offset 24: time, moof offset, then three one-byte numbers. The
        // offset of entry 1 is therefore at 24 + 11 + 4 = 39, and both tracks must point at the
        // same moofs.
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(U32(s, t.offset + 24 + k * 11 + 4), moofs[k].offset);
    }
    const auto mfra = BoxesAt(boxes, "mfra").front();
    // The file's last four bytes repeat the size of mfra, so a reader can find the index from the
    // end.
    EXPECT_EQ(U32(s, mfra.offset + mfra.size - 4), mfra.size);
}

TEST_F(Fmp4Export, BPicturesKeepTheReferenceTimes) {
    // The shared essence has no B pictures, so this test encodes its own.
    Essence b;
    ASSERT_TRUE(MakeEssence(*folder_, true, &b));
    const std::string out = Path("b.mp4");
    ExportOptions options;
    options.mono = false;
    // Decode times become the sample starts and pts minus dts travels as side data, both turned
    // into 100 ns units: 1000 ticks of 1/25000 become 400000.
    options.compositionTimes = true;
    ASSERT_EQ(Export(b, out, options), 0);
    std::vector<std::string> times;
    for (const std::string& line : Lines(Shell(
             "ffprobe -v error -select_streams v -show_entries packet=pts,dts,flags -of csv=p=0 " +
             kelix_test::Quote(out))))
        times.push_back(line);
    ASSERT_EQ(times.size(), b.pts.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto f = Split(times[i]);
        // Exact equality, so neither a constant shift nor rounding in the conversion back to
        // 1/25000 passes.
        EXPECT_EQ(f[0], std::to_string(b.pts[i])) << i;
        EXPECT_EQ(f[1], std::to_string(b.dts[i])) << i;
        EXPECT_EQ(f[2][0] == 'K', IsIdr(b.pictures[i])) << i;
    }
    EXPECT_EQ(Shell("ffmpeg -v error -i " + kelix_test::Quote(out) +
                    " -map 0 -c copy -f matroska - 2>&1 >/dev/null"),
              "");
    EXPECT_EQ(
        Md5s(Shell("ffmpeg -v error -i " + kelix_test::Quote(out) + " -map 0:v -f framemd5 -")),
        Md5s(Shell("ffmpeg -v error -i " + kelix_test::Quote(b.videoPath) + " -f framemd5 -")));
}

}  // namespace
