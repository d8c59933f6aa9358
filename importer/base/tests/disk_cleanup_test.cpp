// Start-up clean-up of the disk sample cache folder.

#include "importer/base/disk_cleanup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "importer/base/file_cache.h"
#include "platform/os/known_folders.h"
#include "toolkit/tests/test_support.h"
#include "toolkit/utf.h"

namespace {

namespace fs = std::filesystem;

// Exercises the disk cache clean-up against real files in temporary folders: which names count as
// cache files, what is deleted, skipped or left alone, and which folder is the default. The two
// helpers build names and headers that the clean-up accepts, so a test spoils just one property at
// a time. Results are read back from the folder and from the CacheLog.txt that a run leaves there,
// so log wording is part of what is checked.
const std::string kHex = "0000000000000000000000000000000";  // 31 digits

// n must be a single digit: it completes the 32 hex digits a cache name needs, so Name(1,
// "_C_1.dat") is accepted in form while 10 would give 33 digits.
std::string Name(int n, const std::string& rest) {
    return kHex + std::to_string(n) + rest;
}

// A file whose head is a persisted cache's header, size bytes long.
void WriteCacheFile(const std::string& path, uint64_t size, bool goodMagic = true) {
    CACHE::CacheFileHeader header;
    header.magic = goodMagic ? CACHE::CacheFileHeader::kMagic : 0;
    header.indexOffset = 4096;
    // The check field is the bitwise complement of indexOffset, so the two must change together.
    header.check = ~uint32_t(4096);
    uint8_t bytes[CACHE::CacheFileHeader::kBytes];
    header.Encode(bytes);
    tktest::WriteFile(path, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
    // Growing the file fills the rest with zeros, so a 1 MB cache file needs no real content
    // beyond its header.
    fs::resize_file(path, size);
}

TEST(CacheFileName, Forms) {
    const struct {
        std::string name;
        bool cache;
    } cases[] = {
        {"000102030405060708090A0B0C0D0E0F_7_C_1A.dat", true},
        {"000102030405060708090a0b0c0d0e0f_C_1A.dat", true},
        {"000102030405060708090A0B0C0D0E0F_r_.dat", true},
        {"000102030405060708090A0B0C0D0E0F_12_X_0.idx", true},
        {"000102030405060708090A0B0C0D0E0F_7_Q_1A.dat", false},
        {"000102030405060708090A0B0C0D0E0F_7_C_1A", false},
        {"000102030405060708090A0B0C0D0E0_C_1.dat", false},
        {"000102030405060708090A0B0C0D0E0G_C_1.dat", false},
        {"000102030405060708090A0B0C0D0E0F_C1.dat", false},
        {"CacheLog.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CACHE::IsCacheFileName(c.name), c.cache) << c.name;
}

TEST(CleanupDiskCache, ChecksFilesThenKeepsTheNewestWithinBudget) {
    tktest::TempDir dir;
    const std::string folder = dir.path();
    const std::string one = Name(1, "_C_1.dat"), two = Name(2, "_7_R_2.dat"),
                      three = Name(3, "_X_3.dat"), truncated = Name(4, "_C_4.dat"),
                      bad = Name(5, "_c_5.dat"), held = Name(6, "_C_6.dat"),
                      link = Name(7, "_C_7.dat");
    WriteCacheFile(dir / one, 1048576);
    WriteCacheFile(dir / two, 1048576);
    WriteCacheFile(dir / three, 1048576);
    tktest::WriteFile(dir / truncated, "0123456789");
    // The name is valid even with a lower-case c, so the zero magic alone condemns this file.
    WriteCacheFile(dir / bad, 100, false);
    WriteCacheFile(dir / held, 1024);
    tktest::WriteFile(dir / "notes.txt", "not a cache file");
    tktest::WriteFile(dir / "outside", "kept");
    // The link has a cache file's name but must be neither followed nor removed.
    fs::create_symlink(dir / "outside", dir / link);
    // Dates are set after writing, which would reset them. Age order is two, one, three, unlike
    // name order, so the removals show which order is used.
    ASSERT_EQ(tktest::Run("touch -d '2021-01-01' " + tktest::Quote(dir / one) +
                          " && touch -d '2020-01-01' " + tktest::Quote(dir / two) +
                          " && touch -d '2022-01-01' " + tktest::Quote(dir / three)),
              0);
    // Another process holds one file the way an open cache does. It also ends when the folder
    // goes, in case the test removes it before the holder sees "done".
    const std::string ready = dir / "ready.flag", done = dir / "done.flag";
    // The holder runs in the background, and ready.flag appears only once flock has the lock.
    ASSERT_EQ(tktest::Run("(flock -x " + tktest::Quote(dir / held) + " sh -c 'touch " +
                          tktest::Quote(ready) + "; while [ -e " + tktest::Quote(ready) +
                          " ] && [ ! -e " + tktest::Quote(done) +
                          " ]; do sleep 0.05; done' >/dev/null 2>&1 &)"),
              0);
    for (int i = 0; i < 2400 && !fs::exists(ready); ++i) {  // 60 s
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Without the lock in place the held file would not test the skip, so stop here.
    ASSERT_TRUE(fs::exists(ready));

    CACHE::CleanupDiskCache(TK::Utf8ToUtf16(folder).c_str(), 1);
    tktest::WriteFile(done, "");

    // Files are reported in name order, then removed oldest first: 3 MB drops to 2 after two and
    // to 1 after one, which meets the budget, so three stays. The text file and the link get no
    // line.
    const std::string expected =
        "Cache cleanup begins.\n"
        "File: " +
        one +
        " Is a good cache file of 1048576 bytes\n"
        "File: " +
        two +
        " Is a good cache file of 1048576 bytes\n"
        "File: " +
        three +
        " Is a good cache file of 1048576 bytes\n"
        "File: " +
        truncated +
        " Is truncated. Deleting.\n"
        "File: " +
        bad +
        " Has a bad persistence header. Deleting.\n"
        "File: " +
        held +
        " Failed to open. Skipped.\n"
        "Over disk space budget (3 > 1). Looking to remove files...\n"
        "Removing: " +
        (dir / two) +
        ", 1048576 bytes.\n"
        "Removing: " +
        (dir / one) +
        ", 1048576 bytes.\n"
        "Cache cleanup completes.\n";
    EXPECT_EQ(tktest::ReadFile(dir / "CacheLog.txt"), expected);
    EXPECT_FALSE(fs::exists(dir / one));
    EXPECT_FALSE(fs::exists(dir / two));
    EXPECT_TRUE(fs::exists(dir / three));
    EXPECT_FALSE(fs::exists(dir / truncated));
    EXPECT_FALSE(fs::exists(dir / bad));
    EXPECT_TRUE(fs::exists(dir / held));
    EXPECT_EQ(tktest::ReadFile(dir / "notes.txt"), "not a cache file");
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(tktest::ReadFile(dir / "outside"), "kept");
}

TEST(CleanupDiskCache, UnderBudgetAndAMissingFolder) {
    tktest::TempDir dir;
    const std::string folder = dir / "new/cache";
    CACHE::CleanupDiskCache(TK::Utf8ToUtf16(folder).c_str(), 1024);
    // The missing parent is created too, and the new folder is open to its owner only (0700).
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(tktest::ReadFile(folder + "/CacheLog.txt"),
              "Cache cleanup begins.\n"
              "Under disk space budget (0 < 1024), No need to recover space.\n"
              "Cache cleanup completes.\n");

    // A good file keeps the folder within a budget of exactly its size.
    WriteCacheFile(folder + "/" + Name(1, "_C_1.dat"), 1048576);
    CACHE::CleanupDiskCache(TK::Utf8ToUtf16(folder).c_str(), 1);
    EXPECT_TRUE(fs::exists(folder + "/" + Name(1, "_C_1.dat")));
    // The budget is in megabytes and equality is within it, hence the odd-looking "1 < 1" in the
    // log.
    EXPECT_NE(tktest::ReadFile(folder + "/CacheLog.txt").find("Under disk space budget (1 < 1)"),
              std::string::npos);
}

TEST(CleanupDiskCache, DefaultFolderIsPerUser) {
    tktest::TempDir dir;
    // The environment is shared by the whole process, so the old value is put back before the
    // check, and a variable that was unset becomes unset again.
    const auto saved = platform::EnvironmentValue("XDG_CACHE_HOME");
    setenv("XDG_CACHE_HOME", dir.path().c_str(), 1);
    const std::string folder = CACHE::DefaultDiskCacheFolder();
    if (saved) {
        setenv("XDG_CACHE_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(folder, dir / "ZEL/SampleCache");
}

}  // namespace
