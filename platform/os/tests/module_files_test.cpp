/*
 * Tests loading modules, reading file versions and searching folders, against real files in
 * throwaway folders and the system's own libm. Temp makes such a folder and deletes it with its
 * contents when the test's scope ends, so paths taken from it must not be used after that. The
 * module tests also pin down the error text that a failed load leaves behind, which is handed out
 * once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/directory_search.h"
#include "platform/os/file_version.h"
#include "platform/os/module_loader.h"
#include "platform/os/process_paths.h"

namespace {

class Temp {
public:
    Temp() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelix_os_XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer.
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~Temp() { std::filesystem::remove_all(path); }
    std::string Write(const std::string& name, const std::string& text) const {
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the caller gets its path.
        std::ofstream(path + "/" + name, std::ios::binary) << text;
        return path + "/" + name;
    }
    std::string path;
};

// What is not a regular file is no module: refused at once with a text of its own. A
// FIFO would hold the loader for ever; it is tried in a child the alarm ends.
TEST(ModuleLoader, WhatIsNotARegularFileIsRefusedAtOnce) {
    Temp temp;
    const std::string fifo = temp.path + "/module.so";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string path : {temp.path, std::string("/dev/zero")}) {
        EXPECT_EQ(platform::LoadModule(path.c_str()), nullptr) << path;
        EXPECT_EQ(platform::LastModuleError(), path + ": not a regular file");
        // The call above already took the text, so a second read finds none.
        EXPECT_EQ(platform::LastModuleError(), "");  // read once
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // If the load blocks on the FIFO, SIGALRM's default action kills the child. WIFEXITED is
        // then false in the parent, and the printed wait status carries the signal.
        alarm(20);
        const bool refused = platform::LoadModule(fifo.c_str()) == nullptr &&
                             platform::LastModuleError() == fifo + ": not a regular file";
        // Leaves without returning into the test framework. A return here would run Temp's
        // destructor in the child and remove the folder under the parent, then go on with the
        // remaining tests a second time.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A version is exactly four dot-separated numbers of 16 bits each: 65535 is the largest part
// accepted and 65536 is refused. One trailing newline is allowed, as a text file would have.
TEST(FileVersion, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t parts[4];
    } cases[] = {{"1.2.3.4", true, {1, 2, 3, 4}}, {"65535.0.10.7\n", true, {65535, 0, 10, 7}},
                 {"65536.0.0.0", false, {}},      {"1.2.3", false, {}},
                 {"1.2.3.4.5", false, {}},        {"1..3.4", false, {}},
                 {"a.b.c.d", false, {}},          {"", false, {}}};
    for (const auto& c : cases) {
        platform::FileVersionParts v;
        EXPECT_EQ(platform::ParseFileVersion(c.text, &v), c.ok) << c.text;
        // After a refusal the parts are not compared, so the table promises nothing about what v
        // holds then.
        if (!c.ok) continue;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(v.part[i], c.parts[i]) << c.text;
    }
}

TEST(FileVersion, SidecarOrBuildVersion) {
    Temp temp;
    std::string file = temp.Write("program", "x");
    platform::FileVersionParts v;
    ASSERT_TRUE(platform::ReadFileVersion(file, &v));
    EXPECT_EQ(v.part[0], 1);  // the build's version, 1.0.0.0
    EXPECT_EQ(v.part[3], 0);
    // The sidecar is named by adding .version to the whole file name, and it is looked up again on
    // each read, so it now wins over the build's version.
    temp.Write("program.version", "4.3.2.1\n");
    ASSERT_TRUE(platform::ReadFileVersion(file, &v));
    EXPECT_EQ(v.part[0], 4);
    EXPECT_EQ(v.part[3], 1);
    temp.Write("program.version", "broken");
    // A sidecar that is there but does not parse makes the read fail; there is no falling back to
    // the build's version.
    EXPECT_FALSE(platform::ReadFileVersion(file, &v));
    EXPECT_FALSE(platform::ReadFileVersion(temp.path + "/missing", &v));
}

TEST(DirectorySearch, WildcardsSortedFoldersMarked) {
    Temp temp;
    // Written out of order so that the sorted result means something. The pattern has to cover the
    // whole name, which is why a.so.1 does not match *.so.
    for (const char* n : {"b.so", "a.so", "c.txt", "a.so.1"}) temp.Write(n, "x");
    std::filesystem::create_directory(temp.path + "/d.so");
    platform::DirectorySearch search;
    ASSERT_TRUE(search.Open(temp.path + "/*.so"));
    std::vector<std::string> names;
    std::vector<bool> folders;
    platform::DirectorySearch::Entry e;
    while (search.Next(&e)) {
        names.push_back(e.name);
        folders.push_back(e.isDirectory);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.so", "b.so", "d.so"}));
    EXPECT_EQ(folders, (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(search.Close());
    // Close reports whether a search was open, so the second call returns false, and Next on a
    // closed search yields nothing.
    EXPECT_FALSE(search.Close());
    EXPECT_FALSE(search.Next(&e));
    ASSERT_TRUE(search.Open(temp.path + "/?.txt"));
    ASSERT_TRUE(search.Next(&e));
    EXPECT_EQ(e.name, "c.txt");
    // The search for ?.txt is still open here. A failed Open drops it as well, as IsOpen shows
    // next.
    EXPECT_FALSE(search.Open(temp.path + "/*.none"));
    EXPECT_FALSE(search.IsOpen());
    EXPECT_FALSE(search.Open(temp.path + "/missing/*"));
}

TEST(DirectorySearch, StarListsTheDotEntries) {
    Temp temp;
    platform::DirectorySearch search;
    ASSERT_TRUE(search.Open(temp.path + "/*"));
    std::vector<std::string> names;
    platform::DirectorySearch::Entry e;
    while (search.Next(&e)) {
        names.push_back(e.name);
        EXPECT_TRUE(e.isDirectory);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
}

TEST(ModuleLoader, LoadLookUpHoldAndFree) {
    EXPECT_EQ(platform::LoadModule(nullptr), nullptr);
    EXPECT_EQ(platform::LoadModule("/no/such/module.so"), nullptr);
    EXPECT_FALSE(platform::LastModuleError().empty());
    EXPECT_FALSE(platform::FreeModule(nullptr));
    platform::ModuleHandle m = platform::LoadModule("libm.so.6");
    ASSERT_NE(m, nullptr);
    void* cosine = platform::ModuleSymbol(m, "cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(platform::ModuleSymbol(m, nullptr), nullptr);
    EXPECT_EQ(platform::ModuleSymbol(nullptr, "cos"), nullptr);
    EXPECT_TRUE(platform::ModuleHolds(m, cosine));
    // LoadModule's own code lies outside libm, so its address must not be counted as part of m.
    EXPECT_FALSE(platform::ModuleHolds(m, reinterpret_cast<const void*>(&platform::LoadModule)));
    EXPECT_FALSE(platform::ModuleHolds(nullptr, cosine));
    EXPECT_TRUE(platform::ModuleIsLoaded("libm.so.6"));
    EXPECT_TRUE(platform::FreeModule(m));
}

}  // namespace
