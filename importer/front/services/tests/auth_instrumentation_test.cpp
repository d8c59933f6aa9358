#include "importer/front/services/auth_instrumentation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "importer/front/services/tests/signin_fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::regex kFirstLine(
    R"(Instrumentation \((\w+)\) initialised at \d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\. timer started \(microseconds\))");
const std::regex kLastLine(
    R"(Instrumentation shutting down at \d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\.)");

TEST(AuthLogs, FileNamesLinesAndTheTakenNameRule) {
    signintest::Profile profile(true);
    HLS::AuthThreadInstrumentation first, second;
    int object = 0;
    ASSERT_TRUE(first.Open(1200, 3400, first.LogFolder(), "AuthorityManager"));
    ASSERT_TRUE(second.Open(1200, 3400, second.LogFolder(), "AuthorityManager"));
    EXPECT_EQ(first.FilePath(), profile.LogFolder() + "/threadlog_AuthorityManager_1200_3400.txt");
    EXPECT_EQ(second.FilePath(),
              profile.LogFolder() + "/threadlog_AuthorityManager_1200_3400_1.txt");
    first.WriteLine(&object, "hello");
    const std::string path = first.FilePath();
    first.Close();
    first.WriteLine(&object, "after close");  // nothing: the log is closed
    const auto lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kFirstLine)) << lines[0];
    EXPECT_EQ(m[1], "AuthorityManager");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d+:[0-9A-F]{16}\] hello)")))
        << lines[1];
    EXPECT_NE(lines[1].find(TLOG::AddressText(&object)), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[2], kLastLine)) << lines[2];
    EXPECT_TRUE(std::regex_match(first.LinePrefix(), std::regex(R"(\[\d+\] )")));
}

// The logs hold URLs and user names: whatever the umask, each is its owner's alone.
TEST(AuthLogs, LogsAreReadableByTheirOwnerAlone) {
    signintest::Profile profile(true);
    const mode_t before = umask(0);
    HLS::AuthThreadInstrumentation manager;
    HLS::AuthClientThreadInstrumentation client;
    const bool opened = manager.Open(1, 2, manager.LogFolder(), "AuthorityManager") &&
                        client.EnsureAuthClientLog(1, 2);
    umask(before);
    ASSERT_TRUE(opened);
    for (const std::string& path : {manager.FilePath(), client.FilePath()}) {
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write)
            << path;
    }
}

TEST(AuthLogs, AllTenNamesTakenLeavesTheLogClosedAndOldFilesAlone) {
    signintest::Profile profile(true);
    for (int i = 0; i < 10; ++i) {
        std::string name = "threadlog_AuthClient_7_8" + (i ? "_" + std::to_string(i) : "") + ".txt";
        std::ofstream(profile.LogFolder() + "/" + name) << "old";
    }
    HLS::AuthClientThreadInstrumentation log;
    EXPECT_FALSE(log.EnsureAuthClientLog(7, 8));
    EXPECT_TRUE(log.OpenAttempted());
    std::ifstream in(profile.LogFolder() + "/threadlog_AuthClient_7_8.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "old");
}

TEST(AuthLogs, WithoutTheFolderNothingIsWrittenAndNoFolderIsMade) {
    signintest::Profile profile(false);
    HLS::AuthClientThreadInstrumentation log;
    EXPECT_FALSE(log.EnsureAuthClientLog(1, 2));
    log.WriteLine(&log, "line");
    // A folder made later does not open a log that was already attempted.
    fs::create_directories(profile.LogFolder());
    EXPECT_FALSE(log.EnsureAuthClientLog(1, 2));
    EXPECT_TRUE(fs::is_empty(profile.LogFolder()));
    EXPECT_FALSE(fs::exists(profile.Home() + "/Documents/HLSLogs/AuthManager/x"));
}

// Several threads open and write the client log at once: one file, named after the
// first thread, and every line whole.
TEST(AuthLogs, ConcurrentWritersOpenOnceAndNeverInterleave) {
    signintest::Profile profile(true);
    HLS::AuthClientThreadInstrumentation log;
    std::vector<std::thread> threads;
    const std::string payload(200, 'x');
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            if (!log.OpenAttempted()) log.EnsureAuthClientLog(99, 100 + t);
            for (int i = 0; i < 200; ++i) log.WriteLine(&log, "t" + std::to_string(t) + payload);
        });
    }
    for (auto& t : threads) t.join();
    log.Close();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(profile.LogFolder())) {
        ++files;
        EXPECT_EQ(entry.path().filename().string().rfind("threadlog_AuthClient_99_10", 0), 0u);
    }
    EXPECT_EQ(files, 1);
    const auto lines = Lines(log.FilePath());
    ASSERT_EQ(lines.size(), 8u * 200 + 2);
    const std::regex whole(R"(\[\d+:[0-9A-F]{16}\] t[0-7]x{200})");
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
    }
}

TEST(AuthLogs, TokensAppearOnlyAsLengthAndTail) {
    EXPECT_EQ(TLOG::RedactedToken("abcdefghijklmnopqrstuvwxyz"), "[26 chars, ends 'wxyz']");
    EXPECT_EQ(TLOG::RedactedToken("short"), "[5 chars]");
    EXPECT_EQ(TLOG::RedactedToken(""), "[0 chars]");
}

}  // namespace
