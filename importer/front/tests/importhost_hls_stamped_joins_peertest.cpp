// The import host program against a clip of megabyte 2160p pictures joined from copies of
// one encode, as `ffmpeg -stream_loop N -c copy` joins it, served by nginx on 127.0.0.1.
// Each copy repeats x264's SEI and the parameter sets at its key picture, and since
// ffmpeg's probe sees too few such pictures to know their rate, each copy's first picture
// is stamped one tick after the copy before's last. Every frame shows the picture its
// timestamp places nearest (ffmpeg's decode of the clip), in order and by seeks, whatever
// the segments' sizes; nothing is lost (the picture no frame shows is decoded, not seen, as
// a variable-rate clip's pictures nearer to no frame than others are). Copies joined each a
// quarter frame before the last picture of the one before, the steps adding up, show on
// every frame a picture stamped within half a frame of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPartPictures = 3;
constexpr int kCopies = 3;
constexpr long kFrameTicks = 3600;  // a frame at 25/s of the 90 kHz clock

// The MD5 of each picture ffmpeg reads from `input` (its options first), as BGRA.
std::vector<std::string> PictureSums(const std::string& input) {
    std::vector<std::string> sums;
    std::istringstream lines(importhosttest::Ffmpeg(input + " -fps_mode passthrough "
                                                            "-pix_fmt bgra -f framemd5 -"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
        sums.back().erase(0, sums.back().find_first_not_of(' '));
    }
    return sums;
}

// The picture (in order of time) each frame shows: the one whose time is nearest the
// frame's, a tie to the earlier; frame 0 lies at the first picture.
std::vector<int> NearestPictures(const std::vector<long>& times) {
    std::vector<int> shown;
    const long last = (times.back() - times.front() + kFrameTicks / 2) / kFrameTicks;
    for (long frame = 0; frame <= last; ++frame) {
        const long at = times.front() + frame * kFrameTicks;
        int best = 0;
        for (int p = 1; p < int(times.size()); ++p)
            if (std::labs(times[std::size_t(p)] - at) < std::labs(times[std::size_t(best)] - at))
                best = p;
        shown.push_back(best);
    }
    return shown;
}

class ImportHostStampedJoins : public importhosttest::ImportHostHls {
protected:
    // The MD5 of each BGRA picture of `size` the host dumped into `dump`, which goes.
    static std::vector<std::string> DumpSums(const std::string& dump, const std::string& size) {
        std::vector<std::string> sums =
            PictureSums("-f rawvideo -pix_fmt bgra -s " + size + " -r 25 -i '" + dump + "'");
        fs::remove(dump);
        return sums;
    }
    // Frames `asked` as the host gave them into `dump` (3840x2160 BGRA) against ffmpeg's
    // pictures `sums` placed by `shown`.
    void ExpectFrames(const std::vector<int>& asked, const std::string& dump,
                      const std::vector<std::string>& sums, const std::vector<int>& shown) {
        const std::vector<std::string> got = DumpSums(dump, "3840x2160");
        ASSERT_EQ(got.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            const int picture = shown[std::size_t(asked[i])];
            EXPECT_EQ(got[i], sums[std::size_t(picture)])
                << "frame " << asked[i] << " is not picture " << picture;
        }
    }
};

TEST_F(ImportHostStampedJoins, EveryFrameShowsThePictureItsTimestampPlacesWhateverTheSegments) {
    const std::string root = peer_->Get("root");
    // 3 pictures of noise at 2160p, about 6 MB each, copied 3 times over without coding.
    importhosttest::Ffmpeg("-f lavfi -i testsrc2=size=3840x2160:rate=25:duration=0.12,noise="
                           "alls=12:allf=t -c:v libx264 -preset ultrafast -qp 14 -pix_fmt "
                           "yuv420p -y " + root + "/part.ts");
    importhosttest::Ffmpeg("-stream_loop " + std::to_string(kCopies - 1) + " -i " + root +
                           "/part.ts -c copy -y " + root + "/joined.ts");
    long clock = 0;
    const std::vector<long> times = importhosttest::PictureTimes(root + "/joined.ts", &clock);
    ASSERT_EQ(clock, 90000);
    ASSERT_EQ(times.size(), std::size_t(kPartPictures * kCopies));
    // The shape this is about: each copy's first picture a tick after the one before.
    for (int copy = 1; copy < kCopies; ++copy) {
        const std::size_t first = std::size_t(copy * kPartPictures);
        ASSERT_LT(times[first] - times[first - 1], kFrameTicks / 2) << "copy " << copy;
    }
    const std::vector<std::string> sums = PictureSums("-i '" + root + "/joined.ts'");
    ASSERT_EQ(sums.size(), times.size());
    const std::vector<int> shown = NearestPictures(times);
    const int frames = int(shown.size());
    ASSERT_EQ(frames, kPartPictures * kCopies - (kCopies - 1));
    fs::remove(root + "/part.ts");

    // One picture a segment (ffmpeg keeps the two a tick apart together), two, four.
    for (const char* seconds : {"0.039", "0.079", "0.159"}) {
        SCOPED_TRACE(std::string("segments of ") + seconds + " s");
        const std::string name = std::string("s") + seconds;
        fs::create_directories(root + "/" + name);
        importhosttest::Ffmpeg("-i " + root + "/joined.ts -c copy -f hls -hls_time " + seconds +
                               " -hls_flags split_by_time -hls_playlist_type vod -y " + root +
                               "/" + name + "/v.m3u8");
        std::uintmax_t largest = 0;
        for (const auto& entry : fs::directory_iterator(root + "/" + name))
            largest = std::max(largest, entry.file_size());
        const std::string url = Url(name + "/v.m3u8");
        // The download bound lowered to just above the largest segment.
        const std::string bound =
            "--set HTTP/MaxSegmentKB=" + std::to_string(largest / 1024 + 1) + " open '" + url +
            "' ";

        int status = 1;
        const std::string dump = folder_.Join("v.bgra");
        const std::string ordered =
            Host(bound + "--frames " + std::to_string(frames) + " --dump-video " + dump, &status);
        EXPECT_NE(ordered.find(" frames=" + std::to_string(frames) + " "), std::string::npos)
            << ordered;
        EXPECT_EQ(status, 0) << ordered;
        EXPECT_TRUE(importhosttest::LostFrames(ordered).empty()) << ordered;
        // No failure is told where nothing is missing.
        EXPECT_EQ(ordered.find("event type=3"), std::string::npos) << ordered;
        ExpectFrames(importhosttest::FirstFrames(frames), dump, sums, shown);
        // By seeks: around each join, backwards and forwards.
        const std::vector<int> seeks = {3, 2, 5, 4, 6, 0, 3};
        std::string list;
        for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
        const std::string sought = Host(bound + "--seek " + list + " --dump-video " + dump, &status);
        EXPECT_EQ(status, 0) << sought;
        EXPECT_TRUE(importhosttest::LostFrames(sought).empty()) << sought;
        EXPECT_EQ(sought.find("event type=3"), std::string::npos) << sought;
        ExpectFrames(seeks, dump, sums, shown);
    }
}

// Five copies of 10 pictures, each copy's first picture stamped a quarter frame before the
// last picture of the copy before: the third copy's pictures lie half-way between frames, the
// fourth's a quarter frame on, the fifth's on the frames again. A copy a segment, and the
// copies' bytes cut into segments at packets whatever they hold (joins inside segments,
// segments holding only the rest of a picture); pictures in order and with B pictures; and a
// copy a fragmented-MP4 segment on a clock of 600 a second. In
// order and by seeks around every join, each frame shows a picture stamped within half a
// frame of it (in order, never one earlier than the frame before), nothing is lost or told
// missing.
TEST_F(ImportHostStampedJoins, CopiesJoinedEachAQuarterFrameEarlyShowPicturesWithinHalfAFrame) {
    const std::string root = peer_->Get("root");
    constexpr int kPictures = 10, kJoined = 5;
    struct Layout {
        const char* name;
        const char* coding;
        // Segments the joined bytes are cut into (0: a copy a segment; -1: a copy a
        // fragmented-MP4 segment on a clock of 600 a second, 24 units a frame).
        int cut_into;
    };
    for (const Layout& layout : {Layout{"copies", "-preset ultrafast -g 10", 0},
                                 Layout{"cut", "-preset ultrafast -g 10", 7},
                                 Layout{"cut_b_pictures", "-preset veryfast -bf 3 -g 10", 5},
                                 Layout{"fmp4_clock_600", "-preset ultrafast -g 10", -1}}) {
        SCOPED_TRACE(layout.name);
        const std::string dir = root + "/" + layout.name;
        fs::create_directories(dir);
        importhosttest::Ffmpeg("-f lavfi -i testsrc2=size=320x180:rate=25:duration=0.4 -c:v "
                               "libx264 " + std::string(layout.coding) + " -y " + dir +
                               "/copy0.ts");
        std::string media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
        std::string joined;
        for (int copy = 0; copy < kJoined; ++copy) {
            const std::string name = "copy" + std::to_string(copy) + ".ts";
            if (copy > 0) {
                // 8.75 frames on from the copy before, every timestamp alike: its last
                // picture lies 9 frames on.
                importhosttest::Ffmpeg("-copyts -i " + dir + "/copy0.ts -c copy -muxdelay 0 "
                                       "-output_ts_offset " + std::to_string(0.35 * copy) +
                                       " -y " + dir + "/" + name);
            }
            media += "#EXTINF:0.400000,\n" + name + "\n";
            joined += hlstest::FileText(dir + "/" + name);
        }
        if (layout.cut_into < 0) {
            // One fragment of the copy's 10 pictures behind its header (ffmpeg's MP4 writer,
            // which starts it at 0): each copy's decode time is set where the copy lies,
            // 8.75 frames of 24 units each on from the one before.
            importhosttest::Ffmpeg("-i " + dir + "/copy0.ts -c copy -video_track_timescale 600 "
                                   "-movflags frag_keyframe+empty_moov+default_base_moof "
                                   "-f mp4 -y " + dir + "/whole.mp4");
            const std::string whole = hlstest::FileText(dir + "/whole.mp4");
            const std::size_t moof = whole.find("moof");
            ASSERT_NE(moof, std::string::npos);
            kelix_test::WriteFile(dir + "/init.mp4", whole.substr(0, moof - 4));
            media = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n"
                    "#EXT-X-MAP:URI=\"init.mp4\"\n";
            for (int copy = 0; copy < kJoined; ++copy) {
                std::string fragment = whole.substr(moof - 4);
                const std::size_t tfdt = fragment.find("tfdt");
                ASSERT_NE(tfdt, std::string::npos);
                const int width = fragment.at(tfdt + 4) == 1 ? 8 : 4;
                std::uint64_t time = std::uint64_t(210 * copy);
                for (int b = width; b-- > 0; time >>= 8)
                    fragment[tfdt + 8 + std::size_t(b)] = char(time & 0xff);
                const std::string name = "c" + std::to_string(copy) + ".m4s";
                kelix_test::WriteFile(dir + "/" + name, fragment);
                media += std::string(copy + 1 < kJoined ? "#EXTINF:0.350000,\n"
                                                        : "#EXTINF:0.400000,\n") +
                         name + "\n";
            }
        }
        if (layout.cut_into > 0) {
            media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
            const std::size_t packets = joined.size() / 188, each = packets / layout.cut_into;
            for (int part = 0; part < layout.cut_into; ++part) {
                const std::size_t from = std::size_t(part) * each * 188;
                const std::size_t to =
                    part + 1 < layout.cut_into ? from + each * 188 : joined.size();
                const std::string name = "part" + std::to_string(part) + ".ts";
                kelix_test::WriteFile(dir + "/" + name, joined.substr(from, to - from));
                media += "#EXTINF:" + std::to_string(1.8 / layout.cut_into) + ",\n" + name +
                         "\n";
            }
        }
        kelix_test::WriteFile(dir + "/v.m3u8", media + "#EXT-X-ENDLIST\n");
        const std::vector<std::string> sums = PictureSums("-i '" + dir + "/copy0.ts'");
        ASSERT_EQ(sums.size(), std::size_t(kPictures));
        // Each picture's time (copy, then picture) from the first picture's, in frames.
        std::vector<double> at;
        long clock = 0, first = 0;
        for (int copy = 0; copy < kJoined; ++copy) {
            const std::vector<long> times = importhosttest::PictureTimes(
                dir + "/copy" + std::to_string(copy) + ".ts", &clock, true);
            ASSERT_EQ(clock, 90000);
            ASSERT_EQ(times.size(), std::size_t(kPictures));
            if (copy == 0) first = times.front();
            for (const long t : times) at.push_back(double(t - first) / double(kFrameTicks));
        }
        // The shape this is about: each join a quarter frame back.
        for (int copy = 1; copy < kJoined; ++copy)
            ASSERT_NEAR(
                at[std::size_t(copy * kPictures)] - at[std::size_t(copy * kPictures - 1)],
                -0.25, 0.01);
        const int frames = int(std::lround(at.back())) + 1;
        ASSERT_EQ(frames, 45);
        // Frame f shows a picture stamped within half a frame of it, at or after `latest`:
        // the latest time such a picture has (-1 where none does).
        const auto shown_at = [&](int frame, const std::string& sum, double latest) {
            double found = -1.0;
            for (std::size_t p = 0; p < at.size(); ++p)
                if (std::fabs(at[p] - frame) <= 0.5 + 1e-3 && at[p] >= latest &&
                    sums[p % kPictures] == sum)
                    found = std::max(found, at[p]);
            return found;
        };
        const std::string url = Url(std::string(layout.name) + "/v.m3u8");
        const std::string dump = folder_.Join("q.bgra");
        int status = 1;
        const std::string ordered = Host(
            "open '" + url + "' --frames " + std::to_string(frames) + " --dump-video " + dump,
            &status);
        EXPECT_EQ(status, 0) << ordered;
        EXPECT_NE(ordered.find(" frames=" + std::to_string(frames) + " "), std::string::npos)
            << ordered;
        EXPECT_TRUE(importhosttest::LostFrames(ordered).empty()) << ordered;
        EXPECT_EQ(ordered.find("event type=3"), std::string::npos) << ordered;
        const std::vector<std::string> got = DumpSums(dump, "320x180");
        ASSERT_EQ(got.size(), std::size_t(frames));
        double latest = -1.0;
        for (int f = 0; f < frames; ++f) {
            const double found = shown_at(f, got[std::size_t(f)], latest);
            EXPECT_GE(found, 0.0) << "frame " << f << " shows no picture stamped within half "
                                  << "a frame of it at or after " << latest;
            if (found >= 0.0) latest = found;
        }
        // By seeks: both sides of every join, backwards and forwards.
        const std::vector<int> seeks = {9, 8, 18, 17, 27, 26, 28, 35, 34, 36, 25, 16, 44, 0, 27};
        std::string list;
        for (int f : seeks) list += (list.empty() ? "" : ",") + std::to_string(f);
        const std::string sought =
            Host("open '" + url + "' --seek " + list + " --dump-video " + dump, &status);
        EXPECT_EQ(status, 0) << sought;
        EXPECT_TRUE(importhosttest::LostFrames(sought).empty()) << sought;
        EXPECT_EQ(sought.find("event type=3"), std::string::npos) << sought;
        const std::vector<std::string> seen = DumpSums(dump, "320x180");
        ASSERT_EQ(seen.size(), seeks.size());
        for (std::size_t i = 0; i < seeks.size(); ++i)
            EXPECT_GE(shown_at(seeks[i], seen[i], -1.0), 0.0)
                << "frame " << seeks[i] << " sought shows no picture stamped within half a "
                << "frame of it";
    }
}

}  // namespace
