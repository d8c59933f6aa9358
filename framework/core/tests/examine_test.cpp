/*
 * Tests folder listing through EXAMINE: Open takes a path ending in a pattern, then NextFolder and
 * NextFile step through the matches and put each name into a STRINGBUFFER. Both share one
 * position, so a call for one kind passes over entries of the other kind for good until Open
 * starts again. Each test works in its own temporary folder.
 */
#include "framework/core/examine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

using QXLibrary::EXAMINE;
using QXLibrary::EXAMINE_SYSTEM;

// The caller owns what Create returns, so it is wrapped at once and freed however the test ends.
std::unique_ptr<EXAMINE> Make() {
    return std::unique_ptr<EXAMINE>(EXAMINE_SYSTEM::Create());
}

TEST(Examine, NothingMatches) {
    kelix_test::TempFolder temp;
    auto examine = Make();
    STRINGBUFFER name;
    // After a failed Open the later calls simply answer false, including Close.
    EXPECT_FALSE(examine->Open((temp.Path() + "/*.so").c_str()));
    EXPECT_FALSE(examine->NextFolder(&name));
    EXPECT_FALSE(examine->NextFile(&name));
    EXPECT_FALSE(examine->Close());
    EXPECT_FALSE(examine->Open((temp.Path() + "/missing/*").c_str()));
    EXPECT_FALSE(examine->Open(nullptr));
}

TEST(Examine, FoldersSkipDotsAndFiles) {
    kelix_test::TempFolder temp;
    temp.MakeFolder("a.plugins");
    temp.WriteFile("b.txt", "x");
    auto examine = Make();
    STRINGBUFFER name;
    ASSERT_TRUE(examine->Open((temp.Path() + "/*").c_str()));
    ASSERT_TRUE(examine->NextFolder(&name));
    EXPECT_STREQ(name.CStr(), "a.plugins");
    EXPECT_EQ(name.Count(), 10u);  // with its counted terminator
    EXPECT_FALSE(examine->NextFolder(&name));
    EXPECT_TRUE(examine->Close());
    // Nothing is open any more, so a second Close reports false.
    EXPECT_FALSE(examine->Close());

    ASSERT_TRUE(examine->Open((temp.Path() + "/*").c_str()));
    ASSERT_TRUE(examine->NextFile(&name));
    EXPECT_STREQ(name.CStr(), "b.txt");
    EXPECT_FALSE(examine->NextFile(&name));
}

TEST(Examine, PatternsAndTheSharedPosition) {
    kelix_test::TempFolder temp;
    for (const char* n : {"a.so", "b.so", "c.txt", "d.so"}) temp.WriteFile(n, "x");
    // Its name fits the pattern too, so the file loop has to leave it out by kind.
    temp.MakeFolder("e.so");
    auto examine = Make();
    STRINGBUFFER name;
    std::vector<std::string> files;
    ASSERT_TRUE(examine->Open((temp.Path() + "/*.so").c_str()));
    while (examine->NextFile(&name)) files.push_back(name.ToString());
    EXPECT_EQ(files, (std::vector<std::string>{"a.so", "b.so", "d.so"}));

    // Open restarts; a folder request skips the files before it, which a
    // later file request then no longer sees.
    ASSERT_TRUE(examine->Open((temp.Path() + "/*.so").c_str()));
    // Passes a.so, b.so and d.so to reach the folder, so no file is left for NextFile.
    ASSERT_TRUE(examine->NextFolder(&name));
    EXPECT_STREQ(name.CStr(), "e.so");
    EXPECT_FALSE(examine->NextFile(&name));
}

}  // namespace
