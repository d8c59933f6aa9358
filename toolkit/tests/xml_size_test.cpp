// Large configuration files are read in time linear in their size: a start tag with a
// million attributes, a million Parameter siblings and a text of a million lines each
// read well inside a limit that a reader quadratic in the size breaks many times over.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "toolkit/tests/test_support.h"
#include "toolkit/xml_config.h"

namespace {

using Config = TK::ConfigFile_Env<char16_t>;

// Far above what a linear read needs on a busy machine; a quadratic read of these sizes
// takes minutes.
constexpr auto kLimit = std::chrono::seconds(30);
constexpr int kCount = 1000000;

struct SizeCase {
    const char* name;
    std::string (*make)();
    // Checks what was read.
    void (*check)(Config& config);
};

std::string Attributes() {
    std::string text = "<?xml version=\"1.0\"?>\n<Configuration>\n<Web";
    for (int i = 0; i < kCount; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return text + " />\n</Configuration>\n";
}

std::string Parameters() {
    std::string text = "<?xml version=\"1.0\"?>\n<Configuration>\n<Web>\n";
    for (int i = 0; i < kCount; ++i)
        text += "<Parameter name=\"p" + std::to_string(i) + "\" value=\"" + std::to_string(i) +
                "\" />\n";
    return text + "</Web>\n</Configuration>\n";
}

std::string Lines() {
    std::string text = "<?xml version=\"1.0\"?>\n<Configuration>\n<Web>first\n";
    for (int i = 0; i < kCount; ++i) text += "x\n";
    return text + "last</Web>\n</Configuration>\n";
}

const SizeCase kCases[] = {
    {"AMillionAttributes", Attributes,
     [](Config& config) {
         EXPECT_EQ(config.GetNumber(u"Web", u"a0", 0, 7, 0xFFFFFFFF), 0u);
         EXPECT_EQ(config.GetNumber(u"Web", u"a999999", 0, 7, 0xFFFFFFFF), 999999u);
     }},
    {"AMillionParameters", Parameters,
     [](Config& config) {
         EXPECT_EQ(config.GetNumber(u"Web", u"p1", 0, 7, 0xFFFFFFFF), 1u);
         EXPECT_EQ(config.GetNumber(u"Web", u"p999999", 0, 7, 0xFFFFFFFF), 999999u);
     }},
    {"AMillionLinesOfText", Lines,
     [](Config& config) {
         const std::u16string text = config.GetString(u"Web", u"$chardata$", u"");
         EXPECT_EQ(text.size(), 6u + 2u * kCount + 4u);
         EXPECT_EQ(text.substr(0, 6), u"first\n");
         EXPECT_EQ(text.substr(text.size() - 4), u"last");
     }},
};

class XmlSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(XmlSize, IsReadInTimeLinearInItsSize) {
    const SizeCase& c = GetParam();
    tktest::TempDir dir;
    const std::string path = dir.path() + "/ingestor.xml";
    {
        std::ofstream out(path, std::ios::binary);
        out << c.make();
        ASSERT_TRUE(out.good());
    }
    Config config;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(config.ReadFile(path)) << config.ReadError();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kLimit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    c.check(config);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, XmlSize, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
