/*
 * Tests the configuration's parameter table: checking and rewriting of values, path checks against
 * real files, lookup of entries and the XML document that describes them. ValidateParameter takes
 * the value by reference and may replace it, so the tests pass a mutable string, and the first one
 * looks at both the error and the text left behind. The last test also runs the xmllint program,
 * which must be installed.
 */
#include "stashd/config_params.h"

#include <gtest/gtest.h>

#include <sstream>

#include "protocols/stashd/krvd_error.h"
#include "toolkit/tests/test_support.h"

namespace {

using KRVD::CONFIG::ValidateParameter;

// One row: a group, key and text to check, with the expected error number, 0 meaning success.
struct ValidateCase {
    const char* group;
    const char* key;
    const char* value;
    int expectedError;
    const char* stored;  // the value after a successful check
};

TEST(ConfigParams, ValidateTable) {
    // 4294967302 is 2^32 + 6: cut to 32 bits it would be 6 and pass the limit of 50, so the row
    // shows that the full number is checked. Names of enum values are matched with case and stored
    // as their number, Sparse as 1, while accepted numbers keep their spelling, as +7 does. The
    // lower-case group name is refused as well.
    const ValidateCase cases[] = {
        {"Cache", "SessionThreads", "51", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "SessionThreads", "abc", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "SessionThreads", "", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "SessionThreads", " 5", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "SessionThreads", "50", 0, "50"},
        {"Cache", "SessionThreads", "+7", 0, "+7"},
        {"Cache", "SessionThreads", "-1", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "SessionThreads", "4294967302", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "HighWaterMB", "500000", 0, "500000"},
        {"Cache", "HighWaterMB", "99", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "StorageMode", "Sparse", 0, "1"},
        {"Cache", "StorageMode", "Sequential", 0, "0"},
        {"Cache", "StorageMode", "1", 0, "1"},
        {"Cache", "StorageMode", "2", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "StorageMode", "sparse", KRVD::InvalidParameterValue, nullptr},
        {"Log", "Filter", "warning", 0, "2"},
        {"Log", "Filter", "+5", 0, "+5"},
        {"Cache", "ExitOnZeroClients", "true", KRVD::InvalidParameterValue, nullptr},
        {"Cache", "ExitOnZeroClients", "0", 0, "0"},
        {"Cache", "ServerPath", "/x", KRVD::UnknownParameterID, nullptr},
        {"Cache", "Foo", "1", KRVD::UnknownParameterID, nullptr},
        {"Disk", "Folder", "/", KRVD::UnknownParameterID, nullptr},
        {"cache", "SessionThreads", "5", KRVD::UnknownParameterID, nullptr},
    };
    for (const auto& c : cases) {
        std::string value = c.value;
        auto ec = ValidateParameter(c.group, c.key, value);
        EXPECT_EQ(ec.value(), c.expectedError) << c.group << "/" << c.key << "=" << c.value;
        // The stored text is read only on success; comparing a string with the null pointer of an
        // error row would be undefined.
        if (!ec) {
            EXPECT_EQ(value, c.stored);
        } else {
            EXPECT_EQ(ec.category(), KRVD::krvd_category());
        }
    }
}

TEST(ConfigParams, PathChecks) {
    tktest::TempDir dir;
    tktest::WriteFile(dir / "file", "x");
    // A folder parameter refuses a plain file, while Socket takes one; both need the path to
    // exist, and an empty path counts as missing.
    struct Case {
        const char* group;
        const char* key;
        std::string value;
        int expected;
    } cases[] = {
        {"Cache", "DiskFolder", dir / "missing", KRVD::PathDoesNotExist},
        {"Cache", "DiskFolder", dir / "file", KRVD::PathIsNotAFolder},
        {"Cache", "DiskFolder", dir.path(), 0},
        {"Cache", "Socket", dir / "file", 0},
        {"Cache", "Socket", dir / "missing", KRVD::PathDoesNotExist},
        {"Log", "Folder", dir.path(), 0},
        {"Log", "Folder", "", KRVD::PathDoesNotExist},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ValidateParameter(c.group, c.key, c.value).value(), c.expected) << c.value;
    }
}

