// Where the key picture of a segment shows: ffmpeg's fMP4 writer stamps an open group's
// key picture with its first leading picture's time; it shows after its leading
// pictures. The stamps are those of ffmpeg's segments (x264, open-gop=1, two B pictures),
// in frames.
#include "importer/hls/fragment_pictures.h"

#include <gtest/gtest.h>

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

}  // namespace
