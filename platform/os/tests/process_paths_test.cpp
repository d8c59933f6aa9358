/*
 * Checks that the program finds its own path, maps an address back to the module that contains it,
 * and splits off a path's folder.
 */
#include "platform/os/process_paths.h"

#include <gtest/gtest.h>

namespace {

// Only its address matters: it lies in the test program's own data, so looking it up must lead to
// the executable.
int marker_in_executable = 0;

TEST(ProcessPaths, ExecutablePathNamesThisTestProgram) {
    std::string path = platform::ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("platform_os_tests"), std::string::npos) << path;
}

TEST(ProcessPaths, ModuleOfAnExecutableAddressIsTheExecutable) {
    EXPECT_EQ(platform::ModulePathOf(&marker_in_executable), platform::ExecutablePath());
    EXPECT_EQ(platform::ModulePathOf(nullptr), "");
}

TEST(ProcessPaths, FolderOf) {
    struct Case {
        const char* path;
        const char* folder;
    } cases[] = {{"/a/b/c.so", "/a/b"}, {"/c.so", "/"}, {"c.so", ""}, {"a/b/", "a/b"}};
    for (const auto& c : cases) EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
