/*
 * Checks the seekable file writer by sending bytes and comparing the file read back, the result
 * codes and the failure text. FileWriterModes runs its tests twice, buffered and with
 * filemode=synchronous. In buffered mode Send hands full buffers to a thread, so a write error may
 * surface only in a later Send, Seek, Flush or Close, whereas the synchronous Send reports it
 * itself; the disk-full and size-limit tests branch on that. Write errors come from /dev/full, a
 * lowered file size limit or an overridden WriteBytes. Tests that change process-wide state, such
 * as the umask, current folder, size limit or plugin list, put it back.
 */
#include "framework/transport/seekable_file_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/core/builtin_objects.h"
#include "framework/core/plugin_list.h"
#include "framework/core/result_codes.h"
#include "framework/core/url_openers.h"
#include "framework/transport/seekable_file_io.h"
#include "framework/transport/seekable_file_sockets.h"
#include "framework/transport/socket_failure_text.h"
#include "framework/transport/tests/seekable_file_test_support.h"

namespace {

using kelix_test::FileUrl;
using kelix_test::PatternBytes;
using kelix_test::ReadWholeFile;
using kelix_test::TempFolder;
using QXLibrary::SEEKABLEFILEWRITER;

// Sends everything in one call and treats a success with a short count as kSocketSendFailed, so
// callers need to check one value only.
std::int32_t SendAll(IKelixSocket* socket, const std::string& bytes) {
    std::uint64_t sent = 0;
    std::int32_t result = socket->Send(bytes.data(), bytes.size(), &sent);
    if (result == 0 && sent != bytes.size()) return KelixResult::kSocketSendFailed;
    return result;
}

// Waits (without a time assertion) until the file holds n bytes; gives up
// after a generous while so that a fault shows as a failure, not a hang.
bool EventuallyHasSize(const std::string& path, std::uintmax_t n) {
    for (int i = 0; i < 2400; ++i) {  // 60 s
        // The error_code overload does not throw while the file is missing; it sets ec instead,
        // and that round counts as not there yet.
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) == n && !ec) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

class FileWriterModes : public ::testing::TestWithParam<const char*> {
protected:
    // The test parameter is the URL's query; FileUrl adds no question mark for the empty one,
    // which leaves the writer in its buffered default.
    std::string Url(const std::string& path) const { return FileUrl(path, GetParam()); }
};

TEST_P(FileWriterModes, MultiMegabyteWithHeaderPatch) {
    TempFolder temp;
    std::string path = temp.Join("out.mxf");
    SEEKABLEFILEWRITER writer;
    IKelixSocket* socket = writer.GetInterface();
    ASSERT_EQ(socket->Open(Url(path).c_str()), 0);
    std::string expected = PatternBytes(5 * 1024 * 1024 + 777, 21);
    // Odd chunk sizes, some larger than a buffer, some tiny.
    const std::size_t sizes[] = {1, 4096, 65535, 65536, 65537, 300000, 17, 1000000};
    std::size_t at = 0;
    for (std::size_t i = 0; at < expected.size(); ++i) {
        // The eight sizes add up to 1500722, so three rounds and seven more sends leave 240769
        // bytes, and the 32nd send is cut from 1000000 to that.
        std::size_t n = std::min(sizes[i % 8], expected.size() - at);
        ASSERT_EQ(SendAll(socket, expected.substr(at, n)), 0);
        at += n;
    }
    std::string header = PatternBytes(32, 99);
    // Goes back over data already sent, as when a header is filled in at the end. In buffered mode
    // the patch must land after the earlier bytes for offset 0, or they would overwrite it.
    ASSERT_EQ(socket->Seek(0), 0);
    ASSERT_EQ(SendAll(socket, header), 0);
    std::int64_t position = 0;
    EXPECT_EQ(socket->Tell(&position), 0);
    EXPECT_EQ(position, 32);
    expected.replace(0, 32, header);
    EXPECT_EQ(socket->Close(), 0);
    std::string file = ReadWholeFile(path);
    EXPECT_EQ(file.size(), expected.size());
    EXPECT_TRUE(file == expected);
}

TEST_P(FileWriterModes, SeekRulesAndOverwrite) {
    TempFolder temp;
    std::string path = temp.Join("seek.bin");
    SEEKABLEFILEWRITER writer;
    IKelixSocket* socket = writer.GetInterface();
    ASSERT_EQ(socket->Open(Url(path).c_str()), 0);
    std::string first = PatternBytes(1000, 1);
    ASSERT_EQ(SendAll(socket, first), 0);
    // 1000 bytes are written, so offset 1000 is the last one allowed; a seek past the end, which
    // would leave a gap, is refused.
    EXPECT_EQ(socket->Seek(1001), KelixResult::kSocketSeekFailed);
    EXPECT_EQ(socket->Seek(1000), 0);
    EXPECT_EQ(socket->Seek(0), 0);
    ASSERT_EQ(SendAll(socket, "ABCDEFGHIJ"), 0);
    std::int64_t position = 0;
    EXPECT_EQ(socket->Tell(&position), 0);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(socket->Flush(), 0);
    EXPECT_EQ(socket->Close(), 0);
    std::string file = ReadWholeFile(path);
    ASSERT_EQ(file.size(), 1000u);
    EXPECT_EQ(file.substr(0, 10), "ABCDEFGHIJ");
    EXPECT_EQ(file.substr(10), first.substr(10));
}

TEST_P(FileWriterModes, FullDiskIsReported) {
    SEEKABLEFILEWRITER writer;
    IKelixSocket* socket = writer.GetInterface();
    // Linux opens /dev/full like any file but answers each write with ENOSPC, so the open succeeds
    // and the first write fails.
    ASSERT_EQ(socket->Open(Url("/dev/full").c_str()), 0);
    std::string bytes = PatternBytes(300000, 2);
    const bool synchronous = writer.IsSynchronousMode();
    std::int32_t sendResult = SendAll(socket, bytes);
    // Every report names the cause.
    if (synchronous) {
        EXPECT_EQ(sendResult, KelixResult::kSocketDiskFull);
        EXPECT_EQ(socket->Close(), 0);  // reported by the Send itself
    } else {
        // Accepted into buffers, or refused once the thread has met the full disk.
        EXPECT_TRUE(sendResult == 0 || sendResult == KelixResult::kSocketDiskFull) << sendResult;
        // Flush waits for the thread, so from here on the error is known and the results below no
        // longer depend on timing.
        EXPECT_EQ(socket->Flush(), KelixResult::kSocketDiskFull);
        std::uint64_t sent = 1;
        EXPECT_EQ(socket->Send("x", 1, &sent), KelixResult::kSocketDiskFull);
        EXPECT_EQ(sent, 0u);
        EXPECT_EQ(socket->Seek(0), KelixResult::kSocketDiskFull);
        EXPECT_EQ(writer.LastWriteError(), ENOSPC);
        EXPECT_EQ(socket->Close(), KelixResult::kSocketDiskFull);
    }
    // The file that did not fit is named with the system's cause.
    EXPECT_EQ(writer.FailureText(), "/dev/full: No space left on device");
}

// Lowers the process's file size limit for one test and puts it back.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of a signal
        rlimit lower = saved_;
        // Only the soft limit is lowered; with the hard limit untouched, a process without
        // privileges may raise it again in the destructor.
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        // The limit goes up before the signal's handling is put back; the other way round, a write
        // in between could meet SIGXFSZ with its default action and end the process.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST_P(FileWriterModes, FileSizeLimitIsReported) {
    TempFolder temp;
    std::string path = temp.Join("limited.bin");
    SEEKABLEFILEWRITER writer;
    IKelixSocket* socket = writer.GetInterface();
    ASSERT_EQ(socket->Open(Url(path).c_str()), 0);
    const bool synchronous = writer.IsSynchronousMode();
    std::int32_t sendResult = 0;
    std::int32_t closeResult = 0;
    {
        FileSizeLimit limit(1024 * 1024);
        std::string bytes = PatternBytes(3 * 1024 * 1024, 4);
        sendResult = SendAll(socket, bytes);
        // Close belongs inside the scope: with the limit lifted, data still in buffers could be
        // written past 1 MiB.
        closeResult = socket->Close();
    }
    if (synchronous) {
        EXPECT_EQ(sendResult, KelixResult::kSocketSendFailed);
    } else {
        // The buffered Send takes all 3 MiB, and the thread's failure is handed over by Close.
        EXPECT_EQ(sendResult, 0);
        EXPECT_EQ(closeResult, KelixResult::kSocketSendFailed);
    }
    // The bytes up to the limit are kept in both modes, since the system writes a part that still
    // fits before it refuses with EFBIG.
    EXPECT_EQ(std::filesystem::file_size(path), 1024u * 1024u);
}

