// Exports from the installation through exporthost (egressor with the
// installed modules: x264 pictures, AAC sound, the MXF and fragmented-MP4
// multiplexers), ten seconds at 25p, 29.97 drop-frame, 50p and 59.94p with
// captions and a click in otherwise silent sound on frame 100, judged by
// ffprobe, ffmpeg's decode, MediaInfo and GStreamer. The MXF goes to the media-server
// stand-in, the HLS-MP4 presentation to a folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/mxf/mux/tests/export_driver.h"
#include "plugins/mxf/mux/tests/reader_checks.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

using namespace muxtest;

constexpr long long kClickFrame = 100;
constexpr long long kSampleRate = 48000;

struct Rate {
    const char* name;
    long long numerator, denominator;
    bool drop;
    long long frames;  // ten seconds
};

const Rate kRates[] = {
    {"25p", 25, 1, false, 250},
    {"29.97 drop-frame", 30000, 1001, true, 300},
    {"50p", 50, 1, false, 500},
    {"59.94p", 60000, 1001, false, 600},
};

long long SamplesOf(const Rate& r, long long frames) {
    return frames * r.denominator * kSampleRate / r.numerator;
}

// exporthost's export of the sequence at the rate; its output on failure.
// `delivery` names the media server for an MXF export.
std::string Export(const Rate& r, int format, const std::string& path,
                   const std::string& delivery = "") {
    std::string out;
    const std::string command =
        std::string(EXPORTHOST_PROGRAM) + delivery + " --format " + std::to_string(format) +
        " --size 320x180 --rate " + std::to_string(r.numerator) + "/" +
        std::to_string(r.denominator) + " --drop " + (r.drop ? "1" : "0") + " --length " +
        std::to_string(r.frames) + " --captions 25 --click " + std::to_string(kClickFrame) +
        " --set ZELRDDScaleFactor=0 --export " + kelix_test::Quote(path);
    EXPECT_EQ(kelix_test::RunCommand(command, &out, true), 0) << command << "\n" << out;
    EXPECT_NE(out.find("export: 0x00000000"), std::string::npos) << out;
    return out;
}

using kelix_test::Lines;

// The click lands on frame 100's time, within a millisecond, in a decode
// that holds every sample sent and at most `spare` more.
void ExpectClickInSync(const std::vector<std::int16_t>& sound, const Rate& r, long long spare) {
    const long long sent = SamplesOf(r, r.frames);
    EXPECT_GE(static_cast<long long>(sound.size()), sent);
    EXPECT_LE(static_cast<long long>(sound.size()), sent + spare);
    const long long click = Loudest(sound);
    const long long want = SamplesOf(r, kClickFrame);
    EXPECT_LE(std::abs(click - want), kSampleRate / 1000)
        << "click at sample " << click << ", frame " << kClickFrame << " starts at " << want;
}

// ffprobe's start time of every stream of the kind (a playlist lists its
// streams per program too).
void ExpectStartTimes(const std::string& path, const char* kind, const std::string& want) {
    const std::vector<std::string> starts = Lines(kelix_test::CommandOutput(
        std::string("ffprobe -v error -select_streams ") + kind +
        ":0 -show_entries stream=start_time -of csv=p=0 " + kelix_test::Quote(path)));
    ASSERT_FALSE(starts.empty());
    for (const std::string& start : starts) EXPECT_EQ(start, want) << kind;
}

// The click on the file's own timeline: where the decode puts it after the
// sound's first sample, plus that sample's time. Frame 100 starts there.
void ExpectClickOnItsFrame(double firstSample, long long click, const Rate& r) {
    const double at = firstSample + static_cast<double>(click) / kSampleRate;
    const double want = static_cast<double>(kClickFrame * r.denominator) / r.numerator;
    EXPECT_NEAR(at, want, 0.001) << "the sound starts at " << firstSample << " s, the click is "
                                 << click << " samples later";
}

// ffprobe's start time of the first sound stream, in seconds.
double SoundStart(const std::string& path) {
    const std::vector<std::string> start = Lines(kelix_test::CommandOutput(
        "ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 " +
        kelix_test::Quote(path)));
    return start.empty() ? -1 : std::stod(start.front());
}

// ffmpeg's decode: every sample sent, and the sound starts with the picture.
void ExpectSoundInSync(const std::string& path, const Rate& r, long long spare) {
    const std::vector<std::int16_t> sound = DecodedSound(path);
    ExpectClickInSync(sound, r, spare);
    ExpectClickOnItsFrame(SoundStart(path), Loudest(sound), r);
    ExpectStartTimes(path, "a", "0.000000");
}

class ExportReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new kelix_test::TempFolder("kelix_export_readers");
        qxtest::FakeMediaServer server;
        if (!server.Start()) {
            ADD_FAILURE() << "media-server stand-in: " << server.Error();
            return;
        }
        server.MakeFolder("news");
        const std::string delivery =
            " --set ZELRDDEnableServer=1 --set ZELRDDServerAddress=127.0.0.1:" +
            std::to_string(server.Port()) + " --set ZELRDDServerFolder=news";
        for (const Rate& r : kRates) {
            const std::string name = std::to_string(r.frames);
            Export(r, 0, "/o/" + name + ".mxf", delivery);
            folder->WriteFile(name + ".mxf", server.ReadFile("news/" + name));
        }
    }
    static void TearDownTestSuite() { delete folder; }
    static std::string Mxf(const Rate& r) {
        return folder->Join(std::to_string(r.frames) + ".mxf");
    }
    static kelix_test::TempFolder* folder;
};

kelix_test::TempFolder* ExportReaders::folder = nullptr;

// The partition that carries only the index table says BodySID 0, as its
// random index entry does; GStreamer then takes the file, lists the picture
// and the captions and plays it to its end.
TEST_F(ExportReaders, MxfPartitionsAgreeWithTheRandomIndexAndGStreamerPlaysIt) {
    ASSERT_TRUE(HaveReader("gst-discoverer-1.0", "gstreamer1.0-tools"));
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        const std::vector<std::uint8_t> file = ReadBytes(Mxf(r));
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(PartitionSidFaults(file), "");
        int status = -1;
        const std::string found = Discover(Mxf(r), &status);
        EXPECT_EQ(status, 0) << found;
        EXPECT_NE(found.find("video #1: H.264"), std::string::npos) << found;
        EXPECT_NE(found.find("Closed Caption"), std::string::npos) << found;
        std::string played;
        EXPECT_TRUE(PlaysToTheEnd(Mxf(r), &played)) << played;
    }
}

// The index and the essence agree from the first edit unit: ffmpeg reads
// every picture once, with presentation times 0, 1, 2, ..., and warns of nothing.
TEST_F(ExportReaders, MxfPicturesAreReadOnceEachInOrder) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        std::string warnings;
        kelix_test::RunCommand(
            "ffmpeg -v warning -i " + kelix_test::Quote(Mxf(r)) + " -map 0 -f null - 2>&1",
            &warnings);
        // Every content package holds an element of every track, so the
        // reader never loses its place (where an AAC frame outlasts an edit
        // unit, some hold an access unit without sound: see the sound tests).
        for (const std::string& line : Lines(warnings))
            EXPECT_EQ(line.find("sync lost"), std::string::npos) << line;
        const std::vector<std::string> pts = Lines(kelix_test::CommandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " +
            kelix_test::Quote(Mxf(r))));
        ASSERT_EQ(static_cast<long long>(pts.size()), r.frames);
        for (long long i = 0; i < r.frames; ++i) ASSERT_EQ(pts[i], std::to_string(i)) << i;
        // ffmpeg's default output, which repeats or drops pictures to keep
        // to the frame rate, gives exactly the pictures exported.
        const std::vector<std::string> frames =
            Lines(kelix_test::CommandOutput("ffmpeg -v error -i " + kelix_test::Quote(Mxf(r)) +
                                            " -map 0:v -f framecrc - | "
                                            "grep -v '^#'"));
        EXPECT_EQ(static_cast<long long>(frames.size()), r.frames);
        const std::string info =
            kelix_test::CommandOutput("mediainfo " + kelix_test::Quote(Mxf(r)));
        for (const char* want : {"MXF", "AVC", "AAC"})
            EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
    }
}

// Every sample sent is in the file, the encoder's priming is not, and the
// click on frame 100 is heard at frame 100's time on the file's timeline,
// by ffmpeg, in ffmpeg's rewrap of the file to MOV, and by GStreamer in that
// rewrap (its MXF demuxer has no mapping for AAC). An AAC frame (1,024
// samples) is longer than a 50p or 59.94p edit unit (960 and 800.8
// samples): the first content package still holds the first frame.
TEST_F(ExportReaders, MxfSoundIsCompleteAndInSync) {
    const bool gstreamer = HaveReader("gst-launch-1.0", "gstreamer1.0-tools");
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        ExpectSoundInSync(Mxf(r), r, 1023);
        const std::string mov = folder->Join(std::to_string(r.frames) + ".mov");
        std::string rewrap;
        EXPECT_EQ(kelix_test::RunCommand("ffmpeg -v warning -y -i " + kelix_test::Quote(Mxf(r)) +
                                             " -map 0:v -map 0:a -c copy " + kelix_test::Quote(mov),
                                         &rewrap, true),
                  0)
            << rewrap;
        EXPECT_EQ(rewrap, "");
        ExpectSoundInSync(mov, r, 1023);
        if (gstreamer) {
            double first = -1;
            const std::vector<std::int16_t> sound = GStreamerDecodedSound(mov, &first);
            ExpectClickOnItsFrame(first, Loudest(sound), r);
        }
        std::remove(mov.c_str());
    }
}

