// The MXF media parser node: streams and samples of ffmpeg-made files
// (checked against ffprobe's packets), its arithmetic, and its ancillary
// path (captions on line 9, SMPTE 291 packets, per-frame metadata counters).
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "formats/mxf/tests/mxf_craft.h"
#include "formats/mxf/tests/mxf_test_media.h"
#include "framework/media/zel_metadata.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/parsers/mxf_media_parser.h"
#include "importer/parsers/tests/mxf_node_owner.h"

namespace {

using namespace DPIPEL;
using mxf_test::FeedFile;
using mxf_test::Owner;
using Bytes = std::vector<uint8_t>;

std::vector<int64_t> FfprobePacketSizes(const std::string& path, const std::string& stream) {
    const std::string out = kelix_test::CommandOutput("ffprobe -v error -select_streams " + stream +
                                                      " -show_entries packet=size -of csv=p=0 " +
                                                      kelix_test::Quote(path));
    std::vector<int64_t> sizes;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (!line.empty()) sizes.push_back(std::stoll(line));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return sizes;
}

TEST(MXFMediaParser, VideoOfAnFfmpegFile) {
    const std::string path = mxf_test::MxfMedia::Get().Path("h264");
    const std::string bytes = kelix_test::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    for (size_t block : {size_t(4096), size_t(65536)}) {
        Owner owner;
        PipelineConfiguration configuration;
        MXFMediaParser parser(owner.Queue(), &configuration);
        owner.parser = &parser;
        EXPECT_EQ(parser.CurrentState(), MediaParser::kNew);
        StreamSet_Env set;
        EXPECT_EQ(parser.GetStreamSet(set), Result::kWrongState);
        FeedFile(parser, bytes, block);
        EXPECT_EQ(parser.EndOfStream(), Result::kSuccess);
        EXPECT_EQ(owner.headers, 1);
        ASSERT_EQ(parser.CurrentState(), MediaParser::kHeaderComplete);
        ASSERT_EQ(parser.GetStreamSet(set), Result::kSuccess);
        StreamProperties_Env video;
        ASSERT_TRUE(set->FindStream(MEDIA_VIDEO, 0, video));
        // ffmpeg stores 1088 rows; the pictures decode to 1080, square.
        EXPECT_EQ(video->width, 1920);
        EXPECT_EQ(video->height, 1080);
        EXPECT_EQ(video->codec, 2);
        EXPECT_EQ(video->sampleDuration, 400000);
        EXPECT_EQ(video->editRateNumerator, 25);
        EXPECT_EQ(video->editRateDenominator, 1);
        EXPECT_EQ(video->aspectNumerator, 1);
        EXPECT_EQ(video->aspectDenominator, 1);
        // Neither writer: R is 24 (BitRate 0 -> 2000 >> 10... any other writer).
        StreamProperties_Env audio;
        ASSERT_TRUE(set->FindStream(MEDIA_AUDIO, 0, audio));
        EXPECT_STREQ(audio->name, "Channel 00");
        EXPECT_EQ(audio->bitsPerSample, 16);
        StreamProperties_Env selected;
        ASSERT_EQ(parser.GetSelectedProperties(selected), Result::kSuccess);
        EXPECT_EQ(selected.Get(), video.Get());

        const std::vector<int64_t> sizes = FfprobePacketSizes(path, "v");
        ASSERT_EQ(sizes.size(), 125u);
        ASSERT_EQ(owner.samples.size(), sizes.size() + 1) << block;
        for (size_t i = 0; i < sizes.size(); ++i) {
            PipelineSample* s = owner.samples[i].Get();
            const SampleMeta_I& meta = MetaOf(s);
            EXPECT_EQ(int64_t(s->TotalLength()), sizes[i]) << i;
            EXPECT_EQ(meta.index, int64_t(i));
            EXPECT_EQ(meta.time, int64_t(i) * 400000);
            EXPECT_EQ(meta.duration, 400000);
            EXPECT_EQ((meta.flags & SAMPLE_SYNC) != 0, i % 25 == 0) << i;
            if (i % 25 != 0) {
                EXPECT_TRUE(meta.flags & SAMPLE_FIRST_DEP);
                EXPECT_EQ(meta.firstDependency, int64_t(i - 1));
            }
        }
        // The pictures' bytes are the file's H.264 stream as ffmpeg copies it out.
        std::string stream;
        for (size_t i = 0; i < sizes.size(); ++i) {
            PipelineSample* s = owner.samples[i].Get();
            std::string bytes(s->TotalLength(), '\0');
            ASSERT_EQ(s->Read(bytes.data(), uint32_t(bytes.size())), bytes.size());
            stream += bytes;
        }
        const std::string copied = kelix_test::CommandOutput(
            "ffmpeg -v error -i " + kelix_test::Quote(path) + " -map 0:v -c copy -f h264 -");
        EXPECT_EQ(stream.size(), copied.size());
        EXPECT_TRUE(stream == copied) << block;
        const SampleMeta_I& end = MetaOf(owner.samples.back().Get());
        EXPECT_TRUE(end.flags & SAMPLE_END_OF_STREAM);
        EXPECT_EQ(end.index, 125);
        EXPECT_EQ(end.time, 125 * 400000);
        // The header copy ends where the first essence begins.
        EXPECT_GT(parser.HeaderBuffer()->Length(), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(parser.HeaderBuffer()->Data()), 4),
                  bytes.substr(0, 4));
    }
}

