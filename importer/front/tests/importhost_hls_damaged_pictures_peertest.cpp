// The import host program against HLS presentations, transport streams and fragmented MP4,
// one of whose pictures has 16 bytes inverted inside its slice (in the middle of its
// macroblocks, in the second segment), served by nginx on 127.0.0.1. ffmpeg logs that it
// concealed macroblocks of that picture and of no other; the importer tells the host, in an
// event naming the segment's URL, that the decoder found that picture's frame damaged,
// the host prints it and ends with status 1 as it does for lost frames. Every frame still
// comes, as ffmpeg decodes the damaged presentation. The clean twin tells nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "importer/front/tests/importhost_hls_fixture.h"
#include "importer/front/tests/ts_repack.h"
#include "importer/net/tests/hls_media.h"
#include "testing/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 150;  // 6 s at 25 frames a second, in three 2 s segments
constexpr std::size_t kBytes = 320 * 180 * 4;

// A picture PES packet of a transport stream: its presentation timestamp and where each
// byte of its payload after the PES header lies in the stream.
struct PesPacket {
    std::uint64_t pts = 0;
    std::vector<std::size_t> at;
};

// The PES packets of the H.264 stream of `ts` (one picture each, as ffmpeg writes them).
std::vector<PesPacket> PicturePackets(const std::string& ts) {
    const std::uint16_t pid = tsrepack::Read(ts).pid;
    std::vector<PesPacket> packets;
    std::size_t header_left = 0;
    for (std::size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const auto* p = reinterpret_cast<const unsigned char*>(ts.data() + at);
        if (p[0] != 0x47 || std::uint16_t(((p[1] & 0x1F) << 8) | p[2]) != pid) continue;
        std::size_t payload = 4;
        if ((p[3] & 0x20) != 0) payload += 1 + p[4];
        if ((p[3] & 0x10) == 0 || payload >= 188) continue;
        if ((p[1] & 0x40) != 0) {
            packets.push_back({tsrepack::Stamp(p + payload + 9), {}});
            header_left = 9 + p[payload + 8];
        }
        if (packets.empty()) continue;
        for (std::size_t k = payload; k < 188; ++k) {
            if (header_left > 0) {
                --header_left;
            } else {
                packets.back().at.push_back(at + k);
            }
        }
    }
    return packets;
}

// Inverts 16 bytes in the middle of the slice of the first reference picture after frame 60
// whose slice is no IDR slice (a P picture, or a B picture others refer to) in `ts`; the frame
// it shows on, counted from the first picture's.
int DamageSlice(std::string& ts) {
    const std::vector<PesPacket> packets = PicturePackets(ts);
    std::uint64_t first = packets.front().pts;
    for (const PesPacket& p : packets) first = std::min(first, p.pts);
    for (const PesPacket& p : packets) {
        const int frame = int((p.pts - first) / 3600);
        if (frame < 60) continue;
        std::string bytes;
        for (std::size_t at : p.at) bytes.push_back(ts[at]);
        for (std::size_t s = 0; s + 4 < bytes.size(); ++s) {
            if (bytes[s] != 0 || bytes[s + 1] != 0 || bytes[s + 2] != 1) continue;
            const auto header = std::uint8_t(bytes[s + 3]);
            if ((header & 0x1F) != 1 || (header >> 5) == 0) continue;
            std::size_t end = bytes.find(std::string("\0\0\1", 3), s + 4);
            if (end == std::string::npos) end = bytes.size();
            const std::size_t middle = (s + 4 + end) / 2;
            for (std::size_t k = middle; k < middle + 16; ++k) ts[p.at[k]] = char(~ts[p.at[k]]);
            return frame;
        }
    }
    ADD_FAILURE() << "no reference picture after frame 60";
    return -1;
}

// The clean and the damaged presentation: ffmpeg's transport stream of x264's pictures
// (B pictures, a key picture every 2 s), clean.ts and damaged.ts, each cut by ffmpeg into
// 2 s HLS segments of transport streams and of fragmented MP4 (clean_ts/, damaged_fmp4/...,
// each with master.m3u8); the damaged picture's frame in damaged_frame.txt.
void Make(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset veryfast -bf 2 "
                   "-g 50 -keyint_min 50 -sc_threshold 0 -f mpegts clean.ts");
    std::string ts = kelix_test::ReadFile(dir + "/clean.ts");
    const int frame = DamageSlice(ts);
    kelix_test::WriteFile(dir + "/damaged.ts", ts);
    kelix_test::WriteFile(dir + "/damaged_frame.txt", std::to_string(frame));
    for (const std::string source : {"clean", "damaged"}) {
        for (const std::string form : {"ts", "fmp4"}) {
            const std::string folder = source + "_" + form;
            fs::create_directory(dir + "/" + folder);
            hlstest::Shell("cd '" + dir + "/" + folder +
                           "' && ffmpeg -nostdin -hide_banner -v error -y -i ../" + source +
                           ".ts -c copy -f hls -hls_playlist_type vod -hls_time 2 " +
                           (form == "fmp4" ? "-hls_segment_type fmp4 " : "") +
                           "-hls_segment_filename 'seg%d." + (form == "fmp4" ? "m4s" : "ts") +
                           "' stream.m3u8");
            kelix_test::WriteFile(dir + "/" + folder + "/master.m3u8",
                                  importhosttest::OneVariantMaster("stream.m3u8"));
        }
    }
}

