/*
 * Writes records through the logging macros into log files in a temporary folder, then reads those
 * files back and checks line format, severity filtering, truncation, file permissions and refusal
 * of unsuitable paths. The sinks and the filter belong to the whole process, so the fixture sets
 * up the routing before a test and undoes it afterwards. A typical test adds a file sink, sets the
 * verbosity, logs, removes the sink and reads the file last. One test attaches a second sink to
 * the same Boost.Log core and compares the two outputs.
 */
#include "stashd/server/server_logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include "stashd/tests/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, just as an empty file does, so a caller that
// must tell them apart checks for existence itself.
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
    // Tests that removed sink_ themselves, or failed before adding it, pass through here too, so
    // RemoveSink has to accept a sink that is already gone or was never set.
    void TearDown() override {
        KRVD::logging::RemoveSink(sink_);
        KRVD::SetLogSink(nullptr);
        KRVD::logging::SetFilter(0);
    }
    // Declared before sink_, so the folder is destroyed after the sink handle.
    KRVD::testing::TempFolder folder_;
    KRVD::logging::Sink sink_;
};

TEST_F(ServerLogging, EveryLineHasTheTimeStampThreadSeverityAndMessage) {
    const fs::path file = folder_.path() / "ServerLog0.txt";
    sink_ = KRVD::logging::AddFileSink(file.string());
    ASSERT_TRUE(sink_);
    KRVD::logging::SetVerbosity(5);
    KRVD_LOG(trace) << "a trace";
    // The message brings its own newline; the count of three lines below shows that no blank line
    // follows it.
    KRVD_LOG(info) << "an info line\n";
    KRVD_LOG(fatal) << "the end";
    KRVD::logging::RemoveSink(sink_);
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 3u);
    // The two raw strings join into one pattern, and regex_match needs it to cover the whole line:
    // six fractional digits, a hexadecimal thread id, then the severity.
    const std::regex format(
        R"(\[\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}\] \[0x[0-9a-f]+\] )"
        R"(\[(trace|debug|info|warning|error|fatal)\]: .*)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, format)) << line;
    EXPECT_NE(lines[0].find("[trace]: a trace"), std::string::npos);
    EXPECT_NE(lines[1].find("[info]: an info line"), std::string::npos);
    EXPECT_NE(lines[2].find("[fatal]: the end"), std::string::npos);
}

// The file's lines are what the library's own formatter of the same format writes for the
// same records, byte for byte.
TEST_F(ServerLogging, FileLinesAreWhatTheLibrarysFormatterWrites) {
    namespace bl = boost::log;
    namespace expr = boost::log::expressions;
    const fs::path file = folder_.path() / "ServerLog0.txt";
    sink_ = KRVD::logging::AddFileSink(file.string());
    ASSERT_TRUE(sink_);
    auto text = boost::make_shared<std::ostringstream>();
    auto backend = boost::make_shared<bl::sinks::text_ostream_backend>();
    backend->add_stream(text);
    // Adds a newline just where the message lacks one, so "a warning\n" still takes one line.
    backend->set_auto_newline_mode(bl::sinks::insert_if_missing);
    auto oracle =
        boost::make_shared<bl::sinks::synchronous_sink<bl::sinks::text_ostream_backend>>(backend);
    oracle->set_formatter(expr::stream
                          << "[" << expr::attr<boost::posix_time::ptime>("TimeStamp") << "] ["
                          << expr::attr<bl::attributes::current_thread_id::value_type>("ThreadID")
                          << "] [" << bl::trivial::severity << "]: " << expr::smessage);
    // Both sinks now receive the same record with the same time stamp, which is what makes a byte
    // for byte comparison possible.
    bl::core::get()->add_sink(oracle);
    KRVD::logging::SetVerbosity(5);
    for (int i = 0; i < 200; ++i) KRVD_LOG(info) << "line " << i;
    KRVD_LOG(warning) << "a warning\n";
    // Joined at once, so this record comes last in both outputs, with a different thread id.
    std::thread([] { KRVD_LOG(error) << "from another thread"; }).join();
    bl::core::get()->remove_sink(oracle);
    KRVD::logging::RemoveSink(sink_);
    oracle->flush();
    std::vector<std::string> expected;
    std::istringstream lines(text->str());
    for (std::string line; std::getline(lines, line);) expected.push_back(line);
    // 200 numbered lines, the warning and the line from the other thread.
    ASSERT_EQ(expected.size(), 202u);
    EXPECT_EQ(Lines(file), expected);
}

// Severities count from trace as 0 to fatal as 5, and a record passes from 5 minus the verbosity:
// 3 gives 2, so info and above; 0 gives 5, so fatal alone.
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
        // Each message is a single word, so the text after the last space is the message.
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
    // The parent folder "no" does not exist, so the file cannot be created and the returned sink
    // tests false.
    EXPECT_FALSE(KRVD::logging::AddFileSink((folder_.path() / "no" / "such.txt").string()));
}

// The log names clients and streams: whatever the umask, a new log is its owner's alone,
// and one an earlier run left readable by others is narrowed.
TEST_F(ServerLogging, AFileSinkIsReadableByItsOwnerAlone) {
    const fs::path fresh = folder_.path() / "fresh.txt";
    const fs::path wide = folder_.path() / "wide.txt";
    fs::ofstream(wide) << "old contents\n";
    ASSERT_EQ(chmod(wide.c_str(), 0644), 0);
    // With the mask cleared, the mode seen below is the one the sink itself set; a strict umask
    // could hide a mode that is too wide.
    const mode_t before = umask(0);
    sink_ = KRVD::logging::AddFileSink(fresh.string());
    // Restored before the assertion, which may leave the test early, because the umask is shared
    // by the whole process.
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

// Opened once and checked on what was opened: a link, a second name or a pipe in the log's
// place is refused, and the file behind it keeps its bytes.
TEST_F(ServerLogging, AFileSinkRefusesWhatIsNotItsOwnRegularFile) {
    const fs::path target = folder_.path() / "target.txt";
    const fs::path log = folder_.path() / "log.txt";
    struct Case {
        const char* name;
        void (*plant)(const fs::path& target, const fs::path& log);
        int error;
    } cases[] = {
        {"symbolic link", [](const fs::path& t, const fs::path& l) { fs::create_symlink(t, l); },
         ELOOP},
        {"hard link", [](const fs::path& t, const fs::path& l) { fs::create_hard_link(t, l); },
         EMLINK},
        {"pipe", [](const fs::path&, const fs::path& l) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); },
         EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link or pipe of the previous round, not the target behind it, and so brings
        // a hard-linked target back to one name.
        fs::remove(log);
        fs::ofstream(target) << "kept\n";
        c.plant(target, log);
        int error = 0;
        // The pipe has no reader, so a plain blocking open for writing would hang here instead of
        // returning.
        EXPECT_FALSE(KRVD::logging::AddFileSink(log.string(), &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Lines(target), std::vector<std::string>{"kept"});
    }
}

}  // namespace