// Where each picture's element begins in the file (the picture item's key): ffmpeg's
// content packages begin with it, so a seek hands over the bytes from there.
std::vector<size_t> PictureOffsets(const std::string& bytes) {
    const std::string key("\x06\x0e\x2b\x34\x01\x02\x01\x01\x0d\x01\x03\x01\x15", 13);
    std::vector<size_t> offsets;
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1))
        offsets.push_back(at);
    return offsets;
}

// After seeks, also back from the end once it was read, a picture that is not a key
// picture depends on the picture before it in the file, whatever was read before the seek.
TEST(MXFMediaParser, PicturesAfterSeeksDependOnThePictureBefore) {
    const std::string path = mxf_test::MxfMedia::Get().Path("h264");
    const std::string bytes = kelix_test::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    const std::vector<size_t> offsets = PictureOffsets(bytes);
    ASSERT_EQ(offsets.size(), 125u);
    Owner owner;
    PipelineConfiguration configuration;
    MXFMediaParser parser(owner.Queue(), &configuration);
    owner.parser = &parser;
    FeedFile(parser, bytes, 65536);
    ASSERT_EQ(parser.EndOfStream(), Result::kSuccess);
    ASSERT_EQ(owner.samples.size(), 126u);
    // Seeks in turn: back from the end, back again, onto a key picture, forward.
    for (int64_t target : {60, 10, 50, 99}) {
        SCOPED_TRACE(target);
        parser.Discontinue();
        parser.SetTimeBase(target * 400000, target * 400000);
        owner.samples.clear();
        const size_t end = offsets[size_t(target) + 3];
        FeedFile(parser, bytes.substr(offsets[size_t(target)], end - offsets[size_t(target)]),
                 4096);
        ASSERT_GE(owner.samples.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const SampleMeta_I& meta = MetaOf(owner.samples[i].Get());
            const int64_t index = target + int64_t(i);
            EXPECT_EQ(meta.index, index);
            EXPECT_EQ((meta.flags & SAMPLE_SYNC) != 0, index % 25 == 0) << index;
            if (index % 25 != 0) {
                EXPECT_TRUE(meta.flags & SAMPLE_FIRST_DEP) << index;
                EXPECT_EQ(meta.firstDependency, index - 1);
            }
        }
    }
}

// Sound that is not ADTS (ffmpeg's PCM) has no frame to cut: with that sound
// selected, no bytes become a sample and only the end of stream is posted,
// so readers learn of the end instead of waiting for frames.
TEST(MXFMediaParser, SoundWithoutAdtsFramesGivesOnlyTheEnd) {
    const std::string bytes = kelix_test::ReadFile(mxf_test::MxfMedia::Get().Path("h264"));
    ASSERT_FALSE(bytes.empty());
    Owner owner;
    PipelineConfiguration configuration;
    MXFMediaParser parser(owner.Queue(), &configuration);
    owner.parser = &parser;
    FeedFile(parser, bytes.substr(0, 65536), 65536);
    ASSERT_EQ(parser.CurrentState(), MediaParser::kHeaderComplete);
    ASSERT_EQ(parser.SelectStream(MEDIA_AUDIO, 0), Result::kSuccess);
    FeedFile(parser, bytes.substr(65536), 4096);
    EXPECT_EQ(parser.EndOfStream(), Result::kSuccess);
    ASSERT_EQ(owner.samples.size(), 1u);
    EXPECT_TRUE(MetaOf(owner.samples[0].Get()).flags & SAMPLE_END_OF_STREAM);
    EXPECT_EQ(owner.samples[0].Get()->TotalLength(), 0u);
}

