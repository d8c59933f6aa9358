// The import host program with the installed importer module against nginx on
// 127.0.0.1: what the importer does not read is refused at open with a text
// that names it (encrypted presentations, a URL that is no playlist, video whose
// parameter sets lie only in a gap); a second
// sound rendition opens by its stream index and equals ffmpeg's decode; a clip
// without timecode says so; a frame that has not come in time is reported to
// the host, and asked again it comes as ffmpeg decodes it.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "importer/base/tests/host_frame_support.h"
#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/bounds_playlists.h"
#include "importer/hls/tests/ffmpeg_sound.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::ErrorEvent;
using importhosttest::ImportHostHls;

// Presentations made by ffmpeg for these tests, beside the shared ones.
std::string Made(const std::string& name) {
    return hlstest::HlsMedia::Get().Folder(name, [name](const std::string& dir) {
        const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
        const std::string input = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 ";
        const std::string h264 = "-c:v libx264 -preset ultrafast -g 25 ";
        const std::string video = input + h264;
        if (name == "encrypted") {
            // AES-128 with a key of the test's and its URI in the playlist.
            kelix_test::WriteFile(dir + "/key.bin", "0123456789abcdef");
            kelix_test::WriteFile(dir + "/key.info", "key.bin\n" + dir + "/key.bin\n");
            hlstest::Shell(ff + video +
                           "-f hls -hls_playlist_type vod -hls_time 2 -hls_key_info_file "
                           "key.info index.m3u8");
        } else if (name == "mxf_file") {
            hlstest::Shell(ff + video + "-f mxf clip.mxf");
        } else if (name == "languages") {
            // Two sound renditions that differ: English at 440 Hz, French at 1 kHz.
            hlstest::Shell(
                ff + input +
                "-f lavfi -i sine=frequency=440:duration=4:sample_rate=48000 "
                "-f lavfi -i sine=frequency=1000:duration=4:sample_rate=48000 " +
                h264 +
                "-map 0:v -map 1:a -map 2:a -c:a aac -ac 2 -f hls -hls_playlist_type vod "
                "-hls_time 2 -master_pl_name master.m3u8 -var_stream_map "
                "'v:0,agroup:aud a:0,agroup:aud,language:en,default:yes "
                "a:1,agroup:aud,language:fr' stream_%v.m3u8");
            const std::string master = dir + "/master.m3u8";
            std::string text = hlstest::FileText(master);
            text = std::regex_replace(text, std::regex("(#EXT-X-STREAM-INF:[^\n]*)"),
                                      "$1,FRAME-RATE=25.000");
            kelix_test::WriteFile(master, text);
        } else if (name == "burst_fmp4") {
            importhosttest::MakeBurstPresentation(dir, true, 4, 2, {1.0});
        } else if (name == "open_groups_ts") {
            // Segments after the first begin with an open group's key picture: ffmpeg's
            // transport stream writes the parameter sets only before the first (IDR) one.
            importhosttest::MakeBurstPresentation(dir, false, 6, 2, {1.0}, 2, "320x180", "", "",
                                                  "open-gop=1");
        } else if (name == "short") {
            // One fifth of a second: five pictures.
            hlstest::Shell(ff + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.2 " + h264 +
                           "-f mpegts s.ts");
        } else if (name == "heavy") {
            // 3 Mbit/s held by filler: a 1 s segment takes some 6 s at 64 kB/s.
            hlstest::Shell(ff +
                           "-f lavfi -i testsrc2=size=640x360:rate=25:duration=20 -c:v libx264 "
                           "-preset ultrafast -g 25 -b:v 3M -minrate 3M -maxrate 3M -bufsize 3M "
                           "-x264-params nal-hrd=cbr:force-cfr=1 -f hls -hls_playlist_type vod "
                           "-hls_time 1 video.m3u8");
            kelix_test::WriteFile(dir + "/master.m3u8",
                                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=3000000,"
                                  "RESOLUTION=640x360,FRAME-RATE=25.000\nvideo.m3u8\n");
        }
    });
}

