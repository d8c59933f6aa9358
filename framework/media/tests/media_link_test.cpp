// The media model is used by every module; it must not bring the transports'
// libraries (libcurl and what it loads) with it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(MediaLink, TheModelsTestsLoadNoLibcurl) {
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.is_open());
    std::string line;
    int lines = 0;
    while (std::getline(maps, line)) {
        ++lines;
        EXPECT_EQ(line.find("libcurl"), std::string::npos) << line;
    }
    EXPECT_GT(lines, 0);
}

}  // namespace
