// The transport-stream manager while the segment after the one it reads is late (served
// by nginx at 16 bytes a second, or at 64 KB/s): with B pictures and open groups the
// segment before it may share pictures with it, yet the units whose pictures it cannot
// rename, and which show before every picture not yet sent, are sent before it comes, the
// owner is told once it has been waited for, and the rest follows as without the wait.
// Expected units from ffprobe's timestamps of the segments; samples against a run of the
// same presentation served without the wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>

#include "importer/hls/tests/stream_collector.h"
#include "importer/hls/tests/ts_media.h"
#include "importer/hls/tests/ts_served_managers.h"
#include "importer/hls/ts_stream_manager.h"
#include "importer/net/download_manager.h"
#include "importer/net/property_bag.h"
#include "importer/net/session_manager.h"
#include "testing/peers/peer_process.h"

namespace {

namespace fs = std::filesystem;
using HLS::CountedRef;
using streamtest::Collector;
using streamtest::Event;

constexpr std::int64_t kFrameTicks = 3600;  // 25 frames a second on the 90 kHz clock

// A collector that also keeps the parameter of the waits told and ended, in order.
class LateOwner : public Collector {
public:
    bool InterceptMessage(bool posted, std::int32_t type, std::uint64_t p1, std::uint64_t p2,
                          std::uint32_t* result) override {
        if (type == HLS::MSG_STREAM_AWAITS_GROWTH || type == HLS::MSG_STREAM_GROWS) {
            std::lock_guard<std::mutex> hold(lock_);
            waits_.push_back({type, p1});
        }
        return Collector::InterceptMessage(posted, type, p1, p2, result);
    }
    std::vector<std::pair<std::int32_t, std::uint64_t>> Waits() {
        std::lock_guard<std::mutex> hold(lock_);
        return waits_;
    }
    // The samples sent before the first event of the type (all of them without one).
    std::size_t SamplesBefore(std::int32_t type) {
        std::size_t n = 0;
        for (const Event& e : Events()) {
            if (e.type == type) break;
            n += e.type == HLS::MSG_STREAM_SAMPLE && !e.end ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::int32_t, std::uint64_t>> waits_;
};

// Each packet's presentation and decode timestamps of a segment's video, decode order.
struct Stamps {
    std::int64_t pts, dts;
};
std::vector<Stamps> SegmentStamps(const std::string& file) {
    std::vector<Stamps> stamps;
    // Quiet: a segment alone lacks the parameter sets of the pictures that lead it.
    std::istringstream lines(
        hlstest::Shell("ffprobe -v quiet -select_streams v:0 -show_entries "
                       "packet=pts,dts -of csv=p=0 '" +
                       file + "'"));
    for (std::string line; std::getline(lines, line);) {
        Stamps s{};
        char comma = 0;
        std::istringstream in(line);
        if (in >> s.pts >> comma >> s.dts) stamps.push_back(s);
    }
    return stamps;
}

// How many units of segment `own` go before the next one comes: a decoder given out its
// pictures in order of time names the k-th unit by the k-th time, and the next segment's
// pictures, decoded from a frame after `own`'s last on, show no earlier than that (half a
// frame's rounding aside); so the units whose names lie before it keep them. Of those, the
// most from the first after which every picture sent (the segment before's too) shows
// before every one not sent.
std::size_t ExpectedCut(const std::vector<Stamps>& before, const std::vector<Stamps>& own) {
    const std::int64_t bound = own.back().dts + kFrameTicks / 2;
    std::vector<std::int64_t> named;
    for (const Stamps& s : own) named.push_back(s.pts);
    std::sort(named.begin(), named.end());
    std::size_t settled = 0;
    while (settled < named.size() && named[settled] < bound) ++settled;
    std::int64_t sent = std::numeric_limits<std::int64_t>::min();
    for (const Stamps& s : before) sent = std::max(sent, s.pts);
    std::size_t cut = 0;
    bool found = false;
    for (std::size_t c = 0; c < own.size() && (c == 0 || c < settled); ++c) {
        std::int64_t latest = sent, earliest = bound;
        for (std::size_t k = 0; k < c; ++k) latest = std::max(latest, own[k].pts);
        for (std::size_t k = c; k < own.size(); ++k) earliest = std::min(earliest, own[k].pts);
        if (latest < earliest) {
            cut = c;
            found = true;
        }
    }
    EXPECT_TRUE(found);
    return cut;
}

class TsLateSegment : public tstest::ServedTsManagers {
protected:
    // The presentation under `master` read to its end into `whole`, without a wait.
    void ReadWhole(const std::string& master, Collector& whole) {
        auto* reference = Manager(master);
        ASSERT_NE(reference, nullptr);
        std::uint32_t result = 0;
        reference->Start(result, &whole, true);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        ASSERT_TRUE(whole.WaitForEnd());
        EXPECT_EQ(whole.Count(HLS::MSG_STREAM_AWAITS_GROWTH), 0);
    }
    // Reads `master` to its end into `owner`: one wait told, then ended.
    void ReadWithOneWait(const std::string& master, LateOwner& owner) {
        auto* manager = Manager(master);
        ASSERT_NE(manager, nullptr);
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        ASSERT_TRUE(owner.WaitForEnd());
        const auto waits = owner.Waits();
        ASSERT_EQ(waits.size(), 2u);
        EXPECT_EQ(waits[0], std::make_pair(HLS::MSG_STREAM_AWAITS_GROWTH, HLS::kLateSegment));
        EXPECT_EQ(waits[1], std::make_pair(HLS::MSG_STREAM_GROWS, HLS::kLateSegment));
    }
    // The presentation `writer` makes, under the web root as `name`; its playlist's name.
    std::string Make(const std::string& writer, const std::string& name) {
        const std::string dir = peer_->Get("root") + "/" + name;
        fs::create_directories(dir);
        const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
        // 10 s of 320x180p25, open groups of 60 pictures with three B pictures.
        const std::string x264 =
            " -c:v libx264 -preset veryfast -threads 1 -x264-params open-gop=1 -bf 3 -g 60 "
            "-pix_fmt yuv420p ";
        const std::string source = "-f lavfi -i testsrc2=size=320x180:rate=25:duration=10";
        if (writer == "ffmpeg") {
            hlstest::Shell(ff + source + x264 + "-f hls -hls_playlist_type vod -hls_time 2 v.m3u8");
        } else {
            // GStreamer's writer over the same pictures: its own cuts and timestamps.
            hlstest::Shell(ff + source + x264 + "in.mp4");
            hlstest::Shell("cd '" + dir +
                           "' && timeout 60 gst-launch-1.0 -q filesrc location=in.mp4 ! qtdemux "
                           "! h264parse ! hlssink2 location=v_%05d.ts playlist-location=v.m3u8 "
                           "target-duration=2 playlist-length=0 max-files=0 "
                           "send-keyframe-requests=false > /dev/null 2>&1 || true");
            fs::remove(dir + "/in.mp4");
        }
        kelix_test::WriteFile(dir + "/master.m3u8", tstest::Master("v.m3u8", "25.000"));
        return dir + "/v.m3u8";
    }
    // 6 s of 128x72 without B pictures in 1 s segments, its pictures from the second
    // segment on lying 0.45 of a frame past the 30 p grid: times rewritten by ffmpeg's
    // setts without coding again, as copying a phone's clip into a 90 kHz track leaves
    // them. Its playlist's name.
    std::string MakeRetimed(const std::string& name) {
        const std::string dir = peer_->Get("root") + "/" + name;
        fs::create_directories(dir);
        const std::string ff = "cd '" + dir + "' && ffmpeg -nostdin -hide_banner -v error -y ";
        hlstest::Shell(ff +
                       "-f lavfi -i testsrc2=size=128x72:rate=30 -frames:v 180 -c:v libx264 "
                       "-preset veryfast -threads 1 -bf 0 -g 30 -keyint_min 30 -sc_threshold 0 "
                       "-f mpegts encoded.ts");
        hlstest::Shell(ff +
                       "-i encoded.ts -c:v copy -bsf:v \"setts=ts='if(lt(N\\,30)\\,N*3000"
                       "\\,N*3000+1350)':time_base=1/90000\" -f hls -hls_playlist_type vod "
                       "-hls_time 1 v.m3u8");
        fs::remove(dir + "/encoded.ts");
        kelix_test::WriteFile(dir + "/master.m3u8", tstest::Master("v.m3u8", ""));
        return dir + "/v.m3u8";
    }
    // The playlist names segment `held` under `folder` (nginx's /stall/ or /slow/).
    void Hold(const std::string& name, const std::string& playlist, std::size_t held,
              const std::string& folder) {
        const auto names = hlstest::Segments(playlist);
        const std::string moved = "/" + folder + "/" + name + "/";
        fs::create_directories(peer_->Get("root") + moved);
        fs::copy_file(fs::path(playlist).parent_path() / names[held],
                      peer_->Get("root") + moved + names[held]);
        kelix_test::WriteFile(playlist, std::regex_replace(hlstest::FileText(playlist),
                                                           std::regex("\n" + names[held] + "\n"),
                                                           "\n" + moved + names[held] + "\n"));
    }
};

// The samples are those of the run without the wait, in order.
void ExpectSameSamples(const std::vector<Event>& got, const std::vector<Event>& all,
                       std::size_t count) {
    ASSERT_LE(count, got.size());
    ASSERT_LE(count, all.size());
    for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(got[k].bytes, all[k].bytes) << k;
        ASSERT_EQ(got[k].start, all[k].start) << k;
        ASSERT_EQ(got[k].duration, all[k].duration) << k;
    }
}

TEST_F(TsLateSegment, UnitsBeforeTheCutComeWhileTheNextSegmentTrickles) {
    for (const std::string writer : {"ffmpeg", "gstreamer"}) {
        SCOPED_TRACE(writer);
        const std::string playlist = Make(writer, writer);
        const auto names = hlstest::Segments(playlist);
        ASSERT_GE(names.size(), 4u);
        const std::string dir = fs::path(playlist).parent_path().string();
        // The late segment is the third: the second one's last pictures may share its
        // names, the first one's are all sent before.
        const std::size_t late = 2;
        const auto first = SegmentStamps(dir + "/" + names[0]);
        const std::size_t cut = ExpectedCut(first, SegmentStamps(dir + "/" + names[late - 1]));
        // Some of the segment before waits, most of it does not.
        ASSERT_GT(cut, 10u);
        ASSERT_LT(cut, SegmentStamps(dir + "/" + names[late - 1]).size());

        // Served whole first, under another name, for the samples to compare with.
        fs::copy(dir, dir + "_whole", fs::copy_options::recursive);
        Collector whole;
        ReadWhole(writer + "_whole/master.m3u8", whole);
        ASSERT_FALSE(HasFatalFailure());
        const auto all = whole.Samples();

        Hold(writer, playlist, late, "stall");
        LateOwner owner;
        auto* manager = Manager(writer + "/master.m3u8");
        ASSERT_NE(manager, nullptr);
        std::uint32_t result = 0;
        manager->Start(result, &owner, true);
        ASSERT_EQ(result, HLS::kStreamSuccess);
        // Told within the collector's minute; the trickle would hold it far longer.
        ASSERT_TRUE(owner.WaitFor(HLS::MSG_STREAM_AWAITS_GROWTH, 1));
        const auto waits = owner.Waits();
        ASSERT_EQ(waits.size(), 1u);
        EXPECT_EQ(waits[0].second, HLS::kLateSegment);
        const std::size_t sent = owner.SamplesBefore(HLS::MSG_STREAM_AWAITS_GROWTH);
        EXPECT_EQ(sent, first.size() + cut);
        const auto samples = owner.Samples();
        EXPECT_EQ(samples.size(), sent);
        ExpectSameSamples(samples, all, sent);
        // A seek while it waits is handled at once: the wait told ends before the flush, and
        // reading again from the start meets the same cut.
        const std::size_t before_seek = owner.Events().size();
        auto start = std::chrono::steady_clock::now();
        manager->Seek(0.0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        ASSERT_TRUE(owner.WaitFor(HLS::MSG_STREAM_AWAITS_GROWTH, 2));
        const auto events = owner.Events();
        ASSERT_GT(events.size(), before_seek + 2);
        EXPECT_EQ(events[before_seek].type, HLS::MSG_STREAM_GROWS);
        EXPECT_EQ(events[before_seek + 1].type, HLS::MSG_STREAM_FLUSHED);
        EXPECT_EQ(owner.Waits().size(), 3u);
        const auto again = owner.Samples(before_seek);
        EXPECT_EQ(again.size(), sent);
        ExpectSameSamples(again, all, sent);
        // A close while it waits ends at once (a hang would last the transfer limit).
        start = std::chrono::steady_clock::now();
        manager->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(owner.Ends(), 0);
    }
}

// The late segment fails after the wait (its server too slow for HTTP/LowSpeedLimit): the
// units sent stay as they were, the failure is reported, and the segments after it are
// read as without the wait.
class TsLateSegmentFailing : public TsLateSegment {
protected:
    void SetUp() override {
        bag_.SetInt(u"HTTP/LowSpeedLimit", 100);
        bag_.SetInt(u"HTTP/LowSpeedSeconds", 8);
        TsLateSegment::SetUp();
    }
};

TEST_F(TsLateSegmentFailing, AFailedLateSegmentEndsTheWait) {
    const std::string playlist = Make("ffmpeg", "failts");
    const std::string dir = fs::path(playlist).parent_path().string();
    const auto names = hlstest::Segments(playlist);
    ASSERT_GE(names.size(), 4u);
    const std::size_t late = 2;
    const auto first = SegmentStamps(dir + "/" + names[0]);
    const std::size_t cut = ExpectedCut(first, SegmentStamps(dir + "/" + names[late - 1]));
    std::size_t after = 0;
    for (std::size_t k = late + 1; k < names.size(); ++k)
        after += SegmentStamps(dir + "/" + names[k]).size();
    fs::copy(dir, dir + "_whole", fs::copy_options::recursive);
    Collector whole;
    ReadWhole("failts_whole/master.m3u8", whole);
    ASSERT_FALSE(HasFatalFailure());
    const auto all = whole.Samples();
    ASSERT_GT(all.size(), after);

    Hold("failts", playlist, late, "stall");
    LateOwner owner;
    ReadWithOneWait("failts/master.m3u8", owner);
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t sent = owner.SamplesBefore(HLS::MSG_STREAM_AWAITS_GROWTH);
    EXPECT_EQ(sent, first.size() + cut);
    const auto samples = owner.Samples();
    ExpectSameSamples(samples, all, sent);
    // Reported once, by its time.
    ASSERT_EQ(owner.Count(HLS::MSG_STREAM_SEGMENT_ERROR), 1);
    for (const Event& e : owner.Events())
        if (e.type == HLS::MSG_STREAM_SEGMENT_ERROR)
            EXPECT_NE(e.detail.find(u"/stall/failts/" +
                                    std::u16string(names[late].begin(), names[late].end())),
                      std::u16string::npos);
    // The segments after it as without the wait.
    ASSERT_GT(samples.size(), after);
    const std::vector<Event> tail(samples.end() - std::ptrdiff_t(after), samples.end());
    const std::vector<Event> expected(all.end() - std::ptrdiff_t(after), all.end());
    ExpectSameSamples(tail, expected, after);
}

// A segment that comes a few seconds late: told once, ended once, and every sample is the
// one of the run without the wait (the segment before fed again from its cut).
TEST_F(TsLateSegment, AfterTheWaitTheSamplesGoOnAsWithoutIt) {
    const std::string playlist = Make("ffmpeg", "slowts");
    const std::string dir = fs::path(playlist).parent_path().string();
    const auto names = hlstest::Segments(playlist);
    ASSERT_GE(names.size(), 4u);
    const std::size_t late = 2;
    const std::size_t cut = ExpectedCut(SegmentStamps(dir + "/" + names[0]),
                                        SegmentStamps(dir + "/" + names[late - 1]));
    // About 8 s at 64 KB/s; null packets, which change no sample.
    hlstest::PadWithNullPackets(dir + "/" + names[late], 512000);
    fs::copy(dir, dir + "_whole", fs::copy_options::recursive);
    Collector whole;
    ReadWhole("slowts_whole/master.m3u8", whole);
    ASSERT_FALSE(HasFatalFailure());
    const auto all = whole.Samples();

    Hold("slowts", playlist, late, "slow");
    LateOwner owner;
    ReadWithOneWait("slowts/master.m3u8", owner);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(owner.SamplesBefore(HLS::MSG_STREAM_AWAITS_GROWTH),
              SegmentStamps(dir + "/" + names[0]).size() + cut);
    EXPECT_EQ(owner.SamplesBefore(HLS::MSG_STREAM_GROWS),
              owner.SamplesBefore(HLS::MSG_STREAM_AWAITS_GROWTH));
    const auto samples = owner.Samples();
    EXPECT_EQ(samples.size(), all.size());
    ExpectSameSamples(samples, all, all.size());
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SEGMENT_ERROR),
              whole.Count(HLS::MSG_STREAM_SEGMENT_ERROR));
}

// Without B pictures each picture shows by its own decode time, so the next segment is not
// waited for before a segment's pictures are sent; yet its first picture's time is what
// tells where the last one before it stops showing. Here that last picture lies 0.45 of a
// frame past its frame and so reaches the next one's; the next segment, late, comes after
// the wait. Each picture still starts on the first frame whose nearest picture it is (by
// ffprobe's timestamps), lasts up to the next one's, and every sample is that of the run
// without the wait.
TEST_F(TsLateSegment, ALateSegmentsPicturesKeepTheFramesTheirOwnTimesGive) {
    const std::string playlist = MakeRetimed("retimed");
    const std::string dir = fs::path(playlist).parent_path().string();
    const auto names = hlstest::Segments(playlist);
    ASSERT_EQ(names.size(), 6u);
    const std::size_t late = 2;
    // The pictures' places on the grid, in frames from the first; decoded in order of time.
    std::vector<double> places;
    for (const std::string& name : names)
        for (const Stamps& s : SegmentStamps(dir + "/" + name)) {
            ASSERT_EQ(s.pts, s.dts);
            places.push_back(double(s.pts) / 3000.0);
        }
    ASSERT_EQ(places.size(), 180u);
    ASSERT_TRUE(std::is_sorted(places.begin(), places.end()));
    const double origin = places.front();
    for (double& place : places) place -= origin;
    // The segment before the late one ends on a picture whose reach (3/4 of a frame) takes
    // in the frame the late one's first picture rounds to.
    const std::size_t boundary = 30 * late;
    ASSERT_GE(std::floor(places[boundary - 1] + 0.75), std::floor(places[boundary] + 0.5));
    // Each picture's first frame: the frames take the nearest picture (a tie to the
    // earlier); every picture here is the nearest of one frame at least.
    std::vector<std::int64_t> first(places.size(), -1);
    for (std::int64_t f = 0; f <= std::int64_t(places.back() + 0.75); ++f) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < places.size(); ++k)
            if (std::fabs(places[k] - double(f)) < std::fabs(places[best] - double(f))) best = k;
        if (std::fabs(places[best] - double(f)) <= 0.75 && first[best] < 0) first[best] = f;
    }
    const auto frame_time = [](std::int64_t f) { return f * 10000000 / 30; };

    hlstest::PadWithNullPackets(dir + "/" + names[late], 512000);  // about 8 s at 64 KB/s
    fs::copy(dir, dir + "_whole", fs::copy_options::recursive);
    Collector whole;
    ReadWhole("retimed_whole/master.m3u8", whole);
    ASSERT_FALSE(HasFatalFailure());
    const auto all = whole.Samples();

    Hold("retimed", playlist, late, "slow");
    LateOwner owner;
    ReadWithOneWait("retimed/master.m3u8", owner);
    ASSERT_FALSE(HasFatalFailure());
    const auto samples = owner.Samples();
    ASSERT_EQ(samples.size(), places.size());
    for (std::size_t k = 0; k < samples.size(); ++k) {
        ASSERT_GE(first[k], 0) << k;
        EXPECT_EQ(samples[k].start, frame_time(first[k])) << "picture " << k;
        if (k + 1 < samples.size())
            EXPECT_EQ(samples[k].duration, frame_time(first[k + 1]) - frame_time(first[k]))
                << "picture " << k;
    }
    EXPECT_EQ(owner.Count(HLS::MSG_STREAM_SEGMENT_ERROR), 0);
    ExpectSameSamples(samples, all, all.size());
    EXPECT_EQ(samples.size(), all.size());
}

}  // namespace
