// Frame statistics of ffmpeg-made pictures against ffmpeg's own signalstats.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "jobengine/shotchange/shot_change_support.h"
#include "testing/support/test_support.h"

namespace {

// YAVG of every frame as signalstats prints it.
std::vector<double> SignalStatsLumaMeans(const std::string& raw, int width, int height) {
    std::string text;
    // The metadata filter prints to standard output, where the values are read from, while
    // ffmpeg's own messages are discarded.
    const std::string command = "ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " +
                                std::to_string(width) + "x" + std::to_string(height) + " -i " +
                                kelix_test::Quote(raw) +
                                " -vf signalstats,metadata=print:file=- -f null - 2>/dev/null";
    EXPECT_EQ(kelix_test::RunCommand(command, &text), 0) << command;
    std::vector<double> means;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::string key = "lavfi.signalstats.YAVG=";
        // The key must start the line, and the number follows directly after its equals sign.
        // Means are kept in output order, so the index is the frame number.
        if (line.rfind(key, 0) == 0) means.push_back(std::stod(line.substr(key.size())));
    }
    return means;
}

TEST(FrameStatisticsTest, LumaMeanMatchesSignalStatsForFlatAndRampFrames) {
    struct Case {
        const char* what;
        // At 25 frames a second, 0.12 s is about three identical frames, enough to check a repeat
        // as well as the first frame.
        const char* source;  // an ffmpeg lavfi graph
        int width, height;
    } cases[] = {
        {"flat grey", "color=c=0x5A5A5A:s=1280x720:d=0.12", 1280, 720},
        {"flat near white", "color=c=0xF0F0F0:s=320x240:d=0.12", 320, 240},
        {"horizontal ramp", "nullsrc=s=1280x720:d=0.12,geq=lum='X*255/W':cb=128:cr=128", 1280, 720},
        {"vertical ramp over odd cells",
         "nullsrc=s=1000x550:d=0.12,geq=lum='Y*200/H+20':cb=90:cr=160", 1000, 550},
    };
    kelix_test::TempFolder folder("kelix_framestats");
    for (const Case& c : cases) {
        const std::string raw = folder.Join("frames.yuv");
        ASSERT_EQ(
            kelix_test::RunCommand("ffmpeg -v error -y -f lavfi -i " + kelix_test::Quote(c.source) +
                                   " -r 25 -pix_fmt yuv420p -f rawvideo " + kelix_test::Quote(raw)),
            0)
            << c.what;
        const std::string bytes = kelix_test::ReadFile(raw);
        const std::size_t lumaSize = static_cast<std::size_t>(c.width) * c.height;
        // yuv420p halves chroma in both directions, so each chroma plane has a quarter of the luma
        // samples: 921600 and 230400 for 1280 x 720, 1382400 bytes a frame.
        const std::size_t chromaSize = lumaSize / 4;
        const std::size_t frameSize = lumaSize + 2 * chromaSize;
        ASSERT_GE(bytes.size(), frameSize) << c.what;
        const std::vector<double> reference = SignalStatsLumaMeans(raw, c.width, c.height);
        ASSERT_EQ(reference.size(), bytes.size() / frameSize) << c.what;

        // One object for all frames of a case, so each frame after the first is compared with the
        // one before it. A new object for the next case starts from black again.
        SHOTCHANGESUPPORT support;
        ASSERT_EQ(support.Configure(c.width, c.height, c.width / 2, c.height / 2), 0);
        for (std::size_t frame = 0; frame < reference.size(); ++frame) {
            const auto* y = reinterpret_cast<const std::uint8_t*>(bytes.data()) + frame * frameSize;
            PlaneStatistics stats[3];
            ASSERT_EQ(support.Process(y, y + lumaSize, y + lumaSize + chromaSize, stats), 0);
            // YAVG runs to 255 and the measured mean to 100: a YAVG of 102 becomes 40.
            const double expected = std::round(reference[frame] * 100.0 / 255.0);
            // One point of tolerance covers the grid, whose cell averages round down and whose
            // leftover edge isn't counted. 1000 x 550 gives 43 x 34 cells of 23 x 16, leaving out
            // 11 columns and 6 rows.
            EXPECT_LE(std::abs(static_cast<double>(stats[0].mean) - expected), 1.0)
                << c.what << " frame " << frame << " YAVG " << reference[frame];
            // Identical frames after the first: nothing changed.
            if (frame > 0)
                for (const PlaneStatistics& s : stats) EXPECT_EQ(s.similarity, 100u) << c.what;
        }
    }
}

}  // namespace
