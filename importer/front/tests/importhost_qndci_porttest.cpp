// The import host program with the installed importer module against the
// media-server stand-in: "qndci" URLs open through the media-server source,
// and what the host receives equals ffmpeg's decode of the same MXF file. The
// files are ffmpeg's own and an "H264_AAC" file written by the installed
// "braidop" through the job sink, whose captions and per-frame metadata the
// MXF media parser node also reads back sample by sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "contract/audio_config.h"
#include "contract/sample_config.h"
#include "contract/smpte_config.h"
#include "contract/typed_creation.h"
#include "contract/video_config.h"
#include "formats/avc/h264_support.h"
#include "framework/core/url_openers.h"
#include "framework/core/usecount.h"
#include "framework/media/parameter_set.h"
#include "framework/media/zel_metadata.h"
#include "importer/base/pipeline_configuration.h"
#include "importer/front/tests/importhost_run.h"
#include "importer/mediaserver/tests/server_media.h"
#include "importer/parsers/tests/mxf_node_owner.h"
#include "jobengine/mud_sink.h"
#include "plugins/fmp4/tests/fmp4_e2e_support.h"
#include "plugins/mxf/mux/tests/klv_walk.h"
#include "testing/peers/fake_media_server.h"
#include "testing/support/test_support.h"

