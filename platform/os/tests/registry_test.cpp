/*
 * Exercises a registry kept in text files, one per hive, through RegistryKey and through the
 * parser and formatter beneath it. The fixtures choose the store's folder by environment
 * variables, so these must be set before a key is opened or created. Keys do not work from a
 * private copy: a file damaged, or changed by another process, after a key was opened shows in the
 * next call. Folder checks, too, are made again on later calls and not just when the store is
 * created.
 */
#include "platform/os/registry.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/registry_store.h"

using platform::RegistryHive;
using platform::RegistryKey;

namespace {

// Gives each test a store of its own. The folder named in KELIX_REGISTRY_DIR does not exist at
// first, so a test starts without any hive and the first Create has to make the folder.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-registry-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        folder_ = base_ + "/store";
        setenv("KELIX_REGISTRY_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KELIX_REGISTRY_DIR");
        std::string command = "rm -rf '" + base_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    // Reads the hive file as plain text, past RegistryKey, to check what is really stored.
    std::string HiveText() {
        std::ifstream in(folder_ + "/HKEY_LOCAL_MACHINE.reg");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string base_;
    std::string folder_;
};

TEST_F(Registry, FolderComesFromTheEnvironment) {
    EXPECT_EQ(platform::RegistryFolder(), folder_);
}

TEST_F(Registry, AnEmptyStoreHasNoKeys) {
    RegistryKey key;
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\Veltrane Systems\\QNSocket"),
              platform::kRegistryNotFound);
    EXPECT_FALSE(key.IsOpen());
}

TEST_F(Registry, ValuesRoundTripThroughTheFile) {
    RegistryKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\Veltrane Systems\\QNSocket"), 0);
    ASSERT_EQ(key.SetString("tcp", "/opt/x/proto.so"), 0);
    // The four bytes all differ, so any that were lost or swapped on the way back would show.
    ASSERT_EQ(key.SetDword("Start", 0x01020304), 0);
    // Bytes that a line-based text form cannot hold as they are: NUL, percent, newline, quote and
    // a byte above ASCII. The value's name likewise holds the quote and the equals sign that mark
    // off names in the file.
    const unsigned char binary[] = {0, 1, '%', '\n', '"', 0xFF};
    ASSERT_EQ(key.SetValue("Blob=\"1\"", platform::kRegBinary, binary, sizeof(binary)), 0);

    RegistryKey again;  // any case, stray separators
    ASSERT_EQ(again.Open(RegistryHive::LocalMachine, "\\software\\VELTRANE SYSTEMS\\\\qnsocket\\"),
              0);
    // Path gives the spelling used at creation, not the one passed to Open: names keep their case
    // but are matched without it.
    EXPECT_EQ(again.Path(), "SOFTWARE\\Veltrane Systems\\QNSocket");
    std::string text;
    EXPECT_EQ(again.GetString("TCP", &text), 0);
    EXPECT_EQ(text, "/opt/x/proto.so");
    std::uint32_t number = 0;
    EXPECT_EQ(again.GetDword("start", &number), 0);
    EXPECT_EQ(number, 0x01020304u);
    platform::RegistryValue value;
    EXPECT_EQ(again.GetValue("blob=\"1\"", &value), 0);
    EXPECT_EQ(value.type, platform::kRegBinary);
    EXPECT_EQ(value.data, std::vector<std::uint8_t>(binary, binary + sizeof(binary)));
    // The current-user hive is a separate file.
    EXPECT_EQ(again.Open(RegistryHive::CurrentUser, "SOFTWARE\\Veltrane Systems\\QNSocket"),
              platform::kRegistryNotFound);
    EXPECT_NE(HiveText().find("[SOFTWARE\\Veltrane Systems\\QNSocket]"), std::string::npos);
}

