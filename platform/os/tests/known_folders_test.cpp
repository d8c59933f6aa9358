/*
 * Checks how folder lookups choose among environment variables, and that the host program path can
 * be swapped at run time. The fixture empties the names in kVariables before a test and puts the
 * old values back afterwards, so an answer depends only on what the test itself sets. The table
 * test then empties the same list before each row, since its rows share one process environment. A
 * variable that a lookup reads must therefore be listed in kVariables, or the environment of
 * whoever runs the tests leaks into the results.
 */
#include "platform/os/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/os/process_paths.h"

namespace {

using platform::KnownFolder;
using platform::KnownFolderPath;

const char* const kVariables[] = {"LOCALAPPDATA",
                                  "XDG_DATA_HOME",
                                  "APPDATA",
                                  "XDG_CONFIG_HOME",
                                  "XDG_CACHE_HOME",
                                  "ALLUSERSPROFILE",
                                  "PROGRAMDATA",
                                  "USERPROFILE",
                                  "HOME",
                                  "TEMP",
                                  "TMP",
                                  "TMPDIR"};

// Saves the variables the folders read and clears them; puts them back after.
class KnownFolders : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            // Only a name that yields a value gets an entry, so a name missing from saved_ tells
            // TearDown to unset it instead of restoring it.
            if (auto v = platform::EnvironmentValue(name)) saved_[name] = *v;
            unsetenv(name);
        }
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
        // The host path is held for the whole process and outlives the fixture, so it is reset
        // here along with the environment.
        platform::SetHostProgramPath("");
    }
    std::map<std::string, std::string> saved_;
};

struct Case {
    KnownFolder folder;
    std::map<std::string, std::string> environment;
    std::string expected;
};

TEST_F(KnownFolders, EnvironmentOrderTable) {
    // Some rows set two variables to show which wins: TMP is taken before TMPDIR, and
    // XDG_DATA_HOME before HOME. A path built from HOME gets a suffix, as /h becomes
    // /h/.local/share.
    const Case cases[] = {
        {KnownFolder::LocalAppData,
         {{"LOCALAPPDATA", "/t/lad"}, {"XDG_DATA_HOME", "/x"}},
         "/t/lad"},
        {KnownFolder::LocalAppData, {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "/x/data"},
        {KnownFolder::LocalAppData, {{"HOME", "/h"}}, "/h/.local/share"},
        {KnownFolder::LocalAppData, {}, ""},
        {KnownFolder::LocalAppData, {{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "/h/.local/share"},
        {KnownFolder::RoamingAppData, {{"APPDATA", "/a"}}, "/a"},
        {KnownFolder::RoamingAppData, {{"HOME", "/h"}}, "/h/.config"},
        {KnownFolder::LocalCache, {{"XDG_CACHE_HOME", "/c"}}, "/c"},
        {KnownFolder::LocalCache, {{"HOME", "/h"}}, "/h/.cache"},
        {KnownFolder::ProgramData, {{"ALLUSERSPROFILE", "/all"}, {"PROGRAMDATA", "/p"}}, "/all"},
        {KnownFolder::ProgramData, {{"PROGRAMDATA", "/p"}}, "/p"},
        {KnownFolder::ProgramData, {}, "/var/lib"},
        {KnownFolder::UserProfile, {{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u"},
        {KnownFolder::UserProfile, {{"HOME", "/h"}}, "/h"},
        {KnownFolder::Temp, {{"TMP", "/tmp2"}, {"TMPDIR", "/tmp3"}}, "/tmp2"},
        {KnownFolder::Temp, {}, "/tmp"},
    };
    for (const Case& c : cases) {
        // Without this, row 1 would leave LOCALAPPDATA at /t/lad and row 2 would get that instead
        // of /x/data.
        for (const char* name : kVariables) unsetenv(name);
        for (const auto& [name, value] : c.environment) setenv(name.c_str(), value.c_str(), 1);
        EXPECT_EQ(KnownFolderPath(c.folder), c.expected) << static_cast<int>(c.folder);
    }
}

TEST_F(KnownFolders, HostProgramPathCanBeReplaced) {
    EXPECT_EQ(platform::HostProgramPath(), platform::ExecutablePath());
    platform::SetHostProgramPath("/opt/Host/Adobe Premiere Pro.exe");
    EXPECT_EQ(platform::HostProgramPath(), "/opt/Host/Adobe Premiere Pro.exe");
    platform::SetHostProgramPath("");
    EXPECT_EQ(platform::HostProgramPath(), platform::ExecutablePath());
}

}  // namespace