// A file that cannot be opened is named with the system's cause, which its
// holder may note as the thread's output failure; a good open clears it.
TEST(FileWriter, AFailedOpenNamesTheFileAndItsCause) {
    TempFolder temp;
    const std::string blocked = temp.MakeFolder("clip.mxf");
    // Drops whatever an earlier test left noted on this thread, so that the empty text expected
    // after the failed open means something.
    QXLibrary::TakeOutputFailure();
    SEEKABLEFILEWRITER writer;
    EXPECT_EQ(writer.Open(FileUrl(blocked).c_str()), KelixResult::kSocketOpenFailed);
    EXPECT_EQ(writer.FailureText(), blocked + ": Is a directory");
    // A failed open notes nothing by itself; NoteOutputFailureOf does so on request, and taking
    // the text empties it again.
    EXPECT_EQ(QXLibrary::TakeOutputFailure(), "");
    QXLibrary::NoteOutputFailureOf(&writer);
    EXPECT_EQ(QXLibrary::TakeOutputFailure(), blocked + ": Is a directory");
    EXPECT_EQ(QXLibrary::TakeOutputFailure(), "");
    ASSERT_EQ(writer.Open(FileUrl(temp.Join("out.bin")).c_str()), 0);
    EXPECT_EQ(writer.FailureText(), "");
    EXPECT_EQ(writer.Close(), 0);
}

