// Fragmented-MP4 samples placed by their own times: each picture on the frames its
// composition time gives it (in decode order, the k-th sample names the k-th earliest
// picture, as the decoder names its output), frames no picture shows reported and lost,
// seeks into open groups of pictures as reading in order gives them, and sound frames
// the media lacks inside a segment silent and reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "formats/mp4/tests/mp4_fixture.h"
#include "importer/hls/mp4_stream_manager.h"
#include "importer/hls/tests/mp4_stream_test_owner.h"
#include "testing/support/test_support.h"

namespace {

using mp4test::Bytes;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kStereo = {0x11, 0x90};  // AAC LC, 48 kHz, 2 channels

constexpr std::uint32_t kSync = 0x02000000, kNonSync = 0x01010000;
constexpr std::int64_t kFrame = 400000;  // 25 fps in 100 ns

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One picture: its composition offset in frames (512 units at 12,800 a second) and
// whether it is a key picture.
struct Picture {
    int offset;
    bool key = false;
    bool idr = true;  // a key picture's slice: IDR, else an I slice (an open group's key)
};

class Mp4Placement : public mp4test::LocalRendition {
protected:
    std::string Write(const Bytes& init, const std::vector<Bytes>& segments,
                      const std::vector<double>& durations, const char* playlist) {
        const std::string folder = dir_ + "/" + std::to_string(++written_);
        std::filesystem::create_directories(folder);
        kelix_test::WriteFile(folder + "/init.mp4", Text(init));
        for (std::size_t i = 0; i < segments.size(); ++i)
            kelix_test::WriteFile(folder + "/s" + std::to_string(i) + ".m4s", Text(segments[i]));
        kelix_test::WriteFile(folder + "/" + playlist, mp4test::Playlist(durations));
        return folder + "/" + playlist;
    }
    // A segment of pictures from decode frame `from` on (and `late` units), 512 units (one
    // frame at 25 fps) apart in decode order, each a single slice whose first byte is its
    // number.
    static Bytes Pictures(int from, const std::vector<Picture>& pictures,
                          std::vector<std::uint32_t> durations = {}, std::uint32_t late = 0) {
        mp4test::Fragment f;
        f.decode_time = 512u * std::uint32_t(from) + late;
        f.default_duration = 512;
        f.run_flags = true;
        f.run_compositions = true;
        f.run_durations = !durations.empty();
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::uint8_t type = !pictures[i].key ? 0x41 : pictures[i].idr ? 0x65 : 0x61;
            Bytes unit = {type, std::uint8_t(from + int(i))};
            f.samples.push_back({mp4test::Nals({unit}), durations.empty() ? 0 : durations[i],
                                 pictures[i].key ? kSync : kNonSync, pictures[i].offset * 512});
        }
        return mp4test::Segment(f);
    }
    // Listed as `durations` (0.4 s each when not given).
    std::string Video(const std::vector<Bytes>& segments, std::vector<double> durations = {}) {
        if (durations.empty()) durations.assign(segments.size(), 0.4);
        return Write(mp4test::Init(12800, mp4test::Avc1(320, 180, mp4test::AvcC(4, kSps, kPps)),
                                   mp4test::Tkhd(320, 180)),
                     segments, durations, "v.m3u8");
    }
    HLS::MP4_StreamManager_Impl* Started(const std::string& playlist, mp4test::Owner& owner,
                                         std::int32_t type = 2, const char* name = "Vn0") {
        auto* manager = Manager(Session(playlist, type, name), 0x3);
        std::uint32_t result = 0;
        manager->Start(result, &owner, false);
        EXPECT_EQ(result, HLS::kStreamSuccess);
        return manager;
    }

    int written_ = 0;

    // Seeks to `frame` and reads to the end: every frame from `first` on comes once, in
    // order, the same sample with the same flags as `read` (the samples read in order).
    static void ExpectSeekGivesWhatReadingGave(HLS::MP4_StreamManager_Impl* manager,
                                               mp4test::Owner& owner,
                                               const std::vector<mp4test::Got>& read, int frame,
                                               std::size_t first) {
        SCOPED_TRACE(frame);
        const std::size_t before = owner.samples.size();
        const int ends = owner.ends;
        manager->Seek(frame * 0.04);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd(ends + 1));
        manager->Pause();
        const std::size_t sent = owner.samples.size() - before;
        ASSERT_EQ(sent, read.size() - first);
        for (std::size_t i = 0; i < sent; ++i) {
            const mp4test::Got& got = owner.samples[before + i];
            const mp4test::Got& wanted = read[first + i];
            EXPECT_EQ(got.start, wanted.start) << i;
            EXPECT_EQ(got.duration, wanted.duration) << i;
            EXPECT_EQ(got.bytes, wanted.bytes) << i;
            EXPECT_EQ(got.flags, wanted.flags) << i;
        }
    }
};