class ImportHostRefusals : public ImportHostHls {
protected:
    void ServeMade(const std::string& name) {
        fs::copy(Made(name), peer_->Get("root") + "/" + name, fs::copy_options::recursive);
    }
    // A playlist of `count` segments of a fifth of a second, each the same small TS file,
    // served as "many/p<count>.m3u8"; its path. With `files` above 1, the segments name
    // that many copies of the file in turn, each listed as `extinf` ("#EXTINF:<extinf>,"),
    // served as "many/p<count>_<files>.m3u8".
    std::string ServeSegments(int count, int files = 1, const std::string& extinf = "0.2") {
        const std::string dir = peer_->Get("root") + "/many";
        fs::create_directories(dir);
        const auto segment = [files](int i) {
            return files > 1 ? "s" + std::to_string(i % files) + ".ts" : std::string("s.ts");
        };
        for (int i = 0; i < files; ++i)
            if (!fs::exists(dir + "/" + segment(i)))
                fs::copy_file(Made("short") + "/s.ts", dir + "/" + segment(i));
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        for (int i = 0; i < count; ++i) text += "#EXTINF:" + extinf + ",\n" + segment(i) + "\n";
        const std::string name =
            "p" + std::to_string(count) + (files > 1 ? "_" + std::to_string(files) : "") + ".m3u8";
        kelix_test::WriteFile(dir + "/" + name, text + "#EXT-X-ENDLIST\n");
        return "many/" + name;
    }
};