TEST(MXFMediaParser, SelectionTable) {
    const std::string bytes = kelix_test::ReadFile(mxf_test::MxfMedia::Get().Path("h264"));
    Owner owner;
    owner.kind = MEDIA_AUDIO;
    owner.index = 5;  // one sound track: falls back to index 0
    PipelineConfiguration configuration;
    MXFMediaParser parser(owner.Queue(), &configuration);
    owner.parser = &parser;
    FeedFile(parser, bytes.substr(0, 200000), 8192);
    ASSERT_EQ(parser.CurrentState(), MediaParser::kHeaderComplete);
    EXPECT_EQ(parser.SelectedKind(), MEDIA_AUDIO);
    EXPECT_EQ(parser.SelectedIndex(), 0);
    const uint32_t audioNumber = parser.SelectedStreamNumber();
    // A kind the file lacks: refused, the selection stays.
    EXPECT_EQ(parser.SelectStream(MEDIA_DATA, 0), Result::kBadStreamIndex);
    EXPECT_EQ(parser.SelectedKind(), MEDIA_AUDIO);
    EXPECT_EQ(parser.SelectedStreamNumber(), audioNumber);
    EXPECT_EQ(parser.SelectStream(MEDIA_VIDEO, 0), Result::kSuccess);
    EXPECT_NE(parser.SelectedStreamNumber(), audioNumber);
    // The video entry of the set the owner already holds has the file's start
    // timecode (ffmpeg's 00:00:00:00); a first frame's timecode does not
    // replace it.
    StreamSet_Env set;
    ASSERT_EQ(parser.GetStreamSet(set), Result::kSuccess);
    TK::Timecode tc = TK::Timecode::Create();
    ASSERT_TRUE(SetFromBCD(tc, 0x10000000, 25, false));
    EXPECT_EQ(parser.SetStartTimecode(tc), Result::kSuccess);
    StreamProperties_Env video;
    ASSERT_TRUE(set->FindStream(MEDIA_VIDEO, 0, video));
    EXPECT_TRUE(video->Has(PROP_TIMECODE));
    EXPECT_EQ(GetBCD(video->startTimecode) & 0xFFFFFFFF, 0x00000000u);
    EXPECT_EQ(set->Count(), 2u);
}

// ffmpeg's H.264 files whose width or height is not a whole number of
// macroblocks store the coded size (and show 864 for 854 as the display
// width): the video stream has the size ffprobe reports, square pixels, and
// the start timecode ffprobe reads, at 25p and 29.97 drop-frame; the size is
// settled by the first picture, whatever the pieces the bytes come in.
TEST(MXFMediaParser, FfmpegFilesSizeAndStartTimecode) {
    kelix_test::TempFolder folder{"mxf_node_size"};
    struct Case {
        const char* size;
        const char* rate;
        const char* timecode;  // ffmpeg's -timecode, or none
    };
    const Case cases[] = {{"854x480", "25", nullptr},
                          {"640x360", "25", "01:02:03:04"},
                          {"320x240", "30000/1001", "00:59:59;28"},
                          {"1280x720", "50", "10:00:00:00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = folder.Join("clip.mxf");
        ASSERT_EQ(
            kelix_test::RunCommand(
                std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=") + c.size +
                ":rate=" + c.rate + " -t 0.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p " +
                (c.timecode ? std::string("-timecode '") + c.timecode + "' " : "") + "-f mxf " +
                kelix_test::Quote(path)),
            0);
        const std::string probed = kelix_test::CommandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries "
            "stream=width,height:format_tags=timecode -of default=nw=1:nk=1 " +
            kelix_test::Quote(path));
        int width = 0, height = 0;
        char expectedTimecode[16] = {};
        ASSERT_EQ(std::sscanf(probed.c_str(), "%d %d %15s", &width, &height, expectedTimecode), 3)
            << probed;
        const std::string bytes = kelix_test::ReadFile(path);
        for (size_t block : {size_t(997), size_t(65536)}) {
            Owner owner;
            PipelineConfiguration configuration;
            MXFMediaParser parser(owner.Queue(), &configuration);
            owner.parser = &parser;
            EXPECT_TRUE(parser.PictureSizeSettled());
            size_t fed = 0;
            for (; fed < bytes.size() && !(parser.CurrentState() == MediaParser::kHeaderComplete &&
                                           parser.PictureSizeSettled());
                 fed += block)
                FeedFile(parser, bytes.substr(fed, block), block);
            // Settled by the pictures, before the stream ends.
            ASSERT_TRUE(parser.PictureSizeSettled());
            EXPECT_LT(fed, bytes.size());
            StreamSet_Env set;
            ASSERT_EQ(parser.GetStreamSet(set), Result::kSuccess);
            StreamProperties_Env video;
            ASSERT_TRUE(set->FindStream(MEDIA_VIDEO, 0, video));
            EXPECT_EQ(video->width, width);
            EXPECT_EQ(video->height, height);
            EXPECT_EQ(video->aspectNumerator, 1);
            EXPECT_EQ(video->aspectDenominator, 1);
            ASSERT_TRUE(video->Has(PROP_TIMECODE));
            const uint32_t bcd = uint32_t(GetBCD(video->startTimecode));
            char text[16];
            std::snprintf(text, sizeof text, "%02x:%02x:%02x%c%02x", bcd >> 24, (bcd >> 16) & 0xFF,
                          (bcd >> 8) & 0xFF, video->startTimecode.IsDropFrame() ? ';' : ':',
                          bcd & 0xFF);
            EXPECT_STREQ(text, expectedTimecode);
            // The rest plays as before: every picture, then the end.
            FeedFile(parser, bytes.substr(fed), block);
            parser.EndOfStream();
            const std::string pictures = kelix_test::CommandOutput(
                "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                "stream=nb_read_packets -of csv=p=0 " +
                kelix_test::Quote(path));
            EXPECT_EQ(owner.samples.size(), size_t(std::stoi(pictures)) + 1);
        }
    }
}

