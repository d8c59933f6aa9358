/*
 * Checks the seekable file reader against real files in a temporary folder: what Recv delivers,
 * where Tell stands and which result codes come back. A plain open reads to the file's end, while
 * filemode=growing keeps a headroom of bytes back behind the end until the file has stopped
 * growing for the time-out, and then drains them. ReadOnce folds result code and count into one
 * number and ReadToEnd repeats it, so a failure (-1) stays distinct from the end (0). Tests that
 * follow a live file put the appending side on a second thread and join it before comparing.
 */
#include "framework/transport/seekable_file_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/core/result_codes.h"
#include "framework/transport/seekable_file_writer.h"
#include "framework/transport/tests/seekable_file_test_support.h"

namespace {

using kelix_test::AppendToFile;
using kelix_test::FileUrl;
using kelix_test::PatternBytes;
using kelix_test::ReadWholeFile;
using kelix_test::TempFolder;
using kelix_test::WriteWholeFile;
using QXLibrary::SEEKABLEFILEREADER;
using QXLibrary::SEEKABLEFILEWRITER;

// One Recv; the count it delivered, or -1 on failure.
std::int64_t ReadOnce(IKelixSocket* socket, std::string* into, std::uint64_t want) {
    // Recv may deliver fewer bytes than asked, so only the first got bytes of this zero-filled
    // chunk are kept; appending all of it would add zeros that the file never held.
    std::string chunk(want, '\0');
    std::uint64_t got = 0;
    if (socket->Recv(chunk.data(), want, &got) != 0) return -1;
    into->append(chunk.data(), got);
    return static_cast<std::int64_t>(got);
}

// Reads until a Recv delivers 0 bytes; false on a failure.
bool ReadToEnd(IKelixSocket* socket, std::string* into, std::uint64_t chunk) {
    // Ends only on a 0 or a failure, so a short read just leads to another Recv; this relies on a
    // growing reader waiting for new data instead of answering 0 while the file still grows.
    for (;;) {
        std::int64_t n = ReadOnce(socket, into, chunk);
        if (n < 0) return false;
        if (n == 0) return true;
    }
}

TEST(FileReader, NormalReadsThenEnd) {
    TempFolder temp;
    std::string bytes = PatternBytes(100);
    std::string path = temp.WriteFile("in.bin", bytes);
    SEEKABLEFILEREADER reader;
    IKelixSocket* socket = reader.GetInterface();
    ASSERT_EQ(socket->Open(FileUrl(path).c_str()), 0);
    std::string got;
    EXPECT_EQ(ReadOnce(socket, &got, 64), 64);
    std::int64_t position = -1;
    EXPECT_EQ(socket->Tell(&position), 0);
    EXPECT_EQ(position, 64);
    // 64 of 100 bytes are gone, so 36 remain: a short read is no end yet, and the Recv after it
    // reports 0.
    EXPECT_EQ(ReadOnce(socket, &got, 64), 36);
    EXPECT_EQ(ReadOnce(socket, &got, 64), 0);
    // The end stays without touching the file, even when it grows meanwhile.
    AppendToFile(path, "more");
    EXPECT_EQ(ReadOnce(socket, &got, 64), 0);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(reader.TransferredTotal(), 100);
}

TEST(FileReader, SeekWithinAndPastTheEnd) {
    TempFolder temp;
    std::string bytes = PatternBytes(100, 7);
    std::string path = temp.WriteFile("in.bin", bytes);
    SEEKABLEFILEREADER reader;
    IKelixSocket* socket = reader.GetInterface();
    EXPECT_EQ(socket->Seek(0), KelixResult::kSocketSeekFailed);  // not open
    std::int64_t position = 0;
    EXPECT_EQ(socket->Tell(&position), KelixResult::kSocketTellFailed);
    ASSERT_EQ(socket->Open(FileUrl(path).c_str()), 0);
    // Offsets 0 to 100 are valid in a file of 100 bytes, the last one being the end itself, so 101
    // is the first refused.
    EXPECT_EQ(socket->Seek(101), KelixResult::kSocketSeekFailed);
    EXPECT_EQ(socket->Seek(-1), KelixResult::kSocketSeekFailed);
    std::string got;
    EXPECT_EQ(ReadOnce(socket, &got, 10), 0);  // a failed seek reads as the end
    // A good seek lifts the state the failed one left: from 90, ten bytes remain to be read.
    EXPECT_EQ(socket->Seek(90), 0);
    EXPECT_EQ(ReadOnce(socket, &got, 64), 10);
    EXPECT_EQ(got, bytes.substr(90));
    EXPECT_EQ(socket->Seek(100), 0);
    EXPECT_EQ(ReadOnce(socket, &got, 64), 0);
}

TEST(FileReader, UnsupportedOperations) {
    SEEKABLEFILEREADER reader;
    IKelixSocket* socket = reader.GetInterface();
    char byte = 0;
    std::uint64_t n = 0;
    EXPECT_EQ(socket->Send(&byte, 1, &n), KelixResult::kSocketSendFailed);
    EXPECT_EQ(socket->Reopen(), KelixResult::kSocketReopenFailed);
    EXPECT_EQ(socket->Flush(), KelixResult::kSocketFlushFailed);
    EXPECT_EQ(socket->Recv(&byte, 1, &n), KelixResult::kSocketRecvFailed);  // not open
}

TEST(FileReader, GrowingHeadroomTimeoutAndDrain) {
    TempFolder temp;
    std::string bytes = PatternBytes(40000, 3);
    std::string path = temp.WriteFile("grow.bin", bytes);
    SEEKABLEFILEREADER reader;
    IKelixSocket* socket = reader.GetInterface();
    ASSERT_EQ(socket->Open(FileUrl(path, "filemode=growing&timeout=1").c_str()), 0);
    EXPECT_EQ(socket->Seek(0), KelixResult::kSocketSeekFailed);  // no seeking while following
    std::string got;
    EXPECT_EQ(ReadOnce(socket, &got, 65536), 7232);  // 40000 - 32768 headroom
    // No growth for the time-out: drain delivers the rest, then the end.
    EXPECT_EQ(ReadOnce(socket, &got, 65536), 32768);
    EXPECT_EQ(ReadOnce(socket, &got, 65536), 0);
    EXPECT_EQ(got, bytes);
}

TEST(FileReader, GrowingFollowsAnotherProcess) {
    TempFolder temp;
    // Must exist before Open, because the shell that appends to it starts later.
    std::string path = temp.WriteFile("appended.bin", "");
    // Another process appends 40 chunks of 5000 random bytes, 50 ms apart.
    std::string command =
        "for i in $(seq 1 40); do head -c 5000 /dev/urandom >> '" + path + "'; sleep 0.05; done";
    SEEKABLEFILEREADER reader;
    IKelixSocket* socket = reader.GetInterface();
    // The time-out has to outlast the pauses between two appends; otherwise the reader would take
    // a pause for the end and drain too soon.
    ASSERT_EQ(socket->Open(FileUrl(path, "filemode=growing&timeout=3&headroom=1000").c_str()), 0);
    std::atomic<int> status{-1};
    std::thread appender([&] { status = std::system(command.c_str()); });
    std::string got;
    bool ok = ReadToEnd(socket, &got, 3000);
    // Joined before the first ASSERT, since a fatal failure returns from the test and destroying a
    // joinable std::thread terminates the program; it also makes the file final before it is read
    // back.
    appender.join();
    ASSERT_EQ(status.load(), 0);
    EXPECT_TRUE(ok);
    std::string final = ReadWholeFile(path);
    EXPECT_EQ(final.size(), 200000u);
    EXPECT_EQ(got.size(), final.size());
    EXPECT_TRUE(got == final);
    EXPECT_EQ(socket->Close(), 0);
}

TEST(FileReader, GrowingFollowsTheBufferedWriter) {
    TempFolder temp;
    std::string path = temp.Join("live.bin");
    SEEKABLEFILEWRITER writer;
    ASSERT_EQ(writer.Open(FileUrl(path).c_str()), 0);
    SEEKABLEFILEREADER reader;
    // The writer shares its file for reading while it writes.
    ASSERT_EQ(reader.Open(FileUrl(path, "filemode=growing&timeout=3&headroom=4k").c_str()), 0);
    std::string bytes = PatternBytes(3 * 1024 * 1024 + 123, 11);
    std::thread producer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 70001) {
            std::uint64_t sent = 0;
            // 3145851 bytes take 45 sends: 44 of 70001 and a last one of 65807.
            std::size_t n = std::min<std::size_t>(70001, bytes.size() - at);
            EXPECT_EQ(writer.Send(bytes.data() + at, n, &sent), 0);
            // True for every tenth send from the first on (at = 0, 700010, ...), which makes the
            // writer's output uneven for the reader.
            if (at % (10 * 70001) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(writer.Close(), 0);
    });
    std::string got;
    EXPECT_TRUE(ReadToEnd(&reader, &got, 65536));
    producer.join();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

TEST(FileReader, ShrinkBeyondHeadroomEndsAtTheNewEnd) {
    TempFolder temp;
    std::string path = temp.WriteFile("shrink.bin", PatternBytes(100000, 5));
    SEEKABLEFILEREADER reader;
    IKelixSocket* socket = reader.GetInterface();
    ASSERT_EQ(socket->Open(FileUrl(path, "filemode=growing&timeout=1&headroom=1000").c_str()), 0);
    std::string got;
    EXPECT_EQ(ReadOnce(socket, &got, 200000), 99000);
    // The reader stands at 99000, so the new end of 10000 lies 89000 bytes behind it, far more
    // than the headroom of 1000.
    std::filesystem::resize_file(path, 10000);
    EXPECT_EQ(ReadOnce(socket, &got, 1000), 0);
    std::int64_t position = 0;
    EXPECT_EQ(socket->Tell(&position), 0);
    EXPECT_EQ(position, 10000);
    EXPECT_EQ(ReadOnce(socket, &got, 1000), 0);
}

// A reader whose length query fails on request.
class LengthFailingReader : public SEEKABLEFILEREADER {
public:
    bool failLength = false;

protected:
    std::int64_t QueryLength() override {
        if (failLength) {
            errno = EIO;
            return -1;
        }
        return SEEKABLEFILEREADER::QueryLength();
    }
};

TEST(FileReader, UnreadableLengthIsAFailureNotAShrink) {
    TempFolder temp;
    std::string path = temp.WriteFile("len.bin", PatternBytes(50000, 9));
    {
        LengthFailingReader reader;
        // Set before Open, which needs the length even for a plain file, so the open itself fails
        // and leaves the socket closed.
        reader.failLength = true;
        EXPECT_EQ(reader.Open(FileUrl(path).c_str()), KelixResult::kSocketOpenFailed);
        EXPECT_FALSE(reader.Query(kSocketQueryOpen));
    }
    LengthFailingReader reader;
    ASSERT_EQ(reader.Open(FileUrl(path, "filemode=growing&timeout=1&headroom=1000").c_str()), 0);
    std::string got;
    EXPECT_EQ(ReadOnce(&reader, &got, 100000), 49000);
    reader.failLength = true;
    // Previously this read as a file shrunk to nothing, i.e. a normal end.
    EXPECT_EQ(ReadOnce(&reader, &got, 100000), -1);
    // Asked twice to show that the failure is not turned into an end by the first report.
    EXPECT_EQ(ReadOnce(&reader, &got, 100000), -1);
    reader.failLength = false;
    // Once the length reads again, following goes on to the end.
    EXPECT_TRUE(ReadToEnd(&reader, &got, 100000));
    EXPECT_EQ(got.size(), 50000u);
}

TEST(FileReader, PacingStillDeliversEverything) {
    TempFolder temp;
    std::string bytes = PatternBytes(5000, 13);
    std::string path = temp.WriteFile("paced.bin", bytes);
    SEEKABLEFILEREADER reader;
    ASSERT_EQ(reader.Open(FileUrl(path, "throttledelay=1&throttlebytes=1k").c_str()), 0);
    std::string got;
    EXPECT_TRUE(ReadToEnd(&reader, &got, 700));
    EXPECT_EQ(got, bytes);
}

}  // namespace
