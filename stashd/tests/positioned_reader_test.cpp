/*
 * Checks reads made through separate readers that share one open file. The fixture writes 100,000
 * patterned bytes, opens them once as a ReadOnlyFile, and the tests compare what readers deliver
 * with the same bytes in memory. They cover parallel reads, errors at the end of the file and on
 * writes, and the choice between copying bytes into a reply buffer and handing it a range of the
 * file.
 */
#include "stashd/positioned_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <vector>

#include "protocols/stashd/krvd_error.h"
#include "protocols/stashd/reply_buffer.h"
#include "stashd/cache_storage.h"
#include "stashd/tests/log_capture.h"
#include "stashd/tests/temp_folder.h"

namespace {

using KRVD::testing::LogCapture;
using KRVD::testing::TempFolder;

class PositionedReader : public ::testing::Test {
protected:
    void SetUp() override {
        bytes_.resize(100000);
        // The pattern starts 0, 32, 65 and repeats every 1024 bytes, so a long read shifted by an
        // amount that is not a multiple of 1024 does not match.
        for (std::size_t i = 0; i < bytes_.size(); ++i)
            bytes_[i] = static_cast<std::uint8_t>((i * 131) >> 2);
        path_ = dir_.path() / "x.dat";
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before the file is opened for reading.
        std::ofstream(path_.string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()),
                   static_cast<std::streamsize>(bytes_.size()));
        boost::system::error_code ec;
        file_ = KRVD::ReadOnlyFile::Open(path_, ec);
        ASSERT_TRUE(file_) << ec.message();
    }
    // offset + count must not exceed 100,000, or the iterators run past the vector.
    std::vector<std::uint8_t> Expected(std::size_t offset, std::size_t count) const {
        return {bytes_.begin() + offset, bytes_.begin() + offset + count};
    }

    LogCapture log_;
    TempFolder dir_;
    boost::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
    // Declared after dir_, so the fixture lets go of the file before the folder object is
    // destroyed.
    std::shared_ptr<const KRVD::ReadOnlyFile> file_;
};

TEST_F(PositionedReader, ReadersSharingTheFileEachReadAtTheirOwnPosition) {
    std::vector<std::thread> threads;
    std::vector<bool> right(4, false);
    for (std::size_t t = 0; t < right.size(); ++t) {
        threads.emplace_back([&, t] {
            bool all = true;
            for (std::size_t i = 0; i < 200; ++i) {
                // Offsets stay below 90,000, so a read of 10,000 bytes ends inside the file; t =
                // 1, i = 1 gives 112,648 % 90,000 = 22,648.
                const std::size_t offset = (t * 7919 + i * 104729) % 90000;
                KRVD::PositionedReader reader(file_);
                std::vector<std::uint8_t> got(10000);
                all = all && !reader.SeekRead(offset) && !reader.Read(got.data(), got.size()) &&
                      got == Expected(offset, got.size());
            }
            right[t] = all;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(right, std::vector<bool>(4, true));
}

TEST_F(PositionedReader, ReadsPastTheEndAndWritesAreErrors) {
    KRVD::PositionedReader reader(file_);
    std::vector<std::uint8_t> got(100);
    // The seek succeeds, but 100 bytes from 99,950 would end 50 past the end; the logged position
    // is 100,000, where the data ran out, not where the read began.
    ASSERT_FALSE(reader.SeekRead(99950));
    EXPECT_TRUE(reader.Read(got.data(), got.size()));
    EXPECT_TRUE(log_.Contains(KRVD::Severity::error, "read failed at 100000"));
    EXPECT_EQ(reader.SeekWrite(0).value(), EBADF);
    EXPECT_EQ(reader.Write(got.data(), 1).value(), EBADF);
    boost::system::error_code ec;
    EXPECT_FALSE(KRVD::ReadOnlyFile::Open(dir_.path() / "missing.dat", ec));
    EXPECT_EQ(ec.value(), ENOENT);
}

// A buffer that accepts file ranges gets the range (checked against the file's length);
// one that does not gets the bytes; new contents drop the range.
TEST_F(PositionedReader, FetchesIntoABufferGiveAFileRangeOnlyWhenAcceptedAndHeld) {
    KRVD::PositionedReader reader(file_);
    KRVD::ReplyBuffer copy;
    ASSERT_FALSE(KRVD::ReadIntoBuffer(reader, 500, 3000, copy));
    EXPECT_FALSE(copy.file());
    EXPECT_EQ(std::vector<std::uint8_t>(copy.data(), copy.data() + copy.length()),
              Expected(500, 3000));

    KRVD::ReplyBuffer ranged;
    ranged.set_accepts_file_ranges(true);
    ASSERT_FALSE(KRVD::ReadIntoBuffer(reader, 500, 3000, ranged));
    // The buffer holds the very same file object, not a second opening of it.
    EXPECT_EQ(ranged.file(), file_);
    EXPECT_EQ(ranged.file_offset(), 500u);
    EXPECT_EQ(ranged.length(), 3000u);
    // 99,000 + 1,001 is one byte more than the file holds, so the range is refused even though no
    // bytes would be copied here.
    EXPECT_EQ(KRVD::ReadIntoBuffer(reader, 99000, 1001, ranged), KRVD::CacheReadError);
    ASSERT_TRUE(ranged.Reserve(10));
    EXPECT_FALSE(ranged.file());

    // A file without a shared descriptor is read into the buffer as before.
    KRVD::RandomAccessFile plain;
    ASSERT_FALSE(plain.OpenForReading(path_));
    // The buffer was told to accept ranges, yet gets bytes: the source must be able to offer a
    // range too.
    ASSERT_FALSE(KRVD::ReadIntoBuffer(plain, 7, 70, ranged));
    EXPECT_FALSE(ranged.file());
    EXPECT_EQ(std::vector<std::uint8_t>(ranged.data(), ranged.data() + 70), Expected(7, 70));
}

}  // namespace
