#include "plugins/fmp4/web/hls_target_files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/core/result_codes.h"
#include "framework/transport/socket_failure_text.h"
#include "platform/os/account_name.h"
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

// The names moved out of (`from`) or into the folder, in the order they moved, as inotify
// saw them since `watch` began.
std::vector<std::string> Moves(int watch, bool from) {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && (event->mask & (from ? IN_MOVED_FROM : IN_MOVED_TO)))
                names.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return names;
}

// Whether a name's file claims the export whole (its completion record, its index, its
// playlists) rather than holding its media.
bool Claims(const std::string& name) {
    for (const char* end : {"_metadata_complete.xml", "_index.xml", ".m3u8"})
        if (name.size() >= std::strlen(end) &&
            name.compare(name.size() - std::strlen(end), std::string::npos, end) == 0)
            return true;
    return false;
}

// The files that claim the earlier export whole leave first and come back last: a kill
// while the files move never leaves a claim in the folder over a presentation some of
// whose files are away (a player would take it for whole and miss segments). The
// completion record is the first to go and the last to come back.
TEST_F(LocalHlsTargetFiles, ClaimsLeaveFirstAndComeBackLast) {
    kelix_test::TempFolder folder("hls_target_files");
    std::vector<std::string> earlier;
    // Media first, so that the folder's own order does not put the claims first.
    for (int i = 0; i < 6; ++i) earlier.push_back("clip_video_" + std::to_string(i) + ".mp4");
    for (int i = 0; i < 4; ++i) earlier.push_back("clip_audio" + std::to_string(i) + ".mp4");
    earlier.insert(earlier.end(), {"clip_thumbnail_1.jpg", "clip_metadata_initial.xml",
                                   "clip_thumbnail.vtt", "clip.m3u8", "clip_video.m3u8",
                                   "clip_audio0.m3u8", "clip_audio3.m3u8", "clip_index.xml",
                                   "clip_metadata_complete.xml"});
    for (const std::string& name : earlier) folder.WriteFile(name, "earlier " + name);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.Path().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);

    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(files.Hold(), 0);
    ASSERT_EQ(files.SetEarlierFilesAside(), 0);
    std::vector<std::string> out;
    for (const std::string& name : Moves(watch, true))
        if (name.rfind(".clip.", 0) != 0) out.push_back(name);  // not the hidden folder
    ASSERT_EQ(out.size(), earlier.size());
    EXPECT_EQ(out.front(), "clip_metadata_complete.xml");
    const auto firstMedia = std::find_if(out.begin(), out.end(), [](const std::string& name) {
        return !Claims(name);
    });
    EXPECT_TRUE(std::none_of(firstMedia, out.end(), Claims)) << ::testing::PrintToString(out);

    // The new export fails: the earlier files come back, media first.
    files.Release();
    std::vector<std::string> back;
    for (const std::string& name : Moves(watch, false))
        if (name.rfind(".clip.", 0) != 0) back.push_back(name);
    ::close(watch);
    ASSERT_EQ(back.size(), earlier.size());
    EXPECT_EQ(back.back(), "clip_metadata_complete.xml");
    const auto firstClaim = std::find_if(back.begin(), back.end(), Claims);
    EXPECT_TRUE(std::all_of(firstClaim, back.end(), Claims)) << ::testing::PrintToString(back);
    for (const std::string& name : earlier) EXPECT_EQ(folder.ReadFile(name), "earlier " + name);
}