namespace {

using importhosttest::Ffmpeg;

// What the "H264_AAC" export gives picture n: its per-frame metadata and
// the two CEA-608 pairs (field 1, field 2) of its caption packet.
uint32_t FrameNumberOf(int n) {
    return uint32_t(1000 + n);
}
bool FlagOf(int n) {
    return n % 7 == 3;
}
uint32_t TimecodeOf(int n) {  // BCD, from 01:00:00:00 at 25/1
    const auto bcd = [](int v) { return uint32_t((v / 10) << 4 | (v % 10)); };
    return 0x01000000u | bcd(n / 25) << 8 | bcd(n % 25);
}
std::string PairsOf(int n) {
    return {char(0x80 | (n & 0x7F)), char(0x40 | (n >> 7)), char(0x91), char(n % 25)};
}

// The essence cut into timed samples (100 ns).
struct Sample {
    int64_t start, end;
    std::vector<uint8_t> bytes;
};

// The packets of an elementary stream as ffprobe cuts them.
std::vector<std::vector<uint8_t>> Packets(const std::string& path) {
    const std::string bytes = kelix_test::ReadFile(path);
    const std::string sizes = kelix_test::CommandOutput(
        "ffprobe -v error -show_entries packet=size -of csv=p=0 " + kelix_test::Quote(path));
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    for (size_t line = 0; line < sizes.size();) {
        const size_t end = sizes.find('\n', line);
        const size_t n = std::strtoul(sizes.c_str() + line, nullptr, 10);
        if (n == 0 || at + n > bytes.size()) break;
        out.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
        line = end == std::string::npos ? sizes.size() : end + 1;
    }
    return out;
}

// A picture with its per-frame metadata message in front of its first slice.
std::vector<uint8_t> WithMetadata(const std::vector<uint8_t>& picture, int n) {
    METADATASAMPLE metadata;
    metadata.SetFrameNumber(FrameNumberOf(n));
    metadata.SetNibbleValue(0);
    metadata.SetNibbleFlag(FlagOf(n) ? 1 : 0);
    KELIX::TIMECODEENTRY timecode;
    METADATASAMPLE::InitTimecodeEntry(timecode, TimecodeOf(n), 0, 0, 0, 0, 0, 0, 0);
    metadata.SetTimecode(0, timecode);
    const void* packet = nullptr;
    uint64_t length = 0;
    std::vector<uint8_t> message, out;
    if (!metadata.EncodeUserData(packet, length)) return {};
    H264SUPPORT::BuildSei(static_cast<const uint8_t*>(packet), uint32_t(length), &message);
    if (!H264SUPPORT::InsertSei(picture.data(), uint32_t(picture.size()), nullptr, message, &out))
        return {};
    return out;
}

// A caption distribution packet (25 frames/s) with the two pairs of picture n.
std::vector<uint8_t> CaptionPacket(int n) {
    const std::string pairs = PairsOf(n);
    std::vector<uint8_t> cdp = {0x96,
                                0x69,
                                0,
                                0x3F,
                                0x43,
                                0,
                                uint8_t(n),
                                0x72,
                                0xE2,
                                0xFC,
                                uint8_t(pairs[0]),
                                uint8_t(pairs[1]),
                                0xFD,
                                uint8_t(pairs[2]),
                                uint8_t(pairs[3]),
                                0x74,
                                0,
                                uint8_t(n)};
    cdp[2] = uint8_t(cdp.size() + 1);
    uint8_t sum = 0;
    for (uint8_t b : cdp) sum = uint8_t(sum + b);
    cdp.push_back(uint8_t(-sum));
    return cdp;
}

// The stand-in's frame table of an "H264_AAC" file: each content package's
// position with the time of the first sound in it, which the ADTS frames of
// the first sound track before it give (AAC frames do not line up with
// pictures, so a seek's sound starts a little before or after the picture).
std::string SoundTimedFrameTable(const std::string& path, const std::string& rate = "") {
    const std::string bytes = kelix_test::ReadFile(path);
    const std::vector<uint8_t> file(bytes.begin(), bytes.end());
    std::vector<muxtest::Triplet> triplets;
    EXPECT_TRUE(muxtest::WalkTriplets(file, triplets));
    std::string table = rate.empty() ? "" : "rate " + rate + "\n";
    int64_t frames = 0;
    // A content package begins where the body's first element key comes
    // again: the stand-in restarts a seek there, with the system item and
    // the caption packet that come before the picture.
    const uint8_t* first = nullptr;
    size_t rows = 0;
    size_t pictures = 0;
    for (const muxtest::Triplet& t : triplets) {
        const bool container =
            t.key[8] == 0x0d && t.key[9] == 0x01 && t.key[10] == 0x03 && t.key[11] == 0x01;
        const bool essence = container && t.key[4] == 0x01;
        if (container && first == nullptr) first = t.key;
        if (container && std::memcmp(t.key, first, 16) == 0) {
            table += std::to_string(t.offset) + " " +
                     std::to_string(frames * 1024 * 10000000 / 48000) + "\n";
            ++rows;
        }
        pictures += essence && t.key[12] == 0x15;
        if (essence && t.key[12] == 0x16 && t.key[15] == 0) {
            for (uint64_t at = t.valueOffset; at + 6 < t.valueOffset + t.length; ++frames) {
                const uint8_t* h = file.data() + at;
                const uint64_t length = uint64_t(h[3] & 3) << 11 | uint64_t(h[4]) << 3 | h[5] >> 5;
                if (length < 7) break;
                // A header and ID_END alone is a unit without sound (at 50p and 59.94p).
                if (length == 8 && h[7] == 0xE0) --frames;
                at += length;
            }
        }
    }
    EXPECT_EQ(rows, pictures);  // one package per picture
    return table;
}

// Receives the sink's errors.
class SinkParent : public ICodecSampleCallback, public QXLibrary::USECOUNT {
public:
    int32_t OnSample(uint32_t, uint32_t, int64_t, int64_t, const void*, uint64_t) override {
        return 0;
    }
    void OnEndOfStream(uint32_t, uint32_t) override {}
    int32_t OnSideData(uint32_t, uint32_t, int64_t, int64_t, ICodecSampleConfig*) override {
        return 0;
    }
    void OnError(int32_t code) override { errors.push_back(code); }
    std::vector<int32_t> errors;
};

// 10 s of 320x240p25 H.264 without B pictures and stereo AAC, exported by
// the installed "braidop" (46) through the job sink as "H264_AAC" with two
// sound tracks (the same sound), timecode from 01:00:00:00 (the installed
// "stampgen"), a caption packet per picture as its side data and a per-frame
// metadata message in every picture; the test encoders pass the essence
// through (122 and 119). The path, or empty with a failure recorded.
const std::string& H264AacFile() {
    static kelix_test::TempFolder folder{"qndci_h264_aac"};
    static std::string made;
    if (!made.empty()) return made;
    const std::string h264 = folder.Join("in.h264"), aac = folder.Join("in.aac");
    Ffmpeg(
        "-f lavfi -i testsrc2=size=320x240:rate=25 -t 10 -c:v libx264 -preset ultrafast "
        "-bf 0 -g 25 -pix_fmt yuv420p -f h264 -y " +
        kelix_test::Quote(h264));
    Ffmpeg("-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 10 -ac 2 -c:a aac -f adts -y " +
           kelix_test::Quote(aac));
    std::vector<Sample> pictures, sound;
    for (const auto& p : Packets(h264)) {
        const int n = int(pictures.size());
        pictures.push_back({n * 400000LL, (n + 1) * 400000LL, WithMetadata(p, n)});
    }
    for (const auto& a : Packets(aac)) {
        const int64_t k = int64_t(sound.size());
        sound.push_back({k * 1024 * 10000000 / 48000, (k + 1) * 1024 * 10000000 / 48000, a});
    }
    if (pictures.size() != 250 || sound.size() < 460) {
        ADD_FAILURE() << "essence: " << pictures.size() << " pictures, " << sound.size();
        return made;
    }
    fmp4e2e::LoadModules();
    auto* mux = FabricateObjectById<IKelixMultiplexer>(46);
    if (mux == nullptr) {
        ADD_FAILURE() << "no multiplexer 46";
        return made;
    }
    mux->AddRef();
    auto* parent = new SinkParent();
    parent->AddRef();
    IKelixAttributeSet* parameters = KelixParameterSet::Create();
    parameters->AddRef();
    parameters->SetString("MUXPROFILE", "H264_AAC");
    MUDSINK* sink = MUDSINK::Create(int32_t(kExporterApplicationId), false);
    sink->AddRef();
    const std::string path = folder.Join("h264_aac.mxf");
    int32_t r = sink->Open(("file://" + path).c_str(), parameters, mux, parent);
    VIDEOCONFIG video;
    video.SetDimensions(320, 240);
    if (r >= 0) r = sink->AddVideoTrack(0, 16, 9, 1, &video);
    for (int32_t t = 0; t < 2 && r >= 0; ++t) {
        AUDIOCONFIG audio;
        audio.SetSampleRate(48000);
        audio.SetStreamChannels(2);
        AUDCONFIG::AUDIOTRACK channels;
        channels.AddChannel(0);
        channels.AddChannel(1);
        r = sink->AddAudioTrack(t, 13, 1, &audio, &channels, 0, 1);
    }
    SMPTECONFIG::SMPTECONFIG smpte;
    smpte.SetFrameRate(CODEC::VIDEOFRAMERATE_25);
    if (r >= 0) r = sink->AddSmpteTrack(0, &smpte);
    if (r >= 0) r = sink->Start(16, 13, 2, 2);
    // Each picture after its timecode and the sound that starts before its end.
    size_t next = 0;
    const auto putSound = [&](const Sample& a) {
        for (uint32_t t = 0; t < 2 && r >= 0; ++t)
            r = sink->PutSample(2, t, a.start, a.end, a.bytes.data(), a.bytes.size());
    };
    for (size_t i = 0; i < pictures.size() && r >= 0; ++i) {
        const Sample& p = pictures[i];
        const uint32_t tc = TimecodeOf(int(i));
        const uint8_t bcd[4] = {uint8_t(tc >> 24), uint8_t(tc >> 16), uint8_t(tc >> 8),
                                uint8_t(tc)};
        r = sink->PutSample(3, 0, p.start, p.end, bcd, 4);
        for (; next < sound.size() && sound[next].start < p.end && r >= 0; ++next)
            putSound(sound[next]);
        const std::vector<uint8_t> cdp = CaptionPacket(int(i));
        SAMPLECONFIG::SAMPLECONFIG side;
        side.SetSampleData2(cdp.data(), cdp.size());
        if (r >= 0)
            r = sink->PutVideoFrame(1, 0, p.start, p.end, p.bytes.data(), p.bytes.size(), &side);
    }
    for (; next < sound.size() && r >= 0; ++next) putSound(sound[next]);
    const int32_t stopped = sink->Stop();
    const int32_t closed = sink->Close();
    EXPECT_EQ(parent->errors, std::vector<int32_t>{});
    sink->Release();
    parameters->Release();
    mux->Release();
    parent->Release();
    if (r < 0 || stopped < 0 || closed < 0) {
        ADD_FAILURE() << "export: " << r << " " << stopped << " " << closed;
        return made;
    }
    made = path;
    return made;
}

class ImportHostQndci : public ::testing::Test {
protected:
    void SetUp() override { importhosttest::UsePrivateFolders(folder_.Path()); }
    std::string Host(const std::string& arguments, int* status) {
        return importhosttest::RunHost({folder_.Path(), KELIX_INGESTOR_MODULE}, arguments, status);
    }
    kelix_test::TempFolder folder_{"importhost_qndci"};
};

TEST_F(ImportHostQndci, FfmpegClipFramesEqualFfmpegAlsoAfterSeeks) {
    const std::string expected =
        Ffmpeg("-i " + kelix_test::Quote(servertest::MakeClip("clip").path) +
               " -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t bytes = 320 * 240 * 4;
    ASSERT_EQ(expected.size(), 250 * bytes);
    const std::vector<int> all = importhosttest::FirstFrames(250);
    struct Case {
        std::string options;
        std::vector<int> order;
    };
    for (const Case& c : {Case{"--frames 250", all}, Case{"--seek 200,3,120", {200, 3, 120}}}) {
        SCOPED_TRACE(c.options);
        // A stand-in per run: its log holds this run's opens only.
        qxtest::FakeMediaServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
        const std::string video = folder_.Join("v.bgra");
        int status = 1;
        const std::string out = Host(
            "open '" + server.Url("media/clip.mxf") + "' " + c.options + " --dump-video " + video,
            &status);
        ASSERT_EQ(status, 0) << out;
        // 10 s: 250 frames at 25/1, 480,000 sound samples at 48 kHz.
        EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=250 audio_rate=48000 "
                           "channels=1 samples=480000"),
                  std::string::npos)
            << out;
        ASSERT_TRUE(
            importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, c.order, bytes));
        // The first open asks for the video alone; the server's client
        // identifier, read then, goes into every later open of the process.
        const std::vector<std::string> opens = server.LogOf("SP-PROPERTIES ");
        ASSERT_GE(opens.size(), 2u);
        EXPECT_EQ(opens[0],
                  "FILENAME=media//clip.mxf/PLAYMODE=normal/SNKCAP=393216/ENCAP=sbp/VIDEO=yes/"
                  "AUDIO=no");
        for (size_t i = 1; i < opens.size(); ++i) {
            EXPECT_EQ(opens[i].rfind("FILENAME=media//clip.mxf/PLAYMODE=normal/", 0), 0u);
            EXPECT_TRUE(opens[i].ends_with("/CLIENTID=kx-client-7")) << opens[i];
        }
    }
}