TEST_F(ImportHostRefusals, WhatIsNotReadIsRefusedWithItsCause) {
    ServeMade("encrypted");
    ServeMade("mxf_file");
    // Presentations whose first picture segment is gone (transport stream, fMP4): not
    // opened as sound alone; the failed segment is named with its status.
    std::string gone_segment[2];
    for (int n = 0; n < 2; ++n) {
        const std::string name = n == 0 ? "gone" : "gone_fmp4";
        const std::string gone = peer_->Get("root") + "/" + name;
        fs::copy(Made(n == 0 ? "languages" : "burst_fmp4"), gone, fs::copy_options::recursive);
        std::smatch first;
        const std::string media = hlstest::FileText(gone + "/stream_0.m3u8");
        ASSERT_TRUE(std::regex_search(media, first, std::regex("\n([^#\n][^\n]*)")));
        ASSERT_TRUE(fs::remove(gone + "/" + first[1].str()));
        gone_segment[n] = Url(name + "/" + first[1].str());
    }
    // The only segment with parameter sets marked EXT-X-GAP: the video is refused, not
    // left out (the clip opened as sound alone).
    const std::string no_sps = peer_->Get("root") + "/no_sps";
    fs::copy(Made("open_groups_ts"), no_sps, fs::copy_options::recursive);
    for (const char* name : {"/stream_0.m3u8", "/stream_1.m3u8"}) {
        const std::string text = hlstest::FileText(no_sps + name);
        const std::size_t at = text.find("#EXTINF");
        ASSERT_NE(at, std::string::npos) << name;
        kelix_test::WriteFile(no_sps + name, text.substr(0, at) + "#EXT-X-GAP\n" + text.substr(at));
    }
    const struct {
        std::string path, text, segment;  // the failed segment named, when one failed
    } cases[] = {
        {"encrypted/index.m3u8", "Encrypted presentations (EXT-X-KEY) are not supported", ""},
        {"mxf_file/clip.mxf", "Not an HLS playlist (it does not begin with #EXTM3U)", ""},
        {"gone/master.m3u8", "HTTP 404: Not Found", gone_segment[0]},
        {"gone_fmp4/master.m3u8", "HTTP 404: Not Found", gone_segment[1]},
        {"no_sps/master.m3u8",
         "The first video segment read carries no H.264 sequence parameter set (SPS): its "
         "pictures cannot be decoded without those of a segment before it",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int status = 0;
        const std::string out = Host("open '" + Url(c.path) + "'", &status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find(ErrorEvent(c.text)), std::string::npos) << out;
        if (!c.segment.empty()) {
            EXPECT_NE(
                out.find("text=\"" + c.text +
                         "\nVideo Stream 0. Segment PTS: 0.000000 Segment: " + c.segment + "\""),
                std::string::npos)
                << out;
        }
    }
}

// The second language of a master with two: its own sound, as ffmpeg decodes
// that rendition, within 1 LSB.
TEST_F(ImportHostRefusals, TheSecondLanguageOpensByItsStreamIndex) {
    ServeMade("languages");
    // Each from where the first picture shows, by the renditions' timestamps.
    const std::string pictures = Url("languages/stream_0.m3u8");
    const std::string pcm =
        Ffmpeg(hlstest::SoundFromFirstPictureArguments(pictures, Url("languages/stream_2.m3u8")) +
               "-f s16le -ac 2 -ar 48000 -");
    const std::string other =
        Ffmpeg(hlstest::SoundFromFirstPictureArguments(pictures, Url("languages/stream_1.m3u8")) +
               "-f s16le -ac 2 -ar 48000 -");
    ASSERT_GT(pcm.size(), 3u * 48000 * 4);
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out = Host("open '" + Url("languages/master.m3u8") +
                                     "' --stream-index 1 --audio-seconds 3 --dump-audio " + audio,
                                 &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("audio_rate=48000 channels=2 "), std::string::npos) << out;
    const std::string floats = kelix_test::ReadFile(audio);
    ASSERT_EQ(floats.size() / 4, 3u * 48000 * 2);
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const auto* o = reinterpret_cast<const int16_t*>(other.data());
    size_t differs = 0;
    for (size_t i = 0; i < floats.size() / 4; ++i) {
        ASSERT_NEAR(f[i] * 32768.0f, float(s[i]), 1.0f) << i;
        if (o[i] != s[i]) ++differs;
    }
    EXPECT_GT(differs, floats.size() / 8);  // not the first language's sound
}

// A clip without timecode answers 12 and says its timecode is not valid.
TEST_F(ImportHostRefusals, AClipWithoutTimecodeSaysItIsNotValid) {
    Serve("ts");
    int status = 1;
    const std::string out = Host("open '" + Url("ts/master.m3u8") + "' --timecode", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("result selector=52 code=0x0000000C"), std::string::npos) << out;
    EXPECT_NE(out.find(" valid=0\n"), std::string::npos) << out;
}

// Served at 64 kB/s, a frame 18 s in cannot come within the 2 s a frame call
// waits (its segment is still queued behind the read-ahead): the host is told
// (3) and asks again, and the frames it gets are the pictures ffmpeg decodes,
// never a black stand-in.
TEST_F(ImportHostRefusals, AFrameThatHasNotComeIsReportedAndComesWhenAskedAgain) {
    const std::string slow = peer_->Get("root") + "/slow";
    fs::create_directories(slow);
    fs::copy(Made("heavy"), slow + "/heavy", fs::copy_options::recursive);
    const std::string expected =
        Ffmpeg("-i '" + Made("heavy") +
               "/video.m3u8' -vf \"select='eq(n,450)+eq(n,460)'\" -fps_mode passthrough "
               "-pix_fmt bgra -f rawvideo -");
    const size_t bytes = 640 * 360 * 4;
    ASSERT_EQ(expected.size(), 2 * bytes);
    const std::string video = folder_.Join("v.bgra");
    int status = 1;
    const std::string out =
        Host("open '" + Url("slow/heavy/master.m3u8") + "' --seek 450,460 --dump-video " + video,
             &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("result selector=47 code=0x00000003"), std::string::npos) << out;
    const std::string got = kelix_test::ReadFile(video);
    ASSERT_EQ(got.size(), expected.size());
    // ffmpeg's selection holds the two pictures, in order.
    ASSERT_TRUE(importhosttest::PicturesAre(got, expected, importhosttest::FirstFrames(2), bytes));
}

// Playlists that would take gigabytes (a 16,000-byte variable value named in 20,000 URIs, or
// 100,000 segments) are refused at open with a text naming the bound, under a 3 GiB
// address-space limit, instead of running out of memory.
TEST_F(ImportHostRefusals, PlaylistsPastTheBoundsAreRefusedWithinALimitedAddressSpace) {
    const std::string dir = peer_->Get("root") + "/bounds";
    fs::create_directories(dir);
    hlstest::WriteBoundsPlaylists(dir);
    const struct {
        std::string path, text;
    } cases[] = {
        {"bounds/named.m3u8",
         "The playlist is larger than 32 MiB once its variables ({$name}) are substituted"},
        {"bounds/many.m3u8", "The playlist lists more than 50000 segments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int status = 0;
        const std::string out = kelix_test::CommandOutput(
            "cd " + folder_.Path() +
                " && ulimit -v 3145728 && timeout 300 " KELIX_IMPORTHOST " open '" + Url(c.path) +
                "' 2>&1",
            &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(ErrorEvent(c.text)), std::string::npos) << out;
        EXPECT_EQ(out.find("bad_alloc"), std::string::npos) << out;
    }
}

// Under an address-space limit that leaves too little, an open ends (well within the
// process's time-out) with the text that says memory ran out, not a hang, an abort or a
// codec said to be missing: a playlist at the segment bound under 512 MiB or less (one
// file, or four named in turn with 2 s listed each), and a playlist of four segments under
// 1 GiB, where the decoder's libraries or threads find no room. How much room an open
// takes grows with the machine's processors (the C library's arenas, the decoder's
// threads): the cases but the first may open on a small machine, and then open whole.
TEST_F(ImportHostRefusals, AnOpenThatRunsOutOfMemoryEndsSayingSo) {
    const struct {
        std::string path;
        long limit_kb;
        bool fails;  // whatever the machine
    } cases[] = {
        {ServeSegments(50000), 524288, true},
        {ServeSegments(50000, 4, "2.0"), 524288, false},
        {ServeSegments(50000, 4, "2.0"), 460800, false},
        {ServeSegments(4, 4, "0.2"), 1048576, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " under " + std::to_string(c.limit_kb) + " kB");
        int status = 0;
        const std::string out = kelix_test::CommandOutput(
            "cd " + folder_.Path() + " && ulimit -v " + std::to_string(c.limit_kb) +
                " && timeout 300 " KELIX_IMPORTHOST " open '" + Url(c.path) + "' 2>&1",
            &status);
        if (!c.fails && status == 0) {
            EXPECT_EQ(out.find("event type=3"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find(ErrorEvent("Memory ran out: an allocation failed")), std::string::npos)
            << out;
    }
}

// The output of a shell command and the largest resident size (kB) it or any
// process it started reached, as the kernel counts it for the waited child.
std::string RunMeasured(const std::string& command, int* status, long* max_kb) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipe_fds[0]);
    int raw = 0;
    struct rusage usage = {};
    *status = wait4(pid, &raw, 0, &usage) == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    *max_kb = usage.ru_maxrss;
    return out;
}

// A playlist at the segment bound (50,000 segments of a fifth of a second, each the same
// small TS file) opens under the 3 GiB address-space limit and reports the clip's length,
// and what each segment holds stays small: against a playlist of 10 segments, the largest
// resident size grows by well under 4 kB a segment.
TEST_F(ImportHostRefusals, APlaylistAtTheSegmentBoundOpensWithLittleMemoryPerSegment) {
    long resident_kb[2] = {0, 0};
    const int counts[2] = {10, 50000};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(counts[k]);
        const std::string path = ServeSegments(counts[k]);
        int status = -1;
        const std::string out =
            RunMeasured("cd " + folder_.Path() +
                            " && ulimit -v 3145728 && timeout 300 " KELIX_IMPORTHOST " open '" +
                            Url(path) + "'",
                        &status, &resident_kb[k]);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find(" frames=" + std::to_string(counts[k] * 5) + " "), std::string::npos)
            << out;
        ASSERT_GT(resident_kb[k], 0);
    }
    EXPECT_LT(resident_kb[1] - resident_kb[0], 50000L * 4)
        << resident_kb[0] << " kB, then " << resident_kb[1] << " kB";
}

}  // namespace
