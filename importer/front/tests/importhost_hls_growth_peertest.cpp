// The import host program against an EVENT presentation that grows while it is read,
// served by nginx on 127.0.0.1: the test appends a segment to each playlist every time
// the importer has read the video playlist again, so frames past what was listed at
// open come (as ffmpeg decodes the complete presentation), and a playlist that stops
// growing ends the read with the stall's own text instead of waiting for ever.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <vector>

#include "importer/base/tests/host_frame_support.h"
#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/hls/tests/ffmpeg_sound.h"

namespace {

namespace fs = std::filesystem;

using importhosttest::ImportHostHls;

constexpr int kFrames = 150;  // 6 s at 25 frames a second, one 1 s segment per GOP
constexpr int kListedAtOpen = 2;

// An EVENT presentation (transport stream, or fragmented MP4 for "fmp4") of `seconds` of
// pictures with three B-frames and a key picture starting each segment of `segment` s, and
// the sound `sound` (a lavfi source) in an AUDIO rendition; its playlists end with
// EXT-X-ENDLIST, which the tests take off.
std::string MadeEvent(const std::string& name, const std::string& type, int seconds, int segment,
                      const std::string& sound) {
    return hlstest::HlsMedia::Get().Folder(name + "_" + type, [&](const std::string& dir) {
        const std::string gop = std::to_string(25 * segment);
        hlstest::Shell(
            "cd '" + dir +
            "' && ffmpeg -nostdin -hide_banner -v error -y "
            "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" +
            std::to_string(seconds) + " -f lavfi -i \"" + sound +
            "\" -map 0:v -map 1:a "
            "-c:v libx264 -preset veryfast -profile:v high -bf 3 -g " +
            gop + " -keyint_min " + gop +
            " -sc_threshold 0 -c:a aac -ac 2 -f hls -hls_playlist_type event -hls_time " +
            std::to_string(segment) + " " +
            std::string(type == "fmp4" ? "-hls_segment_type fmp4 " : "") +
            "-master_pl_name master.m3u8 -var_stream_map "
            "'v:0,agroup:aud a:0,agroup:aud,default:yes' stream_%v.m3u8");
        hlstest::DeclareRate(dir);
    });
}

// 6 s of 1 s segments and a 440 Hz tone.
std::string Made(const std::string& type) {
    return MadeEvent("growth_event", type, 6, 1, "sine=frequency=440:duration=6:sample_rate=48000");
}

// A media playlist cut into its header and its segments (each EXTINF with its URI).
struct Playlist {
    std::string header;
    std::vector<std::string> segments;

    explicit Playlist(const std::string& text) {
        std::string* entry = nullptr;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (line == "#EXT-X-ENDLIST") continue;
            if (line.rfind("#EXTINF", 0) == 0) {
                segments.push_back("");
                entry = &segments.back();
            }
            (entry ? *entry : header) += line + "\n";
        }
    }
    // A live window: the n segments from `first`, the media sequence counting those gone
    // before it, no playlist type (an EVENT playlist never loses a segment).
    std::string Window(size_t first, size_t n) const {
        std::string text =
            std::regex_replace(header, std::regex("#EXT-X-PLAYLIST-TYPE:[A-Z]+\n"), "");
        text = std::regex_replace(text, std::regex("#EXT-X-MEDIA-SEQUENCE:[0-9]+"),
                                  "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first));
        for (size_t i = first; i < first + n && i < segments.size(); ++i) text += segments[i];
        return text;
    }
    // The first n segments, still growing, or all of them with the end mark.
    std::string Listing(size_t n, bool ended) const {
        std::string text = header;
        for (size_t i = 0; i < n && i < segments.size(); ++i) text += segments[i];
        return ended ? text + "#EXT-X-ENDLIST\n" : text;
    }
};

// Replaced whole (a new file renamed over the old), so nginx never serves half of one.
void Publish(const std::string& path, const std::string& text) {
    kelix_test::WriteFile(path + ".new", text);
    fs::rename(path + ".new", path);
}

// The host's sound (floats) is ffmpeg's (16-bit values), then silence to its end.
::testing::AssertionResult FfmpegsThenSilence(const std::string& floats, const std::string& pcm) {
    const size_t values = pcm.size() / 2;
    if (floats.size() / 4 < values)
        return ::testing::AssertionFailure() << floats.size() / 4 << " values, ffmpeg's " << values;
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    for (size_t i = 0; i < values; ++i) {
        if (std::fabs(f[i] * 32768.0f - float(s[i])) > 1.0f)
            return ::testing::AssertionFailure()
                   << "value " << i << ": " << f[i] * 32768.0f << ", ffmpeg's " << s[i];
    }
    return hlstest::SilentFrom(floats, values);
}

// Lines of `out` that are events holding `text`.
size_t EventsWith(const std::string& out, const std::string& text) {
    std::istringstream in(out);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("event ", 0) == 0 && line.find(text) != std::string::npos) ++count;
    return count;
}