// Every sound element holds whole ADTS frames, each with its header: the
// frames that end within its edit unit (one to three at 25p), or at 50p and
// 59.94p those that begin in it, and where none does an access unit without
// sound (8 bytes, its raw data block ends at once). ffmpeg's MXF reader hands
// an element to its decoder as one packet, which the decoder notes once
// ("Multiple frames in a packet") and decodes whole.
TEST_F(ExportReaders, MxfSoundElementsHoldWholeAdtsFrames) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.name);
        const std::vector<std::uint8_t> file = ReadBytes(Mxf(r));
        std::vector<Triplet> triplets;
        ASSERT_TRUE(WalkTriplets(file, triplets));
        const auto sound = WithPrefix(triplets, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01,
                                                 0x0d, 0x01, 0x03, 0x01, 0x16});
        ASSERT_FALSE(sound.empty());
        // Each content package holds one element per track.
        EXPECT_EQ(static_cast<long long>(sound.size()), r.frames);
        std::uint64_t frames = 0, soundless = 0;
        for (const Triplet& t : sound) {
            std::uint64_t at = t.valueOffset;
            const std::uint64_t end = t.valueOffset + t.length;
            while (at + 7 <= end && file[at] == 0xff && (file[at + 1] & 0xf0) == 0xf0) {
                const std::uint64_t length =
                    (file[at + 3] & 3u) << 11 | file[at + 4] << 3 | file[at + 5] >> 5;
                if (length < 7) break;
                const bool empty = length == 8 && at + 8 <= end && file[at + 7] == 0xe0;
                EXPECT_TRUE(!empty || t.length == 8) << "element at " << t.offset;
                at += length;
                ++(empty ? soundless : frames);
            }
            EXPECT_EQ(at, end) << "element at " << t.offset;
        }
        // At 50p a content package in sixteen has no frame beginning in it;
        // at 25p and 29.97 every one has a frame ending in it.
        if (r.numerator * 1024 > kSampleRate * r.denominator)
            EXPECT_GE(soundless, static_cast<std::uint64_t>(r.frames / 16));
        else
            EXPECT_EQ(soundless, 0u);
        // Every sample sent, in 1,024-sample frames, and at most one more.
        const long long sent = SamplesOf(r, r.frames);
        EXPECT_GE(static_cast<long long>(frames) * 1024, sent);
        EXPECT_LT(static_cast<long long>(frames) * 1024, sent + 1024);
    }
}

// The HLS-MP4 presentation's sound in sync with its picture, every sample
// sent in it (the last AAC frame completed with silence). The coder's
// priming frame is in the sound rendition, one frame before the picture,
// and its edit list skips it: GStreamer's decode of the rendition cuts it,
// ffmpeg gives it a negative time (its decode from time 0 is cut there).
TEST_F(ExportReaders, HlsMp4SoundIsCompleteAndInSync) {
    const bool gstreamer = HaveReader("gst-launch-1.0", "gstreamer1.0-tools");
    for (const Rate& r : {kRates[0], kRates[2]}) {
        SCOPED_TRACE(r.name);
        const std::string hls = folder->MakeFolder(std::string("hls") + std::to_string(r.frames));
        Export(r, 1, hls + "/clip.m3u8");
        const std::string sound = hls + "/clip_audio0.mp4";
        for (const std::string& path : {hls + "/clip.m3u8", sound}) {
            SCOPED_TRACE(path);
            ExpectClickInSync(DecodedSound(path, true), r, 1023);
            ExpectStartTimes(path, "a", "-0.021333");
        }
        ExpectStartTimes(hls + "/clip.m3u8", "v", "0.000000");
        const std::vector<std::string> pts = Lines(kelix_test::CommandOutput(
            "ffprobe -v error -show_entries packet=pts -of csv=p=0 " + kelix_test::Quote(sound)));
        ASSERT_GE(pts.size(), 2u);
        EXPECT_EQ(pts[0], "-1024");
        EXPECT_EQ(pts[1], "0");
        if (gstreamer) ExpectClickInSync(GStreamerDecodedSound(sound), r, 1023);
        const std::string info = kelix_test::CommandOutput("mediainfo " + kelix_test::Quote(sound));
        EXPECT_NE(info.find("AAC"), std::string::npos) << info;
        // The playlist's segments last as long as the sound from time 0.
        double listed = 0;
        for (const std::string& line : Lines(kelix_test::ReadFile(hls + "/clip_audio0.m3u8")))
            if (line.rfind("#EXTINF:", 0) == 0) listed += std::stod(line.substr(8));
        const double sent = static_cast<double>(SamplesOf(r, r.frames)) / kSampleRate;
        EXPECT_GE(listed, sent - 1e-5);
        EXPECT_LT(listed, sent + 1024.0 / kSampleRate);
    }
}

}  // namespace
