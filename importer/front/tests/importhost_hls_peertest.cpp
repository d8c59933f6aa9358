// The import host program with the installed importer module against HLS
// presentations served by nginx on 127.0.0.1: information, frames and audio
// equal to ffmpeg's decode of the same URL, seeks, asynchronous frames and
// padded rows, audio-only clips, a missing presentation, and segments served by
// the cache server on a second open.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "importer/base/tests/host_frame_support.h"
#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/ffmpeg_sound.h"
#include "importer/net/tests/hls_media.h"
#include "protocols/stashd/tests/stashd_process.h"
#include "testing/peers/peer_process.h"
#include "testing/support/frame_metadata_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::ImportHostHls;

// The identity the file manager gives a tracked path, derived apart: the
// session part is the first sixteen values of the C library's rand() in a
// process that has not seeded it (version bits set), bytes 8 to 15 the FNV-1a
// hash of the path's UTF-16 units; shown as the UUID of those bytes as they
// lie in memory.
std::string ExpectedIdentity(const std::string& path) {
    const std::string script =
        "import ctypes, sys, uuid\n"
        "libc = ctypes.CDLL('libc.so.6')\n"
        "b = bytearray(libc.rand() & 0xFF for _ in range(16))\n"
        "b[6] = (b[6] & 0x0F) | 0x40\n"
        "h = 0xCBF29CE484222325\n"
        "for c in sys.argv[1].encode('utf-16-le'):\n"
        "    h = ((h ^ c) * 0x100000001B3) % 2**64\n"
        "b[8:16] = h.to_bytes(8, 'little')\n"
        "print(str(uuid.UUID(bytes_le=bytes(b))).upper())\n";
    int status = 1;
    std::string out = kelix_test::CommandOutput(
        "python3 -c " + kelix_test::Quote(script) + " " + kelix_test::Quote(path), &status);
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Every "identity" line of an import host's output, in order.
std::vector<std::string> Identities(const std::string& out) {
    std::vector<std::string> found;
    for (size_t at = out.find("identity "); at != std::string::npos;
         at = out.find("identity ", at + 1)) {
        if (at == 0 || out[at - 1] == '\n') found.push_back(out.substr(at + 9, 36));
    }
    return found;
}

// Each presentation of the same clip: transport-stream segments,
// fragmented-MP4 segments, and one fragmented-MP4 file per rendition read by
// byte ranges (where only reading and seeking differ, so two cases suffice).
class ImportHostHlsPresentation : public ImportHostHls,
                                  public ::testing::WithParamInterface<std::string> {};

TEST_P(ImportHostHlsPresentation, FramesAndAudioEqualFfmpeg) {
    struct Case {
        std::string options;
        std::vector<int> order;
    };
    const std::vector<int> all = importhosttest::FirstFrames(250);
    std::vector<Case> cases = {Case{"--frames 250", all}, Case{"--seek 200,3,120", {200, 3, 120}},
                               Case{"--frames 250 --async", all},
                               Case{"--frames 250 --row-pad 64", all}};
    const std::string presentation = GetParam();
    if (presentation == "single") cases.resize(2);
    Serve(presentation);
    const std::string url = Url(presentation + "/master.m3u8");
    // The master's video rendition and its default audio rendition, as
    // ffmpeg decodes them from the same server.
    const std::string expected = Ffmpeg("-i '" + Url(presentation + "/stream_0.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t bytes = 640 * 360 * 4;
    ASSERT_EQ(expected.size(), 250 * bytes);
    // The sound lies from the first picture on by both renditions' timestamps (fragmented
    // MP4: the tracks' edit lists applied, aligned to the host's within a sample).
    const std::string sound = Url(presentation + "/stream_1.m3u8");
    const std::string pcm =
        Ffmpeg(hlstest::SoundFromFirstPictureArguments(Url(presentation + "/stream_0.m3u8"), sound,
                                                       presentation != "fmp4" ? 0 : 1) +
               "-f s16le -");
    // Where the sound ends on the pictures' time line, at 48 kHz: the transport stream's
    // last ADTS frame whole (10.006 s); the fragments' own durations end the last frame
    // where the encoder's padding begins (10.001 s); the single file's rendition is measured
    // by its listed length.
    const std::size_t samples = presentation == "fmp4" ? 480048 : 480288;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string video = folder_.Join("v.bgra");
        const std::string audio = folder_.Join("a.f32");
        int status = 1;
        const std::string out = Host(
            "open '" + url + "' " + c.options + " --dump-video " + video + " --dump-audio " + audio,
            &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("info width=640 height=360 rate=25/1 frames=250 audio_rate=48000 "
                           "channels=2 samples=" +
                           std::to_string(samples) + "\n"),
                  std::string::npos)
            << out;
        ASSERT_TRUE(
            importhosttest::PicturesAre(kelix_test::ReadFile(video), expected, c.order, bytes));
        const std::string floats = kelix_test::ReadFile(audio);
        const std::string aligned =
            presentation != "fmp4" ? pcm : hlstest::AlignToHost(floats, pcm, 2);
        const size_t values = std::min(floats.size() / 4, aligned.size() / 2);
        // All of it: to where its last AAC frame ends on the pictures' time line (the whole
        // millisecond it ends in).
        ASSERT_EQ(floats.size() / 4, samples * 2);
        // ffmpeg's, then silence to the clip's end (less than a frame of it).
        ASSERT_GE(aligned.size() / 2 + 2048, floats.size() / 4);
        ASSERT_TRUE(importhosttest::SoundIs(floats, aligned, values));
        ASSERT_TRUE(hlstest::SilentFrom(floats, values));
    }
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostHlsPresentation, ::testing::Values("ts", "fmp4", "single"),
                         [](const auto& info) { return info.param; });

// A presentation with an alpha matte rendition: the delivered frames carry the
// picture as ffmpeg decodes it and, as alpha, the matte's luma as ffmpeg
// decodes it to gray.
TEST_F(ImportHostHls, AnAlphaMatteBecomesTheFramesAlpha) {
    Serve("matte");
    const std::string picture = Ffmpeg("-i '" + Url("matte/stream.m3u8") +
                                       "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const std::string matte = Ffmpeg("-i '" + Url("matte/matte.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt gray -f rawvideo -");
    const size_t pixels = 320 * 180;
    ASSERT_EQ(picture.size(), 100 * pixels * 4);
    ASSERT_EQ(matte.size(), 100 * pixels);
    std::string expected = picture;
    for (size_t i = 0; i < matte.size(); ++i) expected[i * 4 + 3] = matte[i];
    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    const std::string out =
        Host("open '" + Url("matte/master.m3u8") + "' --frames 100 --dump-video " + video, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=180 rate=25/1 frames=100 "), std::string::npos)
        << out;
    const std::string got = kelix_test::ReadFile(video);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_TRUE(
        importhosttest::PicturesAre(got, expected, importhosttest::FirstFrames(100), pixels * 4));
}

TEST_F(ImportHostHls, AudioOnlyAndMissingPresentations) {
    Serve("ts");
    const std::string zsu = folder_.Join("a.zsu");
    kelix_test::WriteFile(zsu, Url("ts/master.m3u8") + "?assetId=AB12&novideo\n");
    int status = 1;
    std::string out = Host("open " + zsu + " --audio-seconds 1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=0 height=0"), std::string::npos) << out;
    EXPECT_NE(out.find("audio_rate=48000 channels=2"), std::string::npos) << out;

    const std::string missing = Url("gone/master.m3u8");
    out = Host("open '" + missing + "'", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(
        out.find(
            "event type=1 title=\"ZEL Importer message\" text=\"Failed to open a primary stream "
            "for the URI:\n'" +
            missing + "'\""),
        std::string::npos)
        << out;
    EXPECT_NE(
        out.find("event type=3 title=\"ZEL Importer Error\" text=\"ZEL Importer returned an error "
                 "[HTTP 404: Not Found]\""),
        std::string::npos)
        << out;
}

// A path is tracked once opened: asked before and while open, a URL's pseudo
// path gives the same identity in one run and in the next, the one derived
// from its bytes; a server-URL file has the default identity until its open.
TEST_F(ImportHostHls, IdentitiesOfTrackedAndUntrackedPaths) {
    Serve("ts");
    const std::string url = Url("ts/master.m3u8");
    const std::string pseudo = ExpectedIdentity("qndci://" + url);
    ASSERT_EQ(pseudo.size(), 36u);
    for (int run = 0; run < 2; ++run) {
        int status = 1;
        const std::string out = Host("open '" + url + "' --identity", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(Identities(out), std::vector<std::string>({pseudo, pseudo})) << out;
    }
    const std::string zsu = folder_.Join("clip.zsu");
    kelix_test::WriteFile(zsu, url + "\n");
    int status = 1;
    const std::string out = Host("open " + zsu + " --identity", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Identities(out), std::vector<std::string>(
                                   {"00010203-0405-0607-0809-0A0B0C0D0E0F", ExpectedIdentity(zsu)}))
        << out;
}

// With ActiveFile enabled and a five-second interval, the server-URL file of
// an open presentation that is still being written (no end tag) gets a new
// modification time while it is open; that of a finished one does not.
TEST_F(ImportHostHls, TheServerUrlFileOfAnOpenEventPresentationIsTouched) {
    const std::string event = Serve("ts");
    fs::rename(event, peer_->Get("root") + "/event");
    Serve("ts");
    for (const auto& entry : fs::directory_iterator(peer_->Get("root") + "/event")) {
        if (entry.path().extension() != ".m3u8" || entry.path().filename() == "master.m3u8")
            continue;
        std::string text = kelix_test::ReadFile(entry.path());
        text = std::regex_replace(text, std::regex("#EXT-X-PLAYLIST-TYPE:VOD"),
                                  "#EXT-X-PLAYLIST-TYPE:EVENT");
        text = std::regex_replace(text, std::regex("#EXT-X-ENDLIST\n"), "");
        kelix_test::WriteFile(entry.path(), text);
    }
    // A copy of the module in a folder of its own, beside its configuration (a
    // link would be followed back to the installed folder).
    const std::string plugin = folder_.MakeFolder("plugin");
    const fs::path installed = fs::path(KELIX_INGESTOR_MODULE).parent_path();
    fs::copy_file(KELIX_INGESTOR_MODULE, plugin + "/ingestor.so");
    fs::create_directory_symlink(installed / "codecs", plugin + "/codecs");
    kelix_test::WriteFile(plugin + "/ingestor.xml",
                          "<PluginConfiguration><ActiveFile>"
                          "<Parameter name=\"Enable\" value=\"1\"/>"
                          "<Parameter name=\"RefreshInterval\" value=\"5\"/>"
                          "</ActiveFile></PluginConfiguration>");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::string command;
    for (const std::string name : {"event", "ts"}) {
        const std::string zsu = folder_.Join(name + ".zsu");
        kelix_test::WriteFile(zsu, Url(name + "/master.m3u8") + "\n");
        fs::last_write_time(zsu, old);
        // Both open at once, each held open long enough for two passes of the interval.
        command += std::string("{ ") + KELIX_IMPORTHOST + " --plugin " + plugin +
                   "/ingestor.so open " + zsu + " --hold 8; echo exit=$?; } > " +
                   folder_.Join(name + ".out") + " 2>&1 & ";
    }
    int status = 1;
    kelix_test::CommandOutput("cd " + folder_.Path() + " && " + command + "wait", &status);
    for (const std::string name : {"event", "ts"}) {
        SCOPED_TRACE(name);
        const std::string out = folder_.ReadFile(name + ".out");
        EXPECT_NE(out.find("info width=640 height=360 rate=25/1"), std::string::npos) << out;
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
        EXPECT_EQ(fs::last_write_time(folder_.Join(name + ".zsu")) != old, name == "event");
    }
}

// Every picture of a presentation carries the per-frame metadata SEI with a
// timecode running from 10:00:00:00: the clip's timecode is the first, on the
// "ZEL Timecode" track with the asset identifier as the reel. A presentation
// without it has no timecode (12).
TEST_F(ImportHostHls, TimecodeFromPerFrameMetadata) {
    const std::string made = hlstest::HlsMedia::Get().Folder(
        "frame_metadata", [](const std::string& dir) { kelix_test::MakeFrameMetadataHls(dir); });
    fs::copy(made + "/ts", peer_->Get("root") + "/sei_ts", fs::copy_options::recursive);
    fs::copy(made + "/fmp4", peer_->Get("root") + "/sei_fmp4", fs::copy_options::recursive);
    Serve("ts");
    for (const std::string presentation : {"sei_ts", "sei_fmp4", "ts"}) {
        SCOPED_TRACE(presentation);
        const bool timed = presentation != "ts";
        const std::string zsu = folder_.Join(presentation + ".zsu");
        kelix_test::WriteFile(zsu, Url(presentation + "/master.m3u8") + "?assetId=AB12\n");
        int status = 1;
        const std::string out = Host("open " + zsu + " --frames 1 --timecode", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("timecode 10:00:00:00 rate=") != std::string::npos, timed) << out;
        EXPECT_EQ(out.find("track=\"ZEL Timecode\" reel=\"AB12\" valid=") != std::string::npos,
                  timed)
            << out;
        EXPECT_EQ(out.find("result selector=52 code=0x0000000C") != std::string::npos, !timed)
            << out;
    }
}

TEST_F(ImportHostHls, FormatRecordsOfTheInstalledModule) {
    int status = 1;
    const std::string out = Host("formats", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("format index=0 type=ZLSU flags=0xD008 third=1 name=\"ZEL Server URL\" "
                       "short=\"ZELSRC\" extension=\"zsu\""),
              std::string::npos)
        << out;
}

// The second open takes from the cache server the bytes of every segment the first one
// read; it asks nginx once for each whether it is still current, which nginx answers 304.
// (A close ends the reading ahead: segments the first open had not begun, such as a sound
// rendition's last, come from nginx the first time the second asks for them.)
TEST_F(ImportHostHls, WithTheCacheServerRunningASecondOpenOnlyRevalidatesItsSegments) {
    Serve("ts");
    stashd_test::Tree tree;
    tree.WriteUserConfiguration(80);
    tree.Enter();  // importhost finds the cache server's configuration through the same profile
    stashd_test::Program server({}, tree.Environment(), tree.root());
    stashd_test::Client client;
    ASSERT_TRUE(client.Connect(tree.Socket())) << server.Err();
    // The segments nginx's log names from byte `from` on with answer `status`, each once.
    const auto segments = [&](std::size_t from, int status) {
        std::set<std::string> names;
        std::istringstream lines(kelix_test::ReadFile(peer_->Get("access_log")).substr(from));
        const std::string answer = " HTTP/1.1\" " + std::to_string(status) + " ";
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(".ts" + answer);
            const std::size_t get = line.find("\"GET ");
            if (at != std::string::npos && get != std::string::npos && get < at)
                names.insert(line.substr(get + 5, at + 3 - get - 5));
        }
        return names;
    };
    const std::string url = Url("ts/master.m3u8");
    const std::string first = folder_.Join("first.bgra");
    const std::string second = folder_.Join("second.bgra");
    int status = 1;
    std::string out = Host("open '" + url + "' --frames 250 --dump-video " + first, &status);
    ASSERT_EQ(status, 0) << out;
    const std::size_t logged = kelix_test::ReadFile(peer_->Get("access_log")).size();
    const std::set<std::string> read = segments(0, 200);
    EXPECT_FALSE(read.empty());
    EXPECT_TRUE(segments(0, 304).empty());
    out = Host("open '" + url + "' --frames 250 --dump-video " + second, &status);
    ASSERT_EQ(status, 0) << out;
    // No segment the first open read came again; those asked about are among them.
    for (const std::string& again : segments(logged, 200))
        EXPECT_EQ(read.count(again), 0u) << again << " came twice\n" << out;
    const std::set<std::string> asked = segments(logged, 304);
    EXPECT_FALSE(asked.empty());
    for (const std::string& name : asked) EXPECT_EQ(read.count(name), 1u) << name;
    EXPECT_EQ(kelix_test::ReadFile(first), kelix_test::ReadFile(second));
}

}  // namespace