TEST_F(Registry, QueryValueFollowsWin32SizeRules) {
    RegistryKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "K"), 0);
    ASSERT_EQ(key.SetString("v", "abc"), 0);
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // A null buffer asks for the type and size alone. The size parameter goes in as the room
    // available and comes out as the room needed.
    EXPECT_EQ(key.QueryValue("v", &type, nullptr, &size), 0);
    EXPECT_EQ(type, platform::kRegString);
    EXPECT_EQ(size, 4u);  // with its NUL
    char small[3];
    size = sizeof(small);
    // The text abc takes 4 bytes with its NUL, so 3 bytes are too few. The call reports that and
    // sets size to 4, enough for the caller to try again.
    EXPECT_EQ(key.QueryValue("v", &type, small, &size), platform::kRegistryMoreData);
    EXPECT_EQ(size, 4u);
    char room[8] = {};
    size = sizeof(room);
    EXPECT_EQ(key.QueryValue("v", &type, room, &size), 0);
    EXPECT_STREQ(room, "abc");
    EXPECT_EQ(key.QueryValue("missing", &type, room, &size), platform::kRegistryNotFound);
    std::string text;
    EXPECT_EQ(key.SetDword("d", 1), 0);
    // GetString checks the stored type and does not turn a number into text.
    EXPECT_EQ(key.GetString("d", &text), platform::kRegistryInvalidParameter);
}

TEST_F(Registry, SubkeysAndDeletion) {
    RegistryKey key;
    // Creating a deep path makes the keys above it as well, so SYSTEM\Services can be opened below
    // without having been created by name.
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "SYSTEM\\Services\\stashd\\Parameters"), 0);
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "SYSTEM\\Services\\other"), 0);
    RegistryKey services;
    ASSERT_EQ(services.Open(RegistryHive::LocalMachine, "SYSTEM\\Services"), 0);
    std::vector<std::string> names;
    ASSERT_EQ(services.ListSubkeys(&names), 0);
    // Sorted first, so the test does not depend on the order in which subkeys are listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other", "stashd"}));
    EXPECT_EQ(services.SetString("x", "1"), 0);
    EXPECT_EQ(services.DeleteValue("X"), 0);
    EXPECT_EQ(services.DeleteValue("X"), platform::kRegistryNotFound);
    EXPECT_EQ(services.DeleteSubkey("STASHD"), 0);
    // Deleting stashd took its subkey Parameters with it, so no key is left without its parent.
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SYSTEM\\Services\\stashd\\Parameters"),
              platform::kRegistryNotFound);
    EXPECT_EQ(services.DeleteSubkey("stashd"), platform::kRegistryNotFound);
    // A path of nothing but separators names no key, so there is nothing to create.
    EXPECT_EQ(key.Create(RegistryHive::LocalMachine, "\\\\"), platform::kRegistryInvalidParameter);
}

TEST_F(Registry, ADamagedHiveIsReportedNotGuessed) {
    RegistryKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "K"), 0);
    // Replaces the hive with one whose header is right but whose value line comes before any key
    // line, so the value belongs to no key.
    std::ofstream(folder_ + "/HKEY_LOCAL_MACHINE.reg") << "KELIX-REGISTRY 1\n\"orphan\"=1:x\n";
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "K"), platform::kRegistryBadStore);
    // Create refuses too. Starting afresh here would overwrite a damaged hive and lose whatever it
    // still holds.
    EXPECT_EQ(key.Create(RegistryHive::LocalMachine, "K"), platform::kRegistryBadStore);
}

TEST_F(Registry, TextFormRoundTrips) {
    platform::registry_detail::HiveImage image;
    // Make also adds the parent A, which is why two keys come back below and the one asked for is
    // at index 1. The brackets and quotes in the names are the same signs that frame keys and
    // values in the file.
    image.Make("A\\B[1]")->values.push_back({"n=\"%\"", 1, {'v', 0}});
    std::string text = platform::registry_detail::FormatHive(image);
    platform::registry_detail::HiveImage back;
    ASSERT_TRUE(platform::registry_detail::ParseHive(text, &back));
    ASSERT_EQ(back.keys.size(), 2u);
    EXPECT_EQ(back.keys[1].path, "A\\B[1]");
    EXPECT_EQ(back.keys[1].values[0].name, "n=\"%\"");
    // In turn: a wrong header, a key line without its closing bracket, a type that is not a
    // number, and an escape that is not hexadecimal.
    for (const char* bad :
         {"nope\n", "KELIX-REGISTRY 1\n[A\n", "KELIX-REGISTRY 1\n[A]\n\"x\"=z:1\n",
          "KELIX-REGISTRY 1\n[A]\n\"x\"=1:%G0\n"})
        EXPECT_FALSE(platform::registry_detail::ParseHive(bad, &back)) << bad;
}

