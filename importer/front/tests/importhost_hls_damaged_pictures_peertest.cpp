// The import host program against HLS presentations, transport streams and fragmented MP4,
// one of whose pictures has 16 bytes inverted inside its slice (in the middle of its
// macroblocks, in the second segment), served by nginx on 127.0.0.1. ffmpeg logs that it
// concealed macroblocks of that picture and of no other; the importer tells the host, in an
// event naming the segment's URL, that the decoder found that picture's frame damaged,
// the host prints it and ends with status 1 as it does for lost frames. Every frame still
// comes, as ffmpeg decodes the damaged presentation. The clean twin tells nothing. Damage in
// the last segment is told too, before the host's last frame, with eight imports at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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

// The kinds of picture a slice is damaged in: an IDR picture, a picture others refer to that
// is no IDR picture (a P picture, or a B picture others refer to), a picture no other refers
// to (a B picture).
enum class Kind { kIdr, kReference, kNonReference };

// Whether the slice whose NAL header is `header` is of `kind`.
bool OfKind(std::uint8_t header, Kind kind) {
    const int type = header & 0x1F, reference = header >> 5;
    switch (kind) {
        case Kind::kIdr:
            return type == 5;
        case Kind::kReference:
            return type == 1 && reference != 0;
        case Kind::kNonReference:
            return type == 1 && reference == 0;
    }
    return false;
}

