// Exports through exporthost and the exporter module into the export test
// plug-ins; the dump multiplexer's record shows what reached the sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "exporter/export_functions.h"
#include "exporter/export_state.h"
#include "exporter/tests/export_host_run.h"
#include "platform/hostsdk/export_host.h"

namespace {

using exporttest::Bytes;
using exporttest::Field;
using exporttest::HostRun;
using exporttest::RunHost;

constexpr std::int64_t kTicks = 30000000;

// The drop-frame time address of a frame count at 29.97, as "HHMMSSFF".
std::string DropFrameText(std::int64_t frame) {
    const std::int64_t tens = frame / 17982, rest = frame % 17982;
    frame += 18 * tens + (rest >= 2 ? 2 * ((rest - 2) / 1798) : 0);
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d", static_cast<int>(frame / 108000 % 24),
                  static_cast<int>(frame / 1800 % 60), static_cast<int>(frame / 30 % 60),
                  static_cast<int>(frame % 30));
    return text;
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::vector<std::int16_t> Pcm(const std::string& line) {
    const std::string bytes = Bytes(line);
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return out;
}

// The host's sound of a channel at sample k, as the exporter must write it.
int Expected(int channel, std::int64_t k, double amplitude = 0.5) {
    const double step = 2.0 * M_PI * hostsdk::ChannelFrequency(channel) / 48000.0;
    return EXPORTER::PcmOf(static_cast<float>(amplitude * std::sin(step * static_cast<double>(k))));
}

TEST(ExportRun, HlsAt1080WithAlphaStereoTimecodeAndCaptions) {
    kelix_test::TempFolder folder("export_hls");
    const std::string path = folder.Join("show.m3u8");
    // 01:00:59;00 is frame 109662 of a drop-frame count.
    const HostRun run = RunHost(folder,
                                "--format 1 --size 1920x1080 --rate 30000/1001 --audio 2,2 "
                                "--length 300 --timecode 109662 --drop 1 --captions 3 "
                                "--set ZELRDDScaleFactor=0 --set ZELRDDExportAlpha=1 --export " +
                                    kelix_test::Quote(path),
                                "KELIX_TEST_MUX_DISCARD=1");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.Result(), "0x00000000") << run.out;
    EXPECT_NE(run.out.find("export frames 300 render channels 2 tracks 1 "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("renderers left 0 timecode records left 0 error events 0"),
              std::string::npos)
        << run.out;
    ASSERT_FALSE(run.record.empty());
    const std::string& init = run.record.front();
    EXPECT_EQ(Field(init, "call"), "Initialise");
    EXPECT_EQ(Field(init, "outputUrl"), "file://" + path);
    EXPECT_NE(init.find("\"video\":[{\"coded\":16,\"frameRate\":2,\"alpha\":0,\"width\":1920,"
                        "\"height\":1080},{\"coded\":16,\"frameRate\":2,\"alpha\":1,"),
              std::string::npos)
        << init;
    EXPECT_NE(init.find("\"audio\":[4],\"smpte\":1,\"extra\":1"), std::string::npos) << init;

    // Every picture: a raw sample, then both video tracks with side data.
    const std::int64_t frameTicks = kTicks * 1001 / 30000;
    const std::string frameBytes = std::to_string(1920 * 1080 * 5 / 2);
    std::vector<std::string> order;
    int side = 0;
    for (const std::string& line : run.record) {
        const std::string call = Field(line, "call");
        const std::string type = Field(line, "type");
        if (call == "OnRawSample" || (call == "OnSample" && type == "1")) {
            order.push_back(call + Field(line, "index") + "@" + Field(line, "start"));
            EXPECT_EQ(Field(line, "length"), frameBytes);
        }
        if (call == "OnSideData" && Field(line, "index") == "0") {
            ++side;
            const std::string stats = line.substr(line.find("\"statistics\":[") + 14);
            int values = 0;
            for (std::size_t at = 0; at < stats.size() && stats[at] != ']';) {
                const int v = std::stoi(stats.substr(at));
                EXPECT_TRUE(v >= 0 && v <= 100) << line;
                ++values;
                at = stats.find_first_of(",]", at);
                if (stats[at] == ',') ++at;
            }
            EXPECT_EQ(values, 9) << line;
        }
    }
    ASSERT_EQ(order.size(), 900u);
    for (int f = 0; f < 300; ++f) {
        const std::string at = "@" + std::to_string(EXPORTER::HundredNs(f * frameTicks, kTicks));
        EXPECT_EQ(order[3 * f], "OnRawSample0" + at) << f;
        EXPECT_EQ(order[3 * f + 1], "OnSample0" + at) << f;
        EXPECT_EQ(order[3 * f + 2], "OnSample1" + at) << f;
    }
    EXPECT_EQ(side, 300);

    // Sound: exactly 300 frames' worth at 29.97.
    std::int64_t samples = 0;
    for (const std::string& line : run.Calls("OnSample", 2, 0))
        samples += std::stoll(Field(line, "length")) / 4;
    EXPECT_EQ(samples, 480480);

    // Timecodes count on in drop-frame from 01:00:59;00, the side data agrees.
    const std::vector<std::string> timecodes = run.Calls("OnSample", 3, 0);
    ASSERT_EQ(timecodes.size(), 300u);
    std::vector<std::string> sideCodes;
    for (const std::string& line : run.Calls("OnSideData", 1, 0)) {
        char text[16];
        std::snprintf(text, sizeof text, "%08x",
                      static_cast<unsigned>(std::stoul(Field(line, "timecode"))));
        sideCodes.push_back(text);
    }
    bool passedTheMinute = false;
    for (int f = 0; f < 300; ++f) {
        const std::string hex = Field(timecodes[f], "hex");
        EXPECT_EQ(hex, DropFrameText(109662 + f)) << f;
        EXPECT_EQ(sideCodes[f], hex) << f;
        EXPECT_NE(hex, "01010000");
        EXPECT_NE(hex, "01010001");
        passedTheMinute |= hex == "01010002";
    }
    EXPECT_EQ(Field(timecodes.front(), "hex"), "01005900");
    EXPECT_TRUE(passedTheMinute);

    // Captions: one every third frame, the second one of a frame passed over.
    const std::vector<std::string> captions = run.Calls("OnSample", 4, 0);
    ASSERT_EQ(captions.size(), 100u);
    std::set<std::string> starts;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        EXPECT_TRUE(starts.insert(Field(captions[i], "start")).second) << captions[i];
        EXPECT_EQ(Field(captions[i], "start"),
                  std::to_string(EXPORTER::HundredNs(3 * i * frameTicks, kTicks)));
        EXPECT_NE(Field(captions[i], "hex").find("9669"), std::string::npos) << captions[i];
    }
}