TEST(MXFMediaParser, NoHeaderNoQueries) {
    Owner owner;
    PipelineConfiguration configuration;
    MXFMediaParser parser(owner.Queue(), &configuration);
    const std::string junk(5000, '\x11');
    FeedFile(parser, junk, 1000);
    EXPECT_EQ(parser.CurrentState(), MediaParser::kReadingHeader);
    StreamSet_Env set;
    StreamProperties_Env properties;
    EXPECT_EQ(parser.GetStreamSet(set), Result::kWrongState);
    EXPECT_EQ(parser.GetSelectedProperties(properties), Result::kWrongState);
    EXPECT_EQ(owner.headers, 0);
}

TEST(MXFMediaParser, Arithmetic) {
    struct Aspect {
        uint32_t h, w;
        float num, den;
        uint32_t x, y;
    };
    const Aspect aspects[] = {{1080, 1440, 16, 9, 4, 3},
                              {576, 720, 4, 3, 16, 15},
                              {480, 720, 4, 3, 8, 9},
                              {1080, 1920, 16, 9, 1, 1}};
    for (const Aspect& a : aspects) {
        const float g = float(a.h) * a.num / a.den;
        uint32_t x = a.h * uint32_t(g);
        uint32_t y = a.h * a.w;
        MXFMediaParser::ReduceAspect(x, y);
        EXPECT_EQ(x, a.x) << a.w << "x" << a.h;
        EXPECT_EQ(y, a.y) << a.w << "x" << a.h;
    }
    // Display-size rule: 1920x1080 shown from 1440x1080 stored.
    uint32_t x = 1920 * 1080, y = 1080 * 1440;
    MXFMediaParser::ReduceAspect(x, y);
    EXPECT_EQ(x, 4u);
    EXPECT_EQ(y, 3u);
    for (int64_t t : {int64_t(0), int64_t(333666), int64_t(667333), int64_t(400000)})
        EXPECT_EQ(MXFMediaParser::Snap(t), t) << t;
    EXPECT_EQ(MXFMediaParser::Snap(1100), 1111);  // 10 ticks of 90 kHz
    EXPECT_EQ(MXFMediaParser::Snap(1000), 1000);
}

// ---- writer rules and track names, on hand-made header metadata ----

// One file's header: the writer's identification, a picture track (unless
// sound only, stored width x 1080 shown as 1920 x 1080) and two sound tracks
// named by descriptive metadata (none for a null name); and what the node
// makes of it.
struct Writer {
    const char* label;
    const char *company, *product, *version;
    uint32_t bitRate;  // of the picture
    int32_t aspectX, aspectY;
    uint32_t storedWidth;
    int32_t soundRate;
    uint32_t soundBitRate;
    const char *name0, *name1;
    bool soundOnly, forceTags;
    // Expected: bytes per frame (-1: no video stream), pixel aspect, sound.
    int64_t bytesPerFrame;
    int32_t pixelX, pixelY;
    int64_t sampleRate;
    int32_t bytesPerSecond;
    const char *stream0, *stream1;
};

