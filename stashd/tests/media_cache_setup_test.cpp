// The media cache over a real "stashd.xml": its settings, and the setting commands
// writing the file back.

#include "stashd/media_cache_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "protocols/stashd/command_blocks.h"
#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/media_cache_configuration.h"
#include "stashd/tests/media_cache_fixture.h"

namespace {

namespace fs = boost::filesystem;
using boost::system::error_code;
using KRVD::Bytes;
using KRVD::testing::ReadFile;
using KRVD::testing::WriteFile;

// The number matches the one given to InitialiseFromConfiguration below, so the commands run under
// the identity the cache was set up with; change both together.
const KRVD::PeerCredentials kOwner{true, 4242};

// The value goes in unescaped, so a quote, an ampersand or a less-than sign in it would break the
// XML.
std::string Param(const std::string& name, const std::string& value) {
    return "    <Parameter name=\"" + name + "\" value=\"" + value + "\" />\n";
}

class MediaCacheSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The configuration is located under LOCALAPPDATA; each test runs in its own process.
        if (const char* v = std::getenv("LOCALAPPDATA")) saved = v;
        // This must come before config.Load(), which finds the file through this variable; the
        // last argument lets it replace a value already set.
        setenv("LOCALAPPDATA", dir.path().c_str(), 1);
        fs::create_directories(dir.path() / "ZEL" / "VOMB");
        file = dir.path() / "ZEL" / "VOMB" / "stashd.xml";
        disk = dir.path() / "cache";
        fs::create_directories(disk);
    }
    // DiskFolder is written here, so cache_params holds just the other elements, ready-made by
    // Param; an empty string leaves DiskFolder alone in the section.
    void WriteConfig(const std::string& cache_params) {
        WriteFile(file, "<?xml version=\"1.0\"?>\n<Configuration>\n  <Cache>\n" +
                            Param("DiskFolder", disk.string()) + cache_params +
                            "  </Cache>\n</Configuration>\n");
    }
    // The reply buffer carries data both ways: it enters HandleCommand holding the request's
    // second body and comes back holding the answer. The first body is the argument with a closing
    // null, so "Cache/HighWaterMB" becomes 18 bytes, while an empty argument gives a body of no
    // bytes at all.
    error_code Command(KRVD::MediaCache& c, const Bytes& body2, const std::string& arg = "") {
        Bytes body1(arg.begin(), arg.end());
        if (!arg.empty()) body1.push_back(0);
        reply = KRVD::ReplyBuffer(body2.size());
        std::copy(body2.begin(), body2.end(), reply.data());
        reply.set_length(body2.size());
        return c.HandleCommand(body1.size(), body1.data(), reply, kOwner);
    }
    // The expression sits between single quotes in a shell command, so it may contain double
    // quotes but no single ones. Error text from xmllint joins the result, which makes a failed
    // lookup show up in the comparison.
    std::string XPath(const std::string& expr) {
        const std::string cmd = "xmllint --xpath '" + expr + "' '" + file.string() + "' 2>&1";
        std::string out;
        if (FILE* f = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof(buf), f)) out += buf;
            ::pclose(f);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    void TearDown() override {
        if (saved) {
            setenv("LOCALAPPDATA", saved->c_str(), 1);
        } else {
            // A variable that was absent is removed again, since setting it to an empty string
            // would leave a different environment.
            unsetenv("LOCALAPPDATA");
        }
    }

    std::optional<std::string> saved;
    KRVD::testing::LogCapture log;
    KRVD::testing::TempFolder dir;
    fs::path file, disk;
    // Kept in the fixture so that a test can read the answer after Command returns; the next
    // Command replaces it.
    KRVD::ReplyBuffer reply;
};

TEST_F(MediaCacheSetupTest, SettingsComeFromTheFile) {
    WriteConfig(Param("StorageMode", "0") + Param("HighWaterMB", "150") +
                Param("LowWaterMB", "120") + Param("StreamFlushDelaySeconds", "7") +
                Param("MaxMessageMB", "2"));
    KRVD::MediaCacheConfiguration config;
    ASSERT_TRUE(config.LoadFile(file.string()));
    const auto s = KRVD::SettingsFromConfiguration(config);
    EXPECT_EQ(s.disk_folder, disk);
    EXPECT_EQ(s.storage_mode, 0);
    EXPECT_EQ(s.high_water_mb, 150u);
    EXPECT_EQ(s.low_water_mb, 120u);
    EXPECT_EQ(s.stream_flush_delay_seconds, 7u);
    // Megabytes become bytes by a shift of 20: 2 gives 2,097,152.
    EXPECT_EQ(s.max_body_bytes, 2ull << 20);
}

