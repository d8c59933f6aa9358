#include "framework/transport/output_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/support/test_support.h"

namespace {

using QXLibrary::OUTPUTFOLDERS;

// Only the folders made, and only while empty, go again.
TEST(OutputFolders, TheFoldersMadeGoWhileTheyAreEmpty) {
    kelix_test::TempFolder folder("output_folders");
    OUTPUTFOLDERS nothingWritten;
    ASSERT_TRUE(nothingWritten.MakeFor(folder.Join("a/b/c/clip.m3u8")));
    EXPECT_TRUE(std::filesystem::is_directory(folder.Join("a/b/c")));
    nothingWritten.RemoveEmpty();
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

    OUTPUTFOLDERS written;
    ASSERT_TRUE(written.MakeFor(folder.Join("a/b/clip.mxf")));
    folder.WriteFile("a/other.txt", "another's file");
    written.RemoveEmpty();
    EXPECT_FALSE(std::filesystem::exists(folder.Join("a/b")));
    EXPECT_TRUE(std::filesystem::exists(folder.Join("a/other.txt")));

    // A folder that was there is not the export's to take away.
    folder.MakeFolder("there");
    OUTPUTFOLDERS none;
    ASSERT_TRUE(none.MakeFor(folder.Join("there/clip.mxf")));
    none.RemoveEmpty();
    EXPECT_TRUE(std::filesystem::is_directory(folder.Join("there")));

    // A folder that cannot be made is told; nothing is left of the attempt.
    folder.WriteFile("plain", "a file, not a folder");
    OUTPUTFOLDERS blocked;
    EXPECT_FALSE(blocked.MakeFor(folder.Join("plain/x/clip.mxf")));
    blocked.RemoveEmpty();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.Join("plain")));
}

}  // namespace
