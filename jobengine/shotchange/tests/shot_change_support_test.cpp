/*
 * Checks how planes of bytes become similarity, mean and deviation, first in ShotChangeComponent
 * for a single plane, then in SHOTCHANGESUPPORT for a luma and two chroma planes with small grids.
 * The component remembers the plane before, so results depend on call order: the first Process
 * after Configure compares with black, a later one with the plane last given. Similarity is the
 * percentage of samples whose change lies within two of the commonest change, while mean and
 * deviation are scaled from 255 to 100. Both classes need Configure before Process, and Reset
 * makes them unconfigured again.
 */
#include "jobengine/shotchange/shot_change_support.h"

#include <gtest/gtest.h>

#include <vector>

using ShotChangeLibrary::ShotChangeComponent;

namespace {

PlaneStatistics Measure(ShotChangeComponent& component, const std::vector<std::uint8_t>& plane) {
    PlaneStatistics out;
    // 999 can't be a percentage, so a field that Process fails to write shows up in the
    // comparison.
    out.similarity = out.mean = out.deviation = 999;
    EXPECT_TRUE(component.Process(plane.data(), &out));
    return out;
}

// Changes are previous minus current, hence -20 for grey 20 after black. A uniform change is still
// fully similar as long as the histogram covers it. Means round to the nearest: 20 * 100 / 255 =
// 7.8 gives 8.
TEST(ShotChangeComponentTest, FirstFrameIsMeasuredAgainstBlackAndRepeatsAreSimilar) {
    struct Case {
        const char* what;
        std::uint8_t value;
        std::uint32_t similarity, mean, deviation;
    } cases[] = {
        {"black against black", 0, 100, 0, 0},
        {"grey 128: change -128 is outside the histogram", 128, 0, 50, 0},
        {"white: mean 100", 255, 0, 100, 0},
        {"grey 20: change -20 is the mode", 20, 100, 8, 0},
    };
    for (const Case& c : cases) {
        ShotChangeComponent component;
        ASSERT_TRUE(component.Configure(8, 4, 8, 1));
        std::vector<std::uint8_t> plane(32, c.value);
        PlaneStatistics first = Measure(component, plane);
        EXPECT_EQ(first.similarity, c.similarity) << c.what;
        EXPECT_EQ(first.mean, c.mean) << c.what;
        EXPECT_EQ(first.deviation, c.deviation) << c.what;
        // The second call compares the plane with itself, so even the planes that scored 0 against
        // black reach 100.
        EXPECT_EQ(Measure(component, plane).similarity, 100u) << c.what;
    }
}

TEST(ShotChangeComponentTest, DeviationAndStepAndStrideReadTheRightSamples) {
    // Two interleaved planes (step 2) in rows of 10 bytes with padding: only
    // the even bytes of the first 4 pairs are read.
    std::vector<std::uint8_t> bytes(10 * 2, 77);
    const std::uint8_t values[2][4] = {{0, 255, 0, 255}, {255, 0, 255, 0}};
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 4; ++column)
            bytes[row * 10 + column * 2] = values[row][column];
    ShotChangeComponent component;
    // The arguments are width, height, bytes from row to row, and bytes from sample to sample. Row
    // 1, column 3 is therefore byte 1 * 10 + 3 * 2 = 16.
    ASSERT_TRUE(component.Configure(4, 2, 10, 2));
    PlaneStatistics out = Measure(component, bytes);
    // mean (1020 + 4) / 8 = 128; each square 128^2 or 127^2: variance 16257, root 128
    EXPECT_EQ(out.mean, 50u);
    EXPECT_EQ(out.deviation, 50u);
    // Half the samples stayed 0 against the black start: 4 of 8.
    EXPECT_EQ(out.similarity, 50u);
}

TEST(ShotChangeComponentTest, TiesGoToTheBinNearestZeroThenThePositiveOne) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> previous, current;
        std::uint32_t similarity;
    } cases[] = {
        // changes +10 (x2) and -10 (x2): +10 wins, window holds only its two
        {"+10 against -10", {50, 50, 50, 50}, {40, 40, 60, 60}, 50},
        // changes +3 (x2) and -3 (x2): +3 wins, window +1..+5 holds two
        {"+3 against -3", {50, 50, 50, 50}, {47, 47, 53, 53}, 50},
        // changes +1 (x1), 0 (x1), -4 (x1), -5(x1): 0 wins, window -2..+2 holds two
        {"zero first", {50, 50, 50, 50}, {49, 50, 54, 55}, 50},
        // changes -31 (x3) never chosen; +0 (x1) is the mode
        {"beyond 30", {100, 100, 100, 50}, {131, 131, 131, 50}, 25},
    };
    for (const Case& c : cases) {
        ShotChangeComponent component;
        ASSERT_TRUE(component.Configure(4, 1, 4, 1));
        // Only loads the previous plane. Its own result is against black and is ignored.
        Measure(component, c.previous);
        EXPECT_EQ(Measure(component, c.current).similarity, c.similarity) << c.what;
    }
}

