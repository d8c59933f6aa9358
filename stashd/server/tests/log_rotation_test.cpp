#include "stashd/server/log_rotation.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <set>

#include "stashd/tests/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

void Write(const fs::path& p, const std::string& text) {
    fs::ofstream(p) << text;
}

std::string Read(const fs::path& p) {
    fs::ifstream in(p);
    std::string text;
    std::getline(in, text);
    return text;
}

fs::path Rotate(const fs::path& folder, int r) {
    int counter = r - 1;
    return KRVD::RotateLogFiles(folder / "ServerLog", r - 1, r - 1, counter);
}

TEST(LogRotation, TheNewLogIsTheNextFreeNumberOrTheTopOneAfterAMove) {
    struct Case {
        std::set<int> present;
        std::string expected;
    } cases[] = {
        {{}, "ServerLog0.txt"},
        {{0, 1}, "ServerLog2.txt"},
        {{3}, "ServerLog1.txt"},
        {{0, 1, 2, 3}, "ServerLog4.txt"},
    };
    for (const auto& c : cases) {
        KRVD::testing::TempFolder folder;
        for (int n : c.present)
            Write(folder.path() / ("ServerLog" + std::to_string(n) + ".txt"), "x");
        EXPECT_EQ(Rotate(folder.path(), 5).filename().string(), c.expected);
        // Nothing moved.
        for (int n = 0; n < 5; ++n) {
            EXPECT_EQ(fs::exists(folder.path() / ("ServerLog" + std::to_string(n) + ".txt")),
                      c.present.count(n) == 1);
        }
    }
}

TEST(LogRotation, WithEveryFilePresentTheOldestGoesAndTheOthersMoveDown) {
    KRVD::testing::TempFolder folder;
    for (int n = 0; n < 5; ++n)
        Write(folder.path() / ("ServerLog" + std::to_string(n) + ".txt"),
              "log " + std::to_string(n));
    const fs::path next = Rotate(folder.path(), 5);
    EXPECT_EQ(next.filename().string(), "ServerLog4.txt");
    EXPECT_FALSE(fs::exists(next));
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(Read(folder.path() / ("ServerLog" + std::to_string(n) + ".txt")),
                  "log " + std::to_string(n + 1));
}

TEST(LogRotation, ASingleFileIsReusedWhenTheCountIsOne) {
    KRVD::testing::TempFolder folder;
    EXPECT_EQ(Rotate(folder.path(), 1).filename().string(), "ServerLog0.txt");
    Write(folder.path() / "ServerLog0.txt", "old");
    EXPECT_EQ(Rotate(folder.path(), 1).filename().string(), "ServerLog0.txt");
}

}  // namespace