std::string WriterFile(const Writer& w) {
    using namespace mxf_craft;
    const Bytes bitRate = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                           0x04, 0x01, 0x06, 0x02, 0x01, 0x0B, 0x00, 0x00};
    const Bytes soundBitRate = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x0A,
                                0x04, 0x02, 0x04, 0x03, 0x01, 0x02, 0x00, 0x00};
    const Bytes trackTag = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x07,
                            0x0E, 0x08, 0x04, 0x01, 0x01, 0x04, 0x01, 0x00};
    const Bytes dmKey = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01,
                         0x0D, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x00};
    const auto rate = [](int32_t n, int32_t d) {
        return Cat({U32(uint32_t(n)), U32(uint32_t(d))});
    };
    const auto track = [&](uint8_t uid, uint32_t id, uint32_t number) {
        return Set(59, Cat({Item(0x3C0A, Uid(uid)), Item(0x4801, U32(id)),
                            Item(0x4804, U32(number)), Item(0x4B01, rate(25, 1))}));
    };
    const char* names[2] = {w.name0, w.name1};
    const auto sound = [&](uint8_t uid, uint32_t id) {
        return Set(72,
                   Cat({Item(0x3C0A, Uid(uid)), Item(0x3006, U32(id)), Item(0x3D07, U32(2)),
                        Item(0x3D03, rate(w.soundRate, 1)), Item(0x8002, U32(w.soundBitRate))}));
    };
    // Descriptive metadata naming a track: a segment pointing at a framework.
    const auto name = [&](uint8_t uid, uint32_t id, const char* text) {
        if (text == nullptr) return Bytes();
        return Cat({Set(0x41, Cat({Item(0x3C0A, Uid(uint8_t(uid + 1))), Item(0x6101, Uid(uid)),
                                   Item(0x6102, Batch({U32(id)}, 4))})),
                    Klv(dmKey, Cat({Item(0x3C0A, Uid(uid)),
                                    Item(0x8003, Bytes(text, text + std::strlen(text)))}))});
    };
    std::vector<Bytes> tracks = {Uid(11), Uid(12)}, descriptors = {Uid(22), Uid(23)};
    if (!w.soundOnly) {
        tracks.insert(tracks.begin(), Uid(10));
        descriptors.insert(descriptors.begin(), Uid(21));
    }
    Bytes header = Cat(
        {Header(), Primer({{0x8001, bitRate}, {0x8002, soundBitRate}, {0x8003, trackTag}}),
         Set(0x30, Cat({Item(0x3C0A, Uid(90)), Item(0x3C01, Utf16(w.company)),
                        Item(0x3C02, Utf16(w.product)), Item(0x3C04, Utf16(w.version))})),
         Set(55, Cat({Item(0x3C0A, Uid(1)), Item(0x4403, Batch(tracks)), Item(0x4701, Uid(20))})),
         track(11, 3, 0x16010101), track(12, 4, 0x16010102),
         Set(68, Cat({Item(0x3C0A, Uid(20)), Item(0x3F01, Batch(descriptors))})), sound(22, 3),
         sound(23, 4), name(30, 3, names[0]), name(40, 4, names[1])});
    if (!w.soundOnly)
        header = Cat(
            {header, track(10, 2, 0x15010101),
             Set(81,
                 Cat({Item(0x3C0A, Uid(21)), Item(0x3006, U32(2)), Item(0x3203, U32(w.storedWidth)),
                      Item(0x3202, U32(1080)), Item(0x3209, U32(1920)), Item(0x3208, U32(1080)),
                      Item(0x320E, rate(w.aspectX, w.aspectY)), Item(0x8001, U32(w.bitRate))}))});
    header = Cat({header, Essence(0x16, 1, 4)});
    return std::string(header.begin(), header.end());
}