class ImportHostGrowth : public ImportHostHls, public ::testing::WithParamInterface<const char*> {
protected:
    // The served copy listing its first kListedAtOpen segments; the complete playlists
    // are kept beside the test.
    void ServeGrowing(const std::string& as) {
        const std::string dir = peer_->Get("root") + "/" + as;
        fs::copy(Made(GetParam()), dir, fs::copy_options::recursive);
        for (const char* name : {"stream_0.m3u8", "stream_1.m3u8"}) {
            playlists_.emplace_back(dir + "/" + name,
                                    Playlist(hlstest::FileText(dir + "/" + name)));
            Publish(playlists_.back().first,
                    playlists_.back().second.Listing(kListedAtOpen, false));
        }
        ASSERT_EQ(playlists_[0].second.segments.size(), size_t(kFrames / 25));
    }
    // How often the server has answered for the video playlist so far.
    size_t VideoPlaylistReads(const std::string& as) {
        const std::string log = kelix_test::ReadFile(peer_->Get("ranges_log"));
        const std::string wanted = "/" + as + "/stream_0.m3u8 ";
        size_t count = 0;
        for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
            ++count;
        return count;
    }
    std::vector<std::pair<std::string, Playlist>> playlists_;
};

// The host asks for all 150 frames and 6 s of sound while only 2 s are listed; each
// time the importer reads the video playlist again one more second is published,
// then the end mark.
TEST_P(ImportHostGrowth, FramesPastTheListedEndComeAsThePlaylistGrows) {
    ServeGrowing("event");
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    auto host = std::async(std::launch::async, [&] {
        int status = 1;
        std::string out =
            Host("open '" + Url("event/master.m3u8") + "' --frames " + std::to_string(kFrames) +
                     " --audio-seconds 6 --dump-video " + video + " --dump-audio " + audio,
                 &status);
        return std::make_pair(status, out);
    });
    const size_t total = playlists_[0].second.segments.size();
    for (size_t listed = kListedAtOpen; listed <= total; ++listed) {
        // The importer has read what is listed now: one more reading asks for more.
        const size_t reads = VideoPlaylistReads("event");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (VideoPlaylistReads("event") <= reads &&
               host.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the playlist was not read again with " << listed << " segments listed";
        }
        ASSERT_NE(host.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "the host ended with " << listed << " segments listed:\n"
            << host.get().second;
        // The sound's last segment (ffmpeg writes one of a few frames after the last
        // picture's) comes with the pictures' last, as a packager writes them.
        for (const auto& [path, playlist] : playlists_)
            Publish(path,
                    playlist.Listing(listed + 1 >= total ? playlist.segments.size() : listed + 1,
                                     listed + 1 > total));
    }
    const auto [status, out] = host.get();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("info width=320 height=240 rate=25/1 "), std::string::npos) << out;

    const std::string expected = Ffmpeg("-i '" + Url("event/stream_0.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t bytes = 320 * 240 * 4;
    ASSERT_EQ(expected.size(), size_t(kFrames) * bytes);
    const std::string got = kelix_test::ReadFile(video);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_TRUE(
        importhosttest::PicturesAre(got, expected, importhosttest::FirstFrames(kFrames), bytes));
    // The sound lies from the first picture on, by both renditions' timestamps.
    const std::string pcm = Ffmpeg(hlstest::SoundFromFirstPictureArguments(
                                       Url("event/stream_0.m3u8"), Url("event/stream_1.m3u8")) +
                                   "-f s16le -");
    const std::string floats = kelix_test::ReadFile(audio);
    const size_t values = floats.size() / 4;
    // Sound past what was listed at open, all of it the stream's.
    ASSERT_GE(values, size_t(5 * 48000 * 2)) << out;
    // ffmpeg's, then silence to the clip's end (less than a frame of it).
    ASSERT_LE(values, pcm.size() / 2 + 2048);
    const size_t common = std::min(values, pcm.size() / 2);
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    for (size_t i = 0; i < common; ++i) ASSERT_NEAR(f[i] * 32768.0f, float(s[i]), 1.0f) << i;
    ASSERT_TRUE(hlstest::SilentFrom(floats, common));
}

// Each rendition's playlist is written on its own, as live packagers do, the sound's a
// moment after the picture's: the host has read every picture while the sound's playlist
// lists its last second not yet, and asks for the sound then. The sound past what its
// playlist lists is waited for as pictures are, and comes whole once it is listed (the
// playlists never end: the host has all it asked for before the stall time-out).
TEST_P(ImportHostGrowth, SoundListedAMomentAfterThePicturesIsWaitedFor) {
    ServeGrowing("lagging");
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    auto host = std::async(std::launch::async, [&] {
        int status = 1;
        std::string out =
            Host("open '" + Url("lagging/master.m3u8") + "' --frames " + std::to_string(kFrames) +
                     " --audio-seconds 6 --dump-video " + video + " --dump-audio " + audio,
                 &status);
        return std::make_pair(status, out);
    });
    const auto& [picture_path, picture] = playlists_[0];
    const auto& [sound_path, sound] = playlists_[1];
    // Complete copies for ffmpeg, which would wait for an unended playlist to grow.
    for (const auto& [path, playlist] : playlists_)
        Publish(path.substr(0, path.size() - 5) + "_complete.m3u8",
                playlist.Listing(playlist.segments.size(), true));
    const size_t total = picture.segments.size();
    // The sound's whole second before its end (ffmpeg writes a last sound segment of a few
    // frames after the last picture's).
    const size_t sound_lagging = std::min(total - 1, sound.segments.size());
    for (size_t listed = kListedAtOpen; listed < total; ++listed) {
        const size_t reads = VideoPlaylistReads("lagging");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (VideoPlaylistReads("lagging") <= reads &&
               host.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the playlist was not read again with " << listed << " segments listed";
        ASSERT_NE(host.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << host.get().second;
        Publish(picture_path, picture.Listing(listed + 1, false));
        Publish(sound_path, sound.Listing(std::min(listed + 1, sound_lagging), false));
    }
    // Every picture is read (the dump holds them, but for what its buffer may keep), and the
    // sound's playlist is read again twice after that: the host asks for the sound now.
    const size_t bytes = 320 * 240 * 4;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto dumped = [&] {
        std::error_code ec;
        const auto size = fs::file_size(video, ec);
        return ec ? 0 : size_t(size);
    };
    while (dumped() + 65536 < size_t(kFrames) * bytes &&
           host.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pictures did not come";
    auto sound_reads = [&] {
        const std::string log = kelix_test::ReadFile(peer_->Get("ranges_log"));
        const std::string wanted = "/lagging/stream_1.m3u8 ";
        size_t count = 0;
        for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
            ++count;
        return count;
    };
    const size_t before = sound_reads();
    while (sound_reads() < before + 2 &&
           host.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sound was not read again";
    Publish(sound_path, sound.Listing(sound.segments.size(), false));
    const auto [status, out] = host.get();
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("brought no new segment within the time-out"), std::string::npos) << out;
    ASSERT_TRUE(importhosttest::PicturesAre(
        kelix_test::ReadFile(video),
        Ffmpeg("-i '" + Url("lagging/stream_0_complete.m3u8") +
               "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -"),
        importhosttest::FirstFrames(kFrames), bytes));
    // The 6 s asked, all of it the stream's: ffmpeg's decode from the first picture (of the
    // playlists as they stand, every segment listed).
    const std::string pcm =
        Ffmpeg(hlstest::SoundFromFirstPictureArguments(Url("lagging/stream_0_complete.m3u8"),
                                                       Url("lagging/stream_1_complete.m3u8")) +
               "-t 6 -f s16le -");
    const std::string floats = kelix_test::ReadFile(audio);
    ASSERT_EQ(floats.size() / 4, size_t(6 * 48000 * 2)) << out;
    ASSERT_GE(pcm.size() / 2, size_t(6 * 48000 * 2) - 2048);
    const auto* f = reinterpret_cast<const float*>(floats.data());
    const auto* p = reinterpret_cast<const int16_t*>(pcm.data());
    for (size_t i = 0; i < pcm.size() / 2 && i < floats.size() / 4; ++i)
        ASSERT_NEAR(f[i] * 32768.0f, float(p[i]), 1.0f) << i;
}

// Nothing is added after the first 2 s: the frames past them end, at the stall
// time-out set for the test (4 s, well inside the host's 60 s of asking again), with
// a text that says why.
TEST_P(ImportHostGrowth, APlaylistThatStopsGrowingEndsAtTheTimeOut) {
    ServeGrowing("stalled");
    const std::string video = folder_.Join("v.bgra");
    int status = 0;
    const std::string out =
        Host("--set HTTP/LowSpeedSeconds=4 open '" + Url("stalled/master.m3u8") + "' --frames " +
                 std::to_string(kFrames) + " --dump-video " + video,
             &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("The growing playlist (no EXT-X-ENDLIST) brought no new segment within "
                       "the time-out"),
              std::string::npos)
        << out;
}

// A live window of 2 segments that slides by one at each reading of the video playlist
// (its media sequence advancing), read with Pipeline/ActiveUpdate on: the importer does
// not follow it and ends with the text that says so, not with the stall's.
TEST_P(ImportHostGrowth, ASlidingWindowEndsWithItsOwnText) {
    ServeGrowing("sliding");
    for (const auto& [path, playlist] : playlists_) Publish(path, playlist.Window(0, 2));
    auto host = std::async(std::launch::async, [&] {
        int status = 0;
        std::string out =
            Host("--set Pipeline/ActiveUpdate=1 --set HTTP/LowSpeedSeconds=30 open '" +
                     Url("sliding/master.m3u8") + "' --frames " + std::to_string(kFrames),
                 &status);
        return std::make_pair(status, out);
    });
    const size_t total = playlists_[0].second.segments.size();
    for (size_t first = 1; first + 2 <= total; ++first) {
        const size_t reads = VideoPlaylistReads("sliding");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (VideoPlaylistReads("sliding") <= reads &&
               host.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        if (host.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
        for (const auto& [path, playlist] : playlists_) Publish(path, playlist.Window(first, 2));
    }
    const auto [status, out] = host.get();
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(EventsWith(out,
                         "The playlist's live window slides (its EXT-X-MEDIA-SEQUENCE "
                         "advances, segments leave its start): a sliding window is not "
                         "followed, so the clip ends at the segments listed before it slid"),
              1u)
        << out;
    EXPECT_EQ(out.find("brought no new segment within the time-out"), std::string::npos) << out;
}

// Nothing is added after the first 2 s, and the host's wait for a sound sample is
// lowered to 2 s, far shorter than the 60 s stall time-out: the sound to the end of what
// is listed still comes whole (as ffmpeg decodes the same segments from the first
// picture), its last partial block as soon as it is decoded, so the host has it all
// and closes the clip before the stall is reported.
TEST_P(ImportHostGrowth, SoundToTheListedEndComesBeforeTheTimeOut) {
    ServeGrowing("quiet");
    const std::string dir = peer_->Get("root") + "/quiet";
    for (size_t i = 0; i < playlists_.size(); ++i)
        Publish(dir + "/ended_" + std::to_string(i) + ".m3u8",
                playlists_[i].second.Listing(kListedAtOpen, true));
    // A copy of the module in a folder of its own, beside its configuration (a link
    // would be followed back to the installed folder).
    const std::string plugin = folder_.MakeFolder("plugin");
    const fs::path installed = fs::path(KELIX_INGESTOR_MODULE).parent_path();
    fs::copy_file(KELIX_INGESTOR_MODULE, plugin + "/ingestor.so");
    fs::create_directory_symlink(installed / "codecs", plugin + "/codecs");
    kelix_test::WriteFile(plugin + "/ingestor.xml",
                          "<PluginConfiguration><RawCache>"
                          "<Parameter name=\"SampleWaitSeconds\" value=\"2\"/>"
                          "</RawCache></PluginConfiguration>");
    const std::string audio = folder_.Join("a.f32");
    int status = 0;
    const std::string out = importhosttest::RunHost(
        {folder_.Path(), plugin + "/ingestor.so", false},
        "--set HTTP/LowSpeedSeconds=60 open '" + Url("quiet/master.m3u8") + "' --frames " +
            std::to_string(kListedAtOpen * 25) + " --audio-seconds 6 --dump-audio " + audio,
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("The growing playlist (no EXT-X-ENDLIST) brought no new segment within "
                       "the time-out"),
              std::string::npos)
        << out;
    const std::string pcm = Ffmpeg(hlstest::SoundFromFirstPictureArguments(
                                       Url("quiet/ended_0.m3u8"), Url("quiet/ended_1.m3u8")) +
                                   "-f s16le -");
    const std::string floats = kelix_test::ReadFile(audio);
    ASSERT_TRUE(FfmpegsThenSilence(floats, pcm)) << out;
}

// 10 s of 2 s segments with three B-frames, and a quiet 440 Hz tone with 50 ms of
// 1 kHz at kBurst s, as an EVENT playlist (with its end mark, which the test takes off).
constexpr int kTenSecondFrames = 250;
constexpr double kBurst = 8.5;
std::string MadeTen(const std::string& type) {
    const std::string burst = std::to_string(kBurst);
    return MadeEvent("growth_stops", type, 10, 2,
                     "aevalsrc=0.2*sin(2*PI*440*t)+if(between(t\\," + burst + "\\," + burst +
                         "+0.05)\\,0.6*sin(2*PI*1000*(t-" + burst + "))\\,0):s=48000:d=10");
}

// All 10 s are listed but the playlists never end, and the stall time-out is 40 s: the
// host reads every listed frame and the sound to the listed end (asking the clip's
// length again first, which opens it again), then holds the clip open. Everything comes
// before the stall is reported (the report follows the host's "hold" line), and the
// stall of both playlists of both openings is reported once.
TEST_P(ImportHostGrowth, EverythingListedComesBeforeTheOneStallReport) {
    const std::string dir = peer_->Get("root") + "/stops";
    fs::copy(MadeTen(GetParam()), dir, fs::copy_options::recursive);
    for (const char* name : {"0", "1"}) {
        const std::string base = dir + "/stream_" + name;
        const Playlist playlist(hlstest::FileText(base + ".m3u8"));
        const size_t all = playlist.segments.size();
        // The complete copy is for ffmpeg, which would wait for an unended one to grow.
        Publish(base + "_complete.m3u8", playlist.Listing(all, true));
        Publish(base + ".m3u8", playlist.Listing(all, false));
    }
    const std::string video = folder_.Join("v.bgra");
    const std::string audio = folder_.Join("a.f32");
    int status = 1;
    const std::string out =
        Host("--set HTTP/LowSpeedSeconds=40 open '" + Url("stops/master.m3u8") + "' --frames " +
                 std::to_string(kTenSecondFrames) + " --dump-video " + video +
                 " --audio-seconds 11 --dump-audio " + audio + " --hold 45",
             &status);
    ASSERT_EQ(status, 0) << out;
    const std::string stall =
        "The growing playlist (no EXT-X-ENDLIST) brought no new segment within the time-out";
    EXPECT_EQ(EventsWith(out, stall), 1u) << out;
    const size_t held = out.find("hold seconds=");
    ASSERT_NE(held, std::string::npos) << out;
    EXPECT_GT(out.find(stall), held) << out;

    const std::string expected = Ffmpeg("-i '" + Url("stops/stream_0_complete.m3u8") +
                                        "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const size_t bytes = 320 * 240 * 4;
    ASSERT_EQ(expected.size(), size_t(kTenSecondFrames) * bytes);
    const std::string got = kelix_test::ReadFile(video);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_TRUE(importhosttest::PicturesAre(got, expected,
                                            importhosttest::FirstFrames(kTenSecondFrames), bytes));

    // The sound to the listed end: ffmpeg's decode from the first picture, then silence.
    const std::string floats = kelix_test::ReadFile(audio);
    importhosttest::ExpectBurstsAt(floats, {long(std::lround(kBurst * 48000))}, 48);
    const std::string pcm =
        Ffmpeg(hlstest::SoundFromFirstPictureArguments(Url("stops/stream_0_complete.m3u8"),
                                                       Url("stops/stream_1_complete.m3u8")) +
               "-f s16le -");
    ASSERT_TRUE(FfmpegsThenSilence(floats, pcm)) << out;
}

INSTANTIATE_TEST_SUITE_P(Hls, ImportHostGrowth, ::testing::Values("ts", "fmp4"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
