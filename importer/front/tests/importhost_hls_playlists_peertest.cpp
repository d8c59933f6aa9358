// The import host program against playlists as other tools and servers give them,
// served by nginx on 127.0.0.1 (and, where a server's own manner is the point, by
// Python's http.server or a small redirecting server): a finished playlist without
// its end mark, informative tags, timestamps that start again, a server that ignores
// byte ranges, a playlist that refers to itself and a redirected master. Each either
// delivers what ffmpeg decodes of the same media or is refused with a text that names
// the cause, and no refusal sends an empty event.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/ffmpeg_sound.h"
#include "importer/net/tests/hls_media.h"
#include "importer/net/tests/web_fixture.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 75;  // 3 s at 25 frames a second, one 1 s segment per GOP
constexpr std::size_t kBytes = 320 * 240 * 4;
const std::string kEmptyEvent = "title=\"\" text=\"\"";

// 3 s of 320x240p25 in 1 s segments with the sound in an AUDIO rendition; `flags`
// adds to ffmpeg's HLS options.
std::string Made(const std::string& name, const std::string& flags) {
    return hlstest::HlsMedia::Get().Folder("playlists_" + name, [flags](const std::string& dir) {
        hlstest::Shell("cd '" + dir +
                       "' && ffmpeg -nostdin -hide_banner -v error -y "
                       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 "
                       "-f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 "
                       "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 3 -g 25 "
                       "-keyint_min 25 -sc_threshold 0 -c:a aac -ac 2 -f hls -hls_time 1 " +
                       flags +
                       " -master_pl_name master.m3u8 -var_stream_map "
                       "'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
        hlstest::DeclareRate(dir);
    });
}

int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The text with every line that matches removed.
std::string Without(const std::string& text, const std::string& pattern) {
    return std::regex_replace(text, std::regex(pattern + "[^\n]*\n"), "");
}

// A program run in the background for a test, ended with it.
class Background {
public:
    // Runs the shell command; its output goes to `log`.
    Background(const std::string& command, const std::string& log) {
        pid_ = std::stoi(kelix_test::CommandOutput("setsid sh -c '" + command + "' >'" + log +
                                                   "' 2>&1 & echo $!"));
    }
    ~Background() {
        if (pid_ > 0) kill(-pid_, SIGTERM);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

private:
    int pid_ = 0;
};

// The port a server printed into its log ("port N"), waited for.
std::string PortIn(const std::string& log) {
    const std::regex port("port ([0-9]+)");
    for (int i = 0; i < 200; ++i) {
        std::smatch m;
        const std::string text = fs::exists(log) ? kelix_test::ReadFile(log) : "";
        if (std::regex_search(text, m, port)) return m[1];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

class ImportHostPlaylists : public importhosttest::ImportHostHls {
protected:
    std::string Copy(const std::string& made, const std::string& as) {
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::create_directories(fs::path(dir).parent_path());
        fs::copy(made, dir, fs::copy_options::recursive);
        return dir;
    }
    void Edit(const std::string& path, const std::string& pattern) {
        kelix_test::WriteFile(path, Without(hlstest::FileText(path), pattern));
    }
    std::string Pictures(const std::string& url) {
        return Ffmpeg("-i '" + url + "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    }
    // ffmpeg's decode of the sound of the presentation served as `dir` (stream_1) from
    // where its first picture (stream_0) shows, by both renditions' timestamps.
    std::string Sound(const std::string& dir) {
        return Ffmpeg(hlstest::SoundFromFirstPictureArguments(Url(dir + "/stream_0.m3u8"),
                                                              Url(dir + "/stream_1.m3u8")) +
                      "-f s16le -");
    }
    // Opens the URL for n frames (and the sound when `audio`); the output, the status
    // and the dumped pictures.
    std::string Open(const std::string& url, int frames, int* status, std::string* pictures,
                     const std::string& more = "", std::string* sound = nullptr) {
        const std::string video = folder_.Join("v.bgra"), audio = folder_.Join("a.f32");
        fs::remove(video);
        fs::remove(audio);
        const std::string out = Host(more + " open '" + url + "' --frames " +
                                         std::to_string(frames) + " --dump-video " + video +
                                         (sound ? " --audio-seconds 3 --dump-audio " + audio : ""),
                                     status);
        *pictures = fs::exists(video) ? kelix_test::ReadFile(video) : "";
        if (sound) *sound = fs::exists(audio) ? kelix_test::ReadFile(audio) : "";
        return out;
    }
};

// Every listed segment is there, but the end mark and the playlist type are not: with
// Pipeline/ActiveUpdate at its default the playlist is what it lists, read once, and an
// information event says so and how to follow it; the clip ends at its last segment and a
// frame past it is answered as past the end at once. With ActiveUpdate on, the playlist is
// read again for more, and the event is not given.
constexpr const char* kReadAsItStandsEvent =
    "event type=1 title=\"ZEL Importer message\" text=\"The playlist has no end mark "
    "(EXT-X-ENDLIST) and is read as it stands: the clip is what it listed when opened "
    "(Pipeline/ActiveUpdate=1 follows it as it grows)\"";

TEST_F(ImportHostPlaylists, AFinishedPlaylistWithoutItsEndMarkIsReadAsItStands) {
    const std::string made = Made("vod", "-hls_playlist_type vod");
    Copy(made, "whole");
    const std::string dir = Copy(made, "open");
    for (const char* name : {"/stream_0.m3u8", "/stream_1.m3u8"})
        Edit(dir + name, "#EXT-X-(ENDLIST|PLAYLIST-TYPE)");
    int status = 1;
    std::string pictures, sound;
    const std::string out = Open(Url("open/master.m3u8"), kFrames, &status, &pictures, "", &sound);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=75 "), std::string::npos) << out;
    EXPECT_EQ(out.find("not ready"), std::string::npos) << out;
    EXPECT_NE(out.find(kReadAsItStandsEvent), std::string::npos) << out;
    ASSERT_TRUE(importhosttest::PicturesAre(pictures, Pictures(Url("whole/stream_0.m3u8")),
                                            importhosttest::FirstFrames(kFrames), kBytes));
    EXPECT_TRUE(importhosttest::SoundIs(sound, Sound("whole"), 2 * 48000 * 2));
    const std::string reads = "/open/stream_0.m3u8 ";
    const std::string log = webtest::ReadTextOnceItHolds(peer_->Get("ranges_log"), reads);
    EXPECT_EQ(Occurrences(log, reads), 1) << log;

    // The clip is what is listed and not growing, so the host refuses the frame past it
    // without asking (the importer's own answer is the next test's).
    const std::string end = Host(
        "open '" + Url("open/master.m3u8") + "' --first " + std::to_string(kFrames) + " --frames 1",
        &status);
    EXPECT_NE(status, 0) << end;
    EXPECT_NE(end.find("frame 75 is past the clip's end: it has 75 frames"), std::string::npos)
        << end;
    EXPECT_EQ(end.find("not ready"), std::string::npos) << end;

    // Asked to, the importer reads the playlist again at its end: beyond the one reading
    // of each of the three opens. Every listed frame comes at once, so the clip is held
    // open for the readings.
    const std::string followed =
        Host("--set Pipeline/ActiveUpdate=1 --set HTTP/LowSpeedSeconds=2 open '" +
                 Url("open/master.m3u8") + "' --frames " + std::to_string(kFrames) + " --hold 4",
             &status);
    EXPECT_EQ(followed.find("EXT-X-ENDLIST) and is read as it stands"), std::string::npos)
        << followed;
    EXPECT_GE(Occurrences(webtest::ReadTextOnceItHolds(peer_->Get("ranges_log"), reads, 4), reads),
              4);
}

// An EVENT playlist that lists 2 of its 3 segments and never grows: once the time-out
// has passed with nothing new, the clip ends at its last listed segment, the reason is
// said, and the frame past it is answered as past the end.
// Playlists whose last line has no line end, as GStreamer's hlssink2 ends them after
// "#EXT-X-ENDLIST": plain and EVENT, the clip is whole and ended, every frame there, and no
// event says the end mark is missing.
TEST_F(ImportHostPlaylists, APlaylistWhoseLastLineHasNoLineEndIsWhole) {
    const std::string made = Made("vod", "-hls_playlist_type vod");
    Copy(made, "whole");
    for (const char* type : {"", "EVENT"}) {
        const std::string name = std::string("unended") + type;
        const std::string dir = Copy(made, name);
        for (const char* playlist : {"/stream_0.m3u8", "/stream_1.m3u8", "/master.m3u8"}) {
            std::string text = Without(hlstest::FileText(dir + playlist), "#EXT-X-PLAYLIST-TYPE");
            if (*type != 0 && text.find("#EXTINF") != std::string::npos)
                text.insert(text.find('\n') + 1,
                            std::string("#EXT-X-PLAYLIST-TYPE:") + type + "\n");
            while (!text.empty() && text.back() == '\n') text.pop_back();
            kelix_test::WriteFile(dir + playlist, text);
        }
        ASSERT_EQ(hlstest::FileText(dir + "/stream_0.m3u8")
                      .substr(hlstest::FileText(dir + "/stream_0.m3u8").size() - 14),
                  "#EXT-X-ENDLIST");
        int status = 1;
        std::string pictures, sound;
        const std::string out =
            Open(Url(name + "/master.m3u8"), kFrames, &status, &pictures, "", &sound);
        ASSERT_EQ(status, 0) << type << out;
        EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=75 "), std::string::npos)
            << type << out;
        EXPECT_EQ(out.find("EXT-X-ENDLIST) and is read as it stands"), std::string::npos)
            << type << out;
        EXPECT_EQ(out.find("event type="), std::string::npos) << type << out;
        EXPECT_TRUE(importhosttest::PicturesAre(pictures, Pictures(Url("whole/stream_0.m3u8")),
                                                importhosttest::FirstFrames(kFrames), kBytes))
            << type;
        EXPECT_TRUE(importhosttest::SoundIs(sound, Sound("whole"), 2 * 48000 * 2)) << type;
        // The frame past the end is past the clip's end at once: the clip is not growing.
        const std::string end = Host("open '" + Url(name + "/master.m3u8") + "' --first " +
                                         std::to_string(kFrames) + " --frames 1",
                                     &status);
        EXPECT_NE(status, 0) << end;
        EXPECT_NE(end.find("frame 75 is past the clip's end: it has 75 frames"), std::string::npos)
            << type << end;
    }
}

TEST_F(ImportHostPlaylists, AGrowingPlaylistThatStopsEndsAtItsLastSegment) {
    const std::string made = Made("event", "-hls_playlist_type event");
    Copy(made, "complete");  // ffmpeg waits for ever on a playlist without its end mark
    const std::string dir = Copy(made, "stops");
    for (const char* name : {"/stream_0.m3u8", "/stream_1.m3u8"}) {
        std::string text = Without(hlstest::FileText(dir + name), "#EXT-X-ENDLIST");
        text.erase(text.rfind("#EXTINF"));
        kelix_test::WriteFile(dir + name, text);
    }
    int status = 0;
    std::string pictures;
    const std::string out =
        Open(Url("stops/master.m3u8"), kFrames, &status, &pictures, "--set HTTP/LowSpeedSeconds=3");
    EXPECT_NE(status, 0) << out;
    const auto stalled = out.find(
        "The growing playlist (no EXT-X-ENDLIST) brought no new segment within the time-out");
    ASSERT_NE(stalled, std::string::npos) << out;
    // The stall is told once, by whichever stream's wait ends first.
    EXPECT_NE(out.find("result selector=47 code=0xB249000E"), std::string::npos) << out;
    EXPECT_EQ(out.find(kEmptyEvent), std::string::npos) << out;
    ASSERT_TRUE(importhosttest::PicturesAre(pictures, Pictures(Url("complete/stream_0.m3u8")),
                                            importhosttest::FirstFrames(50), kBytes));
}

// A date on each segment (ffmpeg's program_date_time) and an I-frame playlist in the
// master only inform: the presentation reads as ffmpeg decodes it.
TEST_F(ImportHostPlaylists, DatesAndIFramePlaylistsArePassedOver) {
    const std::string dir =
        Copy(Made("dated", "-hls_playlist_type vod -hls_flags program_date_time"), "dated");
    ASSERT_NE(hlstest::FileText(dir + "/stream_0.m3u8").find("#EXT-X-PROGRAM-DATE-TIME:"),
              std::string::npos);
    const std::string master = hlstest::FileText(dir + "/master.m3u8");
    kelix_test::WriteFile(dir + "/master.m3u8",
                          master +
                              "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,RESOLUTION=320x240,"
                              "CODECS=\"avc1.64000d\",URI=\"iframes.m3u8\"\n");
    int status = 1;
    std::string pictures, sound;
    const std::string out = Open(Url("dated/master.m3u8"), kFrames, &status, &pictures, "", &sound);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find(kEmptyEvent), std::string::npos) << out;
    ASSERT_TRUE(importhosttest::PicturesAre(pictures, Pictures(Url("dated/stream_0.m3u8")),
                                            importhosttest::FirstFrames(kFrames), kBytes));
    EXPECT_TRUE(importhosttest::SoundIs(sound, Sound("dated"), 2 * 48000 * 2));
}

// EXT-X-DISCONTINUITY stays refused, by its name; a playlist whose timestamps start
// again without it (one clip's segments listed twice, as two clips joined) plays both
// clips, one after the other.
TEST_F(ImportHostPlaylists, ADiscontinuityIsRefusedByNameAndJoinedClipsPlayInOrder) {
    const std::string made = Made("vod", "-hls_playlist_type vod");
    const std::string cut = Copy(made, "cut");
    const std::string text = hlstest::FileText(cut + "/stream_0.m3u8");
    const auto second = text.find("#EXTINF", text.find("#EXTINF") + 1);
    kelix_test::WriteFile(cut + "/stream_0.m3u8",
                          text.substr(0, second) + "#EXT-X-DISCONTINUITY\n" + text.substr(second));
    int status = 0;
    std::string pictures;
    std::string out = Open(Url("cut/master.m3u8"), kFrames, &status, &pictures);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find(importhosttest::ErrorEvent(
                  "The playlist tag EXT-X-DISCONTINUITY is not supported")),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(kEmptyEvent), std::string::npos) << out;

    const std::string joined = Copy(made, "joined");
    for (const char* name : {"/stream_0.m3u8", "/stream_1.m3u8"}) {
        const std::string whole = hlstest::FileText(joined + name);
        const std::string body = Without(whole.substr(whole.find("#EXTINF")), "#EXT-X-ENDLIST");
        kelix_test::WriteFile(joined + name, whole.substr(0, whole.find("#EXTINF")) + body + body +
                                                 "#EXT-X-ENDLIST\n");
    }
    out = Open(Url("joined/master.m3u8"), 2 * kFrames, &status, &pictures);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=240 rate=25/1 frames=150 "), std::string::npos)
        << out;
    // The clip's pictures as ffmpeg decodes them, twice.
    Copy(made, "clip");
    const std::string clip = Pictures(Url("clip/stream_0.m3u8"));
    ASSERT_TRUE(importhosttest::PicturesAre(pictures, clip + clip,
                                            importhosttest::FirstFrames(2 * kFrames), kBytes));
}

// A single-file presentation (EXT-X-BYTERANGE) from a server that answers a range with
// the whole file and 200, as Python's http.server does: each segment is its range.
TEST_F(ImportHostPlaylists, AServerThatIgnoresByteRangesStillGivesEachRange) {
    const std::string made = Made("single", "-hls_playlist_type vod -hls_flags single_file");
    Copy(made, "single");
    ASSERT_NE(hlstest::FileText(made + "/stream_0.m3u8").find("#EXT-X-BYTERANGE:"),
              std::string::npos);
    const std::string log = folder_.Join("http_server.log");
    Background server("exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory " + made, log);
    const std::string port = PortIn(log);
    ASSERT_FALSE(port.empty()) << kelix_test::ReadFile(log);
    int status = 1;
    std::string pictures, sound;
    const std::string out =
        Open("http://127.0.0.1:" + port + "/master.m3u8", kFrames, &status, &pictures, "", &sound);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(importhosttest::PicturesAre(pictures, Pictures(Url("single/stream_0.m3u8")),
                                            importhosttest::FirstFrames(kFrames), kBytes));
    EXPECT_TRUE(importhosttest::SoundIs(sound, Sound("single"), 2 * 48000 * 2));
}

// A master whose variant is itself, and a media playlist that lists itself as a
// segment, are refused with that cause.
TEST_F(ImportHostPlaylists, APlaylistThatRefersToItselfIsRefusedByThatCause) {
    const std::string dir = peer_->Get("root") + "/self";
    fs::create_directories(dir);
    kelix_test::WriteFile(
        dir + "/master.m3u8",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,FRAME-RATE=25.000\nmaster.m3u8\n");
    kelix_test::WriteFile(dir + "/media.m3u8",
                          "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.000000,\nmedia.m3u8\n"
                          "#EXT-X-ENDLIST\n");
    for (const char* name : {"master.m3u8", "media.m3u8"}) {
        int status = 0;
        const std::string out = Host("open '" + Url(std::string("self/") + name) + "'", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find(importhosttest::ErrorEvent(
                      "The playlist refers to itself: a variant, rendition, map or segment URI is "
                      "the playlist's own")),
                  std::string::npos)
            << name << "\n"
            << out;
        EXPECT_EQ(out.find(kEmptyEvent), std::string::npos) << out;
    }
}

// A master redirected (302) into another folder, as a CDN does: its references are
// resolved against where it landed, not where it was asked for (RFC 3986, 5.1.3).
TEST_F(ImportHostPlaylists, ARedirectedMasterIsReadWhereItLanded) {
    Copy(Made("vod", "-hls_playlist_type vod"), "landed/here");
    const std::string script = folder_.Join("redirect.py");
    kelix_test::WriteFile(script,
                          "import http.server, sys\n"
                          "target = sys.argv[1]\n"
                          "class H(http.server.BaseHTTPRequestHandler):\n"
                          "    def log_message(self, *a): pass\n"
                          "    def do_GET(self):\n"
                          "        moved = self.path == '/asked/master.m3u8'\n"
                          "        self.send_response(302 if moved else 404)\n"
                          "        if moved: self.send_header('Location', target)\n"
                          "        self.send_header('Content-Length', '0')\n"
                          "        self.end_headers()\n"
                          "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)\n"
                          "print('port %d' % s.server_address[1], flush=True)\n"
                          "s.serve_forever()\n");
    const std::string log = folder_.Join("redirect.log");
    Background server("exec python3 -u " + script + " " + Url("landed/here/master.m3u8"), log);
    const std::string port = PortIn(log);
    ASSERT_FALSE(port.empty()) << kelix_test::ReadFile(log);
    int status = 1;
    std::string pictures, sound;
    const std::string out = Open("http://127.0.0.1:" + port + "/asked/master.m3u8", kFrames,
                                 &status, &pictures, "", &sound);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(importhosttest::PicturesAre(pictures, Pictures(Url("landed/here/stream_0.m3u8")),
                                            importhosttest::FirstFrames(kFrames), kBytes));
    EXPECT_TRUE(importhosttest::SoundIs(sound, Sound("landed/here"), 2 * 48000 * 2));
}

}  // namespace