// What an export killed while it wrote left (its earlier files in ".clip.aside.*", its
// own under the writers' names) is put back by the next export: the folder is named
// "moving" once the killed export's files are gone and before any earlier file comes back,
// so that a kill during that put-back leaves a folder whose state says the files under the
// writers' names are earlier ones (under "aside" the export after would remove them as
// new ones); the files come back media first, the completion record last.
TEST_F(LocalHlsTargetFiles, ALeftoverFolderIsNamedMovingBeforeItsFilesComeBack) {
    kelix_test::TempFolder folder("hls_target_files");
    const std::string hidden = folder.MakeFolder(".clip.aside.Ab3xYz");
    ::chmod(hidden.c_str(), 0700);
    const std::vector<std::string> earlier = {"clip_video_0.mp4", "clip_video_1.mp4",
                                              "clip.m3u8", "clip_video.m3u8",
                                              "clip_metadata_complete.xml"};
    for (const std::string& name : earlier)
        folder.WriteFile(".clip.aside.Ab3xYz/" + name, "earlier " + name);
    folder.WriteFile("clip.m3u8", "killed export's");
    folder.WriteFile("clip_video_0.mp4", "killed export's");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.Path().c_str(), IN_MOVED_TO), 0);

    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(files.Hold(), 0);
    ASSERT_EQ(files.SetEarlierFilesAside(), 0) << QXLibrary::TakeOutputFailure();
    files.Release();
    // Up to the first move of the next export's own set-aside (its own hidden folder).
    std::vector<std::string> back;
    for (const std::string& name : Moves(watch, false)) {
        if (name.rfind(".clip.", 0) == 0 && name != ".clip.moving.Ab3xYz") break;
        back.push_back(name);
    }
    ::close(watch);
    ASSERT_EQ(back.size(), earlier.size() + 1) << ::testing::PrintToString(back);
    EXPECT_EQ(back.front(), ".clip.moving.Ab3xYz");
    EXPECT_EQ(back.back(), "clip_metadata_complete.xml");
    const auto firstClaim = std::find_if(back.begin() + 1, back.end(), Claims);
    EXPECT_EQ(firstClaim, back.begin() + 3) << ::testing::PrintToString(back);
    for (const std::string& name : earlier) EXPECT_EQ(folder.ReadFile(name), "earlier " + name);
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

// Every file of the folder with its bytes, hidden ones and those in folders too.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        files[name] =
            entry.is_regular_file() ? kelix_test::ReadFile(entry.path().string()) : "<folder>";
    }
    return files;
}

// The hidden folders of the folder.
std::vector<std::string> HiddenFolders(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_directory() && entry.path().filename().string()[0] == '.')
            hidden.push_back(entry.path().string());
    return hidden;
}

