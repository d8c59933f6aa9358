// The import host program reading one transport-stream presentation several times at once
// beside busy loops on every core, served by nginx on 127.0.0.1: the pictures of open groups
// with B pictures, cut by time inside the groups (a segment's pictures are named with the next
// segment's), one segment served slowly (it is still downloading while the one before it is
// read). Every run, in order and by seeks, gives the same pictures, the same lost frames and the
// same exit status as a run alone, and the run alone in order is ffmpeg's decode, none lost.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 250;  // 10 s at 25 frames a second
constexpr std::size_t kBytes = 320 * 180 * 4;
const char kSeeks[] = "99,101,148,150,54,56,100,149,0,249,98,151,33,32,200";

// 10 s of 320x180 p25 pictures, x264's open groups (a key picture every 2 s, three B pictures
// at most between references), as transport-stream segments cut every 1.3 s whatever the
// picture there: stream.m3u8 and seg<n>.ts, and master.m3u8 declaring 25 frames a second.
void MakeCutInsideGroups(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=10 -c:v libx264 -preset veryfast "
                   "-x264-params open-gop=1 -bf 3 -g 50 -keyint_min 50 -sc_threshold 0 "
                   "-f mpegts encoded.ts");
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -i encoded.ts -c copy -f hls "
                   "-hls_playlist_type vod -hls_time 1.3 -hls_flags split_by_time "
                   "-hls_segment_filename 'seg%d.ts' stream.m3u8");
    kelix_test::WriteFile(dir + "/master.m3u8", importhosttest::OneVariantMaster("stream.m3u8"));
}

// The presentation's third segment served slowly (nginx's /slow/, 64 KB/s, its bytes grown to
// about 4 s of it by null packets).
void ThirdSegmentSlow(const std::string& dir) {
    const std::string root = fs::path(dir).parent_path().string();
    const std::string name = "seg2.ts";
    const std::string moved = "/slow/" + fs::path(dir).filename().string() + "/" + name;
    fs::create_directories(fs::path(root + moved).parent_path());
    fs::rename(dir + "/" + name, root + moved);
    hlstest::PadWithNullPackets(root + moved, 256000);
    const std::string playlist = dir + "/stream.m3u8";
    const std::string text = hlstest::FileText(playlist);
    ASSERT_NE(text.find("\n" + name + "\n"), std::string::npos);
    kelix_test::WriteFile(
        playlist, std::regex_replace(text, std::regex("\n" + name + "\n"), "\n" + moved + "\n"));
}

// One run of the host: what it gave out.
struct HostRun {
    std::string out;
    std::string pictures;
    int status = -1;
};

class ImportHostUnderLoad : public importhosttest::ImportHostHls {
protected:
    // The host's arguments for a read in order or by seeks, its pictures into `dump`.
    std::string Arguments(bool seeks, const std::string& dump) const {
        return "open '" + Url("edited/master.m3u8") + "' " +
               (seeks ? std::string("--seek ") + kSeeks
                      : "--frames " + std::to_string(kFrames)) +
               " --dump-video " + dump;
    }