TEST(MXFMediaParser, WriterRulesAndTrackNames) {
    const char *zel = "ZEL Limited", *kelix = "Kelix MXF Writer";
    const char *omneon = "Omneon Systems", *api = "Omneon Media API";
    // clang-format off
    const Writer rows[] = {
        {"Writer A 1.0.2: bit rate x 400", zel, kelix, "1.0.2", 25000, 16, 9, 1920, 48000, 0,
         "L", "R", false, false, 49996, 1, 1, 48000, 2000, "L", "R"},
        {"another writer", "FFmpeg", "OP1a Muxer", "1.0.2", 25000, 16, 9, 1920, 48000, 0,
         "Main", "Main", false, false, 122, 1, 1, 48000, 2000, "Channel 00", "Channel 01"},
        {"Writer A 1.2: display aspect", zel, kelix, "1.2", 0, 0, 0, 1440, 48000, 0,
         "Main", nullptr, false, false, 10240, 4, 3, 48000, 2000, "Channel 00", "Channel 01"},
        {"Writer A 1.3: no display aspect", zel, kelix, "1.3", 0, 0, 0, 1440, 48000, 0,
         nullptr, nullptr, false, false, 10240, 1, 1, 48000, 2000, "Channel 00", "Channel 01"},
        {"Omneon 6.5, tags forced", omneon, api, "6.5", 0, 16, 9, 1920, 44100, 256000,
         "Main", "Main", false, true, 10240, 1, 1, 48000, 12000, "Main", "Main"},
        {"Omneon 7.0", omneon, api, "7.0", 0, 16, 9, 1920, 44100, 256000,
         "L", nullptr, false, false, 10240, 1, 1, 44100, 12000, "Channel 00", "Channel 01"},
        {"Omneon 6.5, sound only", omneon, api, "6.5", 0, 0, 0, 0, 44100, 256000,
         "L", "R", true, false, -1, 0, 0, 44100, 32000, "L", "R"},
    };
    // clang-format on
    for (const Writer& row : rows) {
        SCOPED_TRACE(row.label);
        mxf_test::Owner owner;
        owner.kind = MEDIA_AUDIO;
        PipelineConfiguration configuration;
        configuration.SetPipelineForceAudioTags(row.forceTags ? 1 : 0);
        MXFMediaParser parser(owner.Queue(), &configuration);
        owner.parser = &parser;
        mxf_test::FeedFile(parser, WriterFile(row), 7);
        ASSERT_EQ(parser.CurrentState(), MediaParser::kHeaderComplete);
        StreamSet_Env set;
        ASSERT_EQ(parser.GetStreamSet(set), Result::kSuccess);
        StreamProperties_Env video, data;
        EXPECT_EQ(set->FindStream(MEDIA_VIDEO, 0, video), row.bytesPerFrame >= 0);
        EXPECT_FALSE(set->FindStream(MEDIA_DATA, 0, data));
        if (row.bytesPerFrame >= 0 && video) {
            EXPECT_EQ(video->value, row.bytesPerFrame);
            EXPECT_EQ(video->aspectNumerator, row.pixelX);
            EXPECT_EQ(video->aspectDenominator, row.pixelY);
        }
        for (uint32_t n = 0; n < 2; ++n) {
            StreamProperties_Env audio;
            ASSERT_TRUE(set->FindStream(MEDIA_AUDIO, n, audio)) << n;
            EXPECT_EQ(audio->sampleRate, row.sampleRate) << n;
            EXPECT_EQ(audio->bitRateValue, row.bytesPerSecond) << n;
            EXPECT_STREQ(audio->name, n == 0 ? row.stream0 : row.stream1) << n;
        }
    }
}

// A first picture without a sequence parameter set leaves the descriptor's
// size: the display rectangle when it lies inside the stored one (offsets
// counted), else the stored size (a wider display size is an aspect).
TEST(MXFMediaParser, FirstPictureWithoutParametersKeepsTheDescriptorsSize) {
    using namespace mxf_craft;
    struct Case {
        uint32_t storedW, storedH, displayW, displayH;
        int32_t offsetX, offsetY;
        int32_t width, height;
    };
    const Case cases[] = {{640, 368, 640, 360, 0, 0, 640, 360},
                          {720, 576, 704, 576, 8, 0, 704, 576},
                          {640, 368, 640, 360, 0, 10, 640, 368},
                          {1440, 1080, 1920, 1080, 0, 0, 1440, 1080},
                          {640, 368, 640, 360, -2, 0, 640, 360}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.displayW) + "x" + std::to_string(c.displayH) + "+" +
                     std::to_string(c.offsetX) + "+" + std::to_string(c.offsetY));
        const Bytes header = Cat(
            {Header(),
             Set(55, Cat({Item(0x3C0A, Uid(1)), Item(0x4403, Batch({Uid(10)})),
                          Item(0x4701, Uid(21))})),
             Set(59, Cat({Item(0x3C0A, Uid(10)), Item(0x4801, U32(2)),
                          Item(0x4804, U32(0x15010101)), Item(0x4B01, Cat({U32(25), U32(1)}))})),
             Set(81, Cat({Item(0x3C0A, Uid(21)), Item(0x3006, U32(2)), Item(0x3203, U32(c.storedW)),
                          Item(0x3202, U32(c.storedH)), Item(0x3209, U32(c.displayW)),
                          Item(0x3208, U32(c.displayH)), Item(0x320A, U32(uint32_t(c.offsetX))),
                          Item(0x320B, U32(uint32_t(c.offsetY)))}))});
        const Bytes picture = Essence(0x15, 1, 300);
        Owner owner;
        PipelineConfiguration configuration;
        MXFMediaParser parser(owner.Queue(), &configuration);
        owner.parser = &parser;
        const std::string bytes(header.begin(), header.end());
        const std::string element(picture.begin(), picture.end());
        FeedFile(parser, bytes + element.substr(0, 100), 7);
        ASSERT_EQ(parser.CurrentState(), MediaParser::kHeaderComplete);
        EXPECT_FALSE(parser.PictureSizeSettled());
        FeedFile(parser, element.substr(100), 7);
        EXPECT_TRUE(parser.PictureSizeSettled());
        StreamSet_Env set;
        ASSERT_EQ(parser.GetStreamSet(set), Result::kSuccess);
        StreamProperties_Env video;
        ASSERT_TRUE(set->FindStream(MEDIA_VIDEO, 0, video));
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
    }
}

