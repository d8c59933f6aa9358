/*
 * Exercises the platform::file functions on real files in a temporary folder: opening, reading,
 * writing, seeking, renaming, making folders and cutting files back. The fixture makes a new
 * folder for each test and removes it afterwards, and tests name their files through Path. Content
 * is prepared and checked with standard streams, so the expected bytes do not depend on the
 * functions under test. Two ways of reporting appear: Open, MakeDirectory, Rename and CutBack
 * return 0 or an errno value, while Read, Write, SeekTo and Length return -1 and leave the cause
 * to LastError.
 */
#include "platform/os/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace file = platform::file;

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array, and it holds the
        // real name only after the call.
        char pattern[] = "/tmp/kelix-file-io-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // when Write returns. Opening it truncates, so earlier content is replaced.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string ReadBack(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string folder_;
};

TEST_F(FileIo, OpenModes) {
    Write("existing", "0123456789");
    struct Case {
        const char* name;
        file::OpenMode mode;
        int result;
        const char* content;  // after the open (null: no file)
    } cases[] = {
        {"existing", {false, false, false}, 0, "0123456789"},
        {"existing", {true, false, false}, 0, "0123456789"},  // a reopen keeps the content
        {"existing", {true, true, true}, 0, ""},              // create and truncate
        {"missing", {false, false, false}, ENOENT, nullptr},
        {"made", {true, true, true}, 0, ""},
        {"no/such/folder/f", {true, true, true}, ENOENT, nullptr},
        {".", {false, false, false}, EISDIR, nullptr},  // a folder is not a file
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the failing cases can show that Open left it alone.
        int descriptor = -1;
        EXPECT_EQ(file::Open(Path(c.name), c.mode, &descriptor), c.result) << c.name;
        if (c.result == 0) {
            ASSERT_GE(descriptor, 0) << c.name;
            EXPECT_EQ(file::Close(descriptor), 0);
            EXPECT_EQ(ReadBack(c.name), c.content) << c.name;
        } else {
            EXPECT_EQ(descriptor, -1) << c.name;  // nothing stored on failure
        }
        // The truncating case empties this file; rewriting it lets each case start from the same
        // ten bytes, whatever the order.
        Write("existing", "0123456789");
    }
}

