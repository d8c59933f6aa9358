/*
 * Checks sockets over C streams, files and strings in memory, plus the parser for yes/no texts.
 * The stream and string tests take one object from its closed state through use, so it shows both
 * its failure and its success answers. Recv gives -1 for a failure and 0 for the end of the data,
 * a difference that many checks rest on. The file tests work inside a TempDir, which removes its
 * directory when the test ends.
 */
#include "framework/core/basesocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/core/string_sockets.h"
#include "framework/transport/file_socket.h"

namespace {

using QXLibrary::FILESOCKET;
using QXLibrary::FPSOCKET;
using QXLibrary::SOCKETSUPPORT;
using QXLibrary::XSTRINGSOCKET_READ;
using QXLibrary::XSTRINGSOCKET_WRITE;

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and
        // pattern holds the real directory name afterwards.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelix_sock_XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // A file that cannot be opened reads as an empty string, so a match with non-empty content
    // also proves that the file exists.
    std::string Read(const std::string& name) const {
        std::ifstream in(path + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string path;
};

TEST(FpSocket, ReadsAndWritesAttachedStreams) {
    FPSOCKET socket;
    char buffer[16];
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(socket.Send("x", 1), -1);
    EXPECT_FALSE(socket.Open("file:///x"));

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    socket.AttachWriter(stream);
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), -1);  // no reader yet
    EXPECT_EQ(socket.Send("hello", 5), 5);
    // The same stream is writer and reader. C requires a reposition between writing and reading,
    // and rewind also puts the read at the first byte of hello.
    std::rewind(stream);
    socket.AttachReader(stream);
    EXPECT_EQ(socket.Recv(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), 0);  // end of file, not -1
    EXPECT_FALSE(socket.Close());                       // the caller's stream stays open
    // A successful seek shows that the stream outlived Close, so the test still owns it and must
    // call fclose itself.
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    std::fclose(stream);
}

TEST(FileSocket, CreatesOrKeepsTheFile) {
    TempDir dir;
    // The %20 must be decoded to a space, as the reads below look for a file named a b.bin.
    std::string url = "file://" + dir.path + "/a%20b.bin";
    FILESOCKET socket;
    ASSERT_TRUE(socket.Open(url.c_str()));
    EXPECT_TRUE(socket.IsOpen());
    EXPECT_FALSE(socket.Open(url.c_str()));  // already open: untouched
    EXPECT_EQ(socket.Send("content", 7), 7);
    EXPECT_TRUE(socket.Close());
    EXPECT_FALSE(socket.Close());
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(dir.Read("a b.bin"), "content");

    // An existing file keeps its content and is read from its start.
    ASSERT_TRUE(socket.Open(url.c_str()));
    char buffer[16];
    EXPECT_EQ(socket.Recv(buffer, sizeof(buffer)), 7);
    EXPECT_EQ(std::string(buffer, 7), "content");
    socket.Close();
    EXPECT_EQ(dir.Read("a b.bin"), "content");
}

TEST(FileSocket, RefusesOtherSchemesAndOpensWideNames) {
    TempDir dir;
    FILESOCKET socket;
    EXPECT_FALSE(socket.Open(("ftp://host" + dir.path + "/x").c_str()));
    EXPECT_FALSE(socket.Open(nullptr));
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));

    std::u16string name;
    // Widening one char at a time is right only for an ASCII directory path; a multi-byte
    // character would be split into wrong units.
    for (char c : dir.path) name.push_back(static_cast<char16_t>(c));
    name += u"/\u00E9t\u00E9.txt";
    ASSERT_TRUE(socket.OpenWide(name.c_str()));
    EXPECT_EQ(socket.Send("w", 1), 1);
    socket.Close();
    // U+00E9 becomes the two UTF-8 bytes C3 A9 in the name on disk.
    EXPECT_EQ(dir.Read("\xC3\xA9t\xC3\xA9.txt"), "w");
    EXPECT_FALSE(socket.OpenWide(nullptr));
}

TEST(StringSockets, ReaderTable) {
    XSTRINGSOCKET_READ reader;
    char buffer[8];
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Recv(buffer, 4), -1);
    EXPECT_FALSE(reader.Assign(nullptr, 3));
    EXPECT_FALSE(reader.IsOpen());
    // Valid but empty: nothing held, so every Recv fails.
    EXPECT_TRUE(reader.Assign("", 0));
    EXPECT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.Recv(buffer, 4), -1);

    ASSERT_TRUE(reader.Assign("abcdef", 6));
    // A null buffer fails without using up data: the next Recv still starts at a.
    EXPECT_EQ(reader.Recv(nullptr, 4), -1);
    EXPECT_EQ(reader.Recv(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(reader.Recv(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(reader.Recv(buffer, 8), 0);
    // Assign restarts at the first byte.
    ASSERT_TRUE(reader.Assign("xyz", 2));
    // Only the given length counts, so z is not handed out.
    EXPECT_EQ(reader.Recv(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "xy");
    EXPECT_EQ(reader.Send("a", 1), -1);
    EXPECT_FALSE(reader.Open("x"));
    EXPECT_FALSE(reader.Close());
}

TEST(StringSockets, WriterCollectsOnlyWhileValid) {
    XSTRINGSOCKET_WRITE writer;
    EXPECT_EQ(writer.Send("ab", 2), -1);
    EXPECT_EQ(writer.Text().Count(), 0u);
    writer.Text().Clear();
    writer.SetValid(true);
    EXPECT_TRUE(writer.IsOpen());
    EXPECT_EQ(writer.Send("ab", 2), 2);
    EXPECT_EQ(writer.Send("cd", 2), 2);
    EXPECT_EQ(writer.Send(nullptr, 2), -1);
    char buffer[4];
    EXPECT_EQ(writer.Recv(buffer, 4), -1);
    // The refused null Send added nothing, and a terminator has to be appended before CStr is
    // compared as a C string.
    writer.Text().AppendNul();
    EXPECT_STREQ(writer.Text().CStr(), "abcd");
}

TEST(SocketSupport, ParseBoolTable) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    } cases[] = {{"yes", true, true},    {"no", true, false},   {"true", true, true},
                 {"false", true, false}, {"Yes", false, false}, {"TRUE", false, false},
                 {"1", false, false},    {"", false, false},    {"yes ", false, false},
                 {nullptr, false, false}};
    for (const auto& c : cases) {
        // Starting from the opposite value proves that an accepted text really writes the result.
        bool value = !c.value;  // a refused text leaves this untouched
        bool before = value;
        EXPECT_EQ(SOCKETSUPPORT::ParseBool(c.text, &value), c.ok) << (c.text ? c.text : "null");
        EXPECT_EQ(value, c.ok ? c.value : before) << (c.text ? c.text : "null");
    }
}

}  // namespace