// What an export killed over the target leaves (a kill -9 during its set-aside, its writing,
// its put-back or its removal of the replaced files) is dealt with by the next export over
// the target before it writes, as the hidden folder's name tells: when that export fails too,
// the folder holds what it held before the killed one began (or what the killed one finished).
TEST_F(LocalHlsTargetFiles, WhatAKilledExportLeftIsDealtWithByTheNextOne) {
    const std::map<std::string, std::string> earlier = {
        {"clip.m3u8", "earlier master"},
        {"clip_video.m3u8", "earlier video list"},
        {"clip_video_0.mp4", "earlier video 0"},
        {"clip_video_1.mp4", "earlier video 1"},
        {"clip_metadata_complete.xml", "earlier record"}};
    const std::map<std::string, std::string> finished = {{"clip.m3u8", "new master"},
                                                         {"clip_video.m3u8", "new video list"},
                                                         {"clip_video_0.mp4", "new video 0"}};
    const struct Case {
        const char* name;
        const char* hidden;                           // the folder the killed export left
        std::set<std::string> aside;                  // the earlier files in it
        std::map<std::string, std::string> there;     // what the writers' names held
        std::map<std::string, std::string> expected;  // once the next export failed
    } cases[] = {
        {"killed while it wrote",
         ".clip.aside.Ab3xYz",
         {"clip.m3u8", "clip_video.m3u8", "clip_video_0.mp4", "clip_video_1.mp4",
          "clip_metadata_complete.xml"},
         {{"clip.m3u8", "new"}, {"clip_video_0.mp4", "half"}, {"clip_video_7.mp4", "half"}},
         earlier},
        {"killed while it put the earlier files back",
         ".clip.moving.Ab3xYz",
         {"clip_video_1.mp4", "clip_metadata_complete.xml"},
         {{"clip.m3u8", "earlier master"},
          {"clip_video.m3u8", "earlier video list"},
          {"clip_video_0.mp4", "earlier video 0"}},
         earlier},
        {"killed while it set them aside",
         ".clip.moving.Ab3xYz",
         {"clip.m3u8", "clip_video.m3u8"},
         {{"clip_video_0.mp4", "earlier video 0"},
          {"clip_video_1.mp4", "earlier video 1"},
          {"clip_metadata_complete.xml", "earlier record"}},
         earlier},
        // An earlier version named its folder "earlier" whatever the writers' names held:
        // nothing there is removed, the earlier files in it go back beside them.
        {"an earlier version killed while it put the earlier files back",
         ".clip.earlier.Ab3xYz",
         {"clip_video_1.mp4", "clip_metadata_complete.xml"},
         {{"clip.m3u8", "earlier master"},
          {"clip_video.m3u8", "earlier video list"},
          {"clip_video_0.mp4", "earlier video 0"}},
         earlier},
        {"killed while it removed the replaced files",
         ".clip.replaced.Ab3xYz",
         {"clip_video_1.mp4"},
         finished,
         finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelix_test::TempFolder folder("hls_target_files");
        const std::string hidden = folder.MakeFolder(c.hidden);
        ::chmod(hidden.c_str(), 0700);
        for (const std::string& name : c.aside)
            folder.WriteFile(std::string(c.hidden) + "/" + name, earlier.at(name));
        for (const auto& [name, bytes] : c.there) folder.WriteFile(name, bytes);
        // Not this target's, and left alone.
        folder.WriteFile("notes.txt", "keep");
        folder.MakeFolder(".other.earlier.Ab3xYz");
        folder.WriteFile(".other.earlier.Ab3xYz/other.m3u8", "keep");
        folder.WriteFile(".clip.earlier.file12", "keep");
        std::map<std::string, std::string> expected = c.expected;
        expected.insert({{"notes.txt", "keep"},
                         {".other.earlier.Ab3xYz", "<folder>"},
                         {".other.earlier.Ab3xYz/other.m3u8", "keep"},
                         {".clip.earlier.file12", "keep"}});

        HlsTargetFiles files;
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_EQ(files.Hold(), 0);
        ASSERT_EQ(files.SetEarlierFilesAside(), 0) << QXLibrary::TakeOutputFailure();
        folder.WriteFile("clip.m3u8", "next");
        folder.WriteFile("clip_video_3.mp4", "next");
        EXPECT_EQ(files.Release(), 0);
        EXPECT_EQ(Contents(folder.Path()), expected);

        // A next export that finishes leaves only its own files.
        HlsTargetFiles again;
        again.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_EQ(again.Hold(), 0);
        ASSERT_EQ(again.SetEarlierFilesAside(), 0);
        folder.WriteFile("clip.m3u8", "next");
        again.DropEarlierFiles();
        EXPECT_EQ(again.Release(), 0);
        EXPECT_EQ(Names(folder.Path()),
                  (std::set<std::string>{"clip.m3u8", "notes.txt", ".other.earlier.Ab3xYz",
                                         ".clip.earlier.file12"}));
    }
}

// A leftover whose files cannot all go back (one stands under the writers' name too)
// refuses the next export before it changes anything more, naming the folder, its owner and
// the cause: the entry in the way and its owner, not the folder's "not empty".
TEST_F(LocalHlsTargetFiles, ALeftoverThatCannotBePutBackIsNamed) {
    const struct Case {
        const char* name;
        const char* hidden;
    } cases[] = {
        // Under "moving" the writers' files are earlier ones: the one there stays.
        {"a name taken again", ".clip.moving.Ab3xYz"},
        // An earlier version's folder: whose the file there is cannot be told.
        {"a name taken again beside an earlier version's folder", ".clip.earlier.Ab3xYz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelix_test::TempFolder folder("hls_target_files");
        const std::string named = folder.MakeFolder(c.hidden);
        ASSERT_EQ(::chmod(named.c_str(), 0700), 0);  // as mkdtemp makes it
        folder.WriteFile(std::string(c.hidden) + "/clip.m3u8", "aside");
        folder.WriteFile("clip.m3u8", "there");
        const auto before = Contents(folder.Path());
        HlsTargetFiles files;
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_EQ(files.Hold(), 0);
        QXLibrary::TakeOutputFailure();
        EXPECT_EQ(files.SetEarlierFilesAside(), KelixResult::kSocketOpenFailed);
        EXPECT_EQ(QXLibrary::TakeOutputFailure(),
                  named + " (owned by " + platform::AccountName(platform::OwnUserId()) +
                      "): an export killed over this target set an earlier export's files aside "
                      "there, and they could not all be put back (" +
                      folder.Join("clip.m3u8") + " (a file owned by " +
                      platform::AccountName(platform::OwnUserId()) +
                      ") takes the name an earlier file goes back to); move them back or "
                      "remove the folder");
        EXPECT_EQ(files.Release(), 0);
        EXPECT_EQ(Contents(folder.Path()), before);
    }
}

// A hidden folder under a state's name that no export made (made by hand, by another
// account, holding what no export sets aside) is not told as a killed export's leftover:
// the next export is refused naming it, its owner and why it is none, and nothing in it or
// under the writers' names changes.
TEST_F(LocalHlsTargetFiles, AHiddenFolderNoExportMadeIsNotTakenForOne) {
    const struct Case {
        const char* name;
        const char* hidden;
        unsigned mode;
        std::uint32_t owner;
        const char* inside;  // one more entry in it ("" none; a name ending in '/' a folder)
        std::int32_t refusal;
        std::string cause;
    } cases[] = {
        {"made by hand, open to others", ".clip.aside.Ab3xYz", 0755, platform::OwnUserId(), "",
         KelixResult::kSocketOpenFailed, "its permissions are 0755, an export's are 0700"},
        {"an earlier version's name, group-writable", ".clip.earlier.X12345", 02775,
         platform::OwnUserId(), "", KelixResult::kSocketOpenFailed,
         "its permissions are 2775, an export's are 0700"},
        {"holding a file no export writes", ".clip.replaced.Ab3xYz", 0700, platform::OwnUserId(),
         "notes.txt", KelixResult::kSocketOpenFailed,
         "it holds \"notes.txt\", which no export sets aside"},
        {"holding a folder", ".clip.moving.Ab3xYz", 0700, platform::OwnUserId(), "clip_video.mp4/",
         KelixResult::kSocketOpenFailed, "it holds \"clip_video.mp4\", which no export sets aside"},
        {"another account's", ".clip.aside.Ab3xYz", 0700, 65534, "",
         KelixResult::kSocketPermissionDenied, "it is another account's"},
        // A link is named as one (a name ending in '@').
        {"holding a link", ".clip.aside.Ab3xYz", 0700, platform::OwnUserId(), "clip.m3u8@",
         KelixResult::kSocketOpenFailed,
         "it holds the link \"clip.m3u8\", which no export sets aside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != platform::OwnUserId() && ::geteuid() != 0) continue;
        kelix_test::TempFolder folder("hls_target_files");
        const std::string named = folder.MakeFolder(c.hidden);
        folder.WriteFile(std::string(c.hidden) + "/clip_video_0.mp4", "aside");
        const std::string inside = c.inside;
        if (!inside.empty() && inside.back() == '/')
            folder.MakeFolder(std::string(c.hidden) + "/" + inside.substr(0, inside.size() - 1));
        else if (!inside.empty() && inside.back() == '@')
            ASSERT_EQ(
                ::symlink("elsewhere", (named + "/" + inside.substr(0, inside.size() - 1)).c_str()),
                0);
        else if (!inside.empty())
            folder.WriteFile(std::string(c.hidden) + "/" + inside, "keep");
        ASSERT_EQ(::chmod(named.c_str(), c.mode), 0);
        if (c.owner != platform::OwnUserId())
            ASSERT_EQ(::chown(named.c_str(), c.owner, c.owner), 0);
        folder.WriteFile("clip.m3u8", "there");
        folder.WriteFile("clip_video_1.mp4", "there");
        const auto before = Contents(folder.Path());
        HlsTargetFiles files;
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_EQ(files.Hold(), 0);
        QXLibrary::TakeOutputFailure();
        EXPECT_EQ(files.SetEarlierFilesAside(), c.refusal);
        const std::string text = QXLibrary::TakeOutputFailure();
        EXPECT_EQ(text, named + " (owned by " + platform::AccountName(c.owner) +
                            "): a folder under the name an export keeps an earlier export's "
                            "files in while it writes, but no export made it (" +
                            c.cause + "); it is left as it is: move it away or remove it");
        EXPECT_EQ(text.find("killed"), std::string::npos);
        EXPECT_EQ(files.Release(), 0);
        EXPECT_EQ(Contents(folder.Path()), before);
    }
}

// In a group's folder without the sticky bit, another account's file under the target's
// names (a thumbnail sheet it added) is never removed, moved or replaced by this account's
// export, in any step: the clean-up after a killed export leaves it and the export is then
// refused naming it and its owner; the put-back after a failed export leaves it and puts
// the earlier files back beside it, or names it when it took an earlier file's name; the
// completion record is not put in its place.
TEST_F(LocalHlsTargetFiles, AnotherAccountsFileUnderTheTargetsNamesStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    const std::map<std::string, std::string> earlier = {{"clip.m3u8", "earlier master"},
                                                        {"clip_video.m3u8", "earlier list"},
                                                        {"clip_video_0.mp4", "earlier 0"}};
    const auto Theirs = [](kelix_test::TempFolder& folder, const std::string& name) {
        const std::string path = folder.WriteFile(name, "theirs");
        EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        return path;
    };
    const std::string theirsText = " (owned by " + platform::AccountName(65534) + ", cannot be ";
    // The group's folder holding the earlier files, set aside by `files` for an export.
    const auto SetEarlierAside = [&earlier](const kelix_test::TempFolder& folder,
                                            HlsTargetFiles& files) {
        ASSERT_EQ(::chmod(folder.Path().c_str(), 02775), 0);
        for (const auto& [name, bytes] : earlier) folder.WriteFile(name, bytes);
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_EQ(files.Hold(), 0);
        ASSERT_EQ(files.SetEarlierFilesAside(), 0);
    };
    {
        SCOPED_TRACE("the clean-up after a killed export");
        kelix_test::TempFolder folder("hls_target_files");
        ASSERT_EQ(::chmod(folder.Path().c_str(), 02775), 0);
        const std::string hidden = folder.MakeFolder(".clip.aside.Ab3xYz");
        ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
        for (const auto& [name, bytes] : earlier)
            folder.WriteFile(".clip.aside.Ab3xYz/" + name, bytes);
        folder.WriteFile("clip.m3u8", "killed");
        folder.WriteFile("clip_video_4.mp4", "killed");
        const std::string theirs = Theirs(folder, "clip_thumbnail_77.jpg");
        HlsTargetFiles files;
        files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
        ASSERT_EQ(files.Hold(), 0);
        QXLibrary::TakeOutputFailure();
        EXPECT_EQ(files.SetEarlierFilesAside(), KelixResult::kSocketPermissionDenied);
        EXPECT_EQ(QXLibrary::TakeOutputFailure(),
                  theirs + theirsText + "set aside by another account's export)");
        EXPECT_EQ(files.Release(), 0);
        std::map<std::string, std::string> expected = earlier;
        expected["clip_thumbnail_77.jpg"] = "theirs";
        EXPECT_EQ(Contents(folder.Path()), expected);
    }
    {
        SCOPED_TRACE("the put-back after a failed export");
        kelix_test::TempFolder folder("hls_target_files");
        HlsTargetFiles files;
        SetEarlierAside(folder, files);
        ASSERT_FALSE(HasFatalFailure());
        folder.WriteFile("clip.m3u8", "new");
        folder.WriteFile("clip_video_0.mp4", "new");
        Theirs(folder, "clip_thumbnail_77.jpg");
        EXPECT_EQ(files.Release(), 0);
        std::map<std::string, std::string> expected = earlier;
        expected["clip_thumbnail_77.jpg"] = "theirs";
        EXPECT_EQ(Contents(folder.Path()), expected);
    }
    {
        SCOPED_TRACE("the put-back where another account's file took an earlier name");
        kelix_test::TempFolder folder("hls_target_files");
        HlsTargetFiles files;
        SetEarlierAside(folder, files);
        ASSERT_FALSE(HasFatalFailure());
        const std::vector<std::string> hidden = HiddenFolders(folder.Path());
        ASSERT_EQ(hidden.size(), 1u);
        const std::string theirs = Theirs(folder, "clip_video.m3u8");
        // The completion record is not put in place of another account's either.
        Theirs(folder, "clip_metadata_complete.xml");
        folder.WriteFile("clip_metadata_complete.xml.new", "new record");
        QXLibrary::TakeOutputFailure();
        EXPECT_EQ(files.PutInPlace("clip_metadata_complete.xml.new", "clip_metadata_complete.xml"),
                  KelixResult::kSocketPermissionDenied);
        EXPECT_EQ(QXLibrary::TakeOutputFailure(), folder.Join("clip_metadata_complete.xml") +
                                                      theirsText +
                                                      "replaced by another account's export)");
        EXPECT_EQ(folder.ReadFile("clip_metadata_complete.xml"), "theirs");
        files.Remove("clip_metadata_complete.xml.new");
        files.Remove("clip_metadata_complete.xml");
        EXPECT_EQ(files.Release(), KelixResult::kSocketPermissionDenied);
        const std::string hiddenNow =
            folder.Join(".clip.moving." + hidden[0].substr(hidden[0].size() - 6));
        EXPECT_EQ(
            QXLibrary::TakeOutputFailure(),
            theirs + theirsText +
                "replaced by another account's export): the earlier "
                "file could not be put back (Operation not permitted); the earlier files left "
                "are kept in " +
                hiddenNow);
        EXPECT_EQ(folder.ReadFile("clip_video.m3u8"), "theirs");
        EXPECT_EQ(folder.ReadFile("clip_metadata_complete.xml"), "theirs");
        EXPECT_EQ(folder.ReadFile("clip.m3u8"), "earlier master");
        EXPECT_EQ(kelix_test::ReadFile(hiddenNow + "/clip_video.m3u8"), "earlier list");
    }
}

// A put-back whose renames fail (the folder the earlier files wait in made immutable) says
// so by file and folder, and the next export over the target puts them back.
TEST_F(LocalHlsTargetFiles, APutBackThatFailsIsToldAndTheNextExportEndsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "chattr +i needs root";
    kelix_test::TempFolder folder("hls_target_files");
    const std::set<std::string> earlier = {"clip.m3u8", "clip_video.m3u8", "clip_video_0.mp4"};
    for (const std::string& name : earlier) folder.WriteFile(name, "earlier " + name);
    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(files.Hold(), 0);
    ASSERT_EQ(files.SetEarlierFilesAside(), 0);
    folder.WriteFile("clip.m3u8", "new");
    folder.WriteFile("clip_video_5.mp4", "new");
    const std::vector<std::string> hidden = HiddenFolders(folder.Path());
    ASSERT_EQ(hidden.size(), 1u);
    if (kelix_test::RunCommand("chattr +i " + kelix_test::Quote(hidden[0]) + " 2>/dev/null") != 0)
        GTEST_SKIP() << "the file system takes no immutable flag";
    QXLibrary::TakeOutputFailure();
    const std::int32_t released = files.Release();
    kelix_test::RunCommand("chattr -i " + kelix_test::Quote(hidden[0]));
    EXPECT_EQ(released, KelixResult::kSocketPermissionDenied);
    const std::string text = QXLibrary::TakeOutputFailure();
    EXPECT_NE(text.find(" could not be put back (Operation not permitted); the earlier files "
                        "left are kept in " +
                        hidden[0]),
              std::string::npos)
        << text;
    // The export's own files are gone; the earlier ones wait in the folder named.
    EXPECT_TRUE(Names(folder.Path()).count("clip.m3u8") == 0);

    HlsTargetFiles next;
    next.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(next.Hold(), 0);
    ASSERT_EQ(next.SetEarlierFilesAside(), 0) << QXLibrary::TakeOutputFailure();
    EXPECT_EQ(next.Release(), 0);
    EXPECT_EQ(Names(folder.Path()), earlier);
    for (const std::string& name : earlier) EXPECT_EQ(folder.ReadFile(name), "earlier " + name);
}

// In a group's folder without the sticky bit (2775) the system lets any member move every
// file; another account's file set aside in this account's owner-only folder would be lost
// to its owner when this export is killed. It is refused as in a sticky folder, by name and
// owner, before anything moves.
TEST_F(LocalHlsTargetFiles, AnotherAccountsEarlierFileIsNotSetAside) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
    kelix_test::TempFolder folder("hls_target_files");
    ASSERT_EQ(::chmod(folder.Path().c_str(), 02775), 0);
    const std::set<std::string> earlier = {"clip.m3u8", "clip_video.m3u8", "clip_video_0.mp4"};
    for (const std::string& name : earlier) folder.WriteFile(name, "earlier " + name);
    const std::string theirs = folder.Join("clip_video.m3u8");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    HlsTargetFiles files;
    files.Set("file://" + folder.Path() + "/", "clip", "", "mp4");
    ASSERT_EQ(files.Hold(), 0);
    QXLibrary::TakeOutputFailure();
    EXPECT_EQ(files.SetEarlierFilesAside(), KelixResult::kSocketPermissionDenied);
    EXPECT_EQ(QXLibrary::TakeOutputFailure(),
              theirs + " (owned by " + platform::AccountName(65534) +
                  ", cannot be set aside by another account's export)");
    EXPECT_EQ(files.Release(), 0);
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