// The ffmpeg clip's sound is PCM, which the media-server road does not
// decode: its sound reads as silence to the end rather than waiting for ever.
TEST_F(ImportHostQndci, PcmSoundReadsAsSilenceAndTheReadEnds) {
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(servertest::PlaceClip(server, "media/clip.mxf"));
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out = Host("open '" + server.Url("media/clip.mxf") +
                                     "' --frames 1 --audio-seconds 10 --dump-audio " + audio,
                                 &status);
    ASSERT_EQ(status, 0) << out;
    const std::string floats = kelix_test::ReadFile(audio);
    ASSERT_EQ(floats.size(), 480000u * 4);
    EXPECT_EQ(floats, std::string(floats.size(), '\0'));
}

// Each sound stream of the "H264_AAC" file, played by the stand-in, equals
// ffmpeg's decode of the same file (its sound is read in blocks, so the
// source seeks); the clip's timecode is the file's start.
TEST_F(ImportHostQndci, H264AacSoundEqualsFfmpegAndTheTimecodeIsTheFiles) {
    const std::string& path = H264AacFile();
    ASSERT_FALSE(path.empty());
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    // The server numbers the frames as the per-frame metadata does.
    servertest::PlaceFile(server, "media/aac.mxf", path, SoundTimedFrameTable(path),
                          "first " + std::to_string(FrameNumberOf(0)) + "\n");
    for (int stream : {0, 1}) {
        SCOPED_TRACE(stream);
        const std::string pcm = Ffmpeg("-i " + kelix_test::Quote(path) +
                                       " -map 0:a:" + std::to_string(stream) + " -f s16le -");
        ASSERT_GT(pcm.size(), 9u * 48000 * 4);
        const std::string audio = folder_.Join("a.f32");
        int status = 1;
        const std::string out = Host(
            "open '" + server.Url("media/aac.mxf") + "' --stream-index " + std::to_string(stream) +
                " --frames 1 --audio-seconds 10 --dump-audio " + audio + " --timecode",
            &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("audio_rate=48000 channels=2 "), std::string::npos) << out;
        // The start timecode is the file's own: its timecode track gives it
        // at open, before any picture has played.
        if (stream == 0)
            EXPECT_NE(out.find("timecode 01:00:00:00 rate=25/1 "), std::string::npos) << out;
        const std::string floats = kelix_test::ReadFile(audio);
        const auto* f = reinterpret_cast<const float*>(floats.data());
        const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
        ASSERT_EQ(floats.size() / 4, 960000u);
        // ffmpeg stops with the last whole AAC frame of the clip's 10 s.
        const size_t values = pcm.size() / 2;
        ASSERT_LE(values, 960000u);
        for (size_t i = 0; i < values; ++i) ASSERT_EQ(f[i], s[i] / 32768.0f) << i;
    }
}