// Each sample's frame (its start over a frame) and the picture it is (its slice's
// second byte), from `from` on.
std::vector<std::pair<std::int64_t, int>> Frames(const mp4test::Owner& owner,
                                                 std::size_t from = 0) {
    std::vector<std::pair<std::int64_t, int>> out;
    for (std::size_t i = from; i < owner.samples.size(); ++i) {
        const mp4test::Got& got = owner.samples[i];
        out.emplace_back(got.start / kFrame, got.bytes.size() > 5 ? got.bytes[5] : -1);
    }
    return out;
}

TEST_F(Mp4Placement, PicturesTakeTheFramesTheirCompositionTimesGive) {
    // Decode order I P B B with the writer's two-frame delay: shown 0, 3, 1, 2; then
    // pictures 4 and 5 dropped by the encoder (the others keeping their times): 6, 9,
    // 7, 8 in the second segment. Its decode times run on without a hole.
    mp4test::Owner owner;
    auto* manager = Started(
        Video({Pictures(0, {{2, true}, {4}, {1}, {1}}), Pictures(4, {{4, true}, {6}, {3}, {3}})}),
        owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    manager->Stop();
    // The k-th sample in decode order names the k-th earliest picture's frame.
    const std::vector<std::pair<std::int64_t, int>> expected = {{0, 0}, {1, 1}, {2, 2}, {3, 3},
                                                                {6, 4}, {7, 5}, {8, 6}, {9, 7}};
    EXPECT_EQ(Frames(owner), expected);
    for (const mp4test::Got& got : owner.samples) EXPECT_EQ(got.duration, kFrame);
    // The frames between are lost, and said so, naming the segment after the hole.
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].result, HLS::kUnitsMissing);
    EXPECT_NE(owner.errors[0].detail.find("Video Stream 0. Segment PTS: 0.400000"),
              std::string::npos)
        << owner.errors[0].detail;
    // The clip ends where its last picture's frame does.
    EXPECT_DOUBLE_EQ(manager->GetDuration(), 0.4);
}

TEST_F(Mp4Placement, PicturesSlowerThanTheGridShowTwiceAndNoneIsLost) {
    // 25 fps grid; the second segment's pictures lie 600 units apart (21.3 fps): a
    // frame between two pictures shows the nearer one, and none is lost while one lies
    // within 3/4 of a frame.
    mp4test::Owner owner;
    auto* manager = Started(Video({Pictures(0, {{0, true}, {0}, {0}, {0}}),
                                   Pictures(4, {{0, true}, {0}, {0}, {0}}, {600, 600, 600, 600})}),
                            owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    manager->Stop();
    // Pictures at 0, 512, ..., 1536, then 2048, 2648, 3248, 3848 (frames 4, 5.17, 6.34,
    // 7.52): frames 4, 5, 6, then 7 and 8 (8 is 0.48 of a frame from 3848).
    std::vector<std::pair<std::int64_t, std::int64_t>> shown;
    for (const mp4test::Got& got : owner.samples)
        shown.emplace_back(got.start / kFrame, (got.start + got.duration) / kFrame);
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 9}};
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(Mp4Placement, APictureShownOnTheFramesBeforeTheNextSegmentIsOneSample) {
    // The first segment's last picture lies a quarter of a frame late (1,664 units: frame
    // 3.25) and the next segment begins at frame 5: frame 4 lies 3/4 of a frame from that
    // picture and a frame from the next one, so the picture shows on frames 3 and 4. It
    // goes out once, as one sample lasting both frames, when the next segment's pictures
    // are known; nothing is lost.
    mp4test::Owner owner;
    auto* manager = Started(Video({Pictures(0, {{0, true}, {0}, {0}, {0}}, {512, 512, 640, 512}),
                                   Pictures(5, {{0, true}, {0}, {0}, {0}})}),
                            owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    manager->Stop();
    std::vector<std::pair<std::int64_t, std::int64_t>> shown;
    for (const mp4test::Got& got : owner.samples) {
        EXPECT_FALSE(got.bytes.empty());
        shown.emplace_back(got.start / kFrame, (got.start + got.duration) / kFrame);
    }
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {0, 1}, {1, 2}, {2, 3}, {3, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}};
    EXPECT_EQ(shown, expected);
    const std::vector<std::pair<std::int64_t, int>> pictures = {{0, 0}, {1, 1}, {2, 2}, {3, 3},
                                                                {5, 5}, {6, 6}, {7, 7}, {8, 8}};
    EXPECT_EQ(Frames(owner), pictures);
    EXPECT_TRUE(owner.errors.empty());
}