// Setting a value changes a file that several processes share. If two of them read the same state
// and each wrote it back with its own addition, one value would vanish; the count at the end
// reveals that.
TEST_F(Registry, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    RegistryKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "Counters"), 0);
    constexpr int kProcesses = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        if (child == 0) {
            // Each child opens a key of its own after the fork, as separate programs would,
            // instead of using the one inherited from the parent.
            RegistryKey mine;
            int failures = mine.Open(RegistryHive::LocalMachine, "Counters") != 0;
            for (int i = 0; i < kValues; ++i)
                failures +=
                    mine.SetDword("p" + std::to_string(p) + "_" + std::to_string(i), i) != 0;
            // Leaves at once, so the child neither runs the fixture's TearDown, which would delete
            // the shared folder, nor carries on with other tests. The exit code is how its
            // failures reach the parent.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<platform::RegistryValue> values;
    // The parent's key was opened before the children wrote, yet it must see their work: 4
    // processes with 25 differently named values each give 100.
    ASSERT_EQ(key.ListValues(&values), 0);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kProcesses * kValues));
}

}  // namespace

namespace {

// Without KELIX_REGISTRY_DIR, APPDATA, XDG_CONFIG_HOME and HOME the store lies
// in kelix-registry-<uid> of the temporary folder (TEMP here, a test folder).
class RegistryFallback : public Registry {
protected:
    void SetUp() override {
        // Has to come first: it creates base_, used below, and sets KELIX_REGISTRY_DIR, which the
        // loop then clears.
        Registry::SetUp();
        for (const char* name :
             {"KELIX_REGISTRY_DIR", "APPDATA", "XDG_CONFIG_HOME", "HOME", "TEMP"}) {
            const char* value = getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv may not stay
            // valid after it. An empty optional records that the name was not set at all.
            saved_.emplace_back(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        setenv("TEMP", base_.c_str(), 1);
        fallback_ = base_ + "/kelix-registry-" + std::to_string(geteuid());
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
        // Runs last, because the loop above has just put back the KELIX_REGISTRY_DIR of this
        // test's own store, and the base class is what removes it.
        Registry::TearDown();
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    std::string fallback_;
};

TEST_F(RegistryFallback, IsMadePrivateAndRefusedWhenOthersMayChangeIt) {
    EXPECT_EQ(platform::RegistryFolder(), fallback_);
    RegistryKey key;
    ASSERT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\K"), 0);
    ASSERT_EQ(key.SetString("tcp", "/opt/x/proto.so"), 0);
    struct stat info {};
    // lstat looks at the entry itself, so a link to a private folder would not pass for one.
    ASSERT_EQ(lstat(fallback_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());

    // Writable by the group or by others: neither read nor written.
    for (mode_t mode : {0770, 0702, 0777}) {
        // Covers write access for the group alone, for others alone, and for both.
        ASSERT_EQ(chmod(fallback_.c_str(), mode), 0);
        // This key worked a moment ago, so the refusal shows that the folder is judged again when
        // a key is opened, not just when it is made.
        EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\K"), platform::kRegistryBadStore)
            << mode;
        EXPECT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\L"),
                  platform::kRegistryBadStore)
            << mode;
    }
    // Readable by others but changed only by its owner: fine.
    ASSERT_EQ(chmod(fallback_.c_str(), 0755), 0);
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\K"), 0);

    // Another user's folder (when the test may hand one over), or a link to a
    // folder of ours, is refused.
    if (geteuid() == 0) {
        // The mode is still 0755, which was accepted just now, so the owner is the only thing that
        // can cause the refusal.
        ASSERT_EQ(chown(fallback_.c_str(), 65534, 65534), 0);
        EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\K"), platform::kRegistryBadStore);
        // Ownership goes back before the link is tried, so that the link is then the only thing
        // wrong.
        ASSERT_EQ(chown(fallback_.c_str(), 0, 0), 0);
    }
    const std::string real = base_ + "/elsewhere";
    // The real folder keeps its owner and accepted mode under its new name. A check that followed
    // the link would find nothing to object to, so the refusal must come from looking at the link
    // itself.
    ASSERT_EQ(rename(fallback_.c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), fallback_.c_str()), 0);
    EXPECT_EQ(key.Open(RegistryHive::LocalMachine, "SOFTWARE\\K"), platform::kRegistryBadStore);
    EXPECT_EQ(key.Create(RegistryHive::LocalMachine, "SOFTWARE\\K"), platform::kRegistryBadStore);
}

}  // namespace