TEST_F(FileIo, CreatedFilesTakeThePermissionGiven) {
    // The kernel takes the umask's bits out of the mode asked for. Under a umask of 077 even a
    // request for 0666 would end as 0600 and pass, so the mask is cleared while the file is made.
    const mode_t previous = ::umask(0);
    int descriptor = -1;
    ASSERT_EQ(file::Open(Path("private"), {true, true, true, 0600}, &descriptor), 0);
    file::Close(descriptor);
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(Path("private").c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves the permission bits alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileIo, ReadWriteSeekAndLength) {
    int out = -1;
    ASSERT_EQ(file::Open(Path("f"), {true, true, true}, &out), 0);
    EXPECT_EQ(file::Write(out, "hello world", 11), 11);
    EXPECT_EQ(file::Length(out), 11);
    EXPECT_EQ(file::SeekTo(out, 0), 0);
    EXPECT_EQ(file::Write(out, "J", 1), 1);
    EXPECT_EQ(file::Length(out), 11);  // overwriting keeps the length
    EXPECT_EQ(file::SeekTo(out, -1), -1);
    EXPECT_EQ(file::LastError(), EINVAL);
    char byte = 0;
    EXPECT_EQ(file::Read(out, &byte, 1), -1);  // opened for writing only
    EXPECT_EQ(file::LastError(), EBADF);
    EXPECT_EQ(file::Close(out), 0);

    int in = -1;
    ASSERT_EQ(file::Open(Path("f"), {}, &in), 0);
    // Zero-filled, so the 11 bytes read are followed by the terminator that EXPECT_STREQ needs.
    char buffer[32] = {};
    EXPECT_EQ(file::Read(in, buffer, sizeof(buffer)), 11);
    EXPECT_STREQ(buffer, "Jello world");
    EXPECT_EQ(file::Read(in, buffer, sizeof(buffer)), 0);  // the end
    EXPECT_EQ(file::SeekTo(in, 6), 6);
    EXPECT_EQ(file::Read(in, buffer, 5), 5);
    // The five bytes overwrite only the start and the buffer now holds "world world", so the
    // comparison is limited to the length read.
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(file::Write(in, "x", 1), -1);  // opened for reading only
    EXPECT_EQ(file::Close(in), 0);

    // A closed descriptor answers with failures, not with a length of 0.
    EXPECT_EQ(file::Length(in), -1);
    // These checks follow the close directly: a file opened in between could be given the same
    // number and answer in its place.
    EXPECT_EQ(file::LastError(), EBADF);
    EXPECT_EQ(file::Read(in, buffer, 1), -1);
    EXPECT_NE(file::Close(in), 0);
}

TEST_F(FileIo, MakeDirectory) {
    EXPECT_EQ(file::MakeDirectory(Path("a")), 0);
    EXPECT_EQ(file::MakeDirectory(Path("a")), EEXIST);
    Write("plain", "x");
    EXPECT_EQ(file::MakeDirectory(Path("plain")), EEXIST);
    EXPECT_EQ(file::MakeDirectory(Path("b/c")), ENOENT);  // no parent
    EXPECT_EQ(file::MakeDirectory(Path("a/c")), 0);
    struct stat st {};
    ASSERT_EQ(::stat(Path("a/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(FileIo, RenameReplacesTheFileOfThatName) {
    Write("new", "fresh");
    Write("old", "stale");
    EXPECT_EQ(file::Rename(Path("new"), Path("old")), 0);
    EXPECT_EQ(ReadBack("old"), "fresh");
    // The old name must be gone, which tells a move from a copy.
    EXPECT_NE(::access(Path("new").c_str(), F_OK), 0);
    EXPECT_EQ(file::Rename(Path("new"), Path("old")), ENOENT);
    EXPECT_EQ(ReadBack("old"), "fresh");
}

TEST_F(FileIo, CutBackShortensOnlyAndNeverThroughALink) {
    const struct Case {
        const char* content;
        std::uint64_t length;
        int result;
        const char* after;
    } cases[] = {
        {"0123456789", 4, 0, "0123"},
        {"0123456789", 0, 0, ""},
        {"0123456789", 10, 0, "0123456789"},
        {"0123", 10, 0, "0123"},  // a shorter file is not lengthened
    };
    for (const Case& c : cases) {
        Write("f", c.content);
        EXPECT_EQ(file::CutBack(Path("f"), c.length), c.result) << c.content << " " << c.length;
        EXPECT_EQ(ReadBack("f"), c.after) << c.content << " " << c.length;
    }
    Write("target", "0123456789");
    ASSERT_EQ(::symlink(Path("target").c_str(), Path("link").c_str()), 0);
    // The link is refused rather than followed; the next check shows that its target kept all ten
    // bytes.
    EXPECT_EQ(file::CutBack(Path("link"), 2), ELOOP);
    EXPECT_EQ(ReadBack("target"), "0123456789");
    EXPECT_EQ(file::CutBack(Path("missing"), 2), ENOENT);
    EXPECT_EQ(file::CutBack(folder_, 2), EISDIR);
    // Another account's file that took the name (writable to this one) is not cut.
    if (::geteuid() == 0) {
        Write("theirs", "0123456789");
        // Giving a file to another user needs privilege, hence the root check. Mode 0666 lets
        // everyone write, so the EPERM expected below rests on the owner and not on the permission
        // bits.
        ASSERT_EQ(::chown(Path("theirs").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(Path("theirs").c_str(), 0666), 0);
        EXPECT_EQ(file::CutBack(Path("theirs"), 2), EPERM);
        EXPECT_EQ(ReadBack("theirs"), "0123456789");
    }
}

}  // namespace