    // Runs the host once per entry of `seeks` (by seeks where true, else in order), all at
    // once, each with cache and home folders of its own, beside a busy loop on every core.
    std::vector<HostRun> AllAtOnce(const std::vector<bool>& seeks) {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        std::string script = "busy=''\nfor i in $(seq " + std::to_string(cores) +
                             "); do timeout 600 sh -c 'while :; do :; done' & busy=\"$busy $!\"; "
                             "done\nruns=''\n";
        std::vector<std::string> dumps, outs, statuses;
        for (std::size_t k = 0; k < seeks.size(); ++k) {
            const std::string run = folder_.MakeFolder("run" + std::to_string(++runs_));
            dumps.push_back(run + "/v.bgra");
            outs.push_back(run + "/out.txt");
            statuses.push_back(run + "/status");
            script += "( XDG_CACHE_HOME='" + run + "' HOME='" + run + "' timeout 300 " +
                      KELIX_IMPORTHOST + " " + Arguments(seeks[k], dumps.back()) + " > '" +
                      outs.back() + "' 2>&1; echo $? > '" + statuses.back() +
                      "' ) &\nruns=\"$runs $!\"\n";
        }
        script += "wait $runs\nkill $busy\nwait\n";
        const std::string path = folder_.Join("at_once" + std::to_string(runs_) + ".sh");
        kelix_test::WriteFile(path, script);
        int status = 0;
        kelix_test::CommandOutput("sh '" + path + "' 2>&1", &status);
        std::vector<HostRun> runs;
        for (std::size_t k = 0; k < seeks.size(); ++k) {
            HostRun r;
            r.out = kelix_test::ReadFile(outs[k]);
            r.pictures = kelix_test::ReadFile(dumps[k]);
            r.status = std::stoi("0" + kelix_test::ReadFile(statuses[k]));
            runs.push_back(std::move(r));
        }
        return runs;
    }

    // A run of the host by itself.
    HostRun Alone(bool seeks) {
        HostRun r;
        const std::string dump = folder_.Join("alone" + std::to_string(++runs_) + ".bgra");
        r.out = Host(Arguments(seeks, dump), &r.status);
        r.pictures = kelix_test::ReadFile(dump);
        return r;
    }

    int runs_ = 0;
};

// Each run as the run alone: the same pictures, byte for byte, the same frames told lost and
// the same exit status.
void ExpectSame(const HostRun& alone, const HostRun& run, const char* how) {
    EXPECT_EQ(run.status, alone.status) << how << "\n" << run.out;
    EXPECT_EQ(importhosttest::LostFrames(run.out), importhosttest::LostFrames(alone.out))
        << how << "\n" << run.out;
    EXPECT_EQ(run.pictures.size(), alone.pictures.size()) << how << "\n" << run.out;
    EXPECT_TRUE(run.pictures == alone.pictures) << how << ": other pictures\n" << run.out;
}

TEST_F(ImportHostUnderLoad, EveryRunGivesThePicturesARunAloneGives) {
    const std::string made =
        hlstest::HlsMedia::Get().Folder("under_load_open_groups_cut_by_time", MakeCutInsideGroups);
    ServeWholeAndEdited(made, ThirdSegmentSlow);
    ASSERT_FALSE(HasFatalFailure());
    // Cut inside the groups: segments that do not begin at a key picture.
    ASSERT_GE(hlstest::Segments(made + "/stream.m3u8").size(), 7u);

    // Alone, in order: ffmpeg's decode of every picture, none lost; by seeks, none lost.
    const HostRun in_order = Alone(false);
    ASSERT_EQ(in_order.status, 0) << in_order.out;
    ASSERT_TRUE(importhosttest::LostFrames(in_order.out).empty()) << in_order.out;
    const std::string whole = Ffmpeg("-i '" + made +
                                     "/encoded.ts' -map 0:v -fps_mode passthrough -pix_fmt bgra "
                                     "-f rawvideo -");
    ASSERT_EQ(whole.size(), std::size_t(kFrames) * kBytes);
    ASSERT_TRUE(importhosttest::PicturesAre(in_order.pictures, whole,
                                            importhosttest::FirstFrames(kFrames), kBytes))
        << in_order.out;
    const HostRun by_seeks = Alone(true);
    ASSERT_EQ(by_seeks.status, 0) << by_seeks.out;
    ASSERT_TRUE(importhosttest::LostFrames(by_seeks.out).empty()) << by_seeks.out;

    // Three in order and three by seeks at once, beside busy loops.
    const std::vector<HostRun> runs =
        AllAtOnce({false, true, false, true, false, true});
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const bool seeks = k % 2 == 1;
        ExpectSame(seeks ? by_seeks : in_order, runs[k], seeks ? "by seeks" : "in order");
    }
}

}  // namespace