// An "H264_AAC" export of exporthost with the installed exporter, stored by the
// stand-in and read back over qndci, at each rate whose sound layout differs (at 50p
// and 59.94p an AAC frame outlasts an edit unit). Its last content package takes the
// sound coder's flushed tail, three AAC frames in one element: every sound value to the
// end equals ffmpeg's decode of the stored file, which starts the sound at the file's
// time 0, and libavcodec is never handed two frames as one. The pictures equal ffmpeg's.
class ImportHostQndciExport : public ImportHostQndci,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(ImportHostQndciExport, SoundToItsLastFrameAndPicturesEqualFfmpeg) {
    const std::string rate = GetParam();
    const double fps =
        std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
    const long frames = std::lround(std::ceil(10 * fps));  // at least 10 s of sound
    qxtest::FakeMediaServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    server.MakeFolder("news");
    int status = 1;
    const std::string exported = kelix_test::CommandOutput(
        "cd " + folder_.Path() + " && " + KELIX_EXPORTHOST + " --module " + KELIX_EGRESSOR_MODULE +
            " --format 0 --size 320x240 --rate " + rate + " --length " + std::to_string(frames) +
            " --set ZELRDDScaleFactor=0 --set ZELRDDEnableServer=1"
            " --set ZELRDDServerAddress=127.0.0.1:" +
            std::to_string(server.Port()) +
            " --set ZELRDDServerFolder=news --export 'D:\\exports\\clip.mxf' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << exported;
    const std::string stored = folder_.Join("stored.mxf");
    kelix_test::WriteFile(stored, server.ReadFile("news/clip"));
    servertest::PlaceFile(server, "media/export.mxf", stored, SoundTimedFrameTable(stored, rate),
                          "");
    const std::string start = kelix_test::CommandOutput(
        "ffprobe -v error -select_streams a:0 -show_entries stream=start_time -of csv=p=0 " +
        kelix_test::Quote(stored));
    EXPECT_EQ(std::stod(start), 0.0) << "the sound begins with the first picture";
    const std::string pcm = Ffmpeg("-i " + kelix_test::Quote(stored) + " -map 0:a:0 -f s16le -");
    ASSERT_GE(pcm.size(), 480000u * 4) << "the export holds less than its 10 s of sound";
    const std::string audio = folder_.Join("a.f32"), video = folder_.Join("v.bgra");
    constexpr int kPictures = 30;
    const std::string out =
        Host("open '" + server.Url("media/export.mxf") + "' --frames " + std::to_string(kPictures) +
                 " --dump-video " + video + " --audio-seconds 10 --dump-audio " + audio,
             &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("rate=" + rate + " frames=" + std::to_string(frames) + " "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("[aac"), std::string::npos) << out;
    const std::string floats = kelix_test::ReadFile(audio);
    ASSERT_EQ(floats.size() / 4, 960000u) << out;
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    for (size_t i = 0; i < 960000u; ++i) ASSERT_EQ(f[i], s[i] / 32768.0f) << i;
    const std::string expected =
        Ffmpeg("-i " + kelix_test::Quote(stored) + " -map 0:v:0 -frames:v " +
               std::to_string(kPictures) + " -pix_fmt bgra -f rawvideo -");
    ASSERT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), expected,
                                            importhosttest::FirstFrames(kPictures), 320 * 240 * 4));
}