TEST(ConfigParams, FindParameterAndTable) {
    const KRVD::CONFIG::CParam* entry = nullptr;
    ASSERT_FALSE(KRVD::CONFIG::FindParameter("Log", "Filter", &entry));
    EXPECT_EQ(entry->GetType(), KRVD::CONFIG::kEnum);
    size_t count = 0;
    entry->GetEntries(&count);
    EXPECT_EQ(count, 6u);
    ASSERT_FALSE(KRVD::CONFIG::FindParameter("Cache", "HighWaterMB", &entry));
    EXPECT_EQ(entry->GetSize(), 64);
    EXPECT_FALSE(entry->IsSigned());
    ASSERT_FALSE(KRVD::CONFIG::FindParameter("Cache", "Socket", &entry));
    EXPECT_TRUE(entry->IsPath());
    EXPECT_FALSE(entry->IsFolder());
    EXPECT_TRUE(entry->FlagE());
    size_t groups = 0;
    const auto* g = KRVD::CONFIG::Groups(&groups);
    ASSERT_EQ(groups, 2u);
    // These counts must change with the table, here and in the XPath counts of the next test: 9 +
    // 3 = 12 parameters.
    EXPECT_EQ(g[0].count, 9u);
    EXPECT_EQ(g[1].count, 3u);
}

TEST(ConfigParams, ConfigurationMapDocument) {
    std::ostringstream text;
    KRVD::CONFIG::WriteConfigurationMap(text);
    const std::string map = text.str();
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(map.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigurationMap>\n"
                        "  <Group name=\"Cache\" >\n",
                        0),
              0u);
    // The match includes line breaks and indentation, so attribute order and layout are fixed as
    // well as the content.
    EXPECT_NE(map.find("    <Parameter name=\"DiskFolder\" title=\"Cache Storage Location\" "
                       "locked=\"true\" restart=\"true\" type=\"string\" flags=\"sPFE\" >\n"
                       "      <help>The path to the cache storage folder</help>\n"
                       "    </Parameter>\n"),
              std::string::npos);
    EXPECT_NE(map.find("<Parameter name=\"SessionThreads\" title=\"Worker thread count\" "
                       "locked=\"false\" restart=\"true\" type=\"scalar\" size=\"32\" "
                       "signed=\"false\" min=\"1\" default=\"6\" max=\"50\">\n"),
              std::string::npos);
    EXPECT_NE(map.find("type=\"enum\" size=\"32\" signed=\"true\" default=\"2\" >\n"),
              std::string::npos);
    EXPECT_NE(map.find("        <enum val=\"2\" name=\"warning\"/>\n"), std::string::npos);
    EXPECT_NE(map.find("type=\"bool\" default=\"true\" >"), std::string::npos);

    tktest::TempDir dir;
    tktest::WriteFile(dir / "map.xml", map);
    // Counts nodes by running xmllint and strips the trailing newline; empty output gives an empty
    // string, because npos + 1 wraps to 0, and the comparison then fails.
    auto count = [&](const std::string& xpath) {
        std::string out;
        tktest::Run("xmllint --xpath " + tktest::Quote("count(" + xpath + ")") + " " +
                        tktest::Quote(dir / "map.xml"),
                    &out);
        return out.substr(0, out.find_last_not_of("\n") + 1);
    };
    std::string lint;
    // Standard error is folded into the captured text, so that a failure prints the parser's own
    // message.
    EXPECT_EQ(tktest::Run("xmllint --noout " + tktest::Quote(dir / "map.xml") + " 2>&1", &lint), 0)
        << lint;
    EXPECT_EQ(count("/ConfigurationMap/Group"), "2");
    EXPECT_EQ(count("//Group[@name='Cache']/Parameter"), "9");
    EXPECT_EQ(count("//Group[@name='Log']/Parameter"), "3");
    EXPECT_EQ(count("//Parameter"), "12");
    EXPECT_EQ(count("//enums"), "2");
    EXPECT_EQ(count("//Parameter[@name='StorageMode']/enums/enum"), "2");
    EXPECT_EQ(count("//Parameter[@name='Filter']/enums/enum"), "6");
    // Equal to the parameter count, so a parameter added without help shows up here.
    EXPECT_EQ(count("//Parameter/help"), "12");
}

}  // namespace