// An absent key and text that is no number both give 256 MB, while numbers out of range are moved
// to the nearest limit: 0 becomes 1 and 99999 becomes 4096.
TEST_F(MediaCacheSetupTest, MessageCapDefaultsAndLimits) {
    struct Case {
        const char* value;  // null: key absent
        // 64 bits are needed because the largest case, 4096 << 20, is 4,294,967,296, one more than
        // 32 bits can hold.
        std::uint64_t mb;
    };
    const Case cases[] = {{nullptr, 256}, {"0", 1}, {"99999", 4096}, {"abc", 256}, {"64", 64}};
    for (const Case& c : cases) {
        WriteConfig(c.value ? Param("MaxMessageMB", c.value) : "");
        KRVD::MediaCacheConfiguration config;
        ASSERT_TRUE(config.LoadFile(file.string()));
        EXPECT_EQ(KRVD::SettingsFromConfiguration(config).max_body_bytes, c.mb << 20)
            << (c.value ? c.value : "-");
    }
}

TEST_F(MediaCacheSetupTest, SettingCommandsWriteTheFileBack) {
    WriteConfig(Param("HighWaterMB", "150") + Param("LowWaterMB", "120") +
                Param("StorageMode", "1"));
    KRVD::MediaCacheConfiguration config;
    // Load takes no path, so this also checks that the file is located through LOCALAPPDATA; the
    // next line confirms which one was found.
    ASSERT_TRUE(config.Load());
    ASSERT_EQ(config.FilePath(), file.string());
    KRVD::MediaCache cache;
    // An error_code is true on failure, so ASSERT_FALSE here and around Command means success is
    // required.
    ASSERT_FALSE(KRVD::InitialiseFromConfiguration(cache, config, 4242));
    EXPECT_EQ(cache.disk_folder(), disk);
    EXPECT_EQ(cache.high_water(), 150ull << 20);

    // Command 8 moves the purge threshold at once; ServerPath is never accepted.
    using V = KRVD::ParameterValue;
    EXPECT_EQ(Command(cache, KRVD::ParameterValuesRequest(
                                 {V{"Cache", "ServerPath", std::string("/tmp/x")}})),
              error_code(KRVD::UnknownParameterID));
    EXPECT_EQ(Command(cache, KRVD::ParameterValuesRequest(
                                 {V{"Cache", "DiskFolder", std::string("/no/such")}})),
              error_code(KRVD::PathDoesNotExist));
    ASSERT_FALSE(Command(
        cache, KRVD::ParameterValuesRequest({V{"Cache", "HighWaterMB", std::string("300")}})));
    EXPECT_EQ(cache.high_water(), 300ull << 20);
    // Command 4 stores the checked form of an enumeration name.
    Bytes set = KRVD::CommandHead(KRVD::CommandSetParameter);
    // The new value follows the command head as null-terminated text in the second body; the
    // parameter's name travels in the first.
    for (char ch : std::string("Sequential")) set.push_back(static_cast<std::uint8_t>(ch));
    set.push_back(0);
    ASSERT_FALSE(Command(cache, set, "Cache/StorageMode"));
    // The server's own configuration object keeps its values.
    EXPECT_EQ(config.GetHighWaterMB(), 150u);

    ASSERT_FALSE(Command(cache, KRVD::CommandHead(KRVD::CommandGetParameter), "Cache/HighWaterMB"));
    // The explicit length of 4 makes the closing null part of the comparison; without it the
    // literal would end at "300".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply.data()), reply.length()),
              std::string("300\0", 4));

    // The edits are checked in the file only after this command, first with xmllint, independently
    // of the project's own parser, then with a fresh configuration object.
    ASSERT_FALSE(Command(cache, KRVD::CommandHead(KRVD::CommandWriteConfiguration)));
    EXPECT_EQ(XPath("string(/Configuration/Cache/Parameter[@name=\"HighWaterMB\"]/@value)"), "300");
    // The file started with 1, so 0 shows that the name "Sequential" was turned into its number
    // before it was stored.
    EXPECT_EQ(XPath("string(/Configuration/Cache/Parameter[@name=\"StorageMode\"]/@value)"), "0");
    EXPECT_EQ(XPath("count(/Configuration/Cache/Parameter[@name=\"ServerPath\"])"), "0");
    KRVD::MediaCacheConfiguration reread;
    ASSERT_TRUE(reread.LoadFile(file.string()));
    EXPECT_EQ(reread.GetHighWaterMB(), 300u);
    EXPECT_EQ(reread.GetStorageMode(), 0u);

    // Command 2: the settings description.
    ASSERT_FALSE(Command(cache, KRVD::CommandHead(KRVD::CommandGetConfigurationMap)));
    const std::string map(reinterpret_cast<char*>(reply.data()), reply.length());
    EXPECT_EQ(map.back(), '\0');
    // The closing null is part of the reply but not allowed in XML, so it is cut off before
    // xmllint reads the text.
    WriteFile(dir.path() / "map.xml", map.substr(0, map.size() - 1));
    const std::string cmd =
        "xmllint --xpath 'count(//Parameter)' '" + (dir.path() / "map.xml").string() + "'";
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof(buf), f)) out += buf;
        ::pclose(f);
    }
    // Taking two characters leaves out the newline xmllint prints; if popen failed, out is empty
    // and the check fails without throwing.
    EXPECT_EQ(out.substr(0, 2), "12");
}

}  // namespace
