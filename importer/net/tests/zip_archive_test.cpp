// The preload archive reader over archives made by python's zipfile and Info-ZIP, with
// every entry checked against unzip.
#include "importer/net/zip_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "importer/net/tests/web_fixture.h"

namespace {

namespace fs = std::filesystem;
using webtest::ReadText;

struct Collected {
    std::string bytes;
    std::size_t largest_block = 0;
    int calls = 0;
};

void Collect(void* context, void* manifest, const std::uint8_t* bytes, std::size_t count) {
    auto* c = static_cast<Collected*>(context);
    EXPECT_EQ(manifest, c);
    c->bytes.append(reinterpret_cast<const char*>(bytes), count);
    c->largest_block = std::max(c->largest_block, count);
    ++c->calls;
}

class Archive : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-zip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        webtest::WriteFile(dir_ + "/index.m3u8", Text("#EXTM3U\n#EXT-X-VERSION:7\n", 40));
        webtest::WriteFile(dir_ + "/video_1.m3u8", Text("#EXTINF:2.000,\nseg.m4s\n", 900));
        webtest::WriteFile(dir_ + "/meta.bin", webtest::RandomBytes(70000, 4));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::vector<std::uint8_t> Text(const std::string& line, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += line;
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    void Run(const std::string& command) {
        ASSERT_EQ(system(("cd '" + dir_ + "' && " + command).c_str()), 0) << command;
    }
    // The archive's bytes in a loaded segment, as the download manager hands it over.
    static HLS::CountedRef<HLS::Segment_Impl> Loaded(const std::string& bytes) {
        HLS::CountedRef<HLS::Segment_Impl> segment(new HLS::Segment_Impl());
        auto buffer = TK::StreamBuffer_Impl::Construct();
        EXPECT_TRUE(buffer->Allocate(bytes.size(), 1, 0));
        std::memcpy(buffer->Data(), bytes.data(), bytes.size());
        buffer->Commit(bytes.size());
        segment->data_buffer = buffer;
        return segment;
    }
    std::string dir_;
};

TEST_F(Archive, EveryDeflatedEntryEqualsUnzip) {
    Run("/usr/bin/python3 -c \"import zipfile; z = zipfile.ZipFile('p.zip', 'w', "
        "zipfile.ZIP_DEFLATED); [z.write(n, a) for n, a in (('index.m3u8', 'index.m3u8'), "
        "('video_1.m3u8', 'video_1.m3u8'), ('meta.bin', 'meta.bin'), ('meta.bin', "
        "'sub/inner.bin'))]; z.close()\"");
    HLS::ZipArchive archive;
    ASSERT_TRUE(archive.Parse(Loaded(ReadText(dir_ + "/p.zip"))));
    EXPECT_EQ(archive.Entries().size(), 4u);
    for (const char* name : {"index.m3u8", "video_1.m3u8", "meta.bin"}) {
        Run(std::string("unzip -p p.zip ") + name + " > ref.out");
        Collected got;
        ASSERT_TRUE(archive.Extract(name, Collect, &got, &got)) << name;
        EXPECT_EQ(got.bytes, ReadText(dir_ + "/ref.out")) << name;
        EXPECT_LE(got.largest_block, HLS::ZipArchive::kBlock);
    }
    // Only the last element of the path is looked up, with either separator.
    Collected by_path;
    ASSERT_TRUE(archive.Extract("https://h/a\\b/index.m3u8", Collect, &by_path, &by_path));
    EXPECT_EQ(by_path.bytes, ReadText(dir_ + "/index.m3u8"));
    // Names are the archive's whole entry names: one kept in a folder is never asked for.
    Collected inner;
    EXPECT_FALSE(archive.Extract("sub/inner.bin", Collect, &inner, &inner));
    EXPECT_FALSE(archive.Extract("inner.bin", Collect, &inner, &inner));
    Collected by_case;
    EXPECT_FALSE(archive.Extract("INDEX.m3u8", Collect, &by_case, &by_case));
    EXPECT_EQ(by_case.calls, 0);
    Collected big;
    ASSERT_TRUE(archive.Extract("meta.bin", Collect, &big, &big));
    EXPECT_GT(big.calls, 8);
}

TEST_F(Archive, AStoredFirstEntryRejectsTheArchive) {
    Run("zip -q -0 stored.zip index.m3u8 && zip -q -9 stored.zip meta.bin");
    HLS::ZipArchive archive;
    EXPECT_FALSE(archive.Parse(Loaded(ReadText(dir_ + "/stored.zip"))));
    EXPECT_TRUE(archive.Entries().empty());
}

TEST_F(Archive, ACrcMismatchFailsAfterTheSinkGotEveryByte) {
    Run("zip -q -9 p.zip video_1.m3u8 index.m3u8");
    std::string bytes = ReadText(dir_ + "/p.zip");
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    bytes[14] = static_cast<char>(bytes[14] ^ 0x5A);  // the first local header's CRC-32
    HLS::ZipArchive archive;
    ASSERT_TRUE(archive.Parse(Loaded(bytes)));
    Collected got;
    EXPECT_FALSE(archive.Extract("video_1.m3u8", Collect, &got, &got));
    EXPECT_EQ(got.bytes, ReadText(dir_ + "/video_1.m3u8"));
    Collected other;  // the other entry stays usable
    EXPECT_TRUE(archive.Extract("index.m3u8", Collect, &other, &other));
}

TEST_F(Archive, RecordsThatRunPastTheBytesStopTheWalk) {
    Run("zip -q -9 p.zip index.m3u8 video_1.m3u8");
    const std::string bytes = ReadText(dir_ + "/p.zip");
    HLS::ZipArchive whole;
    ASSERT_TRUE(whole.Parse(Loaded(bytes)));
    // Cut anywhere: never an end record, never a read outside the bytes.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        HLS::ZipArchive archive;
        EXPECT_FALSE(archive.Parse(Loaded(bytes.substr(0, cut)))) << cut;
    }
    // A name length that points past the end.
    std::string damaged = bytes;
    damaged[26] = static_cast<char>(0xFF);
    damaged[27] = static_cast<char>(0xFF);
    HLS::ZipArchive archive;
    EXPECT_FALSE(archive.Parse(Loaded(damaged)));
    HLS::ZipArchive empty;
    EXPECT_FALSE(empty.Parse(HLS::CountedRef<HLS::Segment_Impl>()));
}

}  // namespace
