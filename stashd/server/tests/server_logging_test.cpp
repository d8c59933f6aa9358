#include "stashd/server/server_logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <regex>
#include <sstream>
#include <vector>

#include "stashd/tests/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

std::vector<std::string> Lines(const fs::path& p) {
    fs::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class ServerLogging : public ::testing::Test {
protected:
    void SetUp() override {
        KRVD::logging::RegisterCommonAttributes();
        KRVD::logging::RouteServerLog();
    }
    void TearDown() override {
        KRVD::logging::RemoveSink(sink_);
        KRVD::SetLogSink(nullptr);
        KRVD::logging::SetFilter(0);
    }
    KRVD::testing::TempFolder folder_;
    KRVD::logging::Sink sink_;
};

TEST_F(ServerLogging, EveryLineHasTheTimeStampThreadSeverityAndMessage) {
    const fs::path file = folder_.path() / "ServerLog0.txt";
    sink_ = KRVD::logging::AddFileSink(file.string());
    ASSERT_TRUE(sink_);
    KRVD::logging::SetVerbosity(5);
    KRVD_LOG(trace) << "a trace";
    KRVD_LOG(info) << "an info line\n";
    KRVD_LOG(fatal) << "the end";
    KRVD::logging::RemoveSink(sink_);
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 3u);
    const std::regex format(
        R"(\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[0x[0-9a-f]+\] )"
        R"(\[(trace|debug|info|warning|error|fatal)\]: .*)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_NE(lines[0].find("[trace]: a trace"), std::string::npos);
    EXPECT_NE(lines[1].find("[info]: an info line"), std::string::npos);
    EXPECT_NE(lines[2].find("[fatal]: the end"), std::string::npos);
}

TEST_F(ServerLogging, VerbosityPassesSeverityFromFiveMinusIt) {
    struct Case {
        int verbosity;
        std::vector<std::string> kept;
    } cases[] = {
        {5, {"trace", "debug", "info", "warning", "error", "fatal"}},
        {3, {"info", "warning", "error", "fatal"}},
        {4, {"debug", "info", "warning", "error", "fatal"}},
        {0, {"fatal"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path file = folder_.path() / ("v" + std::to_string(n++) + ".txt");
        sink_ = KRVD::logging::AddFileSink(file.string());
        KRVD::logging::SetVerbosity(c.verbosity);
        KRVD_LOG(trace) << "trace";
        KRVD_LOG(debug) << "debug";
        KRVD_LOG(info) << "info";
        KRVD_LOG(warning) << "warning";
        KRVD_LOG(error) << "error";
        KRVD_LOG(fatal) << "fatal";
        KRVD::logging::RemoveSink(sink_);
        // The file exists and holds exactly the records that passed.
        ASSERT_TRUE(fs::exists(file));
        std::vector<std::string> got;
        for (const auto& line : Lines(file)) got.push_back(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(got, c.kept) << "verbosity " << c.verbosity;
    }
}

TEST_F(ServerLogging, AFileSinkTruncatesWhatWasThere) {
    const fs::path file = folder_.path() / "old.txt";
    fs::ofstream(file) << "old contents\n";
    sink_ = KRVD::logging::AddFileSink(file.string());
    KRVD::logging::RemoveSink(sink_);
    EXPECT_TRUE(Lines(file).empty());
    EXPECT_FALSE(KRVD::logging::AddFileSink((folder_.path() / "no" / "such.txt").string()));
}

// The log names clients and streams: whatever the umask, a new log is its owner's alone,
// and one an earlier run left readable by others is narrowed.
TEST_F(ServerLogging, AFileSinkIsReadableByItsOwnerAlone) {
    const fs::path fresh = folder_.path() / "fresh.txt";
    const fs::path wide = folder_.path() / "wide.txt";
    fs::ofstream(wide) << "old contents\n";
    ASSERT_EQ(chmod(wide.c_str(), 0644), 0);
    const mode_t before = umask(0);
    sink_ = KRVD::logging::AddFileSink(fresh.string());
    umask(before);
    ASSERT_TRUE(sink_);
    KRVD_LOG(fatal) << "written";
    KRVD::logging::RemoveSink(sink_);
    sink_ = KRVD::logging::AddFileSink(wide.string());
    ASSERT_TRUE(sink_);
    KRVD::logging::RemoveSink(sink_);
    for (const fs::path& file : {fresh, wide}) {
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    EXPECT_EQ(Lines(fresh).size(), 1u);
}

}  // namespace