TEST(ShotChangeComponentTest, NotConfiguredAndEmptyPlanesAreRefused) {
    // The factory hands over ownership, so the test deletes the component itself.
    ShotChangeComponent* component = ShotChangeLibrary::shot_change_component_new();
    ASSERT_NE(component, nullptr);
    std::vector<std::uint8_t> plane(4, 1);
    PlaneStatistics out;
    EXPECT_FALSE(component->Process(plane.data(), &out));
    EXPECT_FALSE(component->Configure(0, 4, 0, 1));
    EXPECT_FALSE(component->Configure(4, 0, 4, 1));
    ASSERT_TRUE(component->Configure(4, 1, 4, 1));
    // Reset drops the configuration and not only the remembered plane, so Process refuses again.
    component->Reset();
    EXPECT_FALSE(component->Process(plane.data(), &out));
    delete component;
}

// Roots round to the nearest integer, not down: 15 gives 4 (3.87) and 16257 gives 128 (127.503).
// 65025 is 255 squared, the largest square a difference of two bytes can have.
TEST(ShotChangeComponentTest, IntegerSquareRootTable) {
    const std::uint32_t cases[][2] = {{0, 0},  {1, 1},  {4, 2},       {15, 4},
                                      {16, 4}, {17, 4}, {16257, 128}, {65025, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(ShotChangeLibrary::ISQRT<std::uint32_t>::Root(c[0]), c[1]) << c[0];
}

// The cell size is the smallest divisor that, times the limit, covers all samples; the grid is
// then samples / divisor, rounded down. For 1280 and 44, 29 * 44 = 1276 is too small, so the
// divisor is 30 and the grid 42, below the limit.
TEST(ShotChangeSupportTest, GridSizesFollowTheSmallestDivisor) {
    const std::uint32_t cases[][3] = {// samples, limit, grid
                                      {44, 44, 44},   {45, 44, 22},  {1920, 44, 43}, {960, 44, 43},
                                      {1080, 36, 36}, {540, 36, 36}, {36, 36, 36},   {37, 36, 18},
                                      {1280, 44, 42}, {720, 36, 36}, {1, 44, 1}};
    for (const auto& c : cases) EXPECT_EQ(SHOTCHANGESUPPORT::GridSize(c[0], c[1]), c[2]) << c[0];

    SHOTCHANGESUPPORT support;
    // Luma is 1920 x 1080 and chroma half that each way, yet both get a 43 x 36 grid: the chroma
    // cells are half as large.
    ASSERT_EQ(support.Configure(1920, 1080, 960, 540), 0);
    EXPECT_EQ(support.LumaGridWidth(), 43u);
    EXPECT_EQ(support.LumaGridHeight(), 36u);
    EXPECT_EQ(support.ChromaGridWidth(), 43u);
    EXPECT_EQ(support.ChromaGridHeight(), 36u);
}

TEST(ShotChangeSupportTest, ReduceAveragesCellsRoundingDownAndSkipsTheRemainder) {
    // 5 x 3 plane into a 2 x 1 grid: cells of 2 x 3, column 4 unused.
    const std::vector<std::uint8_t> plane = {1, 2, 10, 10, 200,  //
                                             3, 4, 10, 11, 200,  //
                                             5, 6, 10, 10, 200};
    std::uint8_t grid[2] = {};
    // Cells are 5 / 2 = 2 columns wide and 3 / 1 = 3 rows high. The 200s in the last column would
    // raise the second average noticeably if they were counted.
    SHOTCHANGESUPPORT::Reduce(plane.data(), grid, 5, 3, 2, 1);
    EXPECT_EQ(grid[0], 3);   // 21 / 6
    EXPECT_EQ(grid[1], 10);  // 61 / 6

    // Wide cells take the eight-at-a-time path and its remainder.
    std::vector<std::uint8_t> wide(19 * 2);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i);
    std::uint8_t one = 0;
    SHOTCHANGESUPPORT::Reduce(wide.data(), &one, 19, 2, 1, 1);
    // The bytes are 0 to 37, with sum 703; 703 / 38 = 18.5, so rounding down must give 18.
    EXPECT_EQ(one, (37 * 38 / 2) / 38);
}

TEST(ShotChangeSupportTest, ConfigureRefusesEmptyPlanesAndProcessNeedsIt) {
    SHOTCHANGESUPPORT support;
    std::vector<std::uint8_t> plane(64, 0);
    PlaneStatistics out[3];
    EXPECT_EQ(support.Process(plane.data(), plane.data(), plane.data(), out),
              KelixResult::kGenericNotInitialised);
    // Each row sets a different one of the four dimensions to zero. The same object is configured
    // properly afterwards, so a refusal mustn't leave it unusable.
    const std::uint32_t bad[][4] = {{0, 8, 4, 4}, {8, 0, 4, 4}, {8, 8, 0, 4}, {8, 8, 4, 0}};
    for (const auto& b : bad) {
        EXPECT_EQ(support.Configure(b[0], b[1], b[2], b[3]), KelixResult::kGenericFailed);
        EXPECT_FALSE(support.IsConfigured());
    }
    ASSERT_EQ(support.Configure(8, 8, 4, 4), 0);
    // One 64-byte buffer serves as all three planes: luma needs 8 x 8 bytes and each chroma plane
    // 16. All zeros equal the black start, hence similarity 100 on the first frame.
    ASSERT_EQ(support.Process(plane.data(), plane.data(), plane.data(), out), 0);
    for (const PlaneStatistics& s : out) {
        EXPECT_EQ(s.similarity, 100u);
        EXPECT_EQ(s.mean, 0u);
    }
    support.Reset();
    EXPECT_EQ(support.Process(plane.data(), plane.data(), plane.data(), out),
              KelixResult::kGenericNotInitialised);
}

}  // namespace
