/*
 * Feeds sample MXF files to a counting parser and checks the model and event counts it ends up
 * with. The parameterized test runs ffprobe and mediainfo on the same file and compares their
 * answers with the parser's tracks, pictures, sound, identification and timecode, so both tools
 * must be installed. The other tests use fixed expectations for track indexing and picture times,
 * or compare one feed of a file with another.
 */
#include <gtest/gtest.h>

#include <string>

#include "formats/mxf/tests/mxf_test_media.h"

namespace {

using mxf_test::CountingParser;
using mxf_test::MxfMedia;

// Cuts each UTF-16 unit to one char, so only ASCII text comes through unchanged.
std::string Narrow(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// ffprobe's view of the first video and audio stream and the frame count.
struct ProbeFacts {
    int width = 0, height = 0;
    std::string rate;
    int sampleRate = 0, channels = 0, bits = 0;
    int64_t frames = 0;
};

// Reads key=value lines in order: a codec_type line opens a stream, and the keys after it belong
// to that stream until the next one. This relies on ffprobe printing codec_type before the other
// fields.
ProbeFacts FfprobeFacts(const std::string& path) {
    ProbeFacts f;
    const std::string out = parsers_test::Run(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,width,height,r_frame_rate,sample_rate,channels,bits_per_sample,"
        "sample_fmt,nb_read_frames -of default=nw=1 " +
        kelix_test::Quote(path));
    std::string type;
    int audioStreams = 0;
    for (const std::string& line : parsers_test::Lines(out)) {
        const size_t eq = line.find('=');
        // Without an '=', eq is npos and eq + 1 wraps to 0, so key and value both become the whole
        // line.
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_type") {
            type = value;
            if (type == "audio") ++audioStreams;
        }
        if (type == "video") {
            if (key == "width") f.width = std::stoi(value);
            if (key == "height") f.height = std::stoi(value);
            if (key == "r_frame_rate") f.rate = value;
            if (key == "nb_read_frames" && f.frames == 0) f.frames = std::stoll(value);
        } else if (type == "audio" && audioStreams == 1) {
            if (key == "sample_rate") f.sampleRate = std::stoi(value);
            if (key == "channels") f.channels = std::stoi(value);
            // ffmpeg decodes 24-bit PCM into 32-bit samples, so s32 is taken as 24 bits. Formats
            // other than s32 and s16 give 0.
            if (key == "sample_fmt") f.bits = value == "s32" ? 24 : value == "s16" ? 16 : 0;
        }
    }
    return f;
}

// The template is quoted as well as the path, because it can hold spaces, semicolons and bars that
// a shell would read as its own syntax.
std::string MediaInfo(const std::string& path, const std::string& inform) {
    return parsers_test::Run("mediainfo --Inform=" + kelix_test::Quote(inform) + " " +
                             kelix_test::Quote(path));
}

struct Case {
    // Serves both as the key for the media file and as the test name suffix, so it may hold only
    // letters, digits and underscores.
    const char* name;
    const char* timecode;  // as mediainfo prints the first frame's
    bool opAtom;
    bool hasSound;
};

class MxfFiles : public ::testing::TestWithParam<Case> {};

TEST_P(MxfFiles, AgreesWithFfprobeAndMediainfo) {
    const Case& c = GetParam();
    const std::string path = MxfMedia::Get().Path(c.name);
    CountingParser parser;
    parser.FeedAll(parsers_test::ReadFile(path), 65536);
    // Stops here on failure, because the checks below read records that exist only once the header
    // metadata is resolved.
    ASSERT_TRUE(parser.Resolved());
    EXPECT_EQ(parser.headerReports, 1);
    EXPECT_EQ(parser.IsOPAtom(), c.opAtom);

    const ProbeFacts ff = FfprobeFacts(path);
    const MXF::TrackRecord* video = parser.FindTrack(0, 1);
    ASSERT_NE(video, nullptr);
    // Compared as text, so both sides must use the same terms: 50/2 would not match 25/1.
    EXPECT_EQ(std::to_string(video->rateNumerator) + "/" + std::to_string(video->rateDenominator),
              ff.rate);
    EXPECT_EQ(video->duration, ff.frames);
    const auto& picture = parser.Pictures().records[0];
    // Separate fields store one field's lines.
    const uint32_t lines =
        picture.frameLayout == 1 ? 2 * picture.displayHeight : picture.displayHeight;
    EXPECT_EQ(static_cast<int>(picture.displayWidth), ff.width);
    // Doubled like the display height: 304 stored lines per field count as 608.
    const uint32_t stored =
        picture.frameLayout == 1 ? 2 * picture.storedHeight : picture.storedHeight;
    // ffprobe reports the coded height: the display height, or the stored
    // one where the coded frame carries the extra lines (D-10's 608).
    EXPECT_TRUE(static_cast<int>(lines) == ff.height || static_cast<int>(stored) == ff.height)
        << lines << " " << stored << " " << ff.height;
    if (c.opAtom) {
        EXPECT_EQ(parser.packages, 1);  // clip-wrapped: one element holds every frame
    } else {
        EXPECT_EQ(parser.packages, ff.frames);
    }
    if (c.hasSound) {
        const MXF::TrackRecord* sound = parser.FindTrack(0, 2);
        ASSERT_NE(sound, nullptr);
        // The cast relies on the lookup above, which asked for kind 2, the sound kind.
        const auto* s = static_cast<const MXF::SoundDescriptorRecord*>(sound->kind);
        // The max keeps a zero denominator from causing a division by zero.
        EXPECT_EQ(s->rateNumerator / std::max(s->rateDenominator, 1), ff.sampleRate);
        EXPECT_EQ(static_cast<int>(s->channelCount), ff.channels);
        EXPECT_EQ(static_cast<int>(s->quantizationBits), ff.bits);
        EXPECT_EQ(parser.elements[sound->trackID], ff.frames);
    }

    // Joining both names with a bar lets one mediainfo call check the pair.
    EXPECT_EQ(Narrow(parser.CompanyName()) + "|" + Narrow(parser.ProductName()),
              parsers_test::Lines(MediaInfo(path,
                                            "General;%Encoded_Application_CompanyName%|"
                                            "%Encoded_Application_Name%"))[0]);
    // mediainfo adds the two trailing parts of the five-part version.
    EXPECT_EQ(Narrow(parser.VersionString()) + ".0.0",
              parsers_test::Lines(MediaInfo(path, "General;%Encoded_Application_Version%"))[0]);
    const std::string ids = MediaInfo(path, "Video;%ID%") + MediaInfo(path, "Audio;%ID% ");
    const MXF::PackageRecord* source = parser.GetSourcePackage(0);
    ASSERT_NE(source, nullptr);
    for (uint32_t i = 0; i < source->trackRefCount; ++i) {
        const MXF::TrackRecord* t = source->tracks[i];
        // Tracks with no kind, or one other than 1 or 2, have no ID in the two lists, which cover
        // video and audio only.
        if (t->kind && (t->kind->kind == 1 || t->kind->kind == 2) && !c.opAtom)
            EXPECT_NE(ids.find(std::to_string(t->trackID)), std::string::npos) << ids;
    }

    ASSERT_GE(parser.Timecodes().count, 1u);
    const auto& tc = parser.Timecodes().records[0];
    const int64_t base = tc.roundedBase;
    int64_t frames = tc.startTimecode;
    if (tc.dropFrame) {  // 01:00:00;00 at 30 drop-frame
        // One hour at 30 per second is 108000 numbers. Drop-frame skips two in each minute except
        // every tenth, so 54 minutes lose 108, which leaves 107892.
        EXPECT_EQ(frames, 107892);
    } else {
        char text[16];
        // Splits the frame count by the rounded base: at 25, 900000 frames give 900000 / 90000 =
        // 10 hours and zero for the rest, printed as 10:00:00:00.
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld",
                      static_cast<long long>(frames / (base * 3600)),
                      static_cast<long long>(frames / (base * 60) % 60),
                      static_cast<long long>(frames / base % 60),
                      static_cast<long long>(frames % base));
        EXPECT_EQ(std::string(text), c.timecode);
    }
    // For a drop-frame file this is the one check that uses the expected text, since the branch
    // above compares only the frame count. The text is searched for because several streams may
    // each print a line.
    const std::string mediainfoTc = MediaInfo(path, "Other;%TimeCode_FirstFrame%\\n");
    EXPECT_NE(mediainfoTc.find(c.timecode), std::string::npos) << mediainfoTc;
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, MxfFiles,
                         ::testing::Values(Case{"op1a", "10:00:00:00", false, true},
                                           Case{"s24", "00:00:00:00", false, true},
                                           Case{"h264", "00:00:00:00", false, true},
                                           Case{"opatom", "00:00:00:00", true, false},
                                           Case{"d10", "00:00:00:00", false, true},
                                           Case{"dv", "00:00:00:00", false, true},
                                           Case{"ntsc", "01:00:00;00", false, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Both sound tracks have the same kind, so the index must tell them apart. Elements credited to
// the wrong track would show up as uneven counts instead of 125 each.
TEST(MxfFiles, TwoTwentyFourBitTracksAreIndexedApart) {
    CountingParser parser;
    parser.FeedAll(parsers_test::ReadFile(MxfMedia::Get().Path("s24")), 0);
    const MXF::TrackRecord* first = parser.FindTrack(0, 2);
    const MXF::TrackRecord* second = parser.FindTrack(1, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->index, 0u);
    EXPECT_EQ(second->index, 1u);
    EXPECT_EQ(parser.elements[first->trackID], 125);
    EXPECT_EQ(parser.elements[second->trackID], 125);
}

// Picture times start at 0 and step by 400000, so the last of 125 pictures falls at 124 * 400000 =
// 49600000.
TEST(MxfFiles, H264PicturesAreCountedAndTimed) {
    CountingParser parser;
    parser.FeedAll(parsers_test::ReadFile(MxfMedia::Get().Path("h264")), 4096);
    const MXF::TrackRecord* video = parser.FindTrack(0, 1);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(parser.pictures[video->trackID], 125);
    const auto& times = parser.pictureTimes[video->trackID];
    // Must stop on failure, since the lines below index into the list.
    ASSERT_EQ(times.size(), 125u);
    EXPECT_EQ(times[0], 0);
    EXPECT_EQ(times[1], 400000);
    EXPECT_EQ(times[2], 800000);
    EXPECT_EQ(times.back(), 124 * 400000);
}

// Blocks of 1, 7 and 4096 bytes give the same model and the same events as
// the whole file at once.
TEST(MxfFiles, ChunkingDoesNotChangeTheResult) {
    const std::vector<uint8_t> data = parsers_test::ReadFile(MxfMedia::Get().Path("ntsc"));
    CountingParser whole;
    whole.logEvents = true;
    whole.FeedAll(data, 0);
    // Guards against a hollow pass: two empty event lists would also compare equal.
    ASSERT_GT(whole.events.size(), 300u);
    // Chunks of 1 and 7 bytes cut through 16-byte keys and length fields, so the parser has to
    // carry partial ones from one feed to the next.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        CountingParser split;
        split.logEvents = true;
        split.FeedAll(data, chunk);
        EXPECT_EQ(split.events, whole.events) << "chunk " << chunk;
        EXPECT_EQ(split.elements, whole.elements) << "chunk " << chunk;
        EXPECT_EQ(split.Timecodes().count, whole.Timecodes().count);
    }
}

}  // namespace
