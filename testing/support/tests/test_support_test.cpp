/*
 * Exercises the shared test helpers against the real file system and shell: temporary folders,
 * whole-file reads and writes, quoting, and the status and output of commands.
 */
#include "testing/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using kelix_test::CommandOutput;
using kelix_test::Quote;
using kelix_test::ReadFile;
using kelix_test::RunCommand;
using kelix_test::TempFolder;
using kelix_test::WriteFile;

TEST(TempFolder, IsRemovedWithEverythingInIt) {
    std::string path;
    {
        // The inner scope destroys the folder object before the last check, while the path copied
        // out of it lives on.
        TempFolder folder("support_check");
        path = folder.Path();
        ASSERT_TRUE(std::filesystem::is_directory(path));
        EXPECT_NE(std::filesystem::path(path).filename().string().find("support_check_"),
                  std::string::npos);
        folder.MakeFolder("a/b");
        folder.WriteFile("a/b/c.txt", "c");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.Join("a/b/c.txt")));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempFolder, TwoFoldersAreApart) {
    TempFolder one;
    TempFolder two;
    EXPECT_NE(one.Path(), two.Path());
}

TEST(TempFolder, WritesCopiesAndReadsByName) {
    TempFolder folder;
    // The zero byte, the CR LF pair and 0xFF would be cut or changed by C-string or text-mode
    // handling. The length 7 is needed because of the zero.
    const std::string bytes("x\0y\r\n\xFFz", 7);
    const std::string written = folder.WriteFile("w.bin", bytes);
    EXPECT_EQ(written, folder.Join("w.bin"));
    EXPECT_EQ(folder.ReadFile("w.bin"), bytes);
    const std::string copied = folder.CopyFile(written, "copy.bin");
    EXPECT_EQ(ReadFile(copied), bytes);
    EXPECT_EQ(folder.MakeFolder("sub"), folder.Path() + "/sub");
    EXPECT_TRUE(std::filesystem::is_directory(folder.Join("sub")));
}

TEST(WholeFiles, WriteReplacesAndReadReportsMissingFiles) {
    TempFolder folder;
    const std::string file = folder.Join("f");
    EXPECT_TRUE(WriteFile(file, "a longer first content"));
    // The second content is shorter, so leftovers of the first would show if the file were not
    // truncated.
    EXPECT_TRUE(WriteFile(file, std::string("\0b", 2)));
    bool opened = false;
    EXPECT_EQ(ReadFile(file, &opened), std::string("\0b", 2));
    EXPECT_TRUE(opened);

    EXPECT_EQ(ReadFile(folder.Join("missing"), &opened), "");
    EXPECT_FALSE(opened);
    // The parent folder does not exist, and WriteFile does not create it.
    EXPECT_FALSE(WriteFile(folder.Join("missing/f"), "x"));
}

TEST(Quote, TheShellGivesBackEveryText) {
    const std::string texts[] = {"",     "plain",   "two words", "it's",       "''",      "$HOME",
                                 "`id`", "a\\b\"c", "*?[x]",     "line\nnext", "; exit 7"};
    // printf %s prints its argument unchanged, so a difference comes from the shell having split,
    // expanded or run part of the text.
    for (const std::string& text : texts) {
        std::string output;
        EXPECT_EQ(RunCommand("printf %s " + Quote(text), &output), 0) << text;
        EXPECT_EQ(output, text);
    }
}

TEST(RunCommand, GivesTheExitStatusAndReplacesTheOutput) {
    std::string output = "earlier";
    EXPECT_EQ(RunCommand("echo out; exit 3", &output), 3);
    EXPECT_EQ(output, "out\n");
    EXPECT_EQ(RunCommand("true"), 0);
    // The shell kills itself here, so there is no exit status to report and -1 comes back. The
    // output from the earlier command must be cleared all the same.
    EXPECT_EQ(RunCommand("kill -9 $$", &output), -1);
    EXPECT_EQ(output, "");
}

TEST(RunCommand, MergesStandardErrorOfEveryCommandWhenAsked) {
    const std::string command = "echo one >&2; echo two; echo three >&2";
    std::string output;
    EXPECT_EQ(RunCommand(command, &output), 0);
    EXPECT_EQ(output, "two\n");
    // Both errors must arrive, in order: a plain 2>&1 after the list would redirect only its last
    // command.
    EXPECT_EQ(RunCommand(command, &output, true), 0);
    EXPECT_EQ(output, "one\ntwo\nthree\n");
    // The trailing comment would swallow a closing brace on the same line; RunCommand puts the
    // brace on a new line.
    EXPECT_EQ(RunCommand("echo gone >&2; exit 2 # trailing comment", &output, true), 2);
    EXPECT_EQ(output, "gone\n");
}

TEST(CommandOutput, GivesTheTextAndTheStatus) {
    // Starts at a value no command returns, so a status left unset would be noticed.
    int status = -5;
    EXPECT_EQ(CommandOutput("printf abc; exit 4", &status), "abc");
    EXPECT_EQ(status, 4);
    EXPECT_EQ(CommandOutput("printf x"), "x");
}

}  // namespace