// "createnew=yes" makes a new file only: a file that is there is refused and
// keeps its bytes, and a folder or link there is named as a plain open names it.
TEST_P(FileWriterModes, ANewFileOnlyNeverOpensOneThatIsThere) {
    TempFolder temp;
    const std::string there = temp.WriteFile("there.mxf", "earlier bytes");
    const std::string folder = temp.MakeFolder("folder.mxf");
    const std::string link = temp.Join("link.mxf");
    ASSERT_EQ(::symlink(there.c_str(), link.c_str()), 0);
    const std::string fresh = temp.Join("fresh.mxf");
    // Gives createnew=yes alone or filemode=synchronous&createnew=yes; the ampersand is added only
    // behind a non-empty mode.
    const std::string option =
        std::string(GetParam()) + (*GetParam() != 0 ? "&" : "") + "createnew=yes";
    const struct {
        std::string path;
        std::int32_t result;
        std::string text;
    } cases[] = {
        {there, KelixResult::kSocketOpenFailed, there + ": File exists"},
        {folder, KelixResult::kSocketOpenFailed, folder + ": Is a directory"},
        {link, KelixResult::kSocketOutputIsLink, link + ": Too many levels of symbolic links"},
        {fresh, KelixResult::kOk, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SEEKABLEFILEWRITER writer;
        EXPECT_EQ(writer.Open(FileUrl(c.path, option).c_str()), c.result);
        EXPECT_EQ(writer.FailureText(), c.text);
        if (c.result == KelixResult::kOk) {
            EXPECT_EQ(SendAll(&writer, "new bytes"), 0);
            EXPECT_EQ(writer.Close(), 0);
        }
    }
    // Also covers the link case: link.mxf points to this file, so opening through the link would
    // have replaced these bytes.
    EXPECT_EQ(ReadWholeFile(there), "earlier bytes");
    EXPECT_EQ(ReadWholeFile(fresh), "new bytes");
}

// A URL that names no file to open is named with what is wrong with it; a
// relative path is written in the current folder.
TEST(FileWriter, AUrlThatNamesNoFileIsNamedWithItsCause) {
    const struct {
        const char* url;
        const char* said;
    } cases[] = {
        {"file:///tmp/100%.mxf", "file:///tmp/100%.mxf: a malformed %-escape"},
        {"file:///tmp/a%2Fb.mxf", "file:///tmp/a%2Fb.mxf: an encoded folder separator (%2F)"},
        {"file://server/x.mxf", "file://server/x.mxf: the file URL names another machine"},
        {"file:x.mxf", "file:x.mxf: not a form of file URL"},
    };
    for (const auto& c : cases) {
        SEEKABLEFILEWRITER writer;
        EXPECT_EQ(writer.Open(c.url), KelixResult::kSocketOpenFailed) << c.url;
        // rfind with position 0 matches only at the start, so this is a prefix test and the text
        // may go on after the cause.
        EXPECT_EQ(writer.FailureText().rfind(c.said, 0), 0u) << writer.FailureText();
    }
    TempFolder temp;
    const std::filesystem::path was = std::filesystem::current_path();
    // The current folder belongs to the whole process, so the results are kept in locals and
    // checked after it is put back.
    std::filesystem::current_path(temp.Path());
    SEEKABLEFILEWRITER writer;
    const std::int32_t opened = writer.Open("sub/out.bin");
    const std::string said = writer.FailureText();
    if (opened == 0) writer.Close();
    std::filesystem::current_path(was);
    EXPECT_EQ(opened, 0) << said;
    EXPECT_TRUE(std::filesystem::is_regular_file(temp.Join("sub/out.bin")));
}

TEST_P(FileWriterModes, OpenNamesAFolderWithoutWritePermission) {
    // Root may write anywhere but into sysfs, which refuses new files to everyone.
    ASSERT_TRUE(std::filesystem::is_directory("/sys")) << "the test needs /sys mounted";
    SEEKABLEFILEWRITER writer;
    EXPECT_EQ(writer.Open(Url("/sys/kelix_cause_test.bin").c_str()),
              KelixResult::kSocketPermissionDenied);
    // The same for a folder that cannot be made there.
    EXPECT_EQ(writer.Open(Url("/sys/kelix_cause_test/out.bin").c_str()),
              KelixResult::kSocketPermissionDenied);
    // A missing folder that may not be made names no cause of its own.
    TempFolder temp;
    // Takes its own query instead of the mode, so both runs open buffered here. The plain open
    // failure also shows that the permission error of the opens before is not kept.
    EXPECT_EQ(writer.Open(FileUrl(temp.Join("absent/out.bin"), "createmissingdirs=no").c_str()),
              KelixResult::kSocketOpenFailed);
    // Opened anew, a writable path works and the old cause is gone.
    ASSERT_EQ(writer.Open(Url(temp.Join("out.bin")).c_str()), 0);
    EXPECT_EQ(SendAll(&writer, "abc"), 0);
    EXPECT_EQ(writer.Close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileWriterModes, ::testing::Values("", "filemode=synchronous"));

TEST(FileWriter, PartialBufferReachesTheFileWithoutFlush) {
    TempFolder temp;
    std::string path = temp.Join("idle.bin");
    SEEKABLEFILEWRITER writer;
    ASSERT_EQ(writer.Open(FileUrl(path).c_str()), 0);
    std::string bytes = PatternBytes(200000, 6);
    ASSERT_EQ(SendAll(&writer, bytes), 0);
    // Three full buffers go to the thread at once; 3392 bytes wait in the
    // fourth until the thread's idle interval passes.
    EXPECT_LE(writer.PendingBytes(), 3392u);
    // Nothing flushes or closes before this wait, so only the thread itself can bring the last
    // part to the file.
    EXPECT_TRUE(EventuallyHasSize(path, 200000));
    EXPECT_EQ(writer.PendingBytes(), 0u);
    EXPECT_EQ(ReadWholeFile(path), bytes);
    EXPECT_EQ(writer.Close(), 0);
}

// A writer whose n-th descriptor write fails with EIO.
class FailingWriter : public SEEKABLEFILEWRITER {
public:
    // Counts from 1, as calls is raised before the comparison; 0 therefore never fails.
    int failOnCall = 0;
    int calls = 0;

protected:
    std::int64_t WriteBytes(const void* data, std::uint64_t count) override {
        if (++calls == failOnCall) {
            errno = EIO;
            return -1;
        }
        return SEEKABLEFILEWRITER::WriteBytes(data, count);
    }
};

TEST(FileWriter, NothingIsWrittenAfterAFailedBuffer) {
    TempFolder temp;
    std::string path = temp.Join("hole.bin");
    FailingWriter writer;
    writer.failOnCall = 2;
    // Buffers of 4096 bytes split the data into six writes: the first lands, the second fails.
    ASSERT_EQ(writer.Open(FileUrl(path, "writebufferbytes=4k").c_str()), 0);
    std::string bytes = PatternBytes(6 * 4096, 8);
    ASSERT_EQ(SendAll(&writer, bytes), 0);
    EXPECT_EQ(writer.Flush(), KelixResult::kSocketFlushFailed);
    EXPECT_EQ(writer.LastWriteError(), EIO);
    // More data after the failure is refused and never lands behind the hole.
    EXPECT_EQ(SendAll(&writer, PatternBytes(10000, 9)), KelixResult::kSocketSendFailed);
    EXPECT_EQ(writer.Reopen(), KelixResult::kSocketReopenFailed);
    EXPECT_EQ(writer.Close(), KelixResult::kSocketSendFailed);
    // The four buffers behind the failed one are dropped; writing them would leave a hole or shift
    // them to a wrong offset.
    EXPECT_EQ(writer.calls, 2);
    EXPECT_EQ(ReadWholeFile(path), bytes.substr(0, 4096));
}

TEST(FileWriter, ReopenKeepsContentAndPosition) {
    TempFolder temp;
    std::string path = temp.Join("reopen.bin");
    SEEKABLEFILEWRITER writer;
    ASSERT_EQ(writer.Open(FileUrl(path).c_str()), 0);
    std::string first = PatternBytes(70000, 10);
    std::string second = PatternBytes(5000, 11);
    ASSERT_EQ(SendAll(&writer, first), 0);
    // At this point 70000 - 65536 = 4464 bytes may still be in a buffer that is not full; Reopen
    // has to bring them to the file, keep its content, unlike Open, and go on at offset 70000.
    EXPECT_EQ(writer.Reopen(), 0);
    ASSERT_EQ(SendAll(&writer, second), 0);
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), first + second);
}

