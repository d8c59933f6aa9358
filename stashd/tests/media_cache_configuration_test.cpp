/*
 * Checks how the cache server's settings are found on disk, read, defaulted, capped and written
 * back. The fixture clears the variables that name the search folders and builds two temporary
 * scopes; a test then sets the variables it wants before it calls Load(). The search takes
 * LOCALAPPDATA first and ALLUSERSPROFILE second. Tests that write a file load it into a second
 * object, so a value has to survive the XML and not just memory.
 */
#include "protocols/stashd/media_cache_configuration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/os/known_folders.h"
#include "stashd/config_params.h"
#include "stashd/configuration_parameter_store.h"
#include "toolkit/tests/test_support.h"

namespace {

using KRVD::MediaCacheConfiguration;

// The environment belongs to the whole process. A variable that steers the folder search but is
// missing from this list would let the machine's own settings into the tests.
const char* const kVariables[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME", "ALLUSERSPROFILE",
                                  "PROGRAMDATA"};

// Points the two search scopes into a temporary tree.
class StashdConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            if (auto v = platform::EnvironmentValue(name)) saved_[name] = *v;
            unsetenv(name);
        }
        local_ = dir_ / "local";
        all_ = dir_ / "all";
        std::filesystem::create_directories(local_ + "/ZEL/VOMB");
        std::filesystem::create_directories(all_ + "/ZEL/VOMB");
    }
    void TearDown() override {
        for (const char* name : kVariables) {
            auto it = saved_.find(name);
            if (it != saved_.end()) {
                setenv(name, it->second.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    // Kept out of SetUp() because some tests need a scope to be missing: with no variable set
    // there is no folder to search, although both trees exist on disk.
    void BothScopes() {
        setenv("LOCALAPPDATA", local_.c_str(), 1);
        setenv("ALLUSERSPROFILE", all_.c_str(), 1);
    }
    // XPath count() makes xmllint print one number, and the trailing newline is cut here. On empty
    // output find_last_not_of() gives npos, npos + 1 wraps to 0, and the result is an empty
    // string, which matches no expected count.
    std::string Count(const std::string& file, const std::string& xpath) {
        std::string out;
        tktest::Run(
            "xmllint --xpath " + tktest::Quote("count(" + xpath + ")") + " " + tktest::Quote(file),
            &out);
        return out.substr(0, out.find_last_not_of("\n") + 1);
    }

    tktest::TempDir dir_;
    std::string local_, all_;
    std::map<std::string, std::string> saved_;
};

// 12 differs from the default of 6, so a test can tell a value read from this file from a default.
// The root here is Configuration, while WriteFile() writes Root; Load() takes both.
const char* kServerFile =
    "<?xml version=\"1.0\"?>\n<Configuration>\n  <Cache>\n"
    "    <Parameter name=\"SessionThreads\" value=\"12\" />\n  </Cache>\n</Configuration>\n";

TEST_F(StashdConfiguration, SecondScopeLoadsWhenFirstHasNoFile) {
    BothScopes();
    tktest::WriteFile(all_ + "/ZEL/VOMB/stashd.xml", kServerFile);
    MediaCacheConfiguration config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.BaseFolder(), all_ + "/ZEL/VOMB");
    EXPECT_EQ(config.FilePath(), all_ + "/ZEL/VOMB/stashd.xml");
    EXPECT_EQ(config.GetSessionThreads(), 12u);
}

TEST_F(StashdConfiguration, BrokenFirstFileFallsToSecond) {
    BothScopes();
    tktest::WriteFile(local_ + "/ZEL/VOMB/stashd.xml", "<Configuration><Cache>");
    tktest::WriteFile(all_ + "/ZEL/VOMB/stashd.xml", kServerFile);
    MediaCacheConfiguration config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.FilePath(), all_ + "/ZEL/VOMB/stashd.xml");
}

TEST_F(StashdConfiguration, NoFileComputedSocketIsStored) {
    BothScopes();
    MediaCacheConfiguration config;
    EXPECT_FALSE(config.Load());
    EXPECT_TRUE(config.FilePath().empty());
    EXPECT_EQ(std::string(config.GetSocket()), all_ + "/ZEL/VOMB/SD.sck");
    // Asked with a different fallback, so getting the path back proves that the store now holds
    // it.
    EXPECT_STREQ(config.GetString("Cache", "Socket", "absent"),
                 (all_ + "/ZEL/VOMB/SD.sck").c_str());
    EXPECT_EQ(std::string(config.GetDiskFolder()), all_ + "/ZEL/VOMB");
    EXPECT_EQ(std::string(config.GetLogFolder()), all_ + "/ZEL/VOMB/Logging");
}

TEST_F(StashdConfiguration, NoFolderGivesBuiltInAndStoresNothing) {
    MediaCacheConfiguration config;
    EXPECT_FALSE(config.Load());
    EXPECT_STREQ(config.GetSocket(), KRVD::kBuiltInSocketPath);
    EXPECT_STREQ(config.GetString("Cache", "Socket", "absent"), "absent");
    EXPECT_STREQ(config.GetLogFolder(), KRVD::kBuiltInLogFolder);
}

// Unlike a folder without a file, a first scope without a folder stops the search: the valid file
// in the second is not read, and the threads stay at 6 instead of 12.
TEST_F(StashdConfiguration, FirstScopeWithoutFolderEndsTheSearch) {
    setenv("ALLUSERSPROFILE", all_.c_str(), 1);
    tktest::WriteFile(all_ + "/ZEL/VOMB/stashd.xml", kServerFile);
    MediaCacheConfiguration config;
    EXPECT_FALSE(config.Load());
    EXPECT_EQ(config.GetSessionThreads(), 6u);
}

TEST_F(StashdConfiguration, StoredNumbersAreClampedOrDefaulted) {
    // Numbers out of range move to the nearest limit, 1 or 50, and hex is accepted. Text that is
    // not wholly a number gives the default: "-3" yields 6, where a wrap to a huge unsigned value
    // would have yielded 50.
    const std::pair<const char*, uint64_t> cases[] = {{"0", 1},     {"99", 50}, {"0x10", 16},
                                                      {"12abc", 6}, {"", 6},    {"-3", 6}};
    for (const auto& [text, expected] : cases) {
        MediaCacheConfiguration config;
        config.SetString("Cache", "SessionThreads", text);
        EXPECT_EQ(config.GetSessionThreads(), expected) << text;
    }
    MediaCacheConfiguration config;
    EXPECT_EQ(config.GetExitOnZeroClients(), 1u);
    EXPECT_EQ(config.GetStreamFlushDelaySeconds(), 40u);
    EXPECT_EQ(config.GetClientIdleTimeoutSeconds(), 80u);
    EXPECT_EQ(config.GetStorageMode(), 1u);
    EXPECT_EQ(config.GetHighWaterMB(), 10000u);
    EXPECT_EQ(config.GetLowWaterMB(), 5000u);
    EXPECT_EQ(config.GetLogFilter(), 3u);
    EXPECT_EQ(config.GetLogRotation(), 5u);
    EXPECT_STREQ(config.GetServerPath(), KRVD::kDefaultServerPath);
    config.SetHighWaterMB(600000);
    EXPECT_EQ(config.GetHighWaterMB(), 500000u);
}

TEST_F(StashdConfiguration, DefaultFileIsWellFormedWithTwelveParameters) {
    BothScopes();
    MediaCacheConfiguration config;
    config.Load();
    config.StoreCurrentValues();
    const std::string file = local_ + "/ZEL/VOMB/stashd.xml";
    ASSERT_TRUE(config.WriteFile(file));
    std::string out;
    EXPECT_EQ(tktest::Run("xmllint --noout " + tktest::Quote(file) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(Count(file, "//Parameter"), "12");
    EXPECT_EQ(Count(file, "/Root/Cache/Parameter"), "9");
    EXPECT_EQ(Count(file, "/Root/Log/Parameter"), "3");
    EXPECT_EQ(Count(file, "//Parameter[@name='ServerPath']"), "0");
    MediaCacheConfiguration reloaded;
    ASSERT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.FilePath(), file);
    EXPECT_EQ(std::string(reloaded.GetSocket()), all_ + "/ZEL/VOMB/SD.sck");
}

TEST_F(StashdConfiguration, ImporterBuildReadsTheSameSocket) {
    BothScopes();
    // The bytes c3 a9 are one character in UTF-8, so the wide class has to decode them into the
    // single UTF-16 unit 00e9 instead of widening byte by byte.
    tktest::WriteFile(local_ + "/ZEL/VOMB/stashd.xml",
                      "<Configuration><Cache><Parameter name=\"Socket\" "
                      "value=\"/run/caf\xc3\xa9/SD.sck\"/></Cache></Configuration>");
    MediaCacheConfiguration narrow;
    KRVD::MediaCacheConfigurationW wide;
    ASSERT_TRUE(narrow.Load());
    ASSERT_TRUE(wide.Load());
    EXPECT_STREQ(narrow.GetSocket(), "/run/caf\xc3\xa9/SD.sck");
    EXPECT_EQ(std::u16string(wide.GetSocket()), u"/run/caf\u00e9/SD.sck");
}

TEST_F(StashdConfiguration, ValidatedEnumNameIsStoredAsItsNumber) {
    BothScopes();
    MediaCacheConfiguration config;
    config.Load();
    KRVD::ConfigurationParameterStore store(config);
    std::string value = "Sequential";
    // A false result means no error. The name is replaced in the string passed in, so it is this
    // string, now "0", that has to go to SetString().
    ASSERT_FALSE(store.ValidateParameter("Cache", "StorageMode", value));
    EXPECT_EQ(value, "0");
    store.SetString("Cache", "StorageMode", value);
    const std::string file = local_ + "/ZEL/VOMB/stashd.xml";
    {
        // The block closes the stream, and so flushes it, before the file is read again.
        std::ofstream out(file);
        ASSERT_TRUE(store.WriteDocument(out));
    }
    MediaCacheConfiguration reloaded;
    ASSERT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.GetStorageMode(), 0u);
    EXPECT_EQ(store.GetString("Cache", "StorageMode").value_or(""), "0");
    EXPECT_FALSE(store.GetString("Cache", "Nothing"));
    EXPECT_EQ(store.HighWaterMB(), 10000u);
}

}  // namespace