// ---- the ancillary path ----

Bytes Cdp(const std::vector<Bytes>& triplets) {
    Bytes out = {0x96, 0x69, 0, 0x4F, 0x43, 0x12, 0x34, 0x72, uint8_t(0xE0 | triplets.size())};
    for (const Bytes& t : triplets) out.insert(out.end(), t.begin(), t.end());
    out.insert(out.end(), {0x74, 0x12, 0x34, 0x00});
    out[2] = uint8_t(out.size());
    return out;
}

// One ST 436 element: one line with an 8-bit packet of DID, SDID, DC, words.
Bytes St436(uint16_t line, uint8_t coding, uint8_t did, uint8_t sdid, const Bytes& words) {
    Bytes packet = {did, sdid, uint8_t(words.size())};
    packet.insert(packet.end(), words.begin(), words.end());
    packet.push_back(0x00);  // checksum
    while (packet.size() % 4) packet.push_back(0);
    const auto n = uint32_t(packet.size());
    Bytes out = {0,
                 1,
                 uint8_t(line >> 8),
                 uint8_t(line),
                 1,
                 coding,
                 0,
                 uint8_t(n),
                 uint8_t(n >> 24),
                 uint8_t(n >> 16),
                 uint8_t(n >> 8),
                 uint8_t(n),
                 0,
                 0,
                 0,
                 1};
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

std::string CaptionBytes(MXFMediaParser& parser) {
    const uint8_t* c = parser.CurrentMeta().captions;
    char text[24];
    std::snprintf(text, sizeof text, "%02x%02x %02x%02x %02x%02x %02x%02x", c[0], c[1], c[2], c[3],
                  c[4], c[5], c[6], c[7]);
    return text;
}

TEST(MXFMediaParser, CaptionsOnTheCaptionLine) {
    const Bytes pairs = Cdp({{0xFC, 0x94, 0x2C}, {0xFD, 0x80, 0x80}, {0xFF, 0x11, 0x22}});
    const Bytes three = Cdp({{0xFC, 0x01, 0x02}, {0xFC, 0x03, 0x04}, {0xFC, 0x05, 0x06}});
    Bytes embedded = {0x61, 0x01, uint8_t(pairs.size())};  // a 291 packet inside DID 0x41
    embedded.insert(embedded.end(), pairs.begin(), pairs.end());
    Bytes type1 = {0x41, uint8_t(pairs.size())};  // DID 0x85: no SDID byte
    type1.insert(type1.end(), pairs.begin(), pairs.end());
    const struct {
        const char* name;
        Bytes element;
        const char* captions;
    } cases[] = {
        {"line 9, coding 4", St436(9, 4, 0x61, 1, pairs), "942c 8080 0000 0000"},
        {"three field-1 pairs", St436(9, 4, 0x61, 1, three), "0102 0000 0506 0000"},
        {"line 10", St436(10, 4, 0x61, 1, pairs), "0000 0000 0000 0000"},
        {"coding 5", St436(9, 5, 0x61, 1, pairs), "0000 0000 0000 0000"},
        {"DID 0x41 carrying a 291 packet", St436(9, 4, 0x41, 7, embedded), "942c 8080 0000 0000"},
        {"DID 0x85 carrying a type 1 packet", St436(9, 4, 0x41, 7, Bytes{0x85, 0x00}),
         "0000 0000 0000 0000"},
    };
    for (const auto& c : cases) {
        Owner owner;
        MXFMediaParser parser(owner.Queue(), nullptr);
        parser.StartAncillaryElement();
        for (size_t at = 0; at < c.element.size(); at += 5)
            parser.ParseAncillary(c.element.data() + at,
                                  uint32_t(std::min<size_t>(5, c.element.size() - at)));
        EXPECT_EQ(CaptionBytes(parser), c.captions) << c.name;
    }
}

// Records the 291 events the node's packet reader raises.
class PacketLog : public MXFMediaParser {
public:
    using MXFMediaParser::MXFMediaParser;
    std::vector<std::string> packets;

protected:
    void OnPacket(uint64_t, uint8_t did, uint8_t sdid, int type, uint8_t count) override {
        packets.push_back(std::to_string(did) + "/" + std::to_string(sdid) + " type " +
                          std::to_string(type) + " dc " + std::to_string(count));
    }
};

TEST(MXFMediaParser, PacketTypes) {
    Owner owner;
    PacketLog parser(owner.Queue(), nullptr);
    parser.StartAncillaryElement();
    // DID 0x85 (type 1, no SDID) with 2 words; the byte after them (where a
    // checksum would be) is read as the next DID, 0x41, whose SDID and DC are
    // the outer packet's checksum and padding.
    const Bytes element = St436(9, 4, 0x41, 7, Bytes{0x85, 0x02, 0xAA, 0xBB, 0x41});
    parser.ParseAncillary(element.data(), uint32_t(element.size()));
    ASSERT_GE(parser.packets.size(), 2u);
    EXPECT_EQ(parser.packets[0], "133/0 type 1 dc 2");
    EXPECT_EQ(parser.packets[1], "65/0 type 2 dc 0");
}

// Hands per-frame metadata payloads to the node as its video wrapper does.
class PayloadFeeder : public MXFMediaParser {
public:
    using MXFMediaParser::MXFMediaParser;

    // One payload in pieces, under the wrapper's mode (0: ours, 1: the other UUID).
    void Payload(const std::string& bytes, size_t piece, int32_t mode = 0) {
        IAVCCallback& video = *this;
        video.OnUserDataBegin(mode, 0, 0, int64_t(bytes.size()));
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const size_t n = std::min(piece, bytes.size() - at);
            video.OnUserDataChunk(mode, 0, int32_t(at),
                                  reinterpret_cast<const uint8_t*>(&bytes[at]), int32_t(n),
                                  at + n == bytes.size());
        }
    }
};