// The pictures that reach the sink, read back from the file the multiplexer
// wrote through "OUTPUTURL".
std::string ExportPictures(const kelix_test::TempFolder& folder, bool alpha, int frames,
                           const std::string& extra = "") {
    const std::string path = folder.Join("pictures.m3u8");
    const HostRun run = RunHost(folder, std::string("--format 1 --size 640x360 --length ") +
                                            std::to_string(frames) + " --set ZELRDDScaleFactor=0 " +
                                            (alpha ? "--set ZELRDDExportAlpha=1 " : "") + extra +
                                            " --export " + path);
    EXPECT_EQ(run.Result(), "0x00000000") << run.out;
    return kelix_test::ReadFile(path);
}

// 640x360 is no SD size: video-range BT.709, as the host's YV12 of that size.
TEST(ExportRun, AlphaPicturesMatchFfmpegsConversion) {
    kelix_test::TempFolder folder("export_alpha");
    constexpr int w = 640, h = 360, frames = 3;
    const std::string written = ExportPictures(folder, true, frames);
    const std::size_t frameSize = static_cast<std::size_t>(w) * h * 5 / 2;
    ASSERT_EQ(written.size(), frameSize * frames);
    std::string bgra;
    for (int f = 0; f < frames; ++f) {
        hostsdk::HostPicture p;
        hostsdk::RenderTestPicture(f, hostsdk::kPixelFormatBgra, w, h, &p);
        bgra.append(p.bytes.begin(), p.bytes.end());
    }
    const std::string in = folder.WriteFile("in.bgra", bgra);
    const std::string ref = folder.Join("ref.yuv");
    ASSERT_EQ(kelix_test::RunCommand(
                  "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 640x360 -i " + in +
                  " -vf scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd "
                  "-pix_fmt yuv420p -f rawvideo " +
                  ref),
              0);
    const std::string expected = kelix_test::ReadFile(ref);
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    ASSERT_EQ(expected.size(), luma * 3 / 2 * frames);
    int worstY = 0, worstC = 0;
    for (int f = 0; f < frames; ++f) {
        const char* ours = written.data() + f * frameSize;
        const char* theirs = expected.data() + f * luma * 3 / 2;
        for (std::size_t i = 0; i < luma * 3 / 2; ++i) {
            const int d = std::abs(static_cast<unsigned char>(ours[i]) -
                                   static_cast<unsigned char>(theirs[i]));
            (i < luma ? worstY : worstC) = std::max(i < luma ? worstY : worstC, d);
        }
        for (std::size_t i = 0; i < luma; ++i)
            ASSERT_EQ(static_cast<unsigned char>(ours[luma * 3 / 2 + i]),
                      static_cast<unsigned char>(bgra[f * luma * 4 + 4 * i + 3]))
                << "alpha " << f << " " << i;
    }
    EXPECT_LE(worstY, 1);
    EXPECT_LE(worstC, 2);
}

