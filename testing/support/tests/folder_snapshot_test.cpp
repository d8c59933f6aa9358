/*
 * Checks that a folder snapshot keeps relative paths and exact bytes, and that names left by a run
 * under way are picked out of such a snapshot.
 */
#include "testing/support/folder_snapshot.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using kelix_test::Snapshot;
using kelix_test::TempFolder;
using kelix_test::Unfinished;

TEST(Snapshot, HoldsEveryFileAndFolderHiddenOnesTooByTheirPathInTheFolder) {
    TempFolder folder("support_snapshot");
    folder.MakeFolder("out/.hidden");
    // The explicit length keeps the zero byte inside the content, so a read that stopped there
    // would show.
    folder.WriteFile("out/a.mp4", std::string("a\0b", 3));
    folder.WriteFile("out/.hidden/x", "x");
    const std::map<std::string, std::string> expected = {
        {".hidden", "<folder>"}, {".hidden/x", "x"}, {"a.mp4", std::string("a\0b", 3)}};
    EXPECT_EQ(Snapshot(folder.Join("out")), expected);
}

TEST(Unfinished, NamesLockFilesNewFilesAndHiddenEntriesOnly) {
    // new.mp4 and lock are near misses: only the endings .new and .lock count, not the bare words.
    const std::map<std::string, std::string> files = {
        {".aside", "<folder>"}, {".aside/a.m3u8", "x"}, {"a.m3u8", "x"},
        {"a.m3u8.lock", ""},    {"a.mp4.new", "x"},     {"new.mp4", "x"},
        {"lock", "x"}};
    EXPECT_EQ(Unfinished(files),
              (std::vector<std::string>{".aside", ".aside/a.m3u8", "a.m3u8.lock", "a.mp4.new"}));
}

}  // namespace