// A per-frame metadata payload with the frame number; with all eight
// timecodes and the plane statistics when large.
std::string MetadataPayload(uint32_t frameNumber, bool large) {
    METADATASAMPLE metadata;
    metadata.SetFrameNumber(frameNumber);
    metadata.SetNibbleValue(0);
    metadata.SetNibbleFlag(0);
    KELIX::TIMECODEENTRY timecode;
    METADATASAMPLE::InitTimecodeEntry(timecode, 0x01000000, 0, 0, 0, 0, 0, 0, 0);
    for (int n = 0; n < (large ? 8 : 1); ++n) metadata.SetTimecode(n, timecode);
    const uint8_t planes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (large) metadata.SetPlaneStatistics(0, planes);
    const void* data = nullptr;
    uint64_t length = 0;
    if (!metadata.EncodeUserData(data, length)) return {};
    return std::string(static_cast<const char*>(data), length);
}

TEST(MXFMediaParser, PerFrameMetadataBufferAndSequence) {
    Owner owner;
    PayloadFeeder parser(owner.Queue(), nullptr);
    const std::string small = MetadataPayload(7, false), large = MetadataPayload(8, true);
    ASSERT_FALSE(small.empty());
    ASSERT_GT(large.size(), small.size());
    // The buffer grows for the larger payload, which arrives in two pieces; each
    // complete payload takes the next sequence number.
    parser.Payload(small, small.size());
    EXPECT_EQ(parser.UserDataCapacity(), small.size());
    EXPECT_EQ(parser.UserDataSequence(), 1u);
    parser.Payload(large, large.size() * 3 / 5);
    EXPECT_EQ(parser.UserDataCapacity(), large.size());
    parser.Payload(small, 5);
    EXPECT_EQ(parser.UserDataCapacity(), large.size());
    EXPECT_EQ(parser.UserDataSequence(), 3u);
    // The other UUID's payloads are not ours: nothing collected, nothing counted.
    parser.Payload(large + large, large.size(), 1);
    EXPECT_EQ(parser.UserDataCapacity(), large.size());
    EXPECT_EQ(parser.UserDataSequence(), 3u);
    // With no video selected nothing goes onto the sample.
    EXPECT_EQ(parser.CurrentMeta().index, 0);
    // The sequence number wraps after 65535.
    for (int i = 3; i < 65537; ++i) parser.Payload(small, small.size());
    EXPECT_EQ(parser.UserDataSequence(), 1u);
}

}  // namespace
