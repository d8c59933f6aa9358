/*
 * Calls PRIM::ManagerMessage directly with several message numbers and checks results, buffers and
 * files. Message 1 goes through the fixture's Request and is used in two steps: a null buffer
 * yields the size of the path, then a buffer of that size receives the path and the default file
 * is written. The fixture gives each test a fresh temporary folder for this. Message 3 instead
 * reads a sidecar file beside the test program, which the test must remove itself.
 */
#include "importer/front/services/manager_hook.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/process_paths.h"

namespace {

namespace fs = std::filesystem;

// Only its address is used: it lies in this test program, so the module looked up from it is the
// test program itself.
void Anchor() {}

// Trailing line ends are removed, so the result can be compared with bare text. It is empty if the
// command cannot be started.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char block[256];
        while (std::fgets(block, sizeof block, pipe)) out += block;
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class ManagerHook : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelix-hook-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::int32_t Request(char* buffer, std::size_t& size, std::int32_t& error, std::int32_t& status,
                         const std::string& folder) {
        // The request has its own copy of the size, which is why it is read back after the call,
        // but it points to the caller's error and status.
        PRIM::ConfigurationRequest request{buffer, size, &error, &status};
        // No check expects -1, so a value that the call failed to write is noticed.
        error = status = -1;
        const std::int32_t result =
            PRIM::ManagerMessage(1, &request, 0, reinterpret_cast<const void*>(&Anchor), folder);
        size = request.size;
        return result;
    }

    std::string folder_;
};

TEST_F(ManagerHook, DefaultFileIsWrittenOnceAndAFoundFileIsKept) {
    const std::string file = folder_ + "/ingestor.xml";
    std::size_t size = 0;
    std::int32_t error = 0, status = 0;
    // Asking for the size already answers status 2, but must not create the file yet.
    EXPECT_EQ(Request(nullptr, size, error, status, folder_), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(size, file.size() + 1);
    EXPECT_FALSE(fs::exists(file));

    // The filling of 'x' means that the NUL ending the path must come from the call.
    std::vector<char> buffer(size, 'x');
    EXPECT_EQ(Request(buffer.data(), size, error, status, folder_), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(std::string(buffer.data()), file);
    ASSERT_TRUE(fs::exists(file));
    // An independent reader: well-formed, and 50 settings.
    EXPECT_EQ(std::system(("xmllint --noout " + file).c_str()), 0);
    EXPECT_EQ(Shell("xmllint --xpath 'count(//Parameter)' " + file), "50");
    EXPECT_EQ(Shell("xmllint --xpath 'name(/*)' " + file), "PluginConfiguration");

    // Present: status 1, its path, nothing written.
    std::ofstream(file, std::ios::app) << "<!-- mine -->\n";
    const auto written = fs::file_size(file);
    std::vector<char> again(size + 10, 'x');
    std::size_t bigger = again.size();
    EXPECT_EQ(Request(again.data(), bigger, error, status, folder_), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::string(again.data()), file);
    EXPECT_EQ(fs::file_size(file), written);

    // A buffer shorter than the path: cut, its last character NUL.
    char shorter[8];
    // Eight bytes hold seven characters of the path and the NUL.
    std::size_t eight = sizeof shorter;
    EXPECT_EQ(Request(shorter, eight, error, status, folder_), 0);
    EXPECT_EQ(std::string(shorter), file.substr(0, 7));
}

TEST_F(ManagerHook, AnUnwritableLocationReportsErrnoAndNoPath) {
    // The parent folders do not exist, so creating the file fails with ENOENT.
    const std::string missing = folder_ + "/no/such/folder";
    char buffer[512];
    std::size_t size = sizeof buffer;
    std::int32_t error = 0, status = 0;
    EXPECT_EQ(Request(buffer, size, error, status, missing), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(buffer[0], '\0');
}

TEST_F(ManagerHook, VersionEmptyTextAndOtherMessages) {
    const std::string module = platform::ModulePathOf(reinterpret_cast<const void*>(&Anchor));
    const std::string sidecar = module + ".version";
    std::ofstream(sidecar) << "4.1.1.30";
    char text[32] = "unchanged";
    EXPECT_EQ(PRIM::ManagerMessage(3, text, sizeof text, reinterpret_cast<const void*>(&Anchor)),
              0);
    EXPECT_STREQ(text, "4.1.1.30");
    EXPECT_EQ(PRIM::ManagerMessage(3, text, 4, reinterpret_cast<const void*>(&Anchor)), 0);
    EXPECT_STREQ(text, "4.1");
    std::ofstream(sidecar) << "not a version";
    // The earlier calls overwrote the marker. It is restored to show that a sidecar without a
    // version leaves the buffer alone.
    std::strcpy(text, "unchanged");
    EXPECT_EQ(PRIM::ManagerMessage(3, text, sizeof text, reinterpret_cast<const void*>(&Anchor)),
              1);
    EXPECT_STREQ(text, "unchanged");
    // The sidecar lies beside the test program, outside the folder that TearDown removes.
    fs::remove(sidecar);

    char empty[4] = "abc";
    EXPECT_EQ(PRIM::ManagerMessage(2, empty, 4, nullptr), 0);
    EXPECT_EQ(empty[0], '\0');
    // Message 2 writes just the closing NUL, so the second character is still the old one.
    EXPECT_EQ(empty[1], 'b');
    EXPECT_EQ(PRIM::ManagerMessage(0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(PRIM::ManagerMessage(7, nullptr, 0, nullptr), 2);
    EXPECT_EQ(PRIM::ManagerMessage(-1, nullptr, 0, nullptr), 2);
}

}  // namespace