// The frames the host's output says were told damaged.
std::set<int> DamagedFrames(const std::string& out) {
    std::set<int> frames;
    static const std::regex kDamaged("\nframe ([0-9]+) damaged\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), kDamaged);
         it != std::sregex_iterator(); ++it)
        frames.insert(std::stoi((*it)[1].str()));
    return frames;
}

// The lines of ffmpeg's log of its decode of `input` that say it concealed macroblocks of a
// picture.
int ConcealedPictures(const std::string& input) {
    const std::string log = kelix_test::CommandOutput(
        "ffmpeg -nostdin -hide_banner -threads 1 -i '" + input + "' -f null - 2>&1");
    int count = 0;
    for (std::size_t at = log.find("concealing "); at != std::string::npos;
         at = log.find("concealing ", at + 1))
        ++count;
    return count;
}

class ImportHostDamagedPictures : public importhosttest::ImportHostHls,
                                  public ::testing::WithParamInterface<const char*> {
protected:
    std::string Made() { return hlstest::HlsMedia::Get().Folder("damaged_pictures", Make); }
};

TEST_P(ImportHostDamagedPictures, TheDamagedPictureIsToldWithItsSegment) {
    const std::string form = GetParam();
    const std::string made = Made();
    const int damaged = std::stoi(kelix_test::ReadFile(made + "/damaged_frame.txt"));
    ASSERT_GE(damaged, 60);
    ASSERT_LT(damaged, 100);  // in the second segment
    fs::copy(made, peer_->Get("root") + "/p", fs::copy_options::recursive);
    ASSERT_EQ(ConcealedPictures(made + "/clean.ts"), 0);
    ASSERT_EQ(ConcealedPictures(made + "/damaged.ts"), 1);

    // ffmpeg's decode of the damaged presentation: the damaged picture differs from the
    // clean one's, and so may those that refer to it.
    const std::string folder = "damaged_" + form;
    const std::string clean = Ffmpeg("-i '" + Url("p/clean_" + form + "/stream.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    const std::string whole = Ffmpeg("-i '" + Url("p/" + folder + "/stream.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), kFrames * kBytes);
    ASSERT_EQ(clean.size(), kFrames * kBytes);
    std::set<int> differing;
    for (int f = 0; f < kFrames; ++f)
        if (whole.compare(std::size_t(f) * kBytes, kBytes, clean, std::size_t(f) * kBytes,
                          kBytes) != 0)
            differing.insert(f);
    ASSERT_EQ(differing.count(damaged), 1u);

    const std::string video = folder_.Join("v.bgra");
    int status = 0;
    const std::string out = Host("open '" + Url("p/" + folder + "/master.m3u8") + "' --frames " +
                                     std::to_string(kFrames) + " --dump-video " + video,
                                 &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(DamagedFrames(out), std::set<int>{damaged}) << out;
    const std::string segment = Url("p/" + folder + "/seg1." + (form == "fmp4" ? "m4s" : "ts"));
    EXPECT_NE(out.find("The decoder found pictures of a segment damaged"), std::string::npos)
        << out;
    EXPECT_NE(
        out.find(" Segment: " + segment + "\nDamaged frames: " + std::to_string(damaged) + "\""),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("importhost: 1 frames were told damaged"), std::string::npos) << out;
    EXPECT_EQ(importhosttest::LostFrames(out), std::vector<int>{}) << out;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), whole,
                                            importhosttest::FirstFrames(kFrames), kBytes))
        << out;

    // The clean twin: every frame, nothing told.
    const std::string twin =
        Host("open '" + Url("p/clean_" + form + "/master.m3u8") + "' --frames " +
                 std::to_string(kFrames) + " --dump-video " + video,
             &status);
    EXPECT_EQ(status, 0) << twin;
    EXPECT_EQ(twin.find("event type="), std::string::npos) << twin;
    EXPECT_EQ(DamagedFrames(twin), std::set<int>{}) << twin;
    EXPECT_TRUE(importhosttest::PicturesAre(kelix_test::ReadFile(video), clean,
                                            importhosttest::FirstFrames(kFrames), kBytes))
        << twin;
}

INSTANTIATE_TEST_SUITE_P(Forms, ImportHostDamagedPictures, ::testing::Values("ts", "fmp4"));

}  // namespace
