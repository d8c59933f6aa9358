#include "testing/goldens/golden_sums.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace {

using goldens::Sums;

const std::string kEmpty = "d41d8cd98f00b204e9800998ecf8427e";  // MD5 of no bytes
const std::string kAbc = "900150983cd24fb0d6963f7d28e17f72";    // MD5 of "abc"

TEST(GoldenSums, AFolderIsSummedAsMd5sumSumsItWithNamesInByteOrder) {
    kelix_test::TempFolder folder("golden_sums");
    std::filesystem::create_directories(folder.Join("sub"));
    ASSERT_TRUE(kelix_test::WriteFile(folder.Join("b.vtt"), "abc"));
    ASSERT_TRUE(kelix_test::WriteFile(folder.Join("a b.m3u8"), ""));
    ASSERT_TRUE(kelix_test::WriteFile(folder.Join("sub/c.mp4"), "abc"));
    ASSERT_TRUE(kelix_test::WriteFile(folder.Join("B.xml"), "abc"));
    Sums sums;
    std::string error;
    ASSERT_TRUE(goldens::SumFolder(folder.Path(), &sums, &error)) << error;
    const Sums want = {{"B.xml", kAbc}, {"a b.m3u8", kEmpty}, {"b.vtt", kAbc}, {"sub/c.mp4", kAbc}};
    EXPECT_EQ(sums, want);
    // The golden text is what md5sum checks by hand.
    ASSERT_TRUE(kelix_test::WriteFile(folder.Join("sums.md5"), goldens::FormatSums(sums)));
    std::string out;
    EXPECT_EQ(kelix_test::RunCommand(
                  "cd " + kelix_test::Quote(folder.Path()) + " && md5sum --strict -c sums.md5",
                  &out, true),
              0)
        << out;
}

TEST(GoldenSums, AnEmptyOrMissingFolderIsAFailure) {
    kelix_test::TempFolder folder("golden_sums_empty");
    Sums sums;
    std::string error;
    EXPECT_FALSE(goldens::SumFolder(folder.Path(), &sums, &error));
    EXPECT_NE(error.find("no file"), std::string::npos) << error;
    EXPECT_FALSE(goldens::SumFolder(folder.Join("missing"), &sums, &error));
}

TEST(GoldenSums, TextIsReadBackAndMalformedLinesAreRefused) {
    Sums sums;
    ASSERT_TRUE(goldens::ParseSums(kAbc + "  z.mp4\n\n" + kEmpty + "  a.m3u8\n", &sums));
    EXPECT_EQ(sums, (Sums{{"a.m3u8", kEmpty}, {"z.mp4", kAbc}}));
    EXPECT_EQ(goldens::FormatSums(sums), kEmpty + "  a.m3u8\n" + kAbc + "  z.mp4\n");
    const std::vector<std::string> bads = {
        kAbc + " one-space.mp4", kAbc.substr(1) + "  short.mp4", "# comment",
        "900150983CD24FB0D6963F7D28E17F72  upper.mp4", kAbc + "  "};
    for (const std::string& bad : bads) {
        SCOPED_TRACE(bad);
        std::string line;
        EXPECT_FALSE(goldens::ParseSums(kEmpty + "  a.m3u8\n" + bad + "\n", &sums, &line));
        EXPECT_EQ(line, bad);
    }
}

TEST(GoldenSums, EveryDifferenceIsNamedOnceInNameOrder) {
    const std::string kOther = "0123456789abcdef0123456789abcdef";
    const struct {
        const char* name;
        Sums golden, written;
        std::vector<std::string> lines;
    } cases[] = {
        {"same", {{"a", kAbc}}, {{"a", kAbc}}, {}},
        {"changed", {{"a", kAbc}}, {{"a", kOther}}, {"a: golden " + kAbc + ", written " + kOther}},
        {"missing and new",
         {{"a", kAbc}, {"c", kAbc}},
         {{"b", kAbc}, {"c", kAbc}},
         {"a: in the golden, not written", "b: written, not in the golden"}},
        {"nothing written", {{"a", kAbc}}, {}, {"a: in the golden, not written"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(goldens::CompareSums(c.golden, c.written), c.lines);
    }
}

TEST(GoldenSums, ThePathIsReplacedWhereverItStandsAndOtherFilesAreLeftAlone) {
    kelix_test::TempFolder folder("golden_replace");
    const struct {
        std::string before, after;
    } cases[] = {
        {"url=\"file:///tmp/x/clip.m3u8\"", "url=\"file://{output}/clip.m3u8\""},
        {"/tmp/x/tmp/x", "{output}{output}"},
        {"no path here", "no path here"},
        {std::string("\0/tmp/x\0", 8), std::string("\0{output}\0", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string path = folder.Join("file");
        ASSERT_TRUE(kelix_test::WriteFile(path, c.before));
        ASSERT_TRUE(goldens::ReplaceInFile(path, "/tmp/x", "{output}"));
        EXPECT_EQ(kelix_test::ReadFile(path), c.after);
    }
    EXPECT_FALSE(goldens::ReplaceInFile(folder.Join("missing"), "/tmp/x", "{output}"));
}

}  // namespace
