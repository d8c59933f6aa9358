/*
 * Drives KRVD::RandomAccessFile against real files in a temporary folder and against /dev/full.
 * Its operations give an error code that converts to false on success, so ASSERT_FALSE means a
 * step worked and EXPECT_TRUE on a call means it failed. Data goes out through SeekWrite and
 * Write, comes back through SeekRead and Read, and is compared with bytes from Pattern. Tests of
 * failures mostly check the logged message as well, with a LogCapture set up before the file is
 * used.
 */
#include "stashd/random_access_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "stashd/tests/log_capture.h"
#include "stashd/tests/temp_folder.h"

namespace {

using KRVD::testing::LogCapture;
using KRVD::testing::TempFolder;

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> v(n);
    // The result depends only on n and seed, so a test can rebuild the expected bytes instead of
    // keeping them. With seed 1 the first three are 0, 16 and 31 (1, 32 and 63, each halved).
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed) >> 1);
    return v;
}

TEST(RandomAccessFile, OpenInAMissingFolderFailsWithPathNotFound) {
    LogCapture log;
    TempFolder dir;
    KRVD::RandomAccessFile f;
    // The parent folder is missing, so even an Open that creates files must fail with ENOENT.
    const auto path = dir.path() / "no" / "such.dat";
    const auto ec = f.Open(path);
    EXPECT_EQ(ec, boost::system::error_code(ENOENT, boost::system::system_category()));
    EXPECT_FALSE(f.is_open());
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "Failed to open " + path.string() + " : "));
}

TEST(RandomAccessFile, OpenCreatesAndKeepsExistingContents) {
    TempFolder dir;
    const auto path = dir.path() / "x.dat";
    {
        KRVD::RandomAccessFile f;
        ASSERT_FALSE(f.Open(path));
        EXPECT_TRUE(boost::filesystem::exists(path));
        EXPECT_EQ(boost::filesystem::file_size(path), 0u);
        const auto data = Pattern(10, 1);
        ASSERT_FALSE(f.SeekWrite(0));
        ASSERT_FALSE(f.Write(data.data(), data.size()));
        f.Close();
    }
    KRVD::RandomAccessFile f;
    ASSERT_FALSE(f.Open(path));
    // Still 10 bytes: the second Open must not truncate.
    EXPECT_EQ(boost::filesystem::file_size(path), 10u);
    std::vector<std::uint8_t> back(10);
    ASSERT_FALSE(f.SeekRead(0));
    ASSERT_FALSE(f.Read(back.data(), back.size()));
    EXPECT_EQ(back, Pattern(10, 1));
}

TEST(RandomAccessFile, ReadPastTheEndIsAnErrorNotAShortSuccess) {
    LogCapture log;
    TempFolder dir;
    KRVD::RandomAccessFile f;
    ASSERT_FALSE(f.Open(dir.path() / "r.dat"));
    const auto data = Pattern(100, 2);
    ASSERT_FALSE(f.SeekWrite(0));
    ASSERT_FALSE(f.Write(data.data(), data.size()));
    std::vector<std::uint8_t> back(50);
    ASSERT_FALSE(f.SeekRead(80));  // 20 bytes there, 50 asked
    const auto ec = f.Read(back.data(), back.size());
    EXPECT_TRUE(ec);
    EXPECT_EQ(ec.category(), boost::system::system_category());
    // Reaching the end of a file sets no errno, so the class has to supply a code of its own.
    EXPECT_EQ(ec.value(), EIO);
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "read failed on "));
    // Seeking past the end succeeds; only the read there fails, even for one byte.
    ASSERT_FALSE(f.SeekRead(200));
    EXPECT_TRUE(f.Read(back.data(), 1));
    // The file stays usable after the failures.
    ASSERT_FALSE(f.SeekRead(10));
    ASSERT_FALSE(f.Read(back.data(), 10));
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 10),
              std::vector<std::uint8_t>(data.begin() + 10, data.begin() + 20));
}

TEST(RandomAccessFile, SeekBeyondTheSignedRangeFails) {
    LogCapture log;
    TempFolder dir;
    KRVD::RandomAccessFile f;
    ASSERT_FALSE(f.Open(dir.path() / "s.dat"));
    // 2^63 is one more than a signed 64-bit offset can hold, and ~0 would turn into -1.
    EXPECT_TRUE(f.SeekWrite(1ull << 63));
    EXPECT_TRUE(f.SeekRead(~0ull));
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "Seek failed  on "));
}

TEST(RandomAccessFile, WriteFailureIsReported) {
    LogCapture log;
    KRVD::RandomAccessFile f;
    // On Linux this device opens normally but fails writes with ENOSPC; systems without it skip
    // the test.
    if (f.Open("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto data = Pattern(10, 3);
    ASSERT_FALSE(f.SeekWrite(0));
    // The error must come from Write itself, not from a later Close.
    const auto ec = f.Write(data.data(), data.size());
    EXPECT_EQ(ec, boost::system::error_code(ENOSPC, boost::system::system_category()));
    EXPECT_TRUE(log.Contains(KRVD::Severity::error, "write failed on /dev/full : "));
}

TEST(RandomAccessFile, ClosedFileOperations) {
    LogCapture log;
    KRVD::RandomAccessFile f;
    // Closing a file that was never opened counts as success, unlike the seek, read and write
    // below.
    EXPECT_FALSE(f.Close());
    std::uint8_t b = 0;
    EXPECT_TRUE(f.SeekRead(0));
    EXPECT_TRUE(f.Read(&b, 1));
    EXPECT_TRUE(f.Write(&b, 1));
}

// Ranges at 0 and at 1 GiB: the file's apparent size reaches past 1 GiB, little of it is
// allocated, the hole reads back as zeros and every stored byte at its own offset.
TEST(RandomAccessFile, WritesFarBeyondTheEndLeaveAHole) {
    TempFolder dir;
    const auto path = dir.path() / "sparse.dat";
    const std::uint64_t far = 1ull << 30;
    const auto a = Pattern(64 * 1024, 4);
    const auto b = Pattern(100 * 1000, 5);
    KRVD::RandomAccessFile f;
    ASSERT_FALSE(f.Open(path));
    ASSERT_FALSE(f.SeekWrite(far));
    ASSERT_FALSE(f.Write(b.data(), b.size()));
    ASSERT_FALSE(f.SeekWrite(0));
    ASSERT_FALSE(f.Write(a.data(), a.size()));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), far + b.size());
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    const std::uint64_t allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    // Only 65536 + 100000 = 165536 bytes are written; 16 MiB leaves room for rounding yet stays
    // far below 1 GiB.
    EXPECT_LT(allocated, 16ull << 20) << "allocated " << allocated;

    std::vector<std::uint8_t> back(b.size());
    ASSERT_FALSE(f.SeekRead(far));
    ASSERT_FALSE(f.Read(back.data(), back.size()));
    EXPECT_EQ(back, b);
    back.resize(a.size());
    ASSERT_FALSE(f.SeekRead(0));
    ASSERT_FALSE(f.Read(back.data(), back.size()));
    EXPECT_EQ(back, a);
    // Filled with 0xFF so that the zeros can only come from the read.
    std::vector<std::uint8_t> hole(4096, 0xFF);
    ASSERT_FALSE(f.SeekRead(far / 2));
    ASSERT_FALSE(f.Read(hole.data(), hole.size()));
    EXPECT_EQ(hole, std::vector<std::uint8_t>(4096, 0));
}

}  // namespace