// Inverts 16 bytes in the middle of the first slice of the `skip`+1st picture of `kind` shown
// on frame `from` or later in `ts`; the frame it shows on, counted from the first picture's,
// or -1 when there is none.
int DamageSlice(std::string& ts, int from = 60, Kind kind = Kind::kReference, int skip = 0) {
    const std::vector<PesPacket> packets = PicturePackets(ts);
    std::uint64_t first = packets.front().pts;
    for (const PesPacket& p : packets) first = std::min(first, p.pts);
    for (const PesPacket& p : packets) {
        const int frame = int((p.pts - first) / 3600);
        if (frame < from) continue;
        std::string bytes;
        for (std::size_t at : p.at) bytes.push_back(ts[at]);
        for (std::size_t s = 0; s + 4 < bytes.size(); ++s) {
            if (bytes[s] != 0 || bytes[s + 1] != 0 || bytes[s + 2] != 1) continue;
            if (!OfKind(std::uint8_t(bytes[s + 3]), kind)) continue;
            if (skip-- > 0) break;
            std::size_t end = bytes.find(std::string("\0\0\1", 3), s + 4);
            if (end == std::string::npos) end = bytes.size();
            const std::size_t middle = (s + 4 + end) / 2;
            for (std::size_t k = middle; k < middle + 16; ++k) ts[p.at[k]] = char(~ts[p.at[k]]);
            return frame;
        }
    }
    return -1;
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

// The clean and the damaged presentation: ffmpeg's transport stream of x264's pictures
// (B pictures, a key picture every 2 s), clean.ts and damaged.ts, each cut by ffmpeg into
// 2 s HLS segments of transport streams and of fragmented MP4 (clean_ts/, damaged_fmp4/...,
// each with master.m3u8); the damaged picture's frame in damaged_frame.txt.
void Make(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset veryfast -bf 2 "
                   "-g 50 -keyint_min 50 -sc_threshold 0 -f mpegts clean.ts");
    const std::string clean = kelix_test::ReadFile(dir + "/clean.ts");
    int frame = -1;
    for (int skip = 0; skip < 20 && frame < 0; ++skip) {
        std::string ts = clean;
        frame = DamageSlice(ts, 60, Kind::kReference, skip);
        if (frame < 0) break;
        kelix_test::WriteFile(dir + "/damaged.ts", ts);
        // Some bytes inverted in a slice still decode without an error: the next picture.
        if (ConcealedPictures(dir + "/damaged.ts") != 1) frame = -1;
    }
    EXPECT_GE(frame, 0) << "no reference picture after frame 60 whose damage ffmpeg conceals";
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

// HLS cuts of `source`.ts into 2 s segments of transport streams and fragmented MP4, in
// `source`_ts/ and `source`_fmp4/ of `dir`, each with master.m3u8.
void CutIntoSegments(const std::string& dir, const std::string& source) {
    for (const std::string form : {"ts", "fmp4"}) {
        const std::string folder = source + "_" + form;
        fs::create_directory(dir + "/" + folder);
        hlstest::Shell(
            "cd '" + dir + "/" + folder + "' && ffmpeg -nostdin -hide_banner -v error -y -i ../" +
            source + ".ts -c copy -f hls -hls_playlist_type vod -hls_time 2 " +
            (form == "fmp4" ? "-hls_segment_type fmp4 " : "") + "-hls_segment_filename 'seg%d." +
            (form == "fmp4" ? "m4s" : "ts") + "' stream.m3u8");
        kelix_test::WriteFile(dir + "/" + folder + "/master.m3u8",
                              importhosttest::OneVariantMaster("stream.m3u8"));
    }
}

// The clean presentation of Make and three damaged in their last segment (frames 100-149):
// last_idr.ts, last_reference.ts and last_nonreference.ts, each the first picture of its kind
// from frame 100 on whose damage ffmpeg conceals, cut as CutIntoSegments cuts them; each
// one's damaged frame in <name>_frame.txt.
void MakeLast(const std::string& dir) {
    hlstest::Shell("cd '" + dir +
                   "' && ffmpeg -nostdin -hide_banner -v error -y -f lavfi -i "
                   "testsrc2=size=320x180:rate=25:duration=6 -c:v libx264 -preset veryfast -bf 2 "
                   "-g 50 -keyint_min 50 -sc_threshold 0 -f mpegts clean.ts");
    const std::string clean = kelix_test::ReadFile(dir + "/clean.ts");
    const std::pair<const char*, Kind> kinds[] = {{"last_idr", Kind::kIdr},
                                                  {"last_reference", Kind::kReference},
                                                  {"last_nonreference", Kind::kNonReference}};
    for (const auto& [name, kind] : kinds) {
        int frame = -1;
        for (int skip = 0; skip < 20 && frame < 0; ++skip) {
            std::string ts = clean;
            frame = DamageSlice(ts, 100, kind, skip);
            if (frame < 0) break;
            kelix_test::WriteFile(dir + "/" + name + ".ts", ts);
            // Some bytes inverted in a slice still decode without an error: the next picture.
            if (ConcealedPictures(dir + "/" + name + ".ts") != 1) frame = -1;
        }
        ASSERT_GE(frame, 100) << name;
        kelix_test::WriteFile(dir + "/" + name + "_frame.txt", std::to_string(frame));
        CutIntoSegments(dir, name);
    }
}

class ImportHostDamagedPictures : public importhosttest::ImportHostHls,
                                  public ::testing::WithParamInterface<const char*> {
protected:
    std::string Made() {
        return hlstest::HlsMedia::Get().Folder("damaged_pictures_concealed", Make);
    }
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
    EXPECT_NE(out.find("importhost: 1 frame was told damaged"), std::string::npos) << out;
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

namespace {

// Damage in the presentation's last segment, an IDR, a P and a B picture, in transport
// streams and fragmented MP4: the host reads every frame and closes at its last. Eight
// imports at once (the report raced the host's close): each tells the damaged frame before
// its done line, which counts it, ends with status 1, and has ffmpeg's pictures of the
// damaged presentation.
class ImportHostDamageInTheLastSegment
    : public importhosttest::ImportHostHls,
      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(ImportHostDamageInTheLastSegment, IsToldBeforeTheImportEnds) {
    const auto [name, form] = GetParam();
    const std::string made = hlstest::HlsMedia::Get().Folder("damaged_last_segment", MakeLast);
    const std::string source = name;
    const int damaged = std::stoi(kelix_test::ReadFile(made + "/" + source + "_frame.txt"));
    ASSERT_GE(damaged, 100);
    fs::copy(made, peer_->Get("root") + "/p", fs::copy_options::recursive);
    const std::string folder = source + "_" + form;
    const std::string whole = Ffmpeg("-i '" + Url("p/" + folder + "/stream.m3u8") +
                                     "' -fps_mode passthrough -pix_fmt bgra -f rawvideo -");
    ASSERT_EQ(whole.size(), kFrames * kBytes);

    constexpr int kAtOnce = 8;
    std::vector<std::string> outs(kAtOnce);
    std::vector<int> statuses(kAtOnce, 0);
    std::vector<std::thread> runs;
    for (int i = 0; i < kAtOnce; ++i)
        runs.emplace_back([&, i] {
            outs[i] = Host("open '" + Url("p/" + folder + "/master.m3u8") + "' --frames " +
                               std::to_string(kFrames) + " --dump-video " +
                               folder_.Join("v" + std::to_string(i) + ".bgra"),
                           &statuses[i]);
        });
    for (std::thread& run : runs) run.join();
    const std::string segment =
        Url("p/" + folder + "/seg2." + (std::string(form) == "fmp4" ? "m4s" : "ts"));
    for (int i = 0; i < kAtOnce; ++i) {
        const std::string& out = outs[i];
        SCOPED_TRACE("import " + std::to_string(i));
        EXPECT_EQ(statuses[i], 1) << out;
        EXPECT_EQ(DamagedFrames(out), std::set<int>{damaged}) << out;
        EXPECT_NE(out.find(" Segment: " + segment + "\nDamaged frames: " + std::to_string(damaged) +
                           "\""),
                  std::string::npos)
            << out;
        const std::size_t told = out.find("frame " + std::to_string(damaged) + " damaged\n");
        const std::size_t done =
            out.find("done: " + std::to_string(kFrames) + " frames delivered, 0 lost, 1 damaged,");
        EXPECT_NE(done, std::string::npos) << out;
        EXPECT_LT(told, done) << out;
        EXPECT_NE(out.find("importhost: 1 frame was told damaged"), std::string::npos) << out;
        // ffmpeg's pictures up to those that may carry the damage (the concealed one, those
        // after it and the B pictures shown before it): how a decoder running on frame
        // threads conceals them varies from run to run (a damaged IDR picture's part is
        // taken from the picture before, or not, as the threads stand).
        const std::string got =
            kelix_test::ReadFile(folder_.Join("v" + std::to_string(i) + ".bgra"));
        ASSERT_EQ(got.size(), whole.size()) << out;
        EXPECT_TRUE(importhosttest::PicturesAre(got.substr(0, std::size_t(damaged - 2) * kBytes),
                                                whole, importhosttest::FirstFrames(damaged - 2),
                                                kBytes))
            << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ImportHostDamageInTheLastSegment,
    ::testing::Combine(::testing::Values("last_idr", "last_reference", "last_nonreference"),
                       ::testing::Values("ts", "fmp4")),
    [](const ::testing::TestParamInfo<std::tuple<const char*, const char*>>& info) {
        return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
    });

}  // namespace