TEST(FileWriter, FailedReopenStopsTheThread) {
    TempFolder temp;
    std::string folder = temp.MakeFolder("gone");
    std::string path = folder + "/reopen.bin";
    SEEKABLEFILEWRITER writer;
    ASSERT_EQ(writer.Open(FileUrl(path).c_str()), 0);
    ASSERT_EQ(SendAll(&writer, PatternBytes(1000, 12)), 0);
    EXPECT_FALSE(writer.IsIdle());
    // On POSIX systems an open file can be removed: the descriptor goes on working, but the path
    // is gone, so Reopen finds nothing to open.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(writer.Reopen(), KelixResult::kSocketReopenFailed);
    EXPECT_TRUE(writer.IsIdle());  // no thread left on a closed descriptor
    EXPECT_FALSE(writer.Query(kSocketQueryOpen));
    EXPECT_EQ(SendAll(&writer, "x"), KelixResult::kSocketSendFailed);
    EXPECT_EQ(writer.Flush(), KelixResult::kSocketFlushFailed);
    EXPECT_EQ(writer.Reopen(), KelixResult::kSocketReopenFailed);
    EXPECT_EQ(writer.Close(), 0);  // what was sent had been written before
}

TEST(FileWriter, MissingFoldersAreCreatedUnlessRefused) {
    TempFolder temp;
    struct Case {
        std::string path;
        std::string query;
        bool opens;
    } cases[] = {
        {temp.Join("a/b/c/out.bin"), "", true},
        {temp.Join("d/e/out.bin"), "createmissingdirs=no", false},
        {temp.Join("f/out.bin"), "createmissingdirs=false", false},
        {temp.Join("g/out.bin"), "createmissingdirs=yes", true},
        {temp.WriteFile("plain", "x") + "/out.bin", "", false},
    };
    for (const auto& c : cases) {
        SEEKABLEFILEWRITER writer;
        EXPECT_EQ(writer.Open(FileUrl(c.path, c.query).c_str()),
                  c.opens ? KelixResult::kOk : KelixResult::kSocketOpenFailed)
            << c.path;
        // For the path below the plain file, exists answers false rather than throwing, as a
        // non-folder in the path counts as not found.
        EXPECT_EQ(std::filesystem::exists(c.path), c.opens) << c.path;
        EXPECT_EQ(writer.Close(), 0);
    }
}

