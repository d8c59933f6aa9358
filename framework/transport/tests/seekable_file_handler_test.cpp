/*
 * Tests the seekable file reader and writer on real files in a temporary folder, from the URL to
 * the log lines. A URL is turned into a long path, its query options are checked, and the file is
 * opened; a failure at one of these steps must leave the socket closed. The tables cover path
 * forms, accepted and refused options with their values, and the state queries. The last test
 * follows a reader through the end of a file by way of its log.
 */
#include "framework/transport/seekable_file_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/seekable_file_io.h"
#include "framework/transport/seekable_file_log.h"
#include "framework/transport/seekable_file_reader.h"
#include "framework/transport/seekable_file_writer.h"
#include "framework/transport/tests/seekable_file_test_support.h"

namespace {

using kelix_test::FileUrl;
using kelix_test::ReadWholeFile;
using kelix_test::TempFolder;
using QXLibrary::SEEKABLEFILEREADER;
using QXLibrary::SEEKABLEFILEWRITER;

// Converts a long path back to a native one: the "\\?\" prefix is removed, backslashes become
// slashes, and the UNC form gets two leading slashes. What follows the prefix must be rooted, so a
// relative path, a drive letter, an empty rest or a path without the prefix is refused. The last
// row checks the step from UTF-16 to UTF-8, where U+03B4 becomes the bytes CE B4.
TEST(SeekableFileIo, NativePathTable) {
    struct Case {
        const char16_t* longPath;
        bool ok;
        const char* native;
    } cases[] = {
        {u"\\\\?\\/tmp/a/b", true, "/tmp/a/b"},
        {u"\\\\?\\\\tmp\\a\\b", true, "/tmp/a/b"},
        {u"\\\\?\\UNC\\server\\share\\f", true, "//server/share/f"},
        {u"\\\\?\\UNC/tmp/f", true, "//tmp/f"},
        {u"\\\\?\\relative\\f", false, ""},
        {u"\\\\?\\C:\\x", false, ""},
        {u"\\\\?\\", false, ""},
        {u"/tmp/plain", false, ""},
        {u"\\\\?\\/tmp/\u03b4.bin", true, "/tmp/\xce\xb4.bin"},
    };
    for (const auto& c : cases) {
        std::string native;
        EXPECT_EQ(QXLibrary::crt::NativePath(c.longPath, &native), c.ok) << c.native;
        // For a refused path just the return value is checked; the output string is left
        // unspecified.
        if (c.ok) {
            EXPECT_EQ(native, c.native);
        }
    }
}

struct OptionCase {
    const char* query;
    // Chooses the class under test: true for the reader, false for the writer. Some options are
    // valid for just one of them.
    bool reader;
    bool ok;
};

class FileOptionsTest : public ::testing::TestWithParam<OptionCase> {};

// Opens an existing file with the row's query, so the query is what decides whether the open
// succeeds.
TEST_P(FileOptionsTest, OpenAcceptsOrRefuses) {
    TempFolder temp;
    const OptionCase& c = GetParam();
    std::string path = temp.WriteFile("in.bin", "0123456789");
    std::string url = FileUrl(path, c.query);
    IKelixSocket* socket = c.reader ? SEEKABLEFILEREADER::Create() : SEEKABLEFILEWRITER::Create();
    // Pairs with the Release at the end of the test, which runs for refused rows too because the
    // checks before it do not abort.
    socket->AddRef();
    std::int32_t result = socket->Open(url.c_str());
    EXPECT_EQ(result, c.ok ? KelixResult::kOk : KelixResult::kSocketOpenFailed) << url;
    // A refused open leaves the socket closed.
    EXPECT_EQ(socket->Query(kSocketQueryOpen), c.ok);
    socket->Close();
    socket->Release();
}

// Options are read from left to right: "timeout=5&filemode=growing" is refused because timeout
// needs growing mode to be set already, while the reverse order works. Names and values are
// case-sensitive. Repeating filemode or timeout is an error, but repeating dump or
// createmissingdirs is not. For the buffer cap, 16385 buffers of the default 65536 bytes exceed 1
// GiB by 64 KiB, while 16384 buffers of 4 bytes are fine. 4294967296 squared is 2^64, so the cap
// cannot be checked by a plain 64-bit product.
INSTANTIATE_TEST_SUITE_P(
    Table, FileOptionsTest,
    ::testing::Values(
        OptionCase{"dump", true, true}, OptionCase{"dump&dump=x", true, true},
        OptionCase{"dump", false, false}, OptionCase{"createmissingdirs=yes", true, false},
        OptionCase{"createmissingdirs=no", false, true},
        OptionCase{"createmissingdirs=true&createmissingdirs=false", false, true},
        OptionCase{"createmissingdirs=maybe", false, false},
        OptionCase{"createmissingdirs", false, false}, OptionCase{"filemode=growing", true, true},
        OptionCase{"filemode=growing", false, false},
        OptionCase{"filemode=synchronous", true, false},
        OptionCase{"filemode=synchronous", false, true}, OptionCase{"filemode=normal", true, true},
        OptionCase{"filemode=normal&filemode=normal", true, false},
        OptionCase{"filemode=Growing", true, false}, OptionCase{"filemode", true, false},
        OptionCase{"timeout=5&filemode=growing", true, false},
        OptionCase{"filemode=growing&timeout=5", true, true},
        OptionCase{"filemode=growing&timeout=0", true, false},
        OptionCase{"filemode=growing&timeout=", true, false},
        OptionCase{"filemode=growing&timeout=1k", true, false},
        OptionCase{"filemode=growing&timeout=2&timeout=3", true, false},
        OptionCase{"filemode=growing&headroom=0", true, true},
        OptionCase{"filemode=growing&headroom=4K", true, true},
        OptionCase{"headroom=1k", true, false}, OptionCase{"writebufferbytes=64k", true, true},
        OptionCase{"writebufferbytes=0", false, false},
        OptionCase{"writebufferbytes=k", false, false},
        OptionCase{"writebufferbytes=12x", false, false},
        OptionCase{"writebufferbytes=", false, false},
        OptionCase{"writebuffercount=1", false, true},
        OptionCase{"writebuffercount=0", false, false},
        OptionCase{"writebuffercount=2k", false, false},
        // The buffers together are capped at 1 GiB (the reader reserves none,
        // so the boundary itself is tried there).
        OptionCase{"writebufferbytes=1024m&writebuffercount=1", true, true},
        OptionCase{"writebufferbytes=1024m&writebuffercount=2", true, false},
        OptionCase{"writebufferbytes=512m&writebuffercount=3", false, false},
        OptionCase{"writebuffercount=16385", false, false},
        OptionCase{"writebuffercount=16384&writebufferbytes=4", false, true},
        // A product that wraps to 0 in 64 bits is refused too.
        OptionCase{"writebufferbytes=4294967296&writebuffercount=4294967296", false, false},
        OptionCase{"throttledelay=1", true, true}, OptionCase{"throttledelay=0", true, false},
        OptionCase{"throttlebytes=0", true, true}, OptionCase{"throttlebytes=k", false, true},
        OptionCase{"bogus=1", true, false}, OptionCase{"Dump", true, false}));

// Growing mode brings its own defaults, a timeout of 10 and a headroom of 32768, which are 0
// otherwise. Suffixes are binary and accept either case: 2M is 2097152 and 3m is 3145728. A lone
// "k" counts as 0, which throttlebytes permits.
TEST(FileOptions, ValuesAreTaken) {
    TempFolder temp;
    std::string path = temp.WriteFile("in.bin", "x");
    struct Case {
        std::string query;
        std::uint64_t timeout, headroom, bufferBytes, bufferCount, throttleBytes;
    } cases[] = {
        {"filemode=growing", 10, 32768, 65536, 4, 0},
        {"filemode=growing&timeout=3&headroom=1k", 3, 1024, 65536, 4, 0},
        {"filemode=growing&headroom=0", 10, 0, 65536, 4, 0},
        {"writebufferbytes=2M&writebuffercount=7&throttlebytes=k", 0, 0, 2097152, 7, 0},
        {"throttledelay=5&throttlebytes=3m", 0, 0, 65536, 4, 3145728},
    };
    for (const auto& c : cases) {
        SEEKABLEFILEREADER reader;
        ASSERT_EQ(reader.Open(FileUrl(path, c.query).c_str()), 0) << c.query;
        EXPECT_EQ(reader.TimeoutSeconds(), c.timeout) << c.query;
        EXPECT_EQ(reader.Headroom(), c.headroom) << c.query;
        EXPECT_EQ(reader.WriteBufferBytes(), c.bufferBytes) << c.query;
        EXPECT_EQ(reader.WriteBufferCount(), c.bufferCount) << c.query;
        EXPECT_EQ(reader.ThrottleBytes(), c.throttleBytes) << c.query;
        // Close restores the defaults.
        EXPECT_EQ(reader.Close(), 0);
        // The reader can be opened again after Close, so values from one URL must not carry over
        // into the next.
        EXPECT_EQ(reader.TimeoutSeconds(), 0u);
        EXPECT_EQ(reader.WriteBufferBytes(), 65536u);
    }
}

// Checks which long path a URL turns into. "%20" is decoded to a space, a backslash works as a
// separator, and a malformed escape such as "%zz" makes the open fail.
TEST(FilePaths, LongPathForms) {
    TempFolder temp;
    std::string path = temp.WriteFile("a b.bin", "abc");
    struct Case {
        std::string url;
        std::u16string prefix;
        bool opens;
    } cases[] = {
        {"file://" + temp.Path() + "/a%20b.bin", u"\\\\?\\/", true},
        // A share name ("//server/share") takes the UNC form; here the share
        // resolves to the same absolute path.
        {"file:///" + temp.Path() + "/a%20b.bin", u"\\\\?\\UNC/", true},
        {"file://" + temp.Path() + "\\a b.bin", u"\\\\?\\/", true},
        {"file://relative/a b.bin", u"\\\\?\\relative", false},
        {"file://" + temp.Path() + "/missing.bin", u"\\\\?\\/", false},
        {"file://" + temp.Path() + "/bad%zz", u"", false},
    };
    for (const auto& c : cases) {
        SEEKABLEFILEREADER reader;
        std::int32_t result = reader.OpenUrl(c.url.c_str());
        EXPECT_EQ(result, c.opens ? KelixResult::kOk : KelixResult::kSocketOpenFailed) << c.url;
        if (c.opens) {
            // Just the start is compared, because the rest depends on where the temporary folder
            // lies.
            EXPECT_EQ(reader.LongPath().substr(0, c.prefix.size()), c.prefix) << c.url;
            EXPECT_EQ(reader.FileLength(), 3);
        } else {
            // A failed open leaves no path behind.
            EXPECT_TRUE(reader.LongPath().empty()) << c.url;
        }
        reader.Close();
    }
}

// The path exists, so this shows that the open checks for a regular file and not merely for
// existence.
TEST(FilePaths, FolderIsNotAFile) {
    TempFolder temp;
    SEEKABLEFILEREADER reader;
    EXPECT_EQ(reader.Open(FileUrl(temp.Path()).c_str()), KelixResult::kSocketOpenFailed);
}

// Asks each query kind from 0 to 14 of a closed and of an open reader and writer. Closed sockets
// answer yes to kSocketQueryFile alone.
TEST(FileQuery, AnswersByState) {
    TempFolder temp;
    std::string path = temp.WriteFile("q.bin", "0123");
    SEEKABLEFILEREADER reader;
    SEEKABLEFILEWRITER writer;
    // Closed: only "is a file".
    for (std::uint32_t kind = 0; kind <= 14; ++kind) {
        EXPECT_EQ(reader.Query(kind), kind == kSocketQueryFile) << kind;
        EXPECT_EQ(writer.Query(kind), kind == kSocketQueryFile) << kind;
    }
    ASSERT_EQ(reader.Open(FileUrl(path, "dump").c_str()), 0);
    ASSERT_EQ(writer.Open(FileUrl(temp.Join("out.bin")).c_str()), 0);
    // Indexed by query kind, one entry for each value from 0 to 14. A new kind needs a new entry
    // in both arrays and a higher loop limit.
    const bool readerTrue[] = {false, false, true,  false, true,  true, true, false,
                               false, false, false, false, false, true, false};
    const bool writerTrue[] = {false, false, false, true, true, true,  true, false,
                               false, false, false, true, true, false, false};
    for (std::uint32_t kind = 0; kind <= 14; ++kind) {
        EXPECT_EQ(reader.Query(kind), readerTrue[kind]) << kind;
        EXPECT_EQ(writer.Query(kind), writerTrue[kind]) << kind;
    }
    // The same reader is reopened in another mode. It must now report growing and no longer
    // rewindable, and the dump flag from the first open must be gone.
    reader.Close();
    ASSERT_EQ(reader.Open(FileUrl(path, "filemode=growing").c_str()), 0);
    EXPECT_TRUE(reader.Query(kSocketQueryGrowing));
    EXPECT_FALSE(reader.Query(kSocketQueryRewindable));
    EXPECT_FALSE(reader.Query(kSocketQueryDump));
    EXPECT_EQ(writer.Close(), 0);
}

// Reads a ten-byte file to its end and beyond, then looks for the expected messages in the log
// file. Their order is not checked.
TEST(FileLog, LinesCarryPrefixAndMessages) {
    TempFolder temp;
    std::string path = temp.WriteFile("l.bin", "0123456789");
    std::string logPath = temp.Join("diag.log");
    std::FILE* stream = std::fopen(logPath.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    {
        // Declared before the reader, so it is destroyed after it and the pointer held by the
        // reader stays valid. The enclosing block ends both before the stream is closed.
        QXLibrary::SEEKABLEFILELOG log(stream);
        SEEKABLEFILEREADER reader;
        IKelixSocket* socket = reader.GetInterface();
        // The option's value is an integer, so the log's address is passed through uintptr_t. An
        // option number that the socket does not know, such as 2 below, returns false.
        EXPECT_TRUE(socket->SetOption(kSocketOptionLog, reinterpret_cast<std::uintptr_t>(&log)));
        EXPECT_FALSE(socket->SetOption(2, 0));
        ASSERT_EQ(socket->Open(FileUrl(path).c_str()), 0);
        char buffer[16];
        std::uint64_t got = 0;
        // Three reads are needed to get three different messages: 10 of 16 bytes is a short read,
        // the next returns zero bytes at the end of the file, and one more is reported as an extra
        // call. All three still return 0, so a caller recognises the end by the byte count.
        EXPECT_EQ(socket->Recv(buffer, 16, &got), 0);
        EXPECT_EQ(got, 10u);
        EXPECT_EQ(socket->Recv(buffer, 16, &got), 0);
        EXPECT_EQ(socket->Recv(buffer, 16, &got), 0);
        EXPECT_EQ(socket->Close(), 0);
    }
    // Closing flushes the stream, which has to happen before the file is read back.
    std::fclose(stream);
    std::string text = ReadWholeFile(logPath);
    for (const char* expected : {"SFH: Opening url 'file://", "SFH: Fetching initial file length.",
                                 "SFR: recv() is returning a short read (10/16)",
                                 "SFR: Read zero bytes for non-zero request. We are at EOF.",
                                 "SFR: WARNING: extra recv() at eof. Returning zero bytes.",
                                 "SFH: Closing file descriptor."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // rfind with position 0 can match just at the start, so this checks that the first line begins
    // with "[".
    EXPECT_EQ(text.rfind("[", 0), 0u);
    EXPECT_NE(text.find(":SFR@"), std::string::npos);
}

}  // namespace
