#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/mxf/avc_picture_order.h"
#include "testing/support/test_support.h"

// Pictures x264 made, cut into access units at their delimiters: which of
// them a reader could begin decoding at.
namespace {

// The access units of an Annex B stream written with access unit delimiters.
std::vector<std::string> AccessUnits(const std::string& stream) {
    const std::string delimiter("\x00\x00\x00\x01\x09", 5);
    std::vector<std::string> units;
    for (size_t at = stream.find(delimiter); at != std::string::npos;) {
        const size_t next = stream.find(delimiter, at + delimiter.size());
        units.push_back(stream.substr(at, next == std::string::npos ? next : next - at));
        at = next;
    }
    return units;
}

// One flag per picture, in coded order.
std::vector<bool> Predicted(const std::string& x264Options) {
    kelix_test::TempFolder folder("kelix_avc_predicted");
    const std::string out = folder.Join("pictures.h264");
    std::string log;
    EXPECT_EQ(kelix_test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=128x72:rate=25 "
                                     "-frames:v 6 -c:v libx264 " +
                                         x264Options + " -f h264 " + kelix_test::Quote(out),
                                     &log),
              0)
        << log;
    std::vector<bool> flags;
    for (const std::string& unit : AccessUnits(kelix_test::ReadFile(out)))
        flags.push_back(
            MXF::AvcPredictedPicture(reinterpret_cast<const uint8_t*>(unit.data()), unit.size()));
    return flags;
}

TEST(AvcPredictedPicture, TellsPicturesDecodedFromOthersFromIntraOnes) {
    const struct {
        const char* name;
        const char* options;
        std::vector<bool> predicted;
    } cases[] = {
        {"long GOP, P pictures", "-g 25 -bf 0 -x264-params aud=1", {0, 1, 1, 1, 1, 1}},
        // Coded order I P B B P B: the B pictures count too.
        {"long GOP, B pictures",
         "-g 25 -bf 2 -b_strategy 0 -x264-params aud=1",
         {0, 1, 1, 1, 1, 1}},
        {"every picture IDR", "-g 1 -x264-params aud=1", {0, 0, 0, 0, 0, 0}},
        {"AVC-Intra class 100",
         "-x264-params avcintra-class=100:aud=1 -pix_fmt yuv422p10le -s 1280x720",
         {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Predicted(c.options), c.predicted);
    }
}

TEST(AvcPredictedPicture, BytesWithoutASliceAreNoPredictedPicture) {
    const uint8_t parameterSetsOnly[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1e, 0, 0, 1, 0x68, 0xce};
    EXPECT_FALSE(MXF::AvcPredictedPicture(parameterSetsOnly, sizeof parameterSetsOnly));
    // A non-IDR slice header cut before its slice type.
    const uint8_t cut[] = {0, 0, 1, 0x41};
    EXPECT_FALSE(MXF::AvcPredictedPicture(cut, sizeof cut));
    // first_mb_in_slice 0 (1), slice_type 5 (P, all slices; 00110): 1 00110 ...
    const uint8_t pSlice[] = {0, 0, 1, 0x41, 0x9a, 0x00};
    EXPECT_TRUE(MXF::AvcPredictedPicture(pSlice, sizeof pSlice));
    // slice_type 7 (I, all slices; 0001000): 1 0001000 = 0x88
    const uint8_t iSlice[] = {0, 0, 1, 0x41, 0x88, 0x00};
    EXPECT_FALSE(MXF::AvcPredictedPicture(iSlice, sizeof iSlice));
}

}  // namespace
