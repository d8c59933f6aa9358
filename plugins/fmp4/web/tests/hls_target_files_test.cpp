#include "plugins/fmp4/web/hls_target_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "framework/core/result_codes.h"
#include "plugins/fmp4/web/tests/file_outputs_test_support.h"
#include "testing/support/test_support.h"

namespace {

// Real file sockets serve "file://": only then are the files local ones.
class LocalHlsTargetFiles : public webtest::FileOutputsTest {};

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(HlsTargetFiles, OwnNamesAreOnlyThoseTheWritersMakeForTheBaseName) {
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"clip.m3u8", true},
        {"clip_video.m3u8", true},
        {"clip_video.mp4", true},
        {"clip_alpha.m3u8", true},
        {"clip_alpha_12.mp4", true},
        {"clip_audio0.m3u8", true},
        {"clip_audio15.mp4", true},
        {"clip_audio3_0.mp4", true},
        {"clip_video_0.mp4", true},
        {"clip_subtitle.vtt", true},
        {"clip_thumbnail.vtt", true},
        {"clip_thumbnail_0.jpg", true},
        {"clip_thumbnail_17.jpg", true},
        {"clip_thumbnail_2147483647.jpg", true},
        {"clip_video_2147483647.mp4", true},
        {"clip_index.xml", true},
        {"clip_metadata_initial.xml", true},
        {"clip_metadata_complete.xml", true},
        {"clip_metadata_complete.xml.new", true},
        // Not the writers' names, or another base name's.
        {"clip.m3u8.lock", false},
        {"clip.mp4", false},
        {"clip.mxf", false},
        {"clip2.m3u8", false},
        {"clip_audio.m3u8", false},
        {"clip_audiox.m3u8", false},
        {"clip_audio1.m4a", false},
        {"clip_video.ts", false},
        {"clip_video_.mp4", false},
        {"clip_video_1a.mp4", false},
        {"clip_video_index.xml", false},
        {"clip_thumbnail_.jpg", false},
        // Numbers no writer writes: leading zeros, past its 32-bit counters.
        {"clip_audio007.mp4", false},
        {"clip_audio00.m3u8", false},
        {"clip_thumbnail_0001.jpg", false},
        {"clip_video_01.mp4", false},
        {"clip_thumbnail_2147483648.jpg", false},
        {"clip_audio99999999999.m3u8", false},
        {"clip_thumbnail.jpg", false},
        {"clip_metadata_complete.xml.bak", false},
        {"clip_notes.txt", false},
        {"other_video.m3u8", false},
        {"xclip.m3u8", false},
        {"Clip.m3u8", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HlsTargetFiles::IsOwnName(c.name, "clip", "mp4"), c.own) << c.name;
    EXPECT_FALSE(HlsTargetFiles::IsOwnName(".m3u8", "", "mp4"));
}

TEST_F(LocalHlsTargetFiles, AnEarlierExportsFilesGoAndNothingElse) {
    kelix_test::TempFolder folder("hls_target_files");
    const std::set<std::string> own = {
        "clip.m3u8",       "clip_video.m3u8", "clip_video.mp4",       "clip_audio0.m3u8",
        "clip_audio3.mp4", "clip_index.xml",  "clip_thumbnail_1.jpg", "clip_metadata_complete.xml"};
    const std::set<std::string> others = {"clip2.m3u8",        "clip.mxf",
                                          "clip_notes.txt",    "other_video.m3u8",
                                          "clip_audio007.mp4", "clip_thumbnail_0001.jpg"};
    for (const std::string& name : own) folder.WriteFile(name, "old");
    for (const std::string& name : others) folder.WriteFile(name, "keep");
    // A link and a folder with an own name are left alone.
    const std::string outside = folder.WriteFile("outside.xml", "outside");
    ASSERT_EQ(::symlink(outside.c_str(), folder.Join("clip_subtitle.vtt").c_str()), 0);
    folder.MakeFolder("clip_alpha.mp4");

    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_TRUE(files.Local());
    EXPECT_EQ(files.RemoveEarlierFiles(), 0);
    std::set<std::string> left = others;
    left.insert({"outside.xml", "clip_subtitle.vtt", "clip_alpha.mp4"});
    EXPECT_EQ(Names(folder.Path()), left);
    EXPECT_EQ(kelix_test::ReadFile(outside), "outside");
}

TEST_F(LocalHlsTargetFiles, EndingsAreUndoneAndTheRecordPutInPlace) {
    kelix_test::TempFolder folder("hls_target_files");
    folder.WriteFile("my clip_video.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
    folder.WriteFile("my clip_index.xml", "<index>\n</index>\n");
    HlsTargetFiles files;
    // The names as the sockets decode them, the query left off.
    files.Set("file://" + folder.Path() + "/", "my%20clip", "?writebufferbytes=4096", "mp4");
    ASSERT_TRUE(files.Local());
    EXPECT_EQ(files.PathOf("my%20clip_index.xml"), folder.Join("my clip_index.xml"));
    files.NoteEnding("my%20clip_video.m3u8", 8);
    files.NoteEnding("my%20clip_index.xml", 8);
    files.NoteEnding("my%20clip_index.xml", -1);  // nothing to note
    files.UndoEndings();
    EXPECT_EQ(folder.ReadFile("my clip_video.m3u8"), "#EXTM3U\n");
    EXPECT_EQ(folder.ReadFile("my clip_index.xml"), "<index>\n");

    folder.WriteFile("my clip_metadata_complete.xml.new", "record");
    EXPECT_EQ(
        files.PutInPlace("my%20clip_metadata_complete.xml.new", "my%20clip_metadata_complete.xml"),
        0);
    EXPECT_EQ(folder.ReadFile("my clip_metadata_complete.xml"), "record");
    EXPECT_FALSE(std::filesystem::exists(folder.Join("my clip_metadata_complete.xml.new")));
    EXPECT_EQ(files.PutInPlace("my%20clip_gone.new", "my%20clip_gone"),
              KelixResult::kSocketCloseFailed);

    // The target is held by one presentation at a time.
    ASSERT_EQ(files.Hold(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder.Join("my clip.m3u8.lock")));
    HlsTargetFiles second;
    second.Set("file://" + folder.Path() + "/", "my%20clip", "", "mp4");
    EXPECT_EQ(second.Hold(), KelixResult::kSocketOutputInUse);
    files.Release();
    EXPECT_FALSE(std::filesystem::exists(folder.Join("my clip.m3u8.lock")));
    EXPECT_EQ(second.Hold(), 0);
    second.Release();
}

TEST_F(LocalHlsTargetFiles, AFolderElsewhereIsLeftAlone) {
    HlsTargetFiles files;
    // A "file://" URL that no file socket serves is no local file either.
    {
        kelix_test::TempFolder folder("hls_target_files");
        KelixDLL::SetPluginList(previous_);
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        EXPECT_FALSE(files.Local());
        KelixDLL::SetPluginList(&list_);
    }
    files.Set("ftp://user:pw@host/out/", "clip", "", "mp4");
    EXPECT_FALSE(files.Local());
    EXPECT_EQ(files.PathOf("clip.m3u8"), "");
    EXPECT_EQ(files.Hold(), 0);
    EXPECT_EQ(files.PutInPlace("a", "b"), 0);
    EXPECT_EQ(files.RemoveEarlierFiles(), 0);
    files.NoteEnding("clip_video.m3u8", 3);
    files.UndoEndings();
}

}  // namespace