TEST(FileWriter, OpenTruncatesAndSecondOpenStartsAfresh) {
    TempFolder temp;
    std::string one = temp.WriteFile("one.bin", PatternBytes(5000, 13));
    std::string two = temp.Join("two.bin");
    SEEKABLEFILEWRITER writer;
    // Both options differ from the defaults, so the second Open below can show that it takes
    // neither over.
    ASSERT_EQ(writer.Open(FileUrl(one, "filemode=synchronous&writebuffercount=2").c_str()), 0);
    EXPECT_EQ(std::filesystem::file_size(one), 0u);
    ASSERT_EQ(SendAll(&writer, "first"), 0);
    // Opened again without a Close: the first file must be finished here, as its bytes are checked
    // while the writer is busy with the second.
    ASSERT_EQ(writer.Open(FileUrl(two).c_str()), 0);
    EXPECT_FALSE(writer.IsSynchronousMode());
    EXPECT_EQ(writer.WriteBufferCount(), 4u);
    ASSERT_EQ(SendAll(&writer, "second"), 0);
    EXPECT_EQ(ReadWholeFile(one), "first");
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(ReadWholeFile(two), "second");
}

// An output is created for others to read as far as the umask allows, not
// for its owner alone: a web server running as another user serves it.
TEST(FileWriter, CreatedFilesFollowTheUmask) {
    // Each mode is 0666 with the umask's bits taken out, for example 0666 & ~022 = 0644.
    const struct {
        mode_t umask;
        mode_t expected;
    } cases[] = {{022, 0644}, {002, 0664}, {077, 0600}};
    TempFolder temp;
    for (const auto& c : cases) {
        // to_string writes the umask in decimal, so 022 names out_18.bin; the names only need to
        // differ, as an existing file would keep its old mode.
        const std::string path = temp.Join("out_" + std::to_string(c.umask) + ".bin");
        // The umask holds for the whole process and matters only when the file is created, so it
        // is put back right after Open, before an ASSERT can leave the test.
        const mode_t previous = ::umask(c.umask);
        SEEKABLEFILEWRITER writer;
        const std::int32_t opened = writer.Open(FileUrl(path).c_str());
        ::umask(previous);
        ASSERT_EQ(opened, 0) << path;
        ASSERT_EQ(SendAll(&writer, "bytes"), 0);
        EXPECT_EQ(writer.Close(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, c.expected) << "umask " << std::oct << c.umask;
    }
    EXPECT_EQ(QXLibrary::crt::PermissionBits(QXLibrary::crt::kReadPermission), 0444);
}

TEST(FileWriter, OperationsWhileClosed) {
    SEEKABLEFILEWRITER writer;
    IKelixSocket* socket = writer.GetInterface();
    char byte = 0;
    std::uint64_t n = 0;
    std::int64_t position = 0;
    EXPECT_EQ(socket->Send(&byte, 1, &n), KelixResult::kSocketSendFailed);
    EXPECT_EQ(socket->Recv(&byte, 1, &n), KelixResult::kSocketRecvFailed);
    EXPECT_EQ(socket->Seek(0), KelixResult::kSocketSeekFailed);
    EXPECT_EQ(socket->Tell(&position), KelixResult::kSocketTellFailed);
    EXPECT_EQ(socket->Reopen(), KelixResult::kSocketReopenFailed);
    EXPECT_EQ(socket->Flush(), KelixResult::kSocketFlushFailed);
    EXPECT_EQ(socket->Close(), 0);
}

TEST(FileWriter, PacedWritesArrive) {
    TempFolder temp;
    std::string path = temp.Join("paced.bin");
    SEEKABLEFILEWRITER writer;
    ASSERT_EQ(writer.Open(FileUrl(path, "throttledelay=1&throttlebytes=2k").c_str()), 0);
    std::string bytes = PatternBytes(20000, 14);
    // Twenty sends of 1000 bytes against a throttle of 2k; the pacing may delay them but must not
    // lose or reorder any.
    for (std::size_t at = 0; at < bytes.size(); at += 1000)
        ASSERT_EQ(SendAll(&writer, bytes.substr(at, 1000)), 0);
    EXPECT_EQ(writer.Close(), 0);
    EXPECT_EQ(ReadWholeFile(path), bytes);
}

TEST(FileSockets, OpenedByUrlThroughThePluginList) {
    TempFolder temp;
    KelixDLL::KELIXPLUGINLIST list;
    KelixDLL::IKelixPluginList* previous = KelixDLL::CurrentPluginList;
    KelixDLL::SetPluginList(&list);
    ASSERT_TRUE(QXLibrary::RegisterFileSocketCreators());
    list.SetBuiltIn(true);

    std::string path = temp.Join("sub/by_url.bin");
    std::string bytes = PatternBytes(123456, 15);
    IKelixSocket* out = nullptr;
    // Only picks and creates the socket; opening the file is still left to Open below.
    ASSERT_EQ(OpenSocketForWriting(FileUrl(path).c_str(), &out), 0);
    out->AddRef();
    ASSERT_EQ(out->Open(FileUrl(path).c_str()), 0);
    EXPECT_EQ(SendAll(out, bytes), 0);
    EXPECT_EQ(out->Close(), 0);
    EXPECT_EQ(out->Release(), 0);

    IKelixSocket* in = nullptr;
    ASSERT_EQ(OpenSocketForReading(path.c_str(), &in), 0);  // no scheme: a file
    in->AddRef();
    ASSERT_EQ(in->Open(FileUrl(path).c_str()), 0);
    std::string got(200000, '\0');
    std::uint64_t n = 0;
    // One Recv has room for more than the 123456 bytes, so a plain file arrives whole and n trims
    // the buffer.
    EXPECT_EQ(in->Recv(got.data(), got.size(), &n), 0);
    got.resize(n);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(in->Release(), 0);  // released while open: closes itself

    list.SetBuiltIn(false);
    IKelixSocket* none = nullptr;
    EXPECT_NE(OpenSocketForReading(FileUrl(path).c_str(), &none), 0);
    KelixDLL::SetBuiltInCreator(54, nullptr);
    KelixDLL::SetBuiltInCreator(55, nullptr);
    // list is a local, so the global pointer must leave it before the test returns.
    KelixDLL::SetPluginList(previous);
}

}  // namespace