TEST_F(Mp4Placement, PicturesNearestToNoFrameLeadTheNextSampleAndShowOnNone) {
    // Pictures at frames 0, 1, 1.6, 2.2, 3, 4.5 and 5.6, then the next segment's at 6, 7,
    // 8, 9. Frame 2 lies nearer 2.2 than 1.6: the picture at 1.6 shows on no frame. Frame 5
    // lies nearer 4.5 than 5.6, and frame 6 is the next segment's first picture's: the
    // segment's last picture shows on none either. Each is decoded all the same, in front
    // of the next sample, which counts it; nothing is lost.
    mp4test::Owner owner;
    auto* manager = Started(Video({Pictures(0, {{0, true}, {0}, {0}, {0}, {0}, {0}, {0}},
                                            {512, 307, 307, 410, 768, 563, 205}),
                                   Pictures(6, {{0, true}, {0}, {0}, {0}})},
                                  {0.24, 0.16}),
                            owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    manager->Stop();
    EXPECT_TRUE(owner.errors.empty());
    struct Sample {
        std::int64_t first, frames;
        std::vector<std::uint8_t> pictures;  // the slices' numbers, those shown on none first
    };
    const Sample expected[] = {{0, 1, {0}}, {1, 1, {1}}, {2, 1, {2, 3}},
                               {3, 1, {4}}, {4, 2, {5}}, {6, 1, {6, 6}},
                               {7, 1, {7}}, {8, 1, {8}}, {9, 1, {9}}};
    ASSERT_EQ(owner.samples.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const mp4test::Got& got = owner.samples[i];
        EXPECT_EQ(got.start, expected[i].first * kFrame);
        EXPECT_EQ(got.duration, expected[i].frames * kFrame);
        EXPECT_EQ(got.flags & HLS::kSampleHiddenMask, expected[i].pictures.size() - 1);
        // Each picture in start-code form: 00 00 00 01, its slice header, its number.
        std::vector<std::uint8_t> numbers;
        for (std::size_t at = 0; at + 6 <= got.bytes.size(); at += 6)
            numbers.push_back(got.bytes[at + 5]);
        EXPECT_EQ(got.bytes.size(), 6 * expected[i].pictures.size());
        EXPECT_EQ(numbers, expected[i].pictures);
    }
}

TEST_F(Mp4Placement, ASeekNearASegmentsStartGivesTheFrameThePictureBeforeShows) {
    // Pictures at frames 0, 1, 2 and 3.4, then the next segment's at 4.7, 5.7, 6.7 and
    // 7.7: frame 4 lies 0.6 of a frame from 3.4 and 0.7 from 4.7, so read in order it shows
    // the first segment's last picture. A seek to frame 4 (listed in the second segment,
    // within 3/4 of a frame of its first picture) gives that picture too: the frames before
    // a segment's first picture's own are judged with the segment before it.
    mp4test::Owner owner;
    auto* manager = Started(Video({Pictures(0, {{0, true}, {0}, {0}, {0}}, {512, 512, 717, 512}),
                                   Pictures(4, {{0, true}, {0}, {0}, {0}}, {}, 358)},
                                  {0.16, 0.2}),
                            owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    EXPECT_TRUE(owner.errors.empty());
    // The picture each frame shows (-1: none), from `from` on.
    const auto shown = [&owner](std::size_t from) {
        std::vector<int> frames;
        for (std::size_t i = from; i < owner.samples.size(); ++i) {
            const mp4test::Got& got = owner.samples[i];
            for (std::int64_t f = got.start / kFrame; f < (got.start + got.duration) / kFrame;
                 ++f) {
                if (frames.size() <= std::size_t(f)) frames.resize(std::size_t(f) + 1, -1);
                frames[std::size_t(f)] = got.bytes.size() > 5 ? got.bytes[5] : -1;
            }
        }
        return frames;
    };
    const std::vector<int> in_order = shown(0);
    EXPECT_EQ(in_order, (std::vector<int>{0, 1, 2, 3, 3, 4, 5, 6, 7}));
    for (const int frame : {4, 5, 3}) {
        SCOPED_TRACE(frame);
        const std::size_t before = owner.samples.size();
        const int ends = owner.ends;
        manager->Seek(frame * 0.04);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd(ends + 1));
        manager->Pause();
        // The frame sought and every one after it show what they show read in order.
        const std::vector<int> sought = shown(before);
        ASSERT_EQ(sought.size(), in_order.size());
        for (std::size_t f = std::size_t(frame); f < in_order.size(); ++f)
            EXPECT_EQ(sought[f], in_order[f]) << f;
    }
    manager->Stop();
}

TEST_F(Mp4Placement, SeeksIntoAnOpenGroupGiveWhatReadingInOrderGives) {
    // Segment 1 begins with a key picture that is no IDR, decoded before a leading
    // picture shown before it, which refers to segment 0's last; the writer gave both
    // one time (ffmpeg's open groups): read in order the leading one shows first.
    const std::vector<Bytes> segments = {
        Pictures(0, {{1, true}, {1}, {1}, {1}}),              // frames 0-3
        Pictures(4, {{1, true, false}, {0}, {1}, {1}, {1}}),  // 5 (key), 4 (leading), 6-8
        Pictures(9, {{1, true}, {1}, {1}, {1}})};             // 9-12
    mp4test::Owner owner;
    auto* manager = Started(Video(segments, {0.16, 0.2, 0.16}), owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    // In order every frame is named once; as the decoder names what it gives out, the
    // key picture (decoded first) names frame 4 and the leading picture frame 5. The key
    // picture counts its one leading picture; no other sample counts any.
    const auto in_order = Frames(owner);
    ASSERT_EQ(in_order.size(), 13u);
    for (std::int64_t f = 0; f < 13; ++f) EXPECT_EQ(in_order[std::size_t(f)].first, f);
    EXPECT_EQ(in_order[4].second, 4);
    EXPECT_EQ(in_order[5].second, 5);
    for (std::size_t f = 0; f < 13; ++f)
        EXPECT_EQ(owner.samples[f].flags & HLS::kSampleLeadingMask,
                  f == 4 ? 1u << HLS::kSampleLeadingShift : 0u)
            << f;
    EXPECT_TRUE(owner.errors.empty());
    const std::vector<mp4test::Got> read = owner.samples;
    struct Case {
        int frame;
        std::int64_t first;  // the first frame sent after the seek
    } cases[] = {
        {4, 0},   // the leading picture: from segment 0's key picture
        {5, 4},   // the key picture: from it, its leading picture too, named as in order
        {7, 4},   // after the key picture: from it
        {12, 9},  // the last segment's: from its key picture
        {3, 0},   // segment 0's last: from its key picture
    };
    for (const Case& c : cases)
        ExpectSeekGivesWhatReadingGave(manager, owner, read, c.frame, std::size_t(c.first));
    manager->Stop();
}

TEST_F(Mp4Placement, AnOpenGroupsKeyPictureCountsItsLeadingPictures) {
    // Segment 1 begins with a key picture that is no IDR (an I slice); the writer gave it the time
    // of its first leading picture (ffmpeg's open groups), its own frame being the first one after
    // that the pictures decoded after it leave free: the leading pictures are those shown before
    // that frame, one with three B pictures between references, two with two.
    struct Row {
        const char* name;
        std::vector<Picture> pictures;  // segment 1's, from decode frame 4
        std::uint32_t leading;
    };
    const Row rows[] = {
        // Times 5, 5, 7, 8, 9: frames 4 (leading), 5 (key), 6-8.
        {"one leading picture", {{1, true, false}, {0}, {1}, {1}, {1}}, 1},
        // Times 5, 5, 6, 10, 8, 9: frames 4 and 5 (leading), 6 (key), 7-9.
        {"two leading pictures", {{1, true, false}, {0}, {0}, {3}, {0}, {0}}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        mp4test::Owner owner;
        auto* manager = Started(
            Video({Pictures(0, {{1, true}, {1}, {1}, {1}}), Pictures(4, r.pictures)}), owner);
        manager->Resume();
        ASSERT_TRUE(owner.WaitForEnd());
        manager->Stop();
        ASSERT_EQ(owner.samples.size(), 4 + r.pictures.size());
        for (std::size_t f = 0; f < owner.samples.size(); ++f)
            EXPECT_EQ(owner.samples[f].flags & HLS::kSampleLeadingMask,
                      f == 4 ? r.leading << HLS::kSampleLeadingShift : 0u)
                << f;
        EXPECT_TRUE(owner.errors.empty());
    }
}

TEST_F(Mp4Placement, AnIdrAtTheTimeOfAPictureDecodedAfterItHasNoLeadingPicture) {
    // Times rounded to the frame rate: segment 1's key picture, an IDR, has the time of
    // the picture decoded after it, and the frame after the two has none. An IDR has no
    // leading pictures: it shows first, counts none, and a seek to the frame after it starts
    // there, every frame as read in order.
    const std::vector<Bytes> segments = {
        Pictures(0, {{1, true}, {1}, {1}, {1}}),       // frames 0-3
        Pictures(4, {{1, true}, {0}, {1}, {1}, {1}}),  // 4 (key), 5 (at its time), 6-8
        Pictures(9, {{1, true}, {1}, {1}, {1}})};      // 9-12
    mp4test::Owner owner;
    auto* manager = Started(Video(segments, {0.16, 0.2, 0.16}), owner);
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    const auto in_order = Frames(owner);
    ASSERT_EQ(in_order.size(), 13u);
    for (std::int64_t f = 0; f < 13; ++f) EXPECT_EQ(in_order[std::size_t(f)].first, f);
    EXPECT_EQ(in_order[4].second, 4);
    EXPECT_EQ(in_order[5].second, 5);
    for (std::size_t f = 0; f < 13; ++f)
        EXPECT_EQ(owner.samples[f].flags & HLS::kSampleLeadingMask, 0u) << f;
    EXPECT_TRUE(owner.errors.empty());
    const std::vector<mp4test::Got> read = owner.samples;
    // From the key picture's frame, 4.
    for (const int frame : {5, 7}) ExpectSeekGivesWhatReadingGave(manager, owner, read, frame, 4);
    manager->Stop();
}

TEST_F(Mp4Placement, SoundFramesMissingInsideASegmentAreSilentAndReported) {
    // Eight AAC frames, the third followed by a hole of three (its duration holds
    // them), the timestamps kept: the frame lasts its own length, the hole is silence
    // and reported, the frames after it keep their place.
    mp4test::Fragment f;
    f.default_duration = 1024;
    f.default_flags = 0x02000000;
    f.run_durations = true;
    const std::uint32_t durations[] = {1024, 1024, 4096, 1024, 1024, 1024, 1024, 1024};
    for (std::uint8_t i = 0; i < 8; ++i) f.samples.push_back({{0x21, i, 0x5A}, durations[i]});
    const std::string playlist =
        Write(mp4test::TrackInit("soun", 48000, mp4test::Mp4a(2, kStereo), Bytes{}),
              {mp4test::Segment(f)}, {11264 / 48000.0}, "a.m3u8");
    mp4test::Owner owner;
    auto* manager = Started(playlist, owner, 1, "An00");
    manager->Resume();
    ASSERT_TRUE(owner.WaitForEnd());
    manager->Stop();
    const auto at = [](std::int64_t samples) { return samples * 10000000 / 48000; };
    ASSERT_EQ(owner.samples.size(), 9u);
    EXPECT_EQ(owner.samples[2].start, at(2048));
    EXPECT_EQ(owner.samples[2].duration, at(3072) - at(2048));
    EXPECT_TRUE(owner.samples[3].silent);
    EXPECT_EQ(owner.samples[3].start, at(3072));
    EXPECT_EQ(owner.samples[3].start + owner.samples[3].duration, at(6144));
    EXPECT_EQ(owner.samples[4].start, at(6144));
    EXPECT_FALSE(owner.samples[4].silent);
    EXPECT_EQ(owner.samples[8].start, at(10240));
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].result, HLS::kUnitsMissing);
}

}  // namespace