TEST(ExportRun, WiderBgraRowsGiveTheSamePictures) {
    kelix_test::TempFolder folder("export_padded");
    const std::string packed = ExportPictures(folder, true, 2);
    const std::string padded = ExportPictures(folder, true, 2, "--bgra-padding 48");
    EXPECT_EQ(packed.size(), 640u * 360 * 5 / 2 * 2);
    EXPECT_TRUE(packed == padded);
}

TEST(ExportRun, Yv12PicturesArePackedWithoutTheirRowPadding) {
    kelix_test::TempFolder folder("export_yv12");
    constexpr int w = 640, h = 360, frames = 3;
    const std::string written = ExportPictures(folder, false, frames);
    std::string expected;
    for (int f = 0; f < frames; ++f) {
        hostsdk::HostPicture p;
        hostsdk::RenderTestPicture(f, hostsdk::kPixelFormatYv12, w, h, &p);
        const auto* b = reinterpret_cast<const char*>(p.bytes.data());
        for (int y = 0; y < h; ++y) expected.append(b + y * p.stride, w);
        for (int y = 0; y < h / 2; ++y) expected.append(b + p.uOffset + y * p.chromaStride, w / 2);
        for (int y = 0; y < h / 2; ++y) expected.append(b + p.vOffset + y * p.chromaStride, w / 2);
    }
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

// A bench's host repeats its pictures, each painted once: frame f is picture
// f modulo the period, the same bytes as when it is painted every time.
TEST(ExportRun, LoopedPicturesRepeatThePeriodsPictures) {
    kelix_test::TempFolder folder("export_loop");
    constexpr int w = 640, h = 360, frames = 5;
    const std::string every = ExportPictures(folder, false, 2);
    const std::string looped = ExportPictures(folder, false, frames, "--loop-pictures 2");
    const size_t bytes = size_t(w) * h * 3 / 2;
    ASSERT_EQ(every.size(), 2 * bytes);
    ASSERT_EQ(looped.size(), frames * bytes);
    for (int f = 0; f < frames; ++f)
        EXPECT_TRUE(looped.compare(f * bytes, bytes, every, (f % 2) * bytes, bytes) == 0) << f;
    EXPECT_FALSE(every.compare(0, bytes, every, bytes, bytes) == 0);
}

TEST(ExportRun, MxfWithoutDeliveryShowsServerNameNotSet) {
    kelix_test::TempFolder folder("export_mxf_off");
    const HostRun run = RunHost(
        folder, "--format 0 --size 640x360 --length 10 --export " + folder.Join("clip.mxf"));
    EXPECT_EQ(run.Result(), "0xB2950001") << run.out;
    const std::vector<std::string> events = run.Events();
    ASSERT_EQ(events.size(), 1u) << run.out;
    EXPECT_EQ(events[0],
              "error event 3: [ZEL Exporter Error] ZEL Exporter returned an error [Server name "
              "not set]");
    EXPECT_TRUE(run.record.empty());
}

TEST(ExportRun, AMultiplexerRefusalIsShownOnceAndEndsTheLoop) {
    // Encoders that answer at once, and encoders that hand each block over
    // one block later from their own thread (the refusal then arrives
    // during the next frame).
    for (const bool threads : {false, true}) {
        kelix_test::TempFolder folder("export_refusal");
        const HostRun run =
            RunHost(folder,
                    "--format 1 --size 320x180 --length 150 --set ZELRDDScaleFactor=0 "
                    "--export " +
                        folder.Join("x.m3u8"),
                    std::string("KELIX_TEST_MUX_REFUSE_AT=100 KELIX_TEST_MUX_DISCARD=1 ") +
                        (threads ? "KELIX_TEST_ENCODER_THREADS=1" : ""));
        EXPECT_EQ(run.Result(), "0x0000000E") << run.out;
        const std::vector<std::string> events = run.Events();
        ASSERT_EQ(events.size(), 1u) << run.out;
        EXPECT_EQ(events[0], "error event 3: [ZEL Exporter Error] Multiplexer: internal error");
        // The host renders ahead of the export worker: the loop ends within
        // the frames it may be ahead once the failure is met.
        const std::size_t at = run.out.find("export frames ");
        ASSERT_NE(at, std::string::npos) << run.out;
        const long rendered = std::stol(run.out.substr(at + 14));
        const long failedAt = threads ? 102 : 101;
        EXPECT_GE(rendered, failedAt) << run.out;
        EXPECT_LE(rendered, failedAt + static_cast<long>(EXPORTER::kFramesAhead)) << run.out;
        EXPECT_EQ(run.Calls("OnSample", 1, 0).size(), 101u);
        // Nothing more of the frame that failed, nor after it.
        EXPECT_EQ(run.Calls("OnSample", 3, 0).size(), 100u);
        EXPECT_EQ(run.Calls("OnSample", 2, 0).size(), 100u);
    }
}

TEST(ExportRun, WithoutATimecodeRecordThe30FpsExportKeeps30FpsTiming) {
    kelix_test::TempFolder folder("export_30");
    const HostRun run = RunHost(folder,
                                "--format 1 --size 320x180 --rate 30/1 --length 40 --no-timecode 1 "
                                "--set ZELRDDScaleFactor=0 --export " +
                                    folder.Join("x.m3u8"),
                                "KELIX_TEST_MUX_DISCARD=1");
    EXPECT_EQ(run.Result(), "0x00000000") << run.out;
    ASSERT_FALSE(run.record.empty());
    EXPECT_NE(run.record.front().find("\"frameRate\":3,"), std::string::npos) << run.record.front();
    const std::vector<std::string> timecodes = run.Calls("OnSample", 3, 0);
    ASSERT_EQ(timecodes.size(), 40u);
    EXPECT_EQ(Field(timecodes[29], "hex"), "00000029");
    EXPECT_EQ(Field(timecodes[30], "hex"), "00000100");
    std::int64_t samples = 0;
    for (const std::string& line : run.Calls("OnSample", 2, 0))
        samples += std::stoll(Field(line, "length")) / 4;
    EXPECT_EQ(samples, 40 * 1600);
}

TEST(ExportRun, AudioLayoutsTakeTheRightChannels) {
    struct Case {
        const char* audio;
        int layout;
        std::vector<std::vector<int>> tracks;  // source channel per side; -1 silence
    };
    const Case cases[] = {
        {"3,6", 1, {{0, 1}}},  // 5.1 render, stereo: channels 0 and 1
        {"1,1", 1, {{0, 0}}},  // mono render, stereo: channel 0 twice
        {"2,2", 1, {{0, 1}}},
        {"2,2", 0, {{0}}},                 // mono layout
        {"3,6", 3, {{0}, {1}, {2}, {3}}},  // four mono tracks
        {"1,1", 2, {{0}, {-1}}},           // more tracks than channels
    };
    for (const Case& c : cases) {
        kelix_test::TempFolder folder("export_audio");
        const HostRun run =
            RunHost(folder,
                    std::string("--format 1 --size 320x180 --rate 25/1 --length 3 ") + "--audio " +
                        c.audio + " --set ZELRDDScaleFactor=0 " + "--set ZELRDDChanType=" +
                        std::to_string(c.layout) + " --export " + folder.Join("a.m3u8"),
                    "KELIX_TEST_MUX_DISCARD=1");
        ASSERT_EQ(run.Result(), "0x00000000") << run.out;
        for (std::size_t t = 0; t < c.tracks.size(); ++t) {
            const std::vector<std::string> blocks = run.Calls("OnSample", 2, static_cast<int>(t));
            ASSERT_EQ(blocks.size(), 3u) << c.audio << " " << c.layout << " " << t;
            const std::vector<int>& sides = c.tracks[t];
            std::int64_t k = 0;
            for (const std::string& block : blocks) {
                const std::vector<std::int16_t> pcm = Pcm(block);
                ASSERT_EQ(pcm.size(), 1920 * sides.size());
                for (std::size_t i = 0; i < pcm.size(); ++i, k += (i % sides.size() == 0)) {
                    const int channel = sides[i % sides.size()];
                    const int want = channel < 0 ? 0 : Expected(channel, k);
                    ASSERT_NEAR(pcm[i], want, 1)
                        << c.audio << " layout " << c.layout << " track " << t << " sample " << i;
                }
            }
        }
    }
}

TEST(ExportRun, LoudSoundIsLimitedToFullScale) {
    kelix_test::TempFolder folder("export_loud");
    const HostRun run = RunHost(folder,
                                "--format 1 --size 320x180 --rate 25/1 --length 5 --audio 1,1 "
                                "--amplitude 1.5 --set ZELRDDScaleFactor=0 --set ZELRDDChanType=0 "
                                "--export " +
                                    folder.Join("a.m3u8"),
                                "KELIX_TEST_MUX_DISCARD=1");
    ASSERT_EQ(run.Result(), "0x00000000") << run.out;
    int low = 0, high = 0;
    for (const std::string& line : run.Calls("OnSample", 2, 0))
        for (std::int16_t v : Pcm(line)) {
            low = std::min<int>(low, v);
            high = std::max<int>(high, v);
        }
    EXPECT_EQ(high, 32767);
    EXPECT_EQ(low, -32767);
}

TEST(ExportRun, AFrameLongerThanTheTrackBuffersFailsBeforeWritingPastThem) {
    // 1.5 s frames: 72,000 samples, 288,000 bytes of stereo, 144,000 of mono.
    for (const int layout : {1, 0}) {
        kelix_test::TempFolder folder("export_long");
        const HostRun run =
            RunHost(folder,
                    "--format 1 --size 320x180 --rate 25/1 --length 75 "
                    "--set ZELRDDScaleFactor=0 --set ADBEVideoFPS=45000000 "
                    "--set ZELRDDChanType=" +
                        std::to_string(layout) + " --export " + folder.Join("l.m3u8"),
                    "KELIX_TEST_MUX_DISCARD=1");
        if (layout == 1) {
            EXPECT_EQ(run.Result(), "0x80000002") << run.out;
            EXPECT_TRUE(run.Calls("OnSample", 2, 0).empty());
        } else {
            EXPECT_EQ(run.Result(), "0x00000000") << run.out;
            ASSERT_EQ(run.Calls("OnSample", 2, 0).size(), 2u);
            EXPECT_EQ(Field(run.Calls("OnSample", 2, 0)[0], "length"), "144000");
        }
    }
}

TEST(ExportRun, FtpLoginAndPathAreEncodedAndThePasswordNeverShown) {
    kelix_test::TempFolder folder("export_ftp");
    const std::string ftp =
        "--format 1 --size 320x180 --length 2 --set ZELRDDScaleFactor=0 "
        "--set ZELMp4FtpEnable=1 --set ZELMp4FTPServerAddress=127.0.0.1:1 ";
    HostRun run =
        RunHost(folder, ftp +
                            "--set 'ZELMp4FTPServerFolder=in box/a?b' --set ZELMp4FtpUser=bob@x:y "
                            "--set 'ZELMp4FtpPswd=p@ss:w/rd#' --export " +
                            kelix_test::Quote(folder.Join("my show.m3u8")));
    ASSERT_FALSE(run.record.empty()) << run.out;
    EXPECT_EQ(Field(run.record.front(), "outputUrl"),
              "ftp://bob%40x%3Ay:***@127.0.0.1:1/in%20box/a%3Fb/my%20show");
    // Nothing listens on port 1: the multiplexer cannot open its output.
    EXPECT_EQ(run.Result(), "0x80000000") << run.out;
    EXPECT_EQ(run.Events().size(), 1u) << run.out;
    EXPECT_EQ(run.out.find("p@ss"), std::string::npos);
    for (const std::string& line : run.record) EXPECT_EQ(line.find("p%40ss"), std::string::npos);

    run = RunHost(folder, ftp +
                              "--set \"$(printf 'ZELMp4FtpUser=bob\\rPASS x')\" --set "
                              "ZELMp4FTPServerFolder=f --export " +
                              folder.Join("s.m3u8"));
    EXPECT_EQ(run.Result(), "0xB2950003") << run.out;
    ASSERT_EQ(run.Events().size(), 1u) << run.out;
    EXPECT_NE(run.Events()[0].find("Delivery setting holds a line break or NUL"),
              std::string::npos);
    EXPECT_TRUE(run.record.empty());

    run = RunHost(folder, ftp + "--export " + folder.Join("s.m3u8"));
    EXPECT_EQ(run.Result(), "0xB2950002") << run.out;
    ASSERT_EQ(run.Events().size(), 1u) << run.out;
    EXPECT_NE(run.Events()[0].find("[Server folder not set]"), std::string::npos);
}

}  // namespace
