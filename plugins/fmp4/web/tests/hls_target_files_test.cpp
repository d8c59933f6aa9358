#include "plugins/fmp4/web/hls_target_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "framework/core/result_codes.h"
#include "framework/transport/socket_failure_text.h"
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
    EXPECT_EQ(files.SetEarlierFilesAside(), 0);
    files.DropEarlierFiles();
    std::set<std::string> left = others;
    left.insert({"outside.xml", "clip_subtitle.vtt", "clip_alpha.mp4"});
    EXPECT_EQ(Names(folder.Path()), left);
    EXPECT_EQ(kelix_test::ReadFile(outside), "outside");
}

// Until the new presentation is whole the earlier one waits aside: one that
// fails (Release without DropEarlierFiles) takes its own files away and gives
// every earlier file back as it was; a folder without earlier files gets no
// aside folder.
TEST_F(LocalHlsTargetFiles, EarlierFilesComeBackWhenTheNewPresentationFails) {
    kelix_test::TempFolder folder("hls_target_files");
    const std::set<std::string> earlier = {"clip.m3u8", "clip_video.m3u8", "clip_video_0.mp4",
                                           "clip_metadata_complete.xml"};
    for (const std::string& name : earlier) folder.WriteFile(name, "earlier " + name);
    folder.WriteFile("notes.txt", "keep");
    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(files.Hold(), 0);
    ASSERT_EQ(files.SetEarlierFilesAside(), 0);
    // The new presentation's first files, then a failure.
    folder.WriteFile("clip.m3u8", "new");
    folder.WriteFile("clip_video_0.mp4", "new");
    folder.WriteFile("clip_video_1.mp4", "new");
    files.Release();
    std::set<std::string> names = earlier;
    names.insert("notes.txt");
    EXPECT_EQ(Names(folder.Path()), names);
    for (const std::string& name : earlier) EXPECT_EQ(folder.ReadFile(name), "earlier " + name);

    // Nothing earlier: the new files are the export's own to keep or cut.
    kelix_test::TempFolder empty("hls_target_files");
    HlsTargetFiles fresh;
    fresh.Set("file://" + empty.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(fresh.Hold(), 0);
    ASSERT_EQ(fresh.SetEarlierFilesAside(), 0);
    empty.WriteFile("clip.m3u8", "new");
    fresh.Release();
    EXPECT_EQ(Names(empty.Path()), std::set<std::string>{"clip.m3u8"});
}

// A file that cannot go although its folder allows it (immutable: the
// folder's permissions do not show it) stops the export before any earlier
// file moves, and the refusal names it.
TEST_F(LocalHlsTargetFiles, AnEarlierFileThatCannotGoKeepsThemAll) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
    kelix_test::TempFolder folder("hls_target_files");
    std::set<std::string> earlier = {"clip.m3u8", "clip_video.m3u8", "clip_metadata_complete.xml",
                                     "clip_index.xml"};
    for (int i = 0; i < 8; ++i) earlier.insert("clip_video_" + std::to_string(i) + ".mp4");
    for (int i = 0; i < 4; ++i) earlier.insert("clip_audio" + std::to_string(i) + ".m3u8");
    ASSERT_EQ(earlier.size(), 16u);
    for (const std::string& name : earlier) folder.WriteFile(name, "earlier " + name);
    const std::string fixed = folder.Join("clip_audio3.m3u8");
    if (kelix_test::RunCommand("chattr +i " + kelix_test::Quote(fixed) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "the file system takes no immutable flag";
    struct Unfix {
        std::string path;
        ~Unfix() { kelix_test::RunCommand("chattr -i " + kelix_test::Quote(path)); }
    } unfix{fixed};

    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(files.Hold(), 0);
    QXLibrary::TakeOutputFailure();
    EXPECT_EQ(files.SetEarlierFilesAside(), KelixResult::kSocketPermissionDenied);
    EXPECT_EQ(QXLibrary::TakeOutputFailure(),
              fixed + " (owned by root, cannot be removed: Operation not permitted)");
    files.Release();
    EXPECT_EQ(Names(folder.Path()), earlier);
    for (const std::string& name : earlier) EXPECT_EQ(folder.ReadFile(name), "earlier " + name);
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
    EXPECT_EQ(files.SetEarlierFilesAside(), 0);
    files.NoteEnding("clip_video.m3u8", 3);
    files.UndoEndings();
}

}  // namespace