INSTANTIATE_TEST_SUITE_P(Rates, ImportHostQndciExport,
                         ::testing::Values("25/1", "30000/1001", "50/1", "60000/1001"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('/'));
                         });

// The node reads every picture of the "H264_AAC" file with the caption pairs
// and the per-frame metadata the export gave it.
TEST(H264AacNode, EveryPictureCarriesItsCaptionsAndMetadata) {
    const std::string& path = H264AacFile();
    ASSERT_FALSE(path.empty());
    mxf_test::Owner owner;
    DPIPEL::PipelineConfiguration configuration;
    DPIPEL::MXFMediaParser parser(owner.Queue(), &configuration);
    owner.parser = &parser;
    mxf_test::FeedFile(parser, kelix_test::ReadFile(path), 65536);
    parser.EndOfStream();
    ASSERT_EQ(owner.samples.size(), 251u);
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE(i);
        const DPIPEL::SampleMeta_I& meta = DPIPEL::MetaOf(owner.samples[size_t(i)].Get());
        EXPECT_EQ(meta.index, FrameNumberOf(i));
        EXPECT_EQ((meta.flags & DPIPEL::SAMPLE_USER_FLAG) != 0, FlagOf(i));
        ASSERT_TRUE(meta.flags & DPIPEL::SAMPLE_TIMECODE);
        EXPECT_EQ(DPIPEL::GetBCD(meta.timecode) & 0xFFFFFFFF, TimecodeOf(i));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(meta.captions), 8),
                  PairsOf(i) + std::string(4, '\0'));
    }
}

}  // namespace
