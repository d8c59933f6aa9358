// Where the key picture of a segment shows: ffmpeg's fMP4 writer stamps an open group's
// key picture with its first leading picture's time; it shows after its leading
// pictures. The stamps are those of ffmpeg's segments (x264, open-gop=1, two B pictures),
// in frames. And which picture each sample names when segments cut anywhere are decoded
// in turn.
#include "importer/hls/fragment_pictures.h"

#include <gtest/gtest.h>

#include <iterator>

#include <ostream>
#include <string>
#include <vector>

namespace {

using HLS::TimedPicture;

constexpr std::int64_t kFrame = 512;

struct Case {
    const char* name;
    std::vector<std::int64_t> stamps;  // in decode order, in frames; the first is the key
    std::int64_t shown;                // the frame the key picture shows on
};

const Case kCases[] = {
    // A closed group: the key picture is the earliest, alone at its time.
    {"closed_group", {52, 55, 53, 54, 58, 56, 57}, 52},
    // Two leading pictures (50, 51) decoded after the key, one of them at its stamp.
    {"two_leading", {50, 50, 51, 55, 53, 54, 58, 56}, 52},
    // One leading picture.
    {"one_leading", {50, 50, 53, 52, 54}, 51},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class FragmentPictures : public ::testing::TestWithParam<Case> {};

TEST_P(FragmentPictures, KeyPictureShowsAfterItsLeadingOnes) {
    const Case& c = GetParam();
    std::vector<TimedPicture> pictures;
    for (std::size_t k = 0; k < c.stamps.size(); ++k)
        pictures.push_back({c.stamps[k] * kFrame, k, k == 0});
    std::vector<TimedPicture> placed = pictures;
    HLS::PlaceStampedKeys(placed, kFrame);
    EXPECT_EQ(placed[0].time, c.shown * kFrame);
    // The others keep their stamps.
    for (std::size_t k = 1; k < placed.size(); ++k) EXPECT_EQ(placed[k].time, pictures[k].time);
}

INSTANTIATE_TEST_SUITE_P(Hls, FragmentPictures, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pictures in decode order as x264 writes an open group (two B pictures): I0 P3 B1 B2 P6 B4
// B5, then the key picture 9 whose leading pictures 7 and 8 follow it, then P12 B10 B11.
const std::int64_t kStream[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11};
constexpr std::size_t kKey = 7;  // the open group's key picture, by its place in decoding

struct Cut {
    const char* name;
    std::vector<std::size_t> starts;  // where each segment begins, by place in decoding
};

const Cut kCuts[] = {
    // At the key picture: each segment can be decoded alone but for the leading pictures.
    {"at_key_pictures", {0, 7}},
    // One sample after the key picture (mp4box.js): the leading pictures begin the next.
    {"after_key_picture", {0, 8}},
    // By decode time inside the groups: a segment's first pictures show before the last
    // ones of the segment before.
    {"by_decode_time", {0, 5, 11}},
    {"by_decode_time_after_key", {0, 3, 8, 11}},
};

void PrintTo(const Cut& c, std::ostream* out) {
    *out << c.name;
}

class PictureWindow : public ::testing::TestWithParam<Cut> {};

TEST_P(PictureWindow, EachSampleNamesThePictureReadingInOrderGives) {
    const Cut& c = GetParam();
    const std::size_t total = std::size(kStream);
    std::vector<std::vector<TimedPicture>> segments;
    for (std::size_t s = 0; s < c.starts.size(); ++s) {
        const std::size_t end = s + 1 < c.starts.size() ? c.starts[s + 1] : total;
        segments.emplace_back();
        for (std::size_t k = c.starts[s]; k < end; ++k)
            segments.back().push_back({kStream[k] * kFrame, k - c.starts[s], k == 0 || k == kKey});
    }
    // The decoder gives the pictures out in order of time, the k-th named after the k-th
    // sample decoded: every sample names the picture of its place in decoding.
    std::vector<std::int64_t> named;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const std::vector<TimedPicture> none;
        const HLS::PictureWindow window =
            HLS::WindowOf(s > 0 ? segments[s - 1] : none, segments[s],
                          s + 1 < segments.size() ? segments[s + 1] : none);
        for (std::size_t k = 0; k < segments[s].size(); ++k) {
            named.push_back(window.times.at(window.first_named + k) / kFrame);
            // The key picture's two leading pictures, wherever the cut.
            const std::size_t place = c.starts[s] + k;
            if (place == kKey) {
                EXPECT_EQ(window.leading[k], 2u);
            }
            // Each own picture's place holds its own time.
            EXPECT_EQ(window.times.at(window.own[k]), kStream[place] * kFrame);
        }
    }
    std::vector<std::int64_t> expected;
    for (std::size_t k = 0; k < total; ++k) expected.push_back(std::int64_t(k));
    EXPECT_EQ(named, expected);
}

INSTANTIATE_TEST_SUITE_P(Hls, PictureWindow, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

// Times an encoder rounded to its frames give a key picture and the one decoded after it
// one time. Where every picture carries its own time (TS), that twin shows after the key
// picture and leads nothing: a seek that starts at it names no frame lost. An fMP4 key
// picture stamped with its first leading picture's time counts that one.
TEST(PictureWindowTies, ATwinAtTheKeyPicturesTimeLeadsItOnlyWhereTiesLead) {
    // An IDR-less key picture at 60, a twin at 60, then 61 and 62 in turn.
    const std::vector<TimedPicture> own = {
        {60 * kFrame, 0, true}, {60 * kFrame, 1, false}, {62 * kFrame, 2, false},
        {61 * kFrame, 3, false}};
    const std::vector<TimedPicture> none;
    const std::vector<TimedPicture> after = {{63 * kFrame, 0, true}};
    EXPECT_EQ(HLS::WindowOf(none, own, after, false).leading[0], 0u);
    EXPECT_EQ(HLS::WindowOf(none, own, after, true).leading[0], 1u);
    // One shown before it is led by it either way.
    const std::vector<TimedPicture> open = {
        {60 * kFrame, 0, true}, {59 * kFrame, 1, false}, {61 * kFrame, 2, false}};
    EXPECT_EQ(HLS::WindowOf(none, open, after, false).leading[0], 1u);
    EXPECT_EQ(HLS::WindowOf(none, open, after, true).leading[0], 1u);
}

}  // namespace
